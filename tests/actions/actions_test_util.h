// A small board catalogue and configurations built in memory for the device
// actions' tests.
#ifndef KIV_ACTIONS_TEST_UTIL_H
#define KIV_ACTIONS_TEST_UTIL_H

#include <cstring>
#include <memory>
#include <string>

#include "NetData.h"
#include "TBoardsInfoFile.h"

namespace kivtest {

inline void AddBoard(kiv::TBoardsInfoFile& boards, int code, const char* name, int lines, int inputs, int relays,
                     int expansions, uint8_t flags = 0)
{
    kiv::SBoardInfoFileData d{};
    std::strncpy(d.Name, name, sizeof d.Name - 1);
    d.TypeCode = code;
    d.LineCount = lines;
    d.InputCount = inputs;
    d.BoardRelayCount = static_cast<uint16_t>(relays);
    d.ExpansionCount = static_cast<uint16_t>(expansions);
    d.CapFlags = flags;
    boards.Boards[code] = d;
}

// Types: 1 four lines, 2 eight inputs, 3 the controller, 4 two lines,
// 5 five relays, 6 weather station (two lines), 7 two relays and one expansion.
inline kiv::TBoardsInfoFile TestCatalogue()
{
    kiv::TBoardsInfoFile b;
    AddBoard(b, 0, "Non definita", 0, 0, 0, 0);
    AddBoard(b, 1, "KN-4L", 4, 0, 0, 0, kiv::SBoardInfoFileData::HasServiceProgramFlag);
    AddBoard(b, 2, "KN-8I", 0, 8, 0, 0);
    AddBoard(b, 3, "KN-CTRL", 1, 8, 0, 16);
    AddBoard(b, 4, "KN-2L", 2, 0, 0, 0);
    AddBoard(b, 5, "KN-5R", 0, 0, 5, 0);
    AddBoard(b, 6, "KN-METEO", 2, 0, 0, 0, kiv::SBoardInfoFileData::AtmSourceFlag);
    AddBoard(b, 7, "KN-2RX", 0, 0, 2, 1);
    return b;
}

inline kiv::TSerialNumber Sn(uint8_t high, uint16_t mid, uint32_t low) { return kiv::TSerialNumber{low, mid, high}; }

inline std::unique_ptr<kiv::TNetConfig> DefaultConfig()
{
    auto cfg = std::make_unique<kiv::TNetConfig>();
    kiv::SetDefaults(*cfg);
    return cfg;
}

// Appends a device; returns its index.
inline int AddDevice(kiv::TNetConfig& cfg, uint8_t type, uint32_t serial, const char* name)
{
    const int i = cfg.NumOfDevices++;
    kiv::TDeviceEntry& d = cfg.Devices[i];
    d.BoardType = type;
    d.SerialNumber = Sn(1, 0, serial);
    kiv::SetFixedText(d.Name, sizeof d.Name, name, 10);
    d.Extra = kiv::AtmNone;
    return i;
}

// Puts an output at the first free relay entry; returns its index.
inline int AddOutput(kiv::TNetConfig& cfg, uint8_t board, int relay, int expansion, const char* name)
{
    for (int k = 0; k < kiv::MaxRelays; ++k) {
        kiv::TRelayEntry& r = cfg.Relays[k];
        if (!r.IsFree())
            continue;
        r.Board = board;
        r.RelayBits = static_cast<uint16_t>((relay - 1) | expansion << 4);
        kiv::SetFixedText(r.Name, sizeof r.Name, name, 10);
        return k;
    }
    return -1;
}

inline kiv::TSignalSlot& AddSignal(kiv::TRelayEntry& r, uint8_t source, uint8_t line, uint8_t flags,
                                   uint16_t inputs = 0, uint16_t states = 0)
{
    for (kiv::TSignalSlot& s : r.Signals) {
        if (!s.IsFree())
            continue;
        s = {source, line, flags, inputs, states};
        return s;
    }
    throw std::runtime_error("no free slot");
}

}  // namespace kivtest

#endif
