/*
 * Presents the working copy's output tree as a one-column Qt item model whose indexes carry
 * TOutputNode pointers. The tree's root maps to the invalid index, which is Qt's top level. The
 * model registers as the tree's observer, so each insert, remove and reset in the editor model is
 * wrapped in the matching begin and end calls. A dropped device node is checked against the
 * editor's output rules and then made through the session's Perform, so an accepted drop becomes
 * one undo step.
 */
#include "TOutputTreeModel.h"

#include <QMimeData>

#include "DeviceDrag.h"
#include "EditorPictures.h"
#include "Guarded.h"
#include "Orslocalize.h"
#include "TEditorSession.h"

namespace kiv {

TOutputTreeModel::TOutputTreeModel(TEditorSession& session, const TEditorPictures& pictures, QObject* parent)
    : QAbstractItemModel(parent), Session(session), Pictures(pictures)
{
    // Registering here ties notifications to this model's lifetime; the destructor unregisters, so
    // no change to the tree reaches a destroyed model.
    Session.Model().SetOutputObserver(this);
}

TOutputTreeModel::~TOutputTreeModel() { Session.Model().SetOutputObserver(nullptr); }

const TOutputNode& TOutputTreeModel::Root() const { return Session.Model().Outputs().Root; }

TOutputNode* TOutputTreeModel::NodeOf(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<TOutputNode*>(index.internalPointer()) : nullptr;
}

QModelIndex TOutputTreeModel::IndexOf(const TOutputNode* node) const
{
    // Both null and the root give the invalid index, matching index() and rowCount(), which read
    // an invalid parent as the root.
    if (!node || node == &Root())
        return {};
    return createIndex(node->Row(), 0, const_cast<TOutputNode*>(node));
}

QModelIndex TOutputTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    const TOutputNode* owner = parent.isValid() ? NodeOf(parent) : &Root();
    // Only column 0 exists; a row outside the owner's children gives an invalid index instead of
    // reaching past the child list.
    if (column != 0 || row < 0 || row >= owner->ChildCount())
        return {};
    return createIndex(row, 0, owner->Child(row));
}

QModelIndex TOutputTreeModel::parent(const QModelIndex& child) const
{
    const TOutputNode* node = NodeOf(child);
    // Nodes directly under the root report the invalid parent, the same top level that index()
    // resolves to the root.
    if (!node || !node->Parent || node->Parent == &Root())
        return {};
    return IndexOf(node->Parent);
}

int TOutputTreeModel::rowCount(const QModelIndex& parent) const
{
    // Only column 0 items have children, as Qt's tree views expect.
    if (parent.column() > 0)
        return 0;
    const TOutputNode* owner = parent.isValid() ? NodeOf(parent) : &Root();
    return owner->ChildCount();
}

int TOutputTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant TOutputTreeModel::data(const QModelIndex& index, int role) const
{
    const TOutputNode* node = NodeOf(index);
    if (!node)
        return {};
    switch (role) {
    case Qt::DisplayRole: return QString::fromStdString(node->Text);
    case Qt::DecorationRole: return Pictures.NodeIcon(node->Picture, node->StatePicture);
    default: return {};
    }
}

Qt::ItemFlags TOutputTreeModel::flags(const QModelIndex& index) const
{
    // Every node may be dropped on; the rules say which drops are taken.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
}

// ---------------------------------------------------------------- drops

QStringList TOutputTreeModel::mimeTypes() const { return {DeviceNodeMimeType}; }

Qt::DropActions TOutputTreeModel::supportedDropActions() const { return Qt::CopyAction; }

TOutputNode* TOutputTreeModel::DropTarget(int row, const QModelIndex& parent) const
{
    TOutputNode* owner = NodeOf(parent);
    // Between two nodes: the one below the gap, or the last one.
    if (row >= 0) {
        const TOutputNode& level = owner ? *owner : Root();
        if (level.ChildCount() == 0)
            return owner;
        return level.Child(std::min(row, level.ChildCount() - 1));
    }
    // A row of -1 means the drop is on the parent node itself, or on empty space when the parent
    // is invalid.
    return owner;
}

bool TOutputTreeModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                       const QModelIndex& parent) const
{
    const std::optional<int> source = DeviceNodeOf(data);
    if (!source || !(action & supportedDropActions()))
        return false;
    return Session.Model().OutputRules().CanDrop(*source, DropTarget(row, parent));
}

bool TOutputTreeModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                    const QModelIndex& parent)
{
    // The check is repeated because the drop can arrive at a spot the drag-over never tested.
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    // Called from the view's drop event: nothing may escape into the event loop.
    bool done = false;
    Guarded([&] {
        const int source = *DeviceNodeOf(data);
        TOutputNode* target = DropTarget(row, parent);
        TEditorModel& model = Session.Model();
        const TEditOutcome outcome =
            Session.Perform(_("Trascinamento"), [&] { return model.DropOnOutputs(source, target); });
        // The refusal text is translated through the model's environment and handed to the window
        // through DropRefused.
        if (outcome.HasMessage())
            emit DropRefused(QString::fromStdString(outcome.Text(model.Env())));
        done = outcome.Done;
    });
    // A copy: the dragged node stays where it was.
    return done;
}

// ---------------------------------------------------------------- following the tree

void TOutputTreeModel::BeforeInsert(const TOutputNode& parent, int row)
{
    // One row is announced at a time; a parent that is the root gives the invalid index, so
    // top-level inserts are announced at Qt's top level.
    beginInsertRows(IndexOf(&parent), row, row);
}

void TOutputTreeModel::AfterInsert(const TOutputNode& node)
{
    endInsertRows();
    // Only an added signal asks for its parent relay to be expanded, so the new signal is visible
    // at once.
    if (node.Kind == nkSignal)
        emit ExpandWanted(IndexOf(node.Parent));
}

void TOutputTreeModel::BeforeRemove(const TOutputNode& node)
{
    // The row is read before the removal, while the node is still in its parent's child list.
    const int row = node.Row();
    beginRemoveRows(IndexOf(node.Parent), row, row);
}

void TOutputTreeModel::AfterRemove(const TOutputNode&, int) { endRemoveRows(); }

void TOutputTreeModel::BeforeReset() { beginResetModel(); }

void TOutputTreeModel::AfterReset() { endResetModel(); }

}  // namespace kiv
