// The outputs tree (OutTv) as an item model over the working copy's tree:
// it follows the tree's changes as they happen and is the one place where
// a device dragged from the device tree is accepted and dropped. Whether a
// drop is accepted and what it makes are the editor's rules; the drop
// becomes an undo step.
#ifndef KIV_TOUTPUTTREEMODEL_H
#define KIV_TOUTPUTTREEMODEL_H

#include <QAbstractItemModel>

#include "OutputTree.h"

namespace kiv {

class TEditorPictures;
class TEditorSession;

class TOutputTreeModel : public QAbstractItemModel, public TOutputTreeObserver {
    Q_OBJECT
public:
    TOutputTreeModel(TEditorSession& session, const TEditorPictures& pictures, QObject* parent = nullptr);
    ~TOutputTreeModel() override;

    TOutputNode* NodeOf(const QModelIndex& index) const;
    QModelIndex IndexOf(const TOutputNode* node) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Drops from the device tree (OutTvDragOver, OutTvDragDrop).
    QStringList mimeTypes() const override;
    Qt::DropActions supportedDropActions() const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

signals:
    // A signal was added under this relay: the view shows it.
    void ExpandWanted(const QModelIndex& relay);
    // A drop was refused with a message (the translated text).
    void DropRefused(const QString& message);

private:
    // TOutputTreeObserver
    void BeforeInsert(const TOutputNode& parent, int row) override;
    void AfterInsert(const TOutputNode& node) override;
    void BeforeRemove(const TOutputNode& node) override;
    void AfterRemove(const TOutputNode& parent, int row) override;
    void BeforeReset() override;
    void AfterReset() override;

    const TOutputNode& Root() const;
    // The node a drop at (row, parent) lands on; null for empty space.
    TOutputNode* DropTarget(int row, const QModelIndex& parent) const;

    TEditorSession& Session;
    const TEditorPictures& Pictures;
};

}  // namespace kiv

#endif
