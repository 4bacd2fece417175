/*
 * Routes every box through one function: ShowBox records the request, then answers it from the
 * queue of test answers if one is waiting, otherwise from the installed sink. The error,
 * information, question, input and file helpers only fill a TBoxRequest and read the TBoxAnswer
 * back, so tests see every box in ShownBoxes in the order asked.
 */
#include "MessageSink.h"

#include <deque>
#include <utility>

namespace kiv {

namespace {

// Not owned here: SetMessageSink only swaps the pointer and hands back the old one to the caller.
TMessageSink* Sink = nullptr;
// Answers are used first in, first out, one per box, of whatever kind the box is.
std::deque<TBoxAnswer> NextAnswers;
// Grows with every box until ClearBoxes.
std::vector<TBoxRequest> Shown;

}  // namespace

TMessageSink* SetMessageSink(TMessageSink* sink) { return std::exchange(Sink, sink); }

void QueueNextAnswer(const TBoxAnswer& answer) { NextAnswers.push_back(answer); }

void ClearBoxes()
{
    NextAnswers.clear();
    Shown.clear();
}

const std::vector<TBoxRequest>& ShownBoxes() { return Shown; }

TBoxAnswer ShowBox(const TBoxRequest& request)
{
    // Recorded even when the sink answers, so the record is the same with or without a sink.
    Shown.push_back(request);
    if (!NextAnswers.empty()) {
        TBoxAnswer a = NextAnswers.front();
        NextAnswers.pop_front();
        return a;
    }
    // No queued answer and no sink: the default answer, not accepted with an empty value, so
    // questions read as No and file dialogs as cancelled.
    if (!Sink)
        return {};
    return Sink->Show(request);
}

void ShowErrorBox(const QString& message)
{
    TBoxRequest r;
    r.Kind = TBoxRequest::Error;
    r.Text = message;
    ShowBox(r);
}

void ShowInfoBox(const QString& message)
{
    TBoxRequest r;
    r.Kind = TBoxRequest::Information;
    r.Text = message;
    ShowBox(r);
}

bool AskYesNo(const QString& message)
{
    TBoxRequest r;
    r.Kind = TBoxRequest::Question;
    r.Text = message;
    return ShowBox(r).Accepted;
}

bool InputBox(const QString& caption, const QString& prompt, QString& value)
{
    TBoxRequest r;
    r.Kind = TBoxRequest::InputText;
    r.Title = caption;
    r.Text = prompt;
    r.Value = value;
    const TBoxAnswer a = ShowBox(r);
    // A cancelled box leaves the caller's value as it was.
    if (a.Accepted)
        value = a.Value;
    return a.Accepted;
}

namespace {

QString FileName(TBoxRequest::TKind kind, const QString& title, const QString& filter, const QString& defaultSuffix,
                 bool mustExist, const QString& initialName)
{
    TBoxRequest r;
    r.Kind = kind;
    r.Title = title;
    r.Filter = filter;
    r.DefaultSuffix = defaultSuffix;
    r.MustExist = mustExist;
    r.Value = initialName;
    const TBoxAnswer a = ShowBox(r);
    // A cancelled dialog gives an empty text whatever the answer's value holds.
    return a.Accepted ? a.Value : QString();
}

}  // namespace

QString OpenFileName(const QString& title, const QString& filter, const QString& defaultSuffix, bool mustExist)
{
    return FileName(TBoxRequest::OpenFile, title, filter, defaultSuffix, mustExist, {});
}

QString SaveFileName(const QString& title, const QString& filter, const QString& defaultSuffix,
                     const QString& initialName)
{
    return FileName(TBoxRequest::SaveFile, title, filter, defaultSuffix, false, initialName);
}

QStringList DialogFilters(const QString& filter)
{
    const QStringList parts = filter.split('|');
    QStringList out;
    // Takes name and pattern pairs; a trailing name without patterns is dropped.
    // "Text|*.txt;*.log|All|*.*" gives "Text (*.txt *.log)" and "All (*)".
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(';', ' ');
        // "*.*" means every file here, with or without a dot.
        patterns.replace("*.*", "*");
        out << QStringLiteral("%1 (%2)").arg(parts[i], patterns);
    }
    return out;
}

}  // namespace kiv
