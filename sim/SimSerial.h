// Serial endpoints of the simulator, each on a pseudo-terminal of its own:
// a serial line that speaks plain frames like a controller on its port, and
// the same behind an emulated AT modem. The link opens the slave path (map it
// to a COM port in ports.conf); the simulator serves the master side.
#ifndef KIVSIM_SIMSERIAL_H
#define KIVSIM_SIMSERIAL_H

#include <atomic>
#include <memory>
#include <string>

#include "SimServer.h"

namespace kivsim {

enum class TModemAnswer { Connect, Busy, NoCarrier, Silent };

struct TModemBehaviour {
    TModemAnswer Answer = TModemAnswer::Connect;  // to ATD... and ATA
    std::string ConnectText = "CONNECT 9600";
    int DelayMs = 500;          // from the dial command to the answer
    double DropAfterSeconds = 0;  // the far end hangs up after this long in a call; 0 never
    int GuardMs = 250;          // quiet line needed before and after "+++"
};

// Shared with whoever added the modem: its state, and the far end's hang-up
// at any moment. Safe from any thread.
class TSimModemHandle {
public:
    std::atomic<TModemAnswer> Answer{TModemAnswer::Connect};
    std::atomic<bool> InCall{false};    // carrier up (in data or command mode)
    std::atomic<bool> DataMode{false};
    std::atomic<int> Calls{0};          // calls connected so far
    std::atomic<int> HangUps{0};        // ATH commands
    std::atomic<int> Escapes{0};        // "+++" with its guard times
    std::atomic<uint64_t> BytesIn{0};   // read from the line and acted on so far
    // The far end hangs up: "NO CARRIER", command mode.
    void DropCarrier() { DropRequest = true; }
    std::atomic<bool> DropRequest{false};
};

// Each returns the path of the pseudo-terminal's slave, which the link opens.
// std::runtime_error when no pseudo-terminal can be made.
std::string AddSerialLine(TSimServer& server);
std::string AddModemLine(TSimServer& server, const TModemBehaviour& behaviour,
                         std::shared_ptr<TSimModemHandle>* handle = nullptr);

}  // namespace kivsim

#endif
