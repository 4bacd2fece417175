// What the simulated controller keeps across restarts, in a directory:
//   controller.txt  firmware version, serial number, clock offset, security
//                   level and the boards on the bus (readable text)
//   config.bin      the stored configuration, 36777 bytes
//   history.bin     the history records, back to back
#ifndef KIVSIM_SIMSTATE_H
#define KIVSIM_SIMSTATE_H

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "NetData.h"
#include "SimNetwork.h"

namespace kivsim {

using THistoryRecord = std::vector<uint8_t>;  // 7-byte header and body

struct TControllerFile {
    kiv::FirmwareVersion Version = 0;
    kiv::TSerialNumber Serial{};
    int64_t ClockOffset = 0;  // controller seconds minus local wall-clock seconds
    int SecurityLevel = 0;
    std::vector<TBusBoard> Boards;
};

class TSimStore {
public:
    // An empty directory name keeps nothing.
    explicit TSimStore(std::string dir);
    ~TSimStore();
    TSimStore(const TSimStore&) = delete;
    TSimStore& operator=(const TSimStore&) = delete;

    bool Persistent() const { return !Dir.empty(); }
    const std::string& Directory() const { return Dir; }
    // Creates the directory when needed; false with a reason.
    bool Prepare(std::string& error);
    // True when the directory holds a controller.
    bool HasState() const;
    // Removes the state files (not the directory).
    void Wipe();

    bool Load(TControllerFile& ctrl, kiv::TNetConfig& cfg, std::deque<THistoryRecord>& history, std::string& error);
    bool SaveController(const TControllerFile& ctrl);
    bool SaveConfig(const kiv::TNetConfig& cfg);
    bool AppendHistory(const THistoryRecord& record);
    bool RewriteHistory(const std::deque<THistoryRecord>& history);

    std::string Path(const char* name) const { return Dir + "/" + name; }

private:
    bool WriteAtomically(const char* name, const void* bytes, size_t size);

    std::string Dir;
    FILE* HistoryFile = nullptr;
};

// Splits history bytes into records; false when the bytes end inside one.
bool SplitHistory(const std::vector<uint8_t>& bytes, std::deque<THistoryRecord>& records);

// Firmware version text "a.b.c.d" (each 0..255), or a number (0x03000701).
bool ParseFirmwareVersion(const std::string& text, kiv::FirmwareVersion& version);

}  // namespace kivsim

#endif
