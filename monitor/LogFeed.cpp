/*
 * Routes signal events, controller change messages and engine notices into the event log. TLogFeed
 * decides whether each record becomes a row and hands it to a TLogSink, and TModelLogSink writes
 * those rows into a TEventLogModel, beeping through an optional callback. TLogFeed remembers the
 * last event it let through, so an identical repeat is dropped. The overloads without a time stamp
 * use the current local time and forward to the stamped ones.
 */
#include "LogFeed.h"

#include <cstring>

#include "Orslocalize.h"
#include "TEventLogModel.h"

namespace kiv {

void TModelLogSink::AddEvent(const TSignalEvent& event, TDateTime time) { Log.AddEventAt(event, time); }
void TModelLogSink::AddIoSignal(const TSignalEvent& event, TDateTime time) { Log.AddIoSignal(event, time); }
void TModelLogSink::AddControllerEvent(const TChangesMsg& msg, TDateTime time) { Log.AddControllerEvent(msg, time); }
void TModelLogSink::AddMalformed(bool change, const std::vector<uint8_t>& bytes, TDateTime time)
{
    // The flag picks the change-message text or the signal text, and the raw bytes follow in hex.
    const QString what = change ? _("Messaggio malformato") : _("Segnalazione malformata");
    Log.AddTextRow((what + ": " + QString::fromStdString(HexBytes(bytes))).toStdString(), time);
}

void TModelLogSink::AddNotice(const TEngineNotice& n)
{
    QString text;
    // Each notice kind, and for relearning each cause, becomes one translated sentence, with Value
    // or the formatted Serial filled in. It is added as one text row at the notice's own time.
    switch (n.Kind) {
    case TEngineNotice::Relearn:
        switch (n.Cause) {
        case TRelearnCause::PhaseLeft:
            text = _("Nuovo apprendimento della rete: il controller ha lasciato la fase di sorveglianza (fase %1)")
                       .arg(n.Value);
            break;
        case TRelearnCause::WatchFailures:
            text = _("Nuovo apprendimento della rete: le richieste di sorveglianza non hanno risposta");
            break;
        case TRelearnCause::StatusLost:
            text = _("Nuovo apprendimento della rete: il controller non risponde alla lettura dello stato");
            break;
        case TRelearnCause::LearnStopped:
            text = _("Apprendimento interrotto da una lettura senza risposta: riprende da dove si e' fermato");
            break;
        case TRelearnCause::TooManyDevices:
            text = _("Nuovo apprendimento della rete: il controller indica %1 dispositivi").arg(n.Value);
            break;
        case TRelearnCause::DuplicateSerial:
            text = _("Nuovo apprendimento della rete: due dispositivi hanno lo stesso numero di serie");
            break;
        case TRelearnCause::UnitChanged:
            text = _("Nuovo apprendimento della rete: l'unita' %1 riporta un numero di serie diverso da quello appreso")
                       .arg(n.Value);
            break;
        }
        break;
    case TEngineNotice::TooManyDevices:
        text = _("Errore di protocollo: il controller indica %1 dispositivi, al massimo %2; rete non appresa")
                   .arg(n.Value)
                   .arg(MaxDevices);
        break;
    case TEngineNotice::DuplicateSerial:
        text = _("Errore di protocollo: piu' dispositivi hanno il numero di serie %1; la rete non e' accettata e "
                 "viene appresa di nuovo")
                   .arg(QString::fromStdString(FormatSerialNumber(n.Serial)));
        break;
    case TEngineNotice::CrossedAnswers:
        text = _("Il controller ha risposto con la risposta della richiesta precedente: ogni dato viene letto "
                 "finche' due risposte coincidono");
        break;
    }
    Log.AddTextRow(text.toStdString(), n.Time);
}

void TModelLogSink::Beep()
{
    // With no callback set, Beep does nothing.
    if (BeepCall)
        BeepCall();
}

TEventAction TLogFeed::Decide(const TSignalEvent& event, TLogMode mode)
{
    // Text fragments carry controller text that this window does not show.
    if (event.IsTextFragment())
        return TEventAction::None;
    // Text fragments and a disabled log return before the duplicate check, so they never replace
    // LastShown.
    if (mode != TLogMode::Enabled)
        return TEventAction::None;
    // The check compares bytes with the last event let through. For example, the events A, A, B, A
    // give rows A, B, A.
    if (std::memcmp(&event, &LastShown, sizeof event) == 0)
        return TEventAction::None;
    LastShown = event;
    // LastShown is updated before this test, so an event of kind 0 gives no row but still
    // suppresses an identical event right after it.
    if (event.Kind() == 0)
        return TEventAction::None;
    return event.DataEvent() ? TEventAction::IoSignalRow : TEventAction::EventRow;
}

TEventAction TLogFeed::ProcessEvent(const TSignalEvent& event, TLogMode mode, bool beepEnabled, TLogSink& sink)
{
    TTakenEvent taken;
    taken.Record = event;
    // The event is stamped with the local time at arrival.
    taken.Taken = NowLocal();
    return ProcessEvent(taken, mode, beepEnabled, sink);
}

TEventAction TLogFeed::ProcessEvent(const TTakenEvent& event, TLogMode mode, bool beepEnabled, TLogSink& sink)
{
    // Malformed events skip Decide: they are neither compared with LastShown nor stored in it, and
    // they are logged and beeped only while the log is enabled.
    if (event.Malformed) {
        if (mode != TLogMode::Enabled)
            return TEventAction::None;
        sink.AddMalformed(false, event.Raw, event.Taken);
        if (beepEnabled)
            sink.Beep();
        return TEventAction::MalformedRow;
    }
    const TEventAction action = Decide(event.Record, mode);
    if (action == TEventAction::IoSignalRow)
        sink.AddIoSignal(event.Record, event.Taken);
    else if (action == TEventAction::EventRow)
        sink.AddEvent(event.Record, event.Taken);
    // A beep sounds only when a row was added.
    if (action != TEventAction::None && beepEnabled)
        sink.Beep();
    return action;
}

void TLogFeed::ProcessChange(const TChangesMsg& msg, bool beepEnabled, TLogSink& sink)
{
    TTakenChange taken;
    taken.Record = msg;
    taken.Taken = NowLocal();
    ProcessChange(taken, beepEnabled, sink);
}

void TLogFeed::ProcessChange(const TTakenChange& msg, bool beepEnabled, TLogSink& sink)
{
    // Change messages are neither filtered by the log mode nor deduplicated: each one adds a row,
    // and a beep when beeping is enabled.
    if (msg.Malformed)
        sink.AddMalformed(true, msg.Raw, msg.Taken);
    else
        sink.AddControllerEvent(msg.Record, msg.Taken);
    if (beepEnabled)
        sink.Beep();
}

}  // namespace kiv
