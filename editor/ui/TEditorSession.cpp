#include "TEditorSession.h"

#include <QUndoCommand>

#include "Guarded.h"

namespace kiv {

namespace {

// One edit: the working copy's state before and after it, as compact
// snapshots. Consecutive steps share the state between them, so a history
// costs one snapshot per step.
class TSnapshotCommand : public QUndoCommand {
public:
    TSnapshotCommand(TEditorSession& session, const QString& text, std::shared_ptr<const TEditorSnapshot> before,
                     std::shared_ptr<const TEditorSnapshot> after, int mergeId)
        : QUndoCommand(text), Session(session), Before(std::move(before)), After(std::move(after)), MergeId(mergeId)
    {
    }

    void undo() override { Session.RestoreState(Before); }
    void redo() override
    {
        // The edit itself has already been made when the step is pushed.
        if (Pushed)
            Session.RestoreState(After);
        Pushed = true;
    }
    int id() const override { return MergeId; }
    bool mergeWith(const QUndoCommand* other) override
    {
        if (other->id() != id())
            return false;
        After = static_cast<const TSnapshotCommand*>(other)->After;
        return true;
    }

private:
    TEditorSession& Session;
    std::shared_ptr<const TEditorSnapshot> Before;
    std::shared_ptr<const TEditorSnapshot> After;
    int MergeId;
    bool Pushed = false;
};

}  // namespace

TEditorSession::TEditorSession(TEditorEnv env, QObject* parent)
    : QObject(parent), ModelObj(std::make_unique<TEditorModel>(std::move(env)))
{
    // The core's flag follows the stack (a restored state carries the flag of its time).
    connect(&UndoStack, &QUndoStack::indexChanged, this,
            [this] { Guarded([this] { ModelObj->SetModified(!UndoStack.isClean()); }); });
    connect(&UndoStack, &QUndoStack::cleanChanged, this,
            [this](bool clean) { Guarded([&] { ModelObj->SetModified(!clean); }); });
}

TEditorSession::~TEditorSession()
{
    // The steps refer to this session; they go first.
    UndoStack.clear();
}

void TEditorSession::Open(const TNetConfig* given, std::optional<TEditorController> controller)
{
    UndoStack.clear();
    ModelObj->Open(given, controller);
    Current = std::make_shared<const TEditorSnapshot>(ModelObj->Snapshot());
    ModelObj->SetModified(false);
    emit Changed();
}

TEditOutcome TEditorSession::Perform(const QString& text, const std::function<TEditOutcome()>& edit, int mergeId)
{
    if (!Current)
        Resync();
    const TEditOutcome outcome = edit();
    if (!outcome.Done)
        return outcome;
    auto after = std::make_shared<const TEditorSnapshot>(ModelObj->Snapshot());
    auto before = Current;
    Current = after;
    UndoStack.push(new TSnapshotCommand(*this, text, std::move(before), std::move(after), mergeId));
    ModelObj->SetModified(!UndoStack.isClean());
    emit Changed();
    return outcome;
}

void TEditorSession::MarkSaved()
{
    Resync();
    UndoStack.setClean();
    ModelObj->SetModified(false);
}

void TEditorSession::Resync() { Current = std::make_shared<const TEditorSnapshot>(ModelObj->Snapshot()); }

void TEditorSession::RestoreState(const std::shared_ptr<const TEditorSnapshot>& state)
{
    ModelObj->Restore(*state);
    Current = state;
    emit Changed();
}

}  // namespace kiv
