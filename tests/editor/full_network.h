// A full network for the editor: 200 boards and their weather routing from
// the simulator, every one of the 256 outputs in use with 16 signals each.
#ifndef KIV_FULL_NETWORK_H
#define KIV_FULL_NETWORK_H

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "NetData.h"
#include "SimNetwork.h"

namespace kivtest {

inline std::unique_ptr<kiv::TNetConfig> FullNetwork(const kivsim::TBoardKinds& kinds)
{
    using namespace kiv;
    kivsim::TNetworkPlan plan;
    // With plan.Count set to MaxDevices, the simulator generates the largest network.
    plan.Count = MaxDevices;
    std::vector<std::string> names;
    const auto boards = kivsim::GenerateBoards(plan, kinds, names);
    auto cfg = std::make_unique<TNetConfig>();
    SetDefaults(*cfg);
    SetFixedText(cfg->Name, sizeof cfg->Name, "KIV-NET", 10);
    // BuildConfig fills the devices and the simulator's own relays, starting at Relays[0].
    kivsim::BuildConfig(*cfg, boards, names, kinds, FwDevice21);

    // Every address a unit has, the simulator's outputs first.
    std::set<std::pair<int, int>> used;
    int count = 0;
    // This counts the leading used entries and records each one's (board, address) pair; later
    // entries are filled from this count on.
    for (; count < MaxRelays && !cfg->Relays[count].IsFree(); ++count)
        used.insert({cfg->Relays[count].Board, cfg->Relays[count].Address()});
    std::vector<std::pair<int, int>> free;
    // Offers every address a unit has that is still unused: own relays 0 to own-1, then expansion
    // e relay r as e << 4 | r, so expansion 2 relay 3 gives 0x23.
    auto offer = [&](int board, int own, int expansions) {
        for (int r = 0; r < own; ++r)
            if (!used.count({board, r}))
                free.push_back({board, r});
        for (int e = 1; e <= expansions; ++e)
            for (int r = 0; r < 8; ++r)
                if (!used.count({board, e << 4 | r}))
                    free.push_back({board, e << 4 | r});
    };
    for (int i = 0; i < cfg->NumOfDevices; ++i) {
        const auto kind = kinds.Kind(cfg->Devices[i].BoardType);
        offer(i, kind.Relays, kind.Expansions);
    }
    // The controller has no own relays but 16 expansions.
    offer(UnitController, 0, 16);
    // Fills the remaining relay entries with the free addresses in order, stopping at MaxRelays or
    // when the addresses run out. Every third entry is inverted, and every seventh is timed with
    // 30 and gets TimedBit.
    for (size_t next = 0; count < MaxRelays && next < free.size(); ++count, ++next) {
        TRelayEntry& relay = cfg->Relays[count];
        relay.Board = uint8_t(free[next].first);
        relay.RelayBits = uint16_t(free[next].second | (count % 3 == 0 ? TRelayEntry::PolarityBit : 0));
        relay.Time = uint8_t(count % 7 == 0 ? 30 : 0);
        if (relay.Time)
            relay.RelayBits |= TRelayEntry::TimedBit;
        SetFixedText(relay.Name, sizeof relay.Name, "Uscita " + std::to_string(count), 10);
    }

    // Sources in turn: lines of line boards, inputs of input boards, the map unit, the controller.
    std::vector<TSignalSlot> sources;
    for (int i = 0; i < cfg->NumOfDevices; ++i) {
        const auto kind = kinds.Kind(cfg->Devices[i].BoardType);
        for (int line = 1; line <= kind.Lines && line <= 4; ++line)
            sources.push_back({uint8_t(i), uint8_t(line), uint8_t((KindAlarm + line % 3) | ((line + 8) << 4)), 0, 0});
        if (kind.Inputs > 0)
            sources.push_back({uint8_t(i), 0, uint8_t(SigIoFlag | SigKindInputs), uint16_t(1u << (i % kind.Inputs)),
                               uint16_t(i % 2 ? 1u << (i % kind.Inputs) : 0)});
    }
    sources.push_back({UnitMap, 0, uint8_t(SigIoFlag | SigKindInputs), 0x0004, 0});
    sources.push_back({UnitController, 0, uint8_t(KindFault | 6 << 4), 0, 0});
    size_t next = 0;
    // Every free signal slot of every used relay takes the next source in turn, wrapping around
    // the list.
    for (auto& relay : cfg->Relays) {
        if (relay.IsFree())
            continue;
        for (auto& slot : relay.Signals)
            if (slot.IsFree())
                slot = sources[next++ % sources.size()];
    }
    return cfg;
}

}  // namespace kivtest

#endif
