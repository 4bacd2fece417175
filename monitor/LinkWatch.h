// What the main window says about its link to the controller, from the
// engine's state read at each timer tick: lost as soon as a watch request
// has gone unanswered, with the seconds left before the window gives up (the
// connect time-out), and back once the engine watches again.
#ifndef KIV_LINKWATCH_H
#define KIV_LINKWATCH_H

#include <cstdint>
#include <optional>
#include <string>

namespace kiv {

class TLinkWatch {
public:
    enum class TChange { None, Lost, Back };

    // A new session: watching, nothing lost.
    void Reset();
    // One tick: the engine's state (TKivNetController::TState) at nowMs of a
    // monotonic clock. A hand-over that reconnects by itself (a firmware
    // upload) is not a lost link.
    TChange Update(uint8_t engineState, bool autoReconnect, int64_t nowMs);

    bool Lost() const { return IsLost; }
    // The engine has not watched for longer than timeoutMs: the window gives up.
    bool TimedOut(int64_t nowMs, int64_t timeoutMs) const;
    // Whole seconds left before TimedOut, rounded up, never below 0.
    int SecondsLeft(int64_t nowMs, int64_t timeoutMs) const;

private:
    std::optional<int64_t> NotWatchingSince;
    bool IsLost = false;
};

// The status panel while the link is lost; empty when it is not.
std::string LinkLostPanelText(int secondsLeft);
// The event log's rows when the link is lost and when it is back.
std::string LinkLostLogText();
std::string LinkBackLogText();

}  // namespace kiv

#endif
