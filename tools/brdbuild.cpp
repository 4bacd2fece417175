// brdbuild: builds the board catalogue KivBoards.brd from its readable source,
// or lists the types of a catalogue.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BoardSource.h"
#include "BmpImage.h"
#include "TBoardsInfoFile.h"

using namespace kiv;

namespace {

// Prints the help text to the given stream: main sends it to stdout for --help and exits 0, and to
// stderr for a bad command line and exits 2.
void Usage(std::FILE* out)
{
    std::fputs("usage: brdbuild [--format 1.0|1.1] -o OUTPUT SOURCE\n"
               "       brdbuild --list CATALOGUE\n"
               "\n"
               "Builds a board catalogue (KivBoards.brd) from a source file of [board]\n"
               "blocks and their pictures (see data/boards/README.md). The default format\n"
               "is 1.1. --list prints the types that a catalogue holds.\n",
               out);
}

// Returns false if the temporary file cannot be opened, written in full, closed or renamed over
// path; after a failure that follows the open, the temporary file is removed.
bool WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // Written beside the target and renamed, so a failed build leaves no half file.
    const std::string temp = path + ".tmp~";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose runs even when the write fell short, so an opened handle is always closed, and a
    // failing close also counts as a failed write.
    ok = std::fclose(f) == 0 && ok;
    // The rename is tried only after a complete write and a successful close.
    ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        std::remove(temp.c_str());
    return ok;
}

// Loads a catalogue and prints a header line, then one row per type in the order Boards yields
// them; returns 1 when the file cannot be loaded and 0 otherwise.
int List(const std::string& path)
{
    TBoardsInfoFile boards;
    if (!boards.LoadFromFile(path)) {
        std::fprintf(stderr, "brdbuild: %s: not a readable board catalogue\n", path.c_str());
        return 1;
    }
    // Any version other than BoardFileVersion11 is reported as 1.0.
    std::printf("%s: format %s, %zu types\n", path.c_str(), boards.Version == BoardFileVersion11 ? "1.1" : "1.0",
                boards.Boards.size());
    std::printf("%4s  %-39s %5s %6s %6s %4s  %-8s %s\n", "code", "name", "lines", "inputs", "relays", "exp", "picture",
                "flags");
    for (const auto& [code, record] : boards.Boards) {
        std::vector<uint8_t> bmp;
        TBmpInfo info;
        std::string picture = "-";
        // The picture column shows WIDTHxHEIGHT only when LoadPicture returns 0 and the bytes
        // parse as a bitmap; otherwise it stays "-".
        if (boards.LoadPicture(code, bmp) == 0 && ReadBmpInfo(bmp, info))
            picture = std::to_string(info.Width) + "x" + std::to_string(info.Height);
        // Each flag word carries its own leading space, so a type with no flags ends its row right
        // after the picture column.
        std::string flags;
        if (boards.HasServiceProgram(code))
            flags += " service";
        if (boards.IsUserSelectable(code))
            flags += " selectable";
        if (boards.IsAtmSource(code))
            flags += " atm";
        std::printf("%4d  %-39s %5d %6d %6d %4d  %-8s%s\n", code, boards.TypeName(code).c_str(), boards.LineCount(code),
                    boards.InputCount(code), boards.BoardRelayCount(code), boards.ExpansionCount(code),
                    picture.c_str(), flags.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string output;
    std::string source;
    uint32_t version = BoardFileVersion11;
    // Options that take a value need hasValue, so one given as the last argument falls through to
    // the usage error; a later -o or --format replaces an earlier one.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        } else if (arg == "--list" && hasValue) {
            // --list ends parsing at once: arguments after it are ignored, and -o or --format
            // given before it have no effect.
            return List(argv[++i]);
        } else if (arg == "-o" && hasValue) {
            output = argv[++i];
        } else if (arg == "--format" && hasValue) {
            const std::string value = argv[++i];
            if (value == "1.0")
                version = BoardFileVersion10;
            else if (value == "1.1")
                version = BoardFileVersion11;
            else {
                std::fprintf(stderr, "brdbuild: unknown format %s (1.0 or 1.1)\n", value.c_str());
                return 2;
            }
        } else if (!arg.empty() && arg[0] != '-' && source.empty()) {
            source = arg;
        } else {
            Usage(stderr);
            return 2;
        }
    }
    // Exit codes: 2 for a command-line problem, 1 for a failed build or write, 0 on success.
    if (output.empty() || source.empty()) {
        Usage(stderr);
        return 2;
    }
    std::vector<uint8_t> image;
    std::vector<std::string> errors;
    // On a failed build each error is printed on its own line and nothing is written.
    if (!BuildBoardsFile(source, version, image, errors)) {
        for (const auto& e : errors)
            std::fprintf(stderr, "%s\n", e.c_str());
        return 1;
    }
    if (!WriteWhole(output, image)) {
        std::fprintf(stderr, "brdbuild: cannot write %s: %s\n", output.c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}
