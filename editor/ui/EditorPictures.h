// The editor trees' pictures: the catalogue's board pictures by type code
// and the state pictures (unit states, relay polarity and timer, signal
// kinds, disabled), shown together as one icon per node.
#ifndef KIV_EDITORPICTURES_H
#define KIV_EDITORPICTURES_H

#include <QIcon>
#include <QPixmap>

#include <map>
#include <utility>

namespace kiv {

class TBoardsInfoFile;

class TEditorPictures {
public:
    explicit TEditorPictures(const TBoardsInfoFile& boards) : Boards(boards) {}

    // The catalogue's picture of a type (read once, when first shown); empty
    // for a code the catalogue does not hold or NoPicture.
    QPixmap Board(int code) const;
    // 0 normal, 1 absent, 2 fault, 3 tamper, 4 alarm, 7..10 relay (7 + 2 x
    // inverted + timed), 11..13 signal kinds 1..3, 14 I/O signal, 15 disabled.
    static QPixmap State(int state);
    // State picture left of the board picture; NoPicture leaves either out.
    QIcon NodeIcon(int picture, int state) const;

private:
    const TBoardsInfoFile& Boards;
    mutable std::map<int, QPixmap> BoardCache;
    mutable std::map<std::pair<int, int>, QIcon> Icons;
};

}  // namespace kiv

#endif
