/*
 * Keeps the simulated controller's state in a directory across restarts: a key=value text file, a
 * raw configuration image and a history of length-prefixed records laid back to back. Load parses
 * the text line by line with numbered error messages, requires version and serial, checks the
 * configuration size against TNetConfig and splits the history, rewriting it down to its whole
 * records when the last one was cut. Whole files are saved by writing a ".tmp" sibling and
 * renaming it over the target, while history records are appended through one FILE handle kept
 * open between calls, which RewriteHistory, Wipe and the destructor close. With an empty directory
 * name the save and append methods return true without touching the disk.
 */
#include "SimState.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kivsim {

using namespace kiv;

namespace {

constexpr const char* ControllerName = "controller.txt";
constexpr const char* ConfigName = "config.bin";
constexpr const char* HistoryName = "history.bin";

// Fails only when the file cannot be opened or the stream ends in a hard error; a missing file
// leaves bytes untouched.
bool ReadAll(const std::string& path, std::vector<uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Whitespace-only input gives an empty string; the "\r" in the set also strips the ending of lines
// written with CRLF, so " a b \r" becomes "a b".
std::string Trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

bool ParseFirmwareVersion(const std::string& text, FirmwareVersion& version)
{
    // Without a dot the text is one number; base 0 lets stoull take "0x03000701" as hex, a leading
    // 0 as octal and anything else as decimal.
    if (text.find('.') == std::string::npos) {
        try {
            size_t used = 0;
            const unsigned long long v = std::stoull(text, &used, 0);
            // A shorter parse, as in "12abc", or a value above 32 bits is refused; stoull throwing
            // on a non-number is caught below.
            if (used != text.size() || v > 0xFFFFFFFFull)
                return false;
            version = static_cast<FirmwareVersion>(v);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    // Each dotted part must be one to three digits and at most 255, so "256" or "1a" fails before
    // any packing.
    uint32_t parts[4];
    int n = 0;
    size_t start = 0;
    while (n < 4) {
        const size_t dot = text.find('.', start);
        const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos)
            return false;
        parts[n] = static_cast<uint32_t>(std::stoul(part));
        if (parts[n] > 255)
            return false;
        ++n;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    // Fewer than four parts, such as "3.0.7", fail here.
    if (n != 4 || text.find('.', start) != std::string::npos)
        return false;
    version = parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3];
    return true;
}

bool SplitHistory(const std::vector<uint8_t>& bytes, std::deque<THistoryRecord>& records)
{
    // Records already split before a failure stay in the deque, which is what Load keeps after a
    // crash.
    records.clear();
    size_t at = 0;
    while (at < bytes.size()) {
        // The seventh header byte is the body length, so a record spans 7 to 262 bytes; a header
        // byte of 3 makes a 10-byte record. Empty input returns true with no records.
        if (bytes.size() - at < 7)
            return false;
        const size_t length = 7u + bytes[at + 6];
        if (bytes.size() - at < length)
            return false;
        records.emplace_back(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + length));
        at += length;
    }
    return true;
}

TSimStore::TSimStore(std::string dir) : Dir(std::move(dir))
{
    // Trailing slashes are dropped so Path never doubles them; a lone "/" is kept because size
    // must stay above 1.
    while (Dir.size() > 1 && Dir.back() == '/')
        Dir.pop_back();
}

TSimStore::~TSimStore()
{
    if (HistoryFile)
        std::fclose(HistoryFile);
}

bool TSimStore::Prepare(std::string& error)
{
    if (!Persistent())
        return true;
    struct stat st{};
    // An existing path must be a directory; a missing one is created as one level only, since
    // mkdir does not make parents.
    if (stat(Dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            error = Dir + ": exists and is not a directory";
            return false;
        }
    } else if (mkdir(Dir.c_str(), 0755) != 0) {
        error = Dir + ": cannot create the state directory: " + std::strerror(errno);
        return false;
    }
    // Writability is checked now so a later save does not fail silently on a read-only directory.
    if (access(Dir.c_str(), W_OK) != 0) {
        error = Dir + ": the state directory is not writable";
        return false;
    }
    return true;
}

bool TSimStore::HasState() const
{
    if (!Persistent())
        return false;
    struct stat st{};
    // Only controller.txt decides; a missing config.bin is reported later by Load.
    return stat(Path(ControllerName).c_str(), &st) == 0;
}

void TSimStore::Wipe()
{
    if (!Persistent())
        return;
    // The append handle is closed first, so a later append reopens a fresh file instead of writing
    // into the unlinked one. Unlink failures, including files that are not there, are ignored.
    if (HistoryFile) {
        std::fclose(HistoryFile);
        HistoryFile = nullptr;
    }
    for (const char* name : {ControllerName, ConfigName, HistoryName})
        unlink(Path(name).c_str());
}

bool TSimStore::Load(TControllerFile& ctrl, TNetConfig& cfg, std::deque<THistoryRecord>& history, std::string& error)
{
    std::ifstream in(Path(ControllerName));
    if (!in) {
        error = Path(ControllerName) + ": cannot be read";
        return false;
    }
    // Parsing fills a local record and ctrl is assigned only at the end, so any failure leaves the
    // caller's controller untouched.
    TControllerFile loaded;
    bool haveVersion = false, haveSerial = false;
    std::string line;
    int number = 0;
    // The counter also counts blank and comment lines, so the "path:N:" in an error points at the
    // real line of the file.
    while (std::getline(in, line)) {
        ++number;
        line = Trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        const auto eq = line.find('=');
        const std::string where = Path(ControllerName) + ":" + std::to_string(number) + ": ";
        if (eq == std::string::npos) {
            error = where + "expected key=value";
            return false;
        }
        const std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
        // stoll and stoi throw invalid_argument or out_of_range on bad text; those and the
        // explicit throws all become the same "bad value" message.
        try {
            if (key == "version") {
                if (!ParseFirmwareVersion(value, loaded.Version))
                    throw std::invalid_argument("version");
                haveVersion = true;
            } else if (key == "serial") {
                if (!ParseSerialNumber(value, loaded.Serial))
                    throw std::invalid_argument("serial");
                haveSerial = true;
            } else if (key == "clock-offset") {
                loaded.ClockOffset = std::stoll(value);
            } else if (key == "security-level") {
                loaded.SecurityLevel = std::stoi(value);
            } else if (key == "board") {
                // TYPE SERIAL [absent]
                std::istringstream words(value);
                // A board line missing its third word leaves state empty, and any word other than
                // "absent" marks the board present.
                std::string type, serial, state;
                words >> type >> serial >> state;
                TBusBoard b;
                const int t = std::stoi(type);
                if (t < 0 || t > 255 || !ParseSerialNumber(serial, b.Serial))
                    throw std::invalid_argument("board");
                b.Type = static_cast<uint8_t>(t);
                b.Present = state != "absent";
                // More than MaxDevices board lines make the file invalid.
                if (loaded.Boards.size() == MaxDevices)
                    throw std::invalid_argument("board");
                loaded.Boards.push_back(b);
            } else {
                error = where + "unknown key \"" + key + "\"";
                return false;
            }
        } catch (const std::exception&) {
            error = where + "bad value for " + key + ": \"" + value + "\"";
            return false;
        }
    }
    // Only version and serial are required; clock offset and security level stay 0 and the board
    // list stays empty when absent.
    if (!haveVersion || !haveSerial) {
        error = Path(ControllerName) + ": needs version= and serial=";
        return false;
    }

    std::vector<uint8_t> bytes;
    if (!ReadAll(Path(ConfigName), bytes)) {
        error = Path(ConfigName) + ": cannot be read";
        return false;
    }
    // The file is a raw image of TNetConfig, so only the exact struct size is accepted before the
    // bytes are copied over cfg.
    if (bytes.size() != sizeof(TNetConfig)) {
        error = Path(ConfigName) + ": " + std::to_string(bytes.size()) + " bytes, a configuration has " +
                std::to_string(sizeof(TNetConfig));
        return false;
    }
    std::memcpy(&cfg, bytes.data(), sizeof cfg);

    bytes.clear();
    ReadAll(Path(HistoryName), bytes);  // a missing history is an empty one
    // Whatever fails after the configuration has been copied, Load still returns true; the return
    // of RewriteHistory is not checked.
    if (!SplitHistory(bytes, history)) {
        // A record cut by a crash: keep the whole ones.
        RewriteHistory(history);
    }
    ctrl = std::move(loaded);
    return true;
}

bool TSimStore::WriteAtomically(const char* name, const void* bytes, size_t size)
{
    if (!Persistent())
        return true;
    // The rename replaces the target in one step within the directory, so a reader sees either the
    // old file or the whole new one.
    const std::string path = Path(name), temp = path + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f)
        return false;
    // A zero size skips fwrite, so an empty history can be written from a vector whose data
    // pointer may be null; fflush makes buffered write errors show in the result.
    const bool ok = (size == 0 || std::fwrite(bytes, 1, size, f) == size) && std::fflush(f) == 0;
    std::fclose(f);
    return ok && std::rename(temp.c_str(), path.c_str()) == 0;
}

bool TSimStore::SaveController(const TControllerFile& ctrl)
{
    std::ostringstream out;
    // The comment line and the keys mirror what Load reads; Load skips lines starting with '#'.
    out << "# kivnet-sim controller state; boards are the ones on the bus\n";
    out << "version=" << FormatFirmwareVersion(ctrl.Version) << "\n";
    out << "serial=" << FormatSerialNumber(ctrl.Serial) << "\n";
    out << "clock-offset=" << ctrl.ClockOffset << "\n";
    out << "security-level=" << ctrl.SecurityLevel << "\n";
    for (const auto& b : ctrl.Boards)
        out << "board=" << int(b.Type) << " " << FormatSerialNumber(b.Serial) << (b.Present ? "" : " absent") << "\n";
    const std::string text = out.str();
    return WriteAtomically(ControllerName, text.data(), text.size());
}

bool TSimStore::SaveConfig(const TNetConfig& cfg) { return WriteAtomically(ConfigName, &cfg, sizeof cfg); }

bool TSimStore::AppendHistory(const THistoryRecord& record)
{
    if (!Persistent())
        return true;
    // The file is opened in append mode on first use and kept open for later records.
    if (!HistoryFile)
        HistoryFile = std::fopen(Path(HistoryName).c_str(), "ab");
    if (!HistoryFile)
        return false;
    // Flushing after each record hands it to the system at once, so a record left short by a crash
    // can only be the last one, which Load trims.
    return std::fwrite(record.data(), 1, record.size(), HistoryFile) == record.size() && std::fflush(HistoryFile) == 0;
}

bool TSimStore::RewriteHistory(const std::deque<THistoryRecord>& history)
{
    if (!Persistent())
        return true;
    // The handle is closed because the rename replaces history.bin; an open handle would keep
    // appending to the replaced file.
    if (HistoryFile) {
        std::fclose(HistoryFile);
        HistoryFile = nullptr;
    }
    std::vector<uint8_t> bytes;
    for (const auto& r : history)
        bytes.insert(bytes.end(), r.begin(), r.end());
    return WriteAtomically(HistoryName, bytes.data(), bytes.size());
}

}  // namespace kivsim
