// A small board catalogue and configurations for the editor's rules.
#ifndef KIV_EDITOR_TEST_UTIL_H
#define KIV_EDITOR_TEST_UTIL_H

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "EditorEnv.h"
#include "FieldText.h"
#include "NetData.h"
#include "TBoardsInfoFile.h"

namespace kivtest {

using namespace kiv;

inline TSerialNumber Sn(uint8_t high, uint16_t mid, uint32_t low) { return TSerialNumber{low, mid, high}; }

constexpr uint8_t Selectable = SBoardInfoFileData::UserSelectableFlag;
constexpr uint8_t Atm = SBoardInfoFileData::AtmSourceFlag;

// Type codes of the test catalogue.
enum : uint8_t {
    TNone = 0,     // no lines, inputs or relays
    TLines = 1,    // 4 lines
    TInputs = 2,   // 8 inputs
    TCtrl = 3,     // the controller: 1 line, 8 inputs, 16 expansions
    TRelays = 4,   // 8 relays
    TSmall = 5,    // 2 relays and 1 expansion
    TMeteo = 6,    // 2 lines, weather source
    TExp = 7,      // 8 expansions only
    TMix = 8,      // 4 lines, 8 inputs, 2 relays, 1 expansion
    THuge = 9,     // counts beyond every field
    TOld = 10,     // not offered for new boards, weather source
};

inline void AddType(TBoardsInfoFile& boards, int code, const char* name, int lines, int inputs, int relays,
                    int expansions, uint8_t flags)
{
    SBoardInfoFileData r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.Name, name, std::min(std::strlen(name), sizeof r.Name - 1));
    r.TypeCode = code;
    r.LineCount = lines;
    r.InputCount = inputs;
    r.BoardRelayCount = uint16_t(relays);
    r.ExpansionCount = uint16_t(expansions);
    r.CapFlags = flags;
    boards.Boards[code] = r;
}

inline const TBoardsInfoFile& TestBoards()
{
    static const TBoardsInfoFile boards = [] {
        TBoardsInfoFile b;
        AddType(b, TNone, "KN-NONE", 0, 0, 0, 0, Selectable);
        AddType(b, TLines, "KN-4L", 4, 0, 0, 0, Selectable);
        AddType(b, TInputs, "KN-8I", 0, 8, 0, 0, Selectable);
        AddType(b, TCtrl, "KN-CTRL", 1, 8, 0, 16, 0);
        AddType(b, TRelays, "KN-8R", 0, 0, 8, 0, Selectable);
        AddType(b, TSmall, "KN-2R1X", 0, 0, 2, 1, Selectable);
        AddType(b, TMeteo, "KN-METEO", 2, 0, 0, 0, Selectable | Atm);
        AddType(b, TExp, "KN-X8", 0, 0, 0, 8, Selectable);
        AddType(b, TMix, "KN-MIX", 4, 8, 2, 1, Selectable);
        AddType(b, THuge, "KN-HUGE", 300, 40, 40, 100, Selectable);
        AddType(b, TOld, "KN-OLD", 2, 4, 1, 0, Atm);
        return b;
    }();
    return boards;
}

inline TEditorEnv TestEnv() { return TEditorEnv{&TestBoards(), {}}; }

// A defaults configuration with these devices (type, name), serial numbers
// 01.0TT.000.000.0NN by index.
struct TDeviceSpec {
    uint8_t Type;
    const char* Name = "";
};

inline TSerialNumber DeviceSerial(int index, uint8_t type) { return Sn(0x01, uint16_t(0x0100 | type), uint32_t(index + 1)); }

inline std::unique_ptr<TNetConfig> MakeConfig(std::initializer_list<TDeviceSpec> devices)
{
    auto cfg = std::make_unique<TNetConfig>();
    SetDefaults(*cfg);
    int i = 0;
    for (const auto& d : devices) {
        cfg->Devices[i].BoardType = d.Type;
        cfg->Devices[i].SerialNumber = DeviceSerial(i, d.Type);
        CopyToField(d.Name, cfg->Devices[i].Name);
        ++i;
    }
    cfg->NumOfDevices = uint16_t(i);
    return cfg;
}

inline bool SameBytes(const TNetConfig& a, const TNetConfig& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace kivtest

#endif
