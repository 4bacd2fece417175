// The editor's two small trees as widgets: the device tree (DispositiviTv),
// whose nodes are dragged onto the other trees, and the weather routing
// tree (AtmTree), which takes those drops. Each node holds what it is bound
// to in NodeRole: the device tree's RootNode or a device index; the weather
// tree's device index.
#ifndef KIV_EDITORTREES_H
#define KIV_EDITORTREES_H

#include <QTreeWidget>

#include <functional>

namespace kiv {

constexpr int NodeRole = Qt::UserRole;

// The node an item is bound to; `none` for no item.
int NodeOfItem(const QTreeWidgetItem* item, int none);

class TDeviceTreeWidget : public QTreeWidget {
    Q_OBJECT
public:
    explicit TDeviceTreeWidget(QWidget* parent = nullptr);

protected:
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override;
    // Dragging copies: the device tree never loses a node to a drop.
    Qt::DropActions supportedDropActions() const override;
};

class TAtmTreeWidget : public QTreeWidget {
    Q_OBJECT
public:
    explicit TAtmTreeWidget(QWidget* parent = nullptr);

    // AtmTreeDragOver: whether a dragged device-tree node is taken.
    std::function<bool(int source)> CanDrop;
    // AtmTreeDragDrop: the dragged node onto the device of a node, or onto
    // empty space (targetDevice -1).
    std::function<void(int source, int targetDevice)> Drop;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool Accepts(const QMimeData* data) const;
};

}  // namespace kiv

#endif
