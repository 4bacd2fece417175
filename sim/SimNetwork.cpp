/*
 * Builds the simulated KIV-NET bus and the controller's configuration for it. Board kinds come
 * from a catalogue file or from a built-in table, and every later step looks boards up by type
 * code through Kind, so the kinds are loaded first. GenerateBoards turns a plan of explicit and
 * generated boards into bus boards with distinct serial numbers and names. BuildConfig writes
 * these into the device table, links weather stations to the boards after them, and adds a few
 * relays. LearnConfig rebuilds the device list from the boards that are present.
 */
#include "SimNetwork.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <stdexcept>

#include "TBoardsInfoFile.h"

namespace kivsim {

using namespace kiv;

bool TBoardKinds::LoadCatalogue(const std::string& path, std::string& error)
{
    TBoardsInfoFile file;
    // On failure the current kinds and From are left as they were.
    if (!file.LoadFromFile(path) || file.Boards.empty()) {
        error = path + ": not a readable board catalogue";
        return false;
    }
    Kinds.clear();
    for (const auto& [code, data] : file.Boards) {
        TBoardKind k;
        k.Code = code;
        k.Name = FixedText(data.Name, sizeof data.Name);
        // Fields of a packed record, taken by value.
        const int lines = data.LineCount, inputs = data.InputCount;
        const int relays = data.BoardRelayCount, expansions = data.ExpansionCount;
        k.Lines = std::clamp(lines, 0, 31);  // one bit each in the 32-bit sets
        k.Inputs = std::clamp(inputs, 0, 16);
        // Relays and expansions get only an upper limit.
        k.Relays = std::min(relays, 16);
        k.Expansions = std::min(expansions, 16);
        k.Atm = (data.CapFlags & SBoardInfoFileData::AtmSourceFlag) != 0;
        k.Selectable = (data.CapFlags & SBoardInfoFileData::UserSelectableFlag) != 0;
        Kinds[code] = k;
    }
    // From names the source of the kinds, for messages.
    From = path;
    return true;
}

void TBoardKinds::UseBuiltIn()
{
    // The usual KIV-NET boards; only used when no catalogue can be read.
    static const TBoardKind table[] = {
        {1, "4-line concentrator", 4, 0, 0, 0, false, true},
        {2, "8-input module", 0, 8, 0, 0, false, true},
        {3, "Controller", 1, 8, 0, 16, false, false},
        {4, "8-relay module", 0, 0, 8, 0, false, true},
        {5, "Relays and expansions", 0, 0, 4, 4, false, true},
        {6, "Weather station", 2, 0, 0, 0, true, true},
        {8, "Lines, inputs, relays", 4, 8, 2, 1, false, true},
    };
    Kinds.clear();
    for (const auto& k : table)
        Kinds[k.Code] = k;
    From = "built-in board table";
}

// An unknown code gives a default kind named after its number, e.g. code 9 gives "type 9".
TBoardKind TBoardKinds::Kind(int code) const
{
    auto it = Kinds.find(code);
    if (it != Kinds.end())
        return it->second;
    TBoardKind unknown;
    unknown.Code = code;
    unknown.Name = "type " + std::to_string(code);
    return unknown;
}

// Codes a generated network may use: selectable kinds other than the controller, within one byte.
std::vector<int> TBoardKinds::NetworkCodes() const
{
    std::vector<int> codes;
    for (const auto& [code, k] : Kinds)
        if (k.Selectable && code != ControllerBoardType && code >= 0 && code < 256)
            codes.push_back(code);
    return codes;
}

// Reads "type[:serial[:name]]"; only the first two colons split, so a name may hold colons, and
// "4::Name" skips the serial.
bool ParseBoardSpec(const std::string& text, TBoardSpec& wanted, std::string& error)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (int i = 0; i < 2; ++i) {
        const size_t colon = text.find(':', start);
        if (colon == std::string::npos)
            break;
        parts.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    parts.push_back(text.substr(start));
    wanted = {};
    try {
        size_t used = 0;
        // Base 0 takes decimal, 0x hex and leading-zero octal, so "010" is type 8.
        wanted.Type = std::stoi(parts[0], &used, 0);
        if (used != parts[0].size() || wanted.Type < 0 || wanted.Type > 255)
            throw std::invalid_argument("type");
    } catch (const std::exception&) {
        error = "board \"" + text + "\": the type must be a number 0..255";
        return false;
    }
    if (parts.size() > 1 && !parts[1].empty()) {
        TSerialNumber sn{};
        if (!ParseSerialNumber(parts[1], sn) || sn.IsZero()) {
            error = "board \"" + text + "\": the serial number needs 14 hexadecimal digits, not all zero";
            return false;
        }
        wanted.Serial = sn;
    }
    if (parts.size() > 2) {
        if (parts[2].size() > 10) {
            error = "board \"" + text + "\": a name has at most 10 characters";
            return false;
        }
        wanted.Name = parts[2];
    }
    return true;
}

namespace {

std::string ShortName(const TBoardKind& kind, int number)
{
    std::string head = kind.Name.substr(0, kind.Name.find(' '));
    while (!head.empty() && !std::isalnum(static_cast<unsigned char>(head.back())))
        head.pop_back();
    const std::string tail = " " + std::to_string(number);
    head = head.substr(0, 10 - std::min<size_t>(tail.size(), 10));
    return head + tail;
}

}  // namespace

std::vector<TBusBoard> GenerateBoards(const TNetworkPlan& plan, const TBoardKinds& kinds, std::vector<std::string>& names)
{
    std::vector<TBusBoard> boards;
    names.clear();
    std::set<uint64_t> used;
    // Packs a serial into one 64-bit value for the set of taken serials.
    auto key = [](const TSerialNumber& s) { return (uint64_t(s.High) << 48) | (uint64_t(s.Mid) << 32) | s.Low; };
    for (const auto& wanted : plan.Boards)
        if (wanted.Serial)
            used.insert(key(*wanted.Serial));

    // Seeded from the plan, so the same seed gives the same error ratios.
    TSimRandom random(plan.Seed * 2654435761u + 17);
    std::vector<int> types = plan.Types.empty() ? kinds.NetworkCodes() : plan.Types;
    if (types.empty())
        types = {1};
    // Explicit boards are always kept, even above Count; the total is capped at MaxDevices.
    const int total = std::clamp<int>(std::max<int>(plan.Count, static_cast<int>(plan.Boards.size())), 0, MaxDevices);
    // The first generated serial number depends on the seed, e.g. seed 5 starts at 0x00105000 and
    // the first board gets 0x00105001.
    uint32_t next = 0x00100000u + (plan.Seed % 4096) * 0x1000u;
    for (int i = 0; i < total; ++i) {
        TBoardSpec wanted;
        if (i < static_cast<int>(plan.Boards.size()))
            wanted = plan.Boards[static_cast<size_t>(i)];
        else
            wanted.Type = types[static_cast<size_t>(i - static_cast<int>(plan.Boards.size())) % types.size()];
        TBusBoard b;
        b.Type = static_cast<uint8_t>(wanted.Type);
        if (wanted.Serial) {
            b.Serial = *wanted.Serial;
        } else {
            do {
                // Skips any serial already given to an explicit board.
                b.Serial = {++next, static_cast<uint16_t>(0x0100 | b.Type), 0x01};
            } while (used.count(key(b.Serial)));
        }
        used.insert(key(b.Serial));
        // Most buses are clean; a few boards sit on a noisy stretch of cable.
        const uint32_t draw = random.Below(10);
        // Of ten draws, seven give a clean board, two 0.0005 and one 0.01.
        b.ErrorRatio = draw < 7 ? 0.0 : draw < 9 ? 0.0005 : 0.01;
        // The kind is used only to make a default name.
        const TBoardKind kind = kinds.Kind(b.Type);
        b.Inputs = 0;
        boards.push_back(b);
        names.push_back(wanted.Name.empty() ? ShortName(kind, i + 1) : wanted.Name);
    }
    return boards;
}

void BuildConfig(TNetConfig& cfg, const std::vector<TBusBoard>& boards, const std::vector<std::string>& names,
                 const TBoardKinds& kinds, FirmwareVersion version)
{
    const int count = std::min<int>(static_cast<int>(boards.size()), MaxDevices);
    cfg.NumOfDevices = static_cast<uint16_t>(count);
    // Every entry up to MaxDevices is zeroed with Extra set to AtmNone, so unused entries hold no
    // stale data.
    for (int i = 0; i < MaxDevices; ++i) {
        TDeviceEntry& d = cfg.Devices[i];
        std::memset(&d, 0, sizeof d);
        d.Extra = AtmNone;
        if (i >= count)
            continue;
        d.BoardType = boards[static_cast<size_t>(i)].Type;
        d.SerialNumber = boards[static_cast<size_t>(i)].Serial;
        SetFixedText(d.Name, sizeof d.Name, i < static_cast<int>(names.size()) ? names[static_cast<size_t>(i)] : "", 10);
    }

    // Weather routing: each weather station produces, the board after it listens.
    if (version >= FwDevice20) {
        for (int i = 0; i < count; ++i) {
            if (!kinds.Kind(cfg.Devices[i].BoardType).Atm)
                continue;
            cfg.Devices[i].Extra = static_cast<uint8_t>(i);
            if (i + 1 < count && !kinds.Kind(cfg.Devices[i + 1].BoardType).Atm)
                cfg.Devices[i + 1].Extra = static_cast<uint8_t>(i);
        }
    }

    // All MaxRelays slots are cleared, though only RelayCount(version) are filled below.
    for (int k = 0; k < MaxRelays; ++k) {
        std::memset(&cfg.Relays[k], 0, sizeof cfg.Relays[k]);
        ClearRelay(cfg, k);
    }
    std::vector<int> lineBoards, inputBoards, relayBoards;
    for (int i = 0; i < count; ++i) {
        const TBoardKind k = kinds.Kind(cfg.Devices[i].BoardType);
        if (k.Lines > 0)
            lineBoards.push_back(i);
        if (k.Inputs > 0)
            inputBoards.push_back(i);
        if (k.Relays > 0)
            relayBoards.push_back(i);
    }
    const int relayCount = RelayCount(version);
    int used = 0;
    // Hands out relay slots in order; it gives nullptr once the version's relay count is used up,
    // and every caller stops adding then.
    auto addRelay = [&](uint8_t board, uint16_t bits, const char* name) -> TRelayEntry* {
        if (used >= relayCount)
            return nullptr;
        TRelayEntry& r = cfg.Relays[used++];
        r.Board = board;
        r.RelayBits = bits;
        SetFixedText(r.Name, sizeof r.Name, name, 10);
        // The name byte after the 10 characters is set to zero.
        r.Name[10] = 0;
        return &r;
    };
    // The controller's first relay: a siren on every line board's first line.
    if (!lineBoards.empty()) {
        if (TRelayEntry* siren = addRelay(UnitController, 0, "Sirena")) {
            int slot = 0;
            for (int b : lineBoards) {
                if (slot == SignalsPerRelay)
                    break;
                siren->Signals[slot++] = {static_cast<uint8_t>(b), 1, static_cast<uint8_t>(KindAlarm), 0, 0};
            }
        }
    }
    // Each relay board's first relay follows the nearest line board before it,
    // and the first input board's first input.
    for (int r : relayBoards) {
        TRelayEntry* e = addRelay(static_cast<uint8_t>(r), 0, "Rele 1");
        if (!e)
            break;
        int slot = 0;
        // Searches the line boards backwards for the nearest one with a lower index.
        auto before = std::find_if(lineBoards.rbegin(), lineBoards.rend(), [r](int b) { return b < r; });
        if (before != lineBoards.rend())
            e->Signals[slot++] = {static_cast<uint8_t>(*before), 1, static_cast<uint8_t>(KindAlarm), 0, 0};
        if (!inputBoards.empty())
            e->Signals[slot++] = {static_cast<uint8_t>(inputBoards.front()), 0,
                                  static_cast<uint8_t>(SigIoFlag | SigKindInputs), 0x0001, 0x0001};
        // A second, timed relay of 30 on tamper is added only for boards with at least two relays.
        if (kinds.Kind(cfg.Devices[r].BoardType).Relays < 2)
            continue;
        if (TRelayEntry* t = addRelay(static_cast<uint8_t>(r), 1 | TRelayEntry::TimedBit, "Manomis.")) {
            t->Time = 30;
            t->Signals[0] = {static_cast<uint8_t>(r), 0, static_cast<uint8_t>(KindTamper), 0, 0};
        }
    }
}

// Lists the present boards in bus order up to MaxDevices and clears all relays; the other header
// fields are not changed.
void LearnConfig(TNetConfig& cfg, const std::vector<TBusBoard>& boards)
{
    int count = 0;
    for (int i = 0; i < MaxDevices; ++i) {
        std::memset(&cfg.Devices[i], 0, sizeof cfg.Devices[i]);
        cfg.Devices[i].Extra = AtmNone;
    }
    for (const auto& b : boards) {
        if (!b.Present || count == MaxDevices)
            continue;
        cfg.Devices[count].BoardType = b.Type;
        cfg.Devices[count].SerialNumber = b.Serial;
        ++count;
    }
    cfg.NumOfDevices = static_cast<uint16_t>(count);
    for (int k = 0; k < MaxRelays; ++k)
        ClearRelay(cfg, k);
}

}  // namespace kivsim
