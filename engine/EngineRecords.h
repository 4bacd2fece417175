// What the engine hands to its readers besides the controller's own records:
// each event and change message with the time the engine took it, answers
// that did not have a record's length, and notices of what the engine did on
// its own (learning again and why, counts it refused, serial numbers seen
// twice).
#ifndef KIV_ENGINERECORDS_H
#define KIV_ENGINERECORDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "DateTime.h"
#include "NetData.h"

namespace kiv {

// One record as the engine took it from the controller. An answer of the
// wrong length is still acknowledged (the controller's queue must move on)
// and handed out as malformed: Raw holds its bytes and Record the first
// bytes of it, zero-filled, as they were acknowledged.
template <class TRecord>
struct TTaken {
    TRecord Record{};
    TDateTime Taken = 0;  // local time the answer came
    bool Malformed = false;
    std::vector<uint8_t> Raw;
};
using TTakenEvent = TTaken<TSignalEvent>;
using TTakenChange = TTaken<TChangesMsg>;

// "01 A2 ..." for logs and lines.
std::string HexBytes(const std::vector<uint8_t>& bytes);

// Why the engine learns the network again.
enum class TRelearnCause : uint8_t {
    PhaseLeft,       // the controller left the watching phase (Value: the phase)
    WatchFailures,   // watch requests kept failing while the status answered
    StatusLost,      // the status went unanswered six times
    LearnStopped,    // learning stopped on an unanswered read; it resumes where it stopped
    TooManyDevices,  // the header reported more devices than a network holds (Value: the count)
    DuplicateSerial, // two devices carried one serial number, read after read
    UnitChanged,     // a unit's status carried another serial number than learned (Value: its UnitIndex)
};

struct TEngineNotice {
    enum TKind : uint8_t {
        Relearn,          // Cause and Value
        TooManyDevices,   // Value: the device count the controller reported
        DuplicateSerial,  // Serial: two devices carry it; the network was not taken
        CrossedAnswers,   // answers meant for the request before came: records are read until two agree
    };
    TKind Kind = Relearn;
    TRelearnCause Cause = TRelearnCause::PhaseLeft;
    int Value = 0;
    TSerialNumber Serial{};
    TDateTime Time = 0;
};

// One line in English, for kivnet-cli and logs.
std::string NoticeText(const TEngineNotice& notice);

}  // namespace kiv

#endif
