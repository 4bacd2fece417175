/*
 * Draws the state pictures with a painter, loads board pictures from the boards catalogue, and
 * caches both. NodeIcon joins a state picture and a board picture side by side into one pixmap and
 * caches the icon per picture and state pair; Board caches per type code, codes that gave no
 * picture included. The caches are mutable so the const lookups can fill them.
 */
#include "EditorPictures.h"

#include <QImage>
#include <QPainter>

#include <vector>

#include "EditorUnits.h"
#include "OutputTree.h"
#include "TBoardsInfoFile.h"

namespace kiv {

namespace {

// Side of the square state pictures and the least height of a node icon.
constexpr int PictureSize = 16;

// The colours of the main window's unit states, so a signal's kind reads the same.
QColor StateColor(int state)
{
    // Codes follow the State list in the header; unlisted codes fall to the last colour.
    switch (state) {
    case 0: return QColor(0x20, 0xa0, 0x20);
    case 1: return QColor(0x90, 0x90, 0x90);
    case 2: return QColor(0xf0, 0xb0, 0x00);
    case 3: return QColor(0xc0, 0x30, 0xc0);
    case 4: return QColor(0xe0, 0x10, 0x10);
    case 11: return QColor(0x30, 0x70, 0xd0);
    case 12: return QColor(0x20, 0xa0, 0xa0);
    case 13: return QColor(0x70, 0x50, 0x30);
    default: return QColor(0x60, 0x60, 0x60);
    }
}

// A relay: a coil box with its contact open (normal) or closed (inverted),
// and a clock dial when timed.
void DrawRelay(QPainter& p, bool inverted, bool timed)
{
    const QColor ink(0x20, 0x20, 0x20);
    p.setPen(QPen(ink, 1.2));
    p.setBrush(QColor(0xf0, 0xf0, 0xd0));
    // Coordinates sit on the 16 by 16 grid: coil box on the left, contact running right from x
    // 9.5.
    p.drawRect(QRectF(1.5, 4.5, 6, 7));
    p.drawLine(QPointF(7.5, 8), QPointF(9.5, 8));
    p.setPen(QPen(inverted ? QColor(0xc0, 0x20, 0x20) : QColor(0x20, 0x80, 0x20), 1.6));
    // An inverted contact is drawn flat, a normal one rising to the top right, each in its own
    // colour.
    if (inverted)
        p.drawLine(QPointF(9.5, 8), QPointF(14.5, 8));
    else
        p.drawLine(QPointF(9.5, 8), QPointF(14, 4));
    if (timed) {
        p.setPen(QPen(ink, 1));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(9.5, 9.5, 6, 6));
        p.drawLine(QPointF(12.5, 12.5), QPointF(12.5, 10.5));
        p.drawLine(QPointF(12.5, 12.5), QPointF(14, 12.5));
    }
}

}  // namespace

QPixmap TEditorPictures::Board(int code) const
{
    // Negative codes return empty without touching the cache.
    if (code < 0)
        return {};
    if (auto it = BoardCache.find(code); it != BoardCache.end())
        return it->second;
    QImage image;
    std::vector<uint8_t> bitmap;
    // An empty pixmap is cached too when the catalogue lacks the code or the bitmap does not load,
    // so a missing picture is looked up only once.
    if (Boards.Contains(code) && Boards.LoadPicture(code, bitmap) == 0)
        image.loadFromData(bitmap.data(), static_cast<int>(bitmap.size()), "BMP");
    QPixmap pm = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
    BoardCache.emplace(code, pm);
    return pm;
}

QPixmap TEditorPictures::State(int state)
{
    QPixmap pm(PictureSize, PictureSize);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(2.5, 2.5, 11, 11);
    // Relay codes carry two bits over StateRelayBase, 2 for inverted and 1 for timed:
    // StateRelayBase + 2 is an inverted relay without timer.
    if (state >= StateRelayBase && state <= StateRelayBase + 3) {
        const int bits = state - StateRelayBase;
        DrawRelay(p, (bits & 2) != 0, (bits & 1) != 0);
        return pm;
    }
    const QColor c = StateColor(state);
    if (state == StateIoSignal) {
        // An input: a square with an arrow into it.
        p.setPen(QPen(QColor(0x20, 0x50, 0xa0), 1.4));
        p.setBrush(QColor(0xd8, 0xe8, 0xff));
        p.drawRect(QRectF(6.5, 3.5, 8, 9));
        p.drawLine(QPointF(1, 8), QPointF(9, 8));
        p.drawLine(QPointF(9, 8), QPointF(6.5, 5.5));
        p.drawLine(QPointF(9, 8), QPointF(6.5, 10.5));
    } else if (state == 1) {
        p.setPen(QPen(c, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(r);
    } else if (state == StateBoardDisabled) {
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

QIcon TEditorPictures::NodeIcon(int picture, int state) const
{
    const auto key = std::make_pair(picture, state);
    if (auto it = Icons.find(key); it != Icons.end())
        return it->second;
    const QPixmap board = picture == NoPicture ? QPixmap() : Board(picture);
    // Without a board picture the right part stays blank at PictureSize wide, so icons with and
    // without boards line up.
    const int boardW = board.isNull() ? PictureSize : board.width();
    // With a 32 by 24 board the pixmap is 50 by 24, the state picture at y 4 and the board at x
    // 18, y 0.
    const int h = std::max(PictureSize, board.isNull() ? 0 : board.height());
    QPixmap pm(PictureSize + 2 + boardW, h);
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        if (state != NoPicture)
            p.drawPixmap(0, (h - PictureSize) / 2, State(state));
        if (!board.isNull())
            p.drawPixmap(PictureSize + 2, (h - board.height()) / 2, board);
    }
    QIcon icon(pm);
    Icons.emplace(key, icon);
    return icon;
}

}  // namespace kiv
