// The editor's working copy with its undo history: every edit the windows
// make goes through Perform and becomes one step on the undo stack, kept as
// the working copy's state before and after it. The stack's clean state is
// "not modified": a successful "Salva" marks it clean, and the close query
// asks exactly when it is not.
#ifndef KIV_TEDITORSESSION_H
#define KIV_TEDITORSESSION_H

#include <QObject>
#include <QString>
#include <QUndoStack>

#include <functional>
#include <memory>
#include <optional>

#include "TEditorModel.h"

namespace kiv {

class TEditorSession : public QObject {
    Q_OBJECT
public:
    explicit TEditorSession(TEditorEnv env, QObject* parent = nullptr);
    ~TEditorSession() override;

    TEditorModel& Model() { return *ModelObj; }
    const TEditorModel& Model() const { return *ModelObj; }
    QUndoStack& Stack() { return UndoStack; }

    // The working copy from the given configuration (or the defaults); the
    // history is emptied and the copy is not modified.
    void Open(const TNetConfig* given, std::optional<TEditorController> controller = std::nullopt);

    // Runs edit on the working copy. When it reports a change, the change
    // becomes one undo step named text; a step with the same merge id as
    // the one before it joins it (typing in one field). The outcome is
    // returned for the window to show its message.
    TEditOutcome Perform(const QString& text, const std::function<TEditOutcome()>& edit, int mergeId = -1);

    bool Modified() const { return !UndoStack.isClean(); }
    // "Salva" wrote the file: the working copy as it is now is the saved one.
    void MarkSaved();
    // The working copy was changed outside an edit (applied for "Salva" or
    // OK): later steps start from it.
    void Resync();

    // Used by the steps: puts a state back and tells the views.
    void RestoreState(const std::shared_ptr<const TEditorSnapshot>& state);

signals:
    // After every edit, undo and redo: the views show the working copy again.
    void Changed();

private:
    std::unique_ptr<TEditorModel> ModelObj;
    QUndoStack UndoStack;
    // The working copy's state at the stack's current index.
    std::shared_ptr<const TEditorSnapshot> Current;
};

}  // namespace kiv

#endif
