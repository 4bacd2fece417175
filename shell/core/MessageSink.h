// Every message box, input box and file dialog of the program goes through
// one sink. The program installs a sink that shows widgets; tests queue the
// next answers and read what would have been shown.
#ifndef KIV_MESSAGESINK_H
#define KIV_MESSAGESINK_H

#include <QString>
#include <QStringList>
#include <vector>

namespace kiv {

struct TBoxRequest {
    enum TKind { Error, Information, Warning, Question, InputText, OpenFile, SaveFile } Kind = Error;
    QString Title;
    QString Text;          // message, or the prompt of an input box
    QString Value;         // default text of an input box, initial file name
    QString Filter;        // file dialogs: "Name|*.ext|Name|*.*"
    QString DefaultSuffix; // file dialogs, without the dot
    bool MustExist = false;
};

struct TBoxAnswer {
    bool Accepted = false;  // OK / Yes / a file was chosen
    QString Value;          // text typed or file chosen
};

class TMessageSink {
public:
    virtual ~TMessageSink() = default;
    virtual TBoxAnswer Show(const TBoxRequest& request) = 0;
};

// The sink in use; none until the program installs one (boxes are then only
// recorded). Returns the one it replaces.
TMessageSink* SetMessageSink(TMessageSink* sink);

// Test hook: the next boxes are answered from this queue without showing
// anything, and every box asked for is recorded.
void QueueNextAnswer(const TBoxAnswer& answer);
void ClearBoxes();
const std::vector<TBoxRequest>& ShownBoxes();

TBoxAnswer ShowBox(const TBoxRequest& request);

// The error box of every window: exclamation beep, message, one OK button.
void ShowErrorBox(const QString& message);
void ShowInfoBox(const QString& message);
// Yes/No question; true for Yes.
bool AskYesNo(const QString& message);
// A text input box; false when cancelled.
bool InputBox(const QString& caption, const QString& prompt, QString& value);
// File dialogs; an empty text when cancelled. filter as "Name|*.ext|...".
QString OpenFileName(const QString& title, const QString& filter, const QString& defaultSuffix,
                     bool mustExist = true);
QString SaveFileName(const QString& title, const QString& filter, const QString& defaultSuffix,
                     const QString& initialName = {});

// A filter "Name|*.a|All files|*.*" in the file dialog's own form.
QStringList DialogFilters(const QString& filter);

}  // namespace kiv

#endif
