/*
 * Turns device-tree nodes into drag data and weather-tree drops into calls. The device tree packs
 * the node bound to the first dragged item with DeviceNodeMime; the weather tree unpacks it with
 * DeviceNodeOf, asks CanDrop on enter, move and drop, and on a drop hands the source node and the
 * device under the cursor to Drop. The window sets both callbacks.
 */
#include "EditorTrees.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>

#include "DeviceDrag.h"
#include "EditorUnits.h"

namespace kiv {

int NodeOfItem(const QTreeWidgetItem* item, int none)
{
    // No item, or an item without NodeRole data, gives none.
    if (!item)
        return none;
    const QVariant v = item->data(0, NodeRole);
    return v.isValid() ? v.toInt() : none;
}

// ---------------------------------------------------------------- device tree

TDeviceTreeWidget::TDeviceTreeWidget(QWidget* parent) : QTreeWidget(parent)
{
    setHeaderHidden(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A node opens and closes on its expand button only.
    setExpandsOnDoubleClick(false);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    setContextMenuPolicy(Qt::CustomContextMenu);
}

QStringList TDeviceTreeWidget::mimeTypes() const { return {DeviceNodeMimeType}; }

QMimeData* TDeviceTreeWidget::mimeData(const QList<QTreeWidgetItem*>& items) const
{
    if (items.isEmpty())
        return nullptr;
    // An item without node data drags as the root; release hands the mime data over to Qt, which
    // owns it from then on.
    return DeviceNodeMime(NodeOfItem(items.first(), RootNode)).release();
}

Qt::DropActions TDeviceTreeWidget::supportedDropActions() const { return Qt::CopyAction; }

// ---------------------------------------------------------------- weather routing tree

TAtmTreeWidget::TAtmTreeWidget(QWidget* parent) : QTreeWidget(parent)
{
    setHeaderHidden(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setExpandsOnDoubleClick(false);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    setDefaultDropAction(Qt::CopyAction);
    setContextMenuPolicy(Qt::CustomContextMenu);
}

bool TAtmTreeWidget::Accepts(const QMimeData* data) const
{
    const std::optional<int> source = DeviceNodeOf(data);
    // With CanDrop unset every drag is refused.
    return source && CanDrop && CanDrop(*source);
}

void TAtmTreeWidget::dragEnterEvent(QDragEnterEvent* event)
{
    if (Accepts(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void TAtmTreeWidget::dragMoveEvent(QDragMoveEvent* event)
{
    if (Accepts(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void TAtmTreeWidget::dropEvent(QDropEvent* event)
{
    if (!Accepts(event->mimeData())) {
        event->ignore();
        return;
    }
    // Accepts has just parsed the data, so the optional holds a value here.
    const int source = *DeviceNodeOf(event->mimeData());
    // Empty space, or an item without node data, gives -1.
    const int target = NodeOfItem(itemAt(event->position().toPoint()), -1);
    event->setDropAction(Qt::CopyAction);
    // The drop is accepted as a copy even when Drop is unset.
    event->accept();
    if (Drop)
        Drop(source, target);
}

}  // namespace kiv
