#include "LogFeed.h"

#include <cstring>

#include "TEventLogModel.h"

namespace kiv {

void TModelLogSink::AddEvent(const TSignalEvent& event) { Log.AddEvent(event); }
void TModelLogSink::AddIoSignal(const TSignalEvent& event, TDateTime time) { Log.AddIoSignal(event, time); }
void TModelLogSink::AddControllerEvent(const TChangesMsg& msg, TDateTime time) { Log.AddControllerEvent(msg, time); }
void TModelLogSink::Beep()
{
    if (BeepCall)
        BeepCall();
}

TEventAction TLogFeed::Decide(const TSignalEvent& event, TLogMode mode)
{
    // Text fragments carry controller text that this window does not show.
    if (event.IsTextFragment())
        return TEventAction::None;
    if (mode != TLogMode::Enabled)
        return TEventAction::None;
    if (std::memcmp(&event, &LastShown, sizeof event) == 0)
        return TEventAction::None;
    LastShown = event;
    if (event.Kind() == 0)
        return TEventAction::None;
    return event.DataEvent() ? TEventAction::IoSignalRow : TEventAction::EventRow;
}

TEventAction TLogFeed::ProcessEvent(const TSignalEvent& event, TLogMode mode, bool beepEnabled, TLogSink& sink)
{
    const TEventAction action = Decide(event, mode);
    if (action == TEventAction::IoSignalRow)
        sink.AddIoSignal(event, NowLocal());
    else if (action == TEventAction::EventRow)
        sink.AddEvent(event);
    if (action != TEventAction::None && beepEnabled)
        sink.Beep();
    return action;
}

void TLogFeed::ProcessChange(const TChangesMsg& msg, bool beepEnabled, TLogSink& sink)
{
    sink.AddControllerEvent(msg, NowLocal());
    if (beepEnabled)
        sink.Beep();
}

}  // namespace kiv
