// How the main window's timer feeds the event log: the three log modes,
// repeated events shown once, text fragments consumed, and the beep.
#ifndef KIV_LOGFEED_H
#define KIV_LOGFEED_H

#include <functional>
#include <vector>

#include "DateTime.h"
#include "EngineRecords.h"
#include "NetData.h"

namespace kiv {

class TEventLogModel;

// Items of LogModeRg: "Abilitato", "Congelato", "Disabilitato".
enum class TLogMode { Enabled = 0, Frozen = 1, Disabled = 2 };

// Change messages taken per timer tick; events are all taken.
constexpr int MaxChangesPerTick = 2;

// Where processed events and change messages go.
class TLogSink {
public:
    virtual ~TLogSink() = default;
    virtual void AddEvent(const TSignalEvent& event, TDateTime time) = 0;
    virtual void AddIoSignal(const TSignalEvent& event, TDateTime time) = 0;
    virtual void AddControllerEvent(const TChangesMsg& msg, TDateTime time) = 0;
    // An answer of the wrong length, with its bytes; change: a change
    // message's, else an event's.
    virtual void AddMalformed(bool change, const std::vector<uint8_t>& bytes, TDateTime time) = 0;
    virtual void AddNotice(const TEngineNotice& notice) = 0;
    virtual void Beep() = 0;
};

// The event log model as a sink; the beep is the window's.
class TModelLogSink : public TLogSink {
public:
    TModelLogSink(TEventLogModel& log, std::function<void()> beep) : Log(log), BeepCall(std::move(beep)) {}
    void AddEvent(const TSignalEvent& event, TDateTime time) override;
    void AddIoSignal(const TSignalEvent& event, TDateTime time) override;
    void AddControllerEvent(const TChangesMsg& msg, TDateTime time) override;
    void AddMalformed(bool change, const std::vector<uint8_t>& bytes, TDateTime time) override;
    void AddNotice(const TEngineNotice& notice) override;
    void Beep() override;

private:
    TEventLogModel& Log;
    std::function<void()> BeepCall;
};

enum class TEventAction { None, EventRow, IoSignalRow, MalformedRow };

class TLogFeed {
public:
    // At the start of each connection: LastShownEvent all zero.
    void Reset() { LastShown = {}; }
    const TSignalEvent& LastShownEvent() const { return LastShown; }

    // What ProcessEvent does with one event; updates LastShownEvent.
    TEventAction Decide(const TSignalEvent& event, TLogMode mode);
    // ProcessEvent: decide, add the row with the time the event came (now,
    // when not given), beep when a row was added and the beep is on. A
    // malformed answer gives a row of its bytes where an event would.
    TEventAction ProcessEvent(const TSignalEvent& event, TLogMode mode, bool beepEnabled, TLogSink& sink);
    TEventAction ProcessEvent(const TTakenEvent& event, TLogMode mode, bool beepEnabled, TLogSink& sink);
    // ProcessChange: a row in every mode, then the beep.
    void ProcessChange(const TChangesMsg& msg, bool beepEnabled, TLogSink& sink);
    void ProcessChange(const TTakenChange& msg, bool beepEnabled, TLogSink& sink);

    // Step 4 of the timer: the engine's notices, then, unless frozen, every
    // event and at most two change messages, each with the time the engine
    // took it (so held events show when they came). `engine` offers
    // PopNotice, PopEvent and PopChange.
    template <class TEngine>
    void Drain(TEngine& engine, TLogMode mode, bool beepEnabled, TLogSink& sink)
    {
        TEngineNotice notice;
        while (engine.PopNotice(notice))
            sink.AddNotice(notice);
        if (mode == TLogMode::Frozen)
            return;
        TTakenEvent event;
        while (engine.PopEvent(event))
            ProcessEvent(event, mode, beepEnabled, sink);
        TTakenChange msg;
        for (int i = 0; i < MaxChangesPerTick && engine.PopChange(msg); ++i)
            ProcessChange(msg, beepEnabled, sink);
    }

private:
    TSignalEvent LastShown{};
};

}  // namespace kiv

#endif
