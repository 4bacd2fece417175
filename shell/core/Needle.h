// The activity needle: a line from a rectangle's centre that turns clockwise
// with the value.
#ifndef KIV_NEEDLE_H
#define KIV_NEEDLE_H

#include <QPoint>
#include <QRect>

namespace kiv {

struct TNeedle {
    QPoint Centre;
    QPoint Tip;
};

// theta = -6.28 * value / maximum (0 when maximum is 0); tip = centre +
// (sin theta, cos theta) * half the smaller side, truncated toward zero.
TNeedle NeedleGeometry(const QRect& rect, int value, int maximum);

}  // namespace kiv

#endif
