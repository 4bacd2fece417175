// The simulated network: what each board type has (from the board catalogue),
// the boards on the bus, and the configuration a fresh controller starts with.
#ifndef KIVSIM_SIMNETWORK_H
#define KIVSIM_SIMNETWORK_H

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "NetData.h"

namespace kivsim {

struct TBoardKind {
    int Code = 0;
    std::string Name;
    int Lines = 0;
    int Inputs = 0;
    int Relays = 0;
    int Expansions = 0;
    bool Atm = false;
    bool Selectable = false;
};

class TBoardKinds {
public:
    // Types from a KivBoards.brd file; false with a reason when it cannot be read.
    bool LoadCatalogue(const std::string& path, std::string& error);
    // A small table of the usual types, for when no catalogue is found.
    void UseBuiltIn();
    // Unknown codes get a kind without lines, inputs or relays.
    TBoardKind Kind(int code) const;
    bool Contains(int code) const { return Kinds.count(code) != 0; }
    // Types a generated network is made of: selectable, not the controller.
    std::vector<int> NetworkCodes() const;
    const std::string& Source() const { return From; }

private:
    std::map<int, TBoardKind> Kinds;
    std::string From;
};

// One board on the bus. Its signal states are kept by serial number, so they
// follow the board whatever its place in the configuration.
struct TBusBoard {
    uint8_t Type = 0;
    kiv::TSerialNumber Serial{};
    bool Present = true;
    uint32_t Alarm = 0, Tamper = 0, Fault = 0;  // bit 0 base, bit n line n
    uint16_t Inputs = 0;                        // set = input active
    std::array<uint16_t, 17> Outputs{};         // own relays, then expansions 1..16
    uint8_t Weather = 0;                        // rain/wind flags last reported
    double Good = 0, Errors = 0;                // frame counters, grow with time
    double ErrorRatio = 0;
};

struct TBoardSpec {
    int Type = 0;
    std::optional<kiv::TSerialNumber> Serial;
    std::string Name;
};

// "TYPE[:SERIAL[:NAME]]"; false with a reason.
bool ParseBoardSpec(const std::string& text, TBoardSpec& wanted, std::string& error);

struct TNetworkPlan {
    int Count = 12;
    std::vector<int> Types;          // cycled; empty: the catalogue's network types
    std::vector<TBoardSpec> Boards;  // explicit boards come first
    uint32_t Seed = 1;
};

// Boards and their names for a fresh controller.
std::vector<TBusBoard> GenerateBoards(const TNetworkPlan& plan, const TBoardKinds& kinds, std::vector<std::string>& names);

// A configuration for the boards: devices in bus order, weather routing
// (from 3.0.4.0), and a few outputs driven by the boards' signals.
void BuildConfig(kiv::TNetConfig& cfg, const std::vector<TBusBoard>& boards, const std::vector<std::string>& names,
                 const TBoardKinds& kinds, kiv::FirmwareVersion version);

// The device table a forced acquisition learns: the boards present on the
// bus, unnamed; every output is cleared. The header stays.
void LearnConfig(kiv::TNetConfig& cfg, const std::vector<TBusBoard>& boards);

// Deterministic pseudo-random numbers (xorshift), the same on every platform.
class TSimRandom {
public:
    explicit TSimRandom(uint64_t seed = 1) : State(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    uint64_t Next()
    {
        State ^= State << 13;
        State ^= State >> 7;
        State ^= State << 17;
        return State;
    }
    // 0 .. n-1 (n > 0).
    uint32_t Below(uint32_t n) { return n ? static_cast<uint32_t>(Next() % n) : 0; }
    double Unit() { return static_cast<double>(Next() >> 11) / static_cast<double>(1ull << 53); }

private:
    uint64_t State;
};

}  // namespace kivsim

#endif
