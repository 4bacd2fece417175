/*
 * Draws and fills the device tree. TTreePictures loads the board pictures from the catalogue,
 * draws the state pictures, and composes each node's icon, caching it by board type and state.
 * FillDeviceTree builds the root and one child per configured device, storing the device index,
 * board type and state picture in item data roles. SetNodeState and NodeState later write and read
 * the state role. LoadBoards must run before icons are asked for, and it empties the icon cache.
 */
#include "DeviceTree.h"

#include <QImage>
#include <QPainter>
#include <QTreeWidget>

#include "MainWindowTexts.h"
#include "TBoardsInfoFile.h"

namespace kiv {

namespace {

constexpr int MaxPictureCodes = 100;
constexpr int PictureSize = 16;

// StateDisabled has no case of its own, so it takes the default grey, as does any unknown state.
QColor StateColor(int state)
{
    switch (state) {
    case StateNormal: return QColor(0x20, 0xa0, 0x20);
    case StateAbsent: return QColor(0x90, 0x90, 0x90);
    case StateFault: return QColor(0xf0, 0xb0, 0x00);
    case StateTamper: return QColor(0xc0, 0x30, 0xc0);
    case StateAlarm: return QColor(0xe0, 0x10, 0x10);
    default: return QColor(0x60, 0x60, 0x60);
    }
}

}  // namespace

void TTreePictures::LoadBoards(const TBoardsInfoFile& boards)
{
    Schede.clear();
    // Cached icons embed the old board pictures, so they are dropped along with them.
    Icons.clear();
    SBoardInfoFileData info;
    // Loading stops at the first code for which GetInfo does not return 0, so codes after a gap
    // are not loaded.
    for (int code = 0; code < MaxPictureCodes && boards.GetInfo(code, info) == 0; ++code) {
        std::vector<uint8_t> bitmap;
        QImage image;
        if (boards.LoadPicture(code, bitmap) == 0)
            image.loadFromData(bitmap.data(), static_cast<int>(bitmap.size()), "BMP");
        Schede.push_back(image.isNull() ? QPixmap() : QPixmap::fromImage(image));
    }
}

QPixmap TTreePictures::Board(int code) const
{
    // An out-of-range code gives a null pixmap, which NodeIcon treats as no board picture.
    if (code < 0 || code >= BoardCount())
        return {};
    return Schede[static_cast<size_t>(code)];
}

QPixmap TTreePictures::State(int state)
{
    QPixmap pm(PictureSize, PictureSize);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = StateColor(state);
    // An 11-pixel circle from 2.5 to 13.5 is centred in the 16-pixel square.
    const QRectF r(2.5, 2.5, 11, 11);
    if (state == StateAbsent) {
        // An empty ring: the unit does not answer.
        p.setPen(QPen(c, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(r);
    } else if (state == StateDisabled) {
        p.setPen(QPen(c, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(r);
        p.drawLine(QPointF(4, 12), QPointF(12, 4));
    } else {
        p.setPen(QPen(c.darker(150), 1));
        p.setBrush(c);
        p.drawEllipse(r);
    }
    return pm;
}

QIcon TTreePictures::NodeIcon(int boardType, std::optional<int> state) const
{
    // -1 stands for "no state picture"; the state codes are all non-negative, so the two never
    // share a key.
    const auto key = std::make_pair(boardType, state.value_or(-1));
    if (auto it = Icons.find(key); it != Icons.end())
        return it->second;
    const QPixmap board = Board(boardType);
    // With no board picture, its slot stays 16 pixels wide and empty. Example: a 32x24 board gives
    // a 50x24 icon, with the state at y 4 and the board at x 18, y 0.
    const int boardW = board.isNull() ? PictureSize : board.width();
    const int h = std::max(PictureSize, board.isNull() ? 0 : board.height());
    QPixmap pm(PictureSize + 2 + boardW, h);
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        if (state)
            p.drawPixmap(0, (h - PictureSize) / 2, State(*state));
        if (!board.isNull())
            p.drawPixmap(PictureSize + 2, (h - board.height()) / 2, board);
    }
    QIcon icon(pm);
    Icons.emplace(key, icon);
    return icon;
}

void FillDeviceTree(const TNetConfig& cfg, QTreeWidget* tree, const std::optional<TSerialNumber>& controllerSerial,
                    const TTreePictures& pictures, const TBoardsInfoFile& boards)
{
    tree->setUpdatesEnabled(false);
    tree->clear();
    auto* root = new QTreeWidgetItem(tree);
    root->setText(0, QString::fromStdString(DeviceTreeRootText(cfg, controllerSerial)));
    // The root gets no DeviceIndexRole, so NodeDeviceIndex returns none for it.
    root->setIcon(0, pictures.NodeIcon(ControllerBoardPicture, std::nullopt));
    root->setData(0, BoardTypeRole, ControllerBoardPicture);
    // Items come sorted by text already.
    for (const TDeviceTreeItem& item : DeviceTreeItems(cfg, boards)) {
        auto* node = new QTreeWidgetItem(root);
        node->setText(0, QString::fromStdString(item.Text));
        node->setData(0, DeviceIndexRole, item.DeviceIndex);
        node->setData(0, BoardTypeRole, item.Picture);
        // BoardTypeRole is set first because SetNodeState reads it to build the icon.
        SetNodeState(node, item.StatePicture, pictures);
    }
    tree->expandAll();
    tree->setUpdatesEnabled(true);
}

std::optional<int> NodeDeviceIndex(const QTreeWidgetItem* item)
{
    if (!item)
        return std::nullopt;
    const QVariant v = item->data(0, DeviceIndexRole);
    if (!v.isValid())
        return std::nullopt;
    return v.toInt();
}

void SetNodeState(QTreeWidgetItem* item, std::optional<int> state, const TTreePictures& pictures)
{
    const QVariant now = item->data(0, StatePictureRole);
    const bool had = now.isValid();
    // The null-icon test makes a new node with no state still receive its board icon on the first
    // call.
    if (had == state.has_value() && (!had || now.toInt() == *state) && !item->icon(0).isNull())
        return;  // unchanged: no repaint
    item->setData(0, StatePictureRole, state ? QVariant(*state) : QVariant());
    item->setIcon(0, pictures.NodeIcon(item->data(0, BoardTypeRole).toInt(), state));
}

std::optional<int> NodeState(const QTreeWidgetItem* item)
{
    // A null item reads as an invalid variant and so gives none.
    const QVariant v = item ? item->data(0, StatePictureRole) : QVariant();
    if (!v.isValid())
        return std::nullopt;
    return v.toInt();
}

}  // namespace kiv
