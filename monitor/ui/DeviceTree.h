// The device tree: the controller as root, one child per device of a
// configuration, each with its board picture and a state picture. Used by
// the main window and by the configuration editor.
#ifndef KIV_DEVICETREE_H
#define KIV_DEVICETREE_H

#include <QIcon>
#include <QPixmap>

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "NetData.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace kiv {

class TBoardsInfoFile;

// The tree's pictures: board pictures by type code (SchedeIL) and the unit
// state pictures (StatiIL). A node shows its state picture left of its board
// picture, as one icon.
class TTreePictures {
public:
    // Board codes from 0 while the catalogue holds them, at most 100; a code
    // whose picture cannot be read keeps an empty one so indices match codes.
    void LoadBoards(const TBoardsInfoFile& boards);
    int BoardCount() const { return static_cast<int>(Schede.size()); }
    QPixmap Board(int code) const;
    // State pictures 0 normal, 1 absent, 2 fault, 3 tamper, 4 alarm, 15 disabled.
    static QPixmap State(int state);
    QIcon NodeIcon(int boardType, std::optional<int> state) const;

private:
    std::vector<QPixmap> Schede;
    mutable std::map<std::pair<int, int>, QIcon> Icons;
};

// Node data: the device index in the configuration (absent on the root) and
// the state picture shown (absent: none).
constexpr int DeviceIndexRole = Qt::UserRole;
constexpr int StatePictureRole = Qt::UserRole + 1;
constexpr int BoardTypeRole = Qt::UserRole + 2;

// Clears the tree and fills it from cfg; the root names the controller (with
// its serial number when one is given and valid). The whole tree is expanded
// and the root's children are sorted by text.
void FillDeviceTree(const TNetConfig& cfg, QTreeWidget* tree, const std::optional<TSerialNumber>& controllerSerial,
                    const TTreePictures& pictures, const TBoardsInfoFile& boards);
// The device index of a node; none for the root or no node.
std::optional<int> NodeDeviceIndex(const QTreeWidgetItem* item);
// Shows a state picture (none: no state picture) on a device node.
void SetNodeState(QTreeWidgetItem* item, std::optional<int> state, const TTreePictures& pictures);
std::optional<int> NodeState(const QTreeWidgetItem* item);

}  // namespace kiv

#endif
