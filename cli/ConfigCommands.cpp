/*
 * Runs the config subcommands on configuration files alone, with no controller. RunConfigCommand
 * picks show, diff, export or import from the subcommand and the argument count, and hands each to
 * its helper. Show, Diff and Export read files through Load, which zeroes the record before
 * parsing; Import goes the other way, from JSON through the rule check to a saved file. The board
 * catalogue is read once on first use and shared by all four, and every failure is reported on the
 * error output and returned as one of the exit codes defined here.
 */
#include "ConfigCommands.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "ChangeList.h"
#include "CliActions.h"
#include "CliCore.h"
#include "ConfigFile.h"
#include "ConfigJson.h"
#include "ConfigRules.h"
#include "FieldText.h"
#include "LinkSettings.h"
#include "ProgramFiles.h"
#include "TBoardsInfoFile.h"

namespace kiv {

namespace {

// kivnet-cli's exit codes that these commands use.
constexpr int ExitOk = 0, ExitUsage = 1, ExitDifferent = 1, ExitFile = 5;

// A function-local static is initialised by the first call only, so a command that fails before it
// needs type names never reads the catalogue.
const TBoardsInfoFile& Boards()
{
    // Read once, at the first command that needs it.
    static const TBoardsInfoFile boards = [] {
        TBoardsInfoFile read;
        read.LoadFromFile(ModuleFolder() + "/" + BoardFileName);  // without a catalogue, types show as numbers
        return read;
    }();
    return boards;
}

// Prints the reason and the config usage text on the error output and returns 1, the same number a
// diff returns when it finds changes.
int Usage(const char* why)
{
    std::fprintf(stderr, "kivnet-cli: %s\nusage:\n%s", why, ConfigUsage);
    return ExitUsage;
}

// A configuration file into cfg (password zero); false with a message.
bool Load(const std::string& file, TNetConfig& cfg, TConfigLayout* layout = nullptr)
{
    std::string bytes;
    if (ReadWholeFile(file, bytes) != TFileRead::Read) {
        std::fprintf(stderr, "kivnet-cli: cannot read %s\n", file.c_str());
        return false;
    }
    // Zeroing first means every field the loader does not fill reads as zero.
    std::memset(&cfg, 0, sizeof cfg);
    // layout may be null; when it is given, LoadConfigBytes stores there the file layout it
    // recognised.
    if (!LoadConfigBytes({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, cfg, layout)) {
        std::fprintf(stderr, "kivnet-cli: %s: %s\n", file.c_str(), CliTranslator()(MsgBadFileFormat).c_str());
        return false;
    }
    return true;
}

// Heading text for config show; an enumerator not listed gives "unknown layout".
const char* LayoutName(TConfigLayout layout)
{
    switch (layout) {
    case TConfigLayout::Current: return "current layout";
    case TConfigLayout::Previous: return "previous layout, 20-byte device entries";
    case TConfigLayout::First: return "first layout, 170 outputs";
    default: return "unknown layout";
    }
}

// The field and its size go to FieldToUtf8, and the result is escaped for the terminal and put in
// double quotes.
std::string Quoted(const char* field, size_t width) { return "\"" + TerminalText(FieldToUtf8(field, width)) + "\""; }

int Show(const std::string& file, bool json)
{
    // The configuration records are held on the heap, here and in the other commands.
    auto cfg = std::make_unique<TNetConfig>();
    TConfigLayout layout{};
    if (!Load(file, *cfg, &layout))
        return ExitFile;
    const TBoardsInfoFile& boards = Boards();
    // With --json, show prints exactly what config export prints, without the heading.
    if (json) {
        std::fputs(ExportConfigJson(*cfg, boards).c_str(), stdout);
        return ExitOk;
    }
    const TTranslate& tr = CliTranslator();
    std::printf("%s: configuration (%s)\n", file.c_str(), LayoutName(layout));
    std::printf("controller  name %s  phone %s  rings %d  modem may call: %s  may answer: %s\n",
                Quoted(cfg->Name, sizeof cfg->Name).c_str(), Quoted(cfg->Phone, sizeof cfg->Phone).c_str(), cfg->Rings,
                (cfg->Flags & TNetConfig::ModemCanCall) ? "yes" : "no",
                (cfg->Flags & TNetConfig::ModemCanAnswer) ? "yes" : "no");
    const int devices = UsedDeviceCount(*cfg);
    std::printf("devices: %d\n", devices);
    for (int i = 0; i < devices; ++i) {
        const TDeviceEntry& d = cfg->Devices[i];
        std::string extra;
        if (d.Disabled())
            extra += "  disabled";
        if (d.Extra != AtmNone)
            extra += "  ATM: " + WeatherDescription(*cfg, i, boards, tr);
        // Devices are numbered from 1, the numbers the status command gives units, where 0 is the
        // controller.
        std::printf("  %3d  %s  %-3d %-32s %s%s\n", i + 1, FormatSerialNumber(d.SerialNumber).c_str(), d.BoardType,
                    TypeNameText(d.BoardType, boards).c_str(), Quoted(d.Name, sizeof d.Name).c_str(), extra.c_str());
    }
    // Two passes over the relay table: the first counts the used entries for the heading, the
    // second prints them and skips free entries and free signal slots.
    int outputs = 0;
    for (const TRelayEntry& r : cfg->Relays)
        outputs += !r.IsFree();
    std::printf("outputs: %d\n", outputs);
    for (const TRelayEntry& r : cfg->Relays) {
        if (r.IsFree())
            continue;
        std::string flags;
        if (r.Polarity())
            flags += "  inverted";
        if (r.Timed())
            flags += "  timed " + std::to_string(r.Time) + " s";
        std::printf("  %s%s\n", TerminalText(OutputDescription(*cfg, r, boards, tr)).c_str(), flags.c_str());
        for (const TSignalSlot& s : r.Signals)
            if (!s.IsFree())
                std::printf("      %s\n", TerminalText(SignalDescription(*cfg, s, boards, tr)).c_str());
    }
    return ExitOk;
}

int Diff(const std::string& a, const std::string& b)
{
    auto from = std::make_unique<TNetConfig>(), to = std::make_unique<TNetConfig>();
    // Both files must load; the first failure ends the command with exit 5 before any comparison.
    if (!Load(a, *from) || !Load(b, *to))
        return ExitFile;
    const TTranslate& tr = CliTranslator();
    // Firmware version 0 is passed where write-config passes the controller's version, as no
    // controller is involved here.
    const auto items = ListConfigChanges(*from, *to, 0, Boards(), tr);
    for (const std::string& line : ChangeListLines(items, tr))
        std::printf("%s\n", TerminalText(line).c_str());
    // Exit 0 when the list is empty and 1 when the files differ; each line is escaped because the
    // names in it come from the files.
    return items.empty() ? ExitOk : ExitDifferent;
}

int Export(const std::string& file)
{
    auto cfg = std::make_unique<TNetConfig>();
    if (!Load(file, *cfg))
        return ExitFile;
    std::fputs(ExportConfigJson(*cfg, Boards()).c_str(), stdout);
    // A failing flush, such as a full disk or a closed pipe on standard output, turns into exit 5
    // even though the text was produced.
    return std::fflush(stdout) == 0 ? ExitOk : ExitFile;
}

int Import(const std::string& jsonFile, const std::string& out)
{
    struct stat st {};
    // The size is checked before reading, so an oversized regular file is refused without being
    // loaded; when stat fails or the path is no regular file, the read below decides. The limit is
    // printed in MB by shifting by 20, e.g. 4194304 prints 4.
    if (stat(jsonFile.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) > MaxConfigJsonBytes) {
        std::fprintf(stderr, "kivnet-cli: %s: larger than %zu MB; nothing written\n", jsonFile.c_str(),
                     MaxConfigJsonBytes >> 20);
        return ExitFile;
    }
    std::string text;
    if (ReadWholeFile(jsonFile, text) != TFileRead::Read) {
        std::fprintf(stderr, "kivnet-cli: cannot read %s\n", jsonFile.c_str());
        return ExitFile;
    }
    auto cfg = std::make_unique<TNetConfig>();
    std::string error;
    if (!ImportConfigJson(text, *cfg, error)) {
        std::fprintf(stderr, "kivnet-cli: %s: %s; nothing written\n", jsonFile.c_str(), error.c_str());
        return ExitFile;
    }
    const TImportCheck check = CheckImportedConfig(*cfg, Boards(), CliTranslator());
    // Every refusal is printed before the command stops, so one run reports all refused fields;
    // warnings are printed only once the file is going to be written.
    for (const std::string& refusal : check.Refusals)
        std::fprintf(stderr, "kivnet-cli: %s: %s\n", jsonFile.c_str(), refusal.c_str());
    if (!check.Refusals.empty()) {
        std::fprintf(stderr, "kivnet-cli: nothing written\n");
        return ExitFile;
    }
    for (const std::string& warning : check.Warnings)
        std::fprintf(stderr, "kivnet-cli: %s: %s\n", jsonFile.c_str(), warning.c_str());
    // CheckImportedConfig may have cut names in cfg, so the saved file holds the cut names the
    // warnings announced.
    if (!SaveConfigFile(*cfg, out)) {
        std::fprintf(stderr, "kivnet-cli: cannot write %s\n", out.c_str());
        return ExitFile;
    }
    std::printf("configuration written to %s\n", out.c_str());
    return ExitOk;
}

}  // namespace

int RunConfigCommand(const std::vector<std::string>& args)
{
    // With no arguments, both the subcommand and rest are empty, and the call ends in Usage.
    const std::string what = args.empty() ? "" : args[0];
    const std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
    if (what == "show" && rest.size() == 1)
        return Show(rest[0], false);
    // --json may come before or after the file: for "show a.cfg --json", rest is a.cfg, --json,
    // and a.cfg is shown.
    if (what == "show" && rest.size() == 2 && (rest[0] == "--json" || rest[1] == "--json"))
        return Show(rest[0] == "--json" ? rest[1] : rest[0], true);
    if (what == "diff" && rest.size() == 2)
        return Diff(rest[0], rest[1]);
    if (what == "export" && rest.size() == 1)
        return Export(rest[0]);
    if (what == "import" && rest.size() == 2)
        return Import(rest[0], rest[1]);
    return Usage(what.empty() ? "config needs show, diff, export or import" : "wrong arguments for config");
}

}  // namespace kiv
