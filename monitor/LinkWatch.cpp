#include "LinkWatch.h"

#include <algorithm>

#include "Orslocalize.h"
#include "TKivNetController.h"

namespace kiv {

void TLinkWatch::Reset()
{
    NotWatchingSince.reset();
    IsLost = false;
}

TLinkWatch::TChange TLinkWatch::Update(uint8_t state, bool autoReconnect, int64_t nowMs)
{
    const bool watching = state == TKivNetController::stWatch || state == TKivNetController::stPaused;
    if (watching) {
        NotWatchingSince.reset();
        if (!IsLost)
            return TChange::None;
        IsLost = false;
        return TChange::Back;
    }
    if (!NotWatchingSince)
        NotWatchingSince = nowMs;
    // A request of the watch that got no answer sends the engine to retry;
    // a failed engine has given up. Learning again on the controller's word
    // (it left the watching phase) is not a lost link, but one that stops
    // answering then ends in the failed state.
    const bool unanswered = state == TKivNetController::stRetry || state == TKivNetController::stFailed;
    if (IsLost || !unanswered || autoReconnect)
        return TChange::None;
    IsLost = true;
    return TChange::Lost;
}

bool TLinkWatch::TimedOut(int64_t nowMs, int64_t timeoutMs) const
{
    return NotWatchingSince && nowMs - *NotWatchingSince > timeoutMs;
}

int TLinkWatch::SecondsLeft(int64_t nowMs, int64_t timeoutMs) const
{
    const int64_t waited = NotWatchingSince ? nowMs - *NotWatchingSince : 0;
    const int64_t left = std::max<int64_t>(0, timeoutMs - waited);
    return static_cast<int>((left + 999) / 1000);
}

std::string LinkLostPanelText(int secondsLeft)
{
    return _("Collegamento perso: chiusura tra %1 s").arg(secondsLeft).toStdString();
}

std::string LinkLostLogText() { return _("Collegamento con il controller perso: nessuna risposta").toStdString(); }

std::string LinkBackLogText() { return _("Collegamento con il controller ripristinato").toStdString(); }

}  // namespace kiv
