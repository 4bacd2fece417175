/*
 * Computes the needle's two end points from the rectangle and the value; nothing is drawn here.
 */
#include "Needle.h"

#include <cmath>

namespace kiv {

TNeedle NeedleGeometry(const QRect& rect, int value, int maximum)
{
    const int w = rect.width(), h = rect.height();
    const int cx = rect.left() + w / 2;
    const int cy = rect.top() + h / 2;
    const double theta = maximum == 0 ? 0.0 : -6.28 * value / maximum;
    const double r = (w < h ? w : h) / 2.0;
    const int x = static_cast<int>(cx + std::sin(theta) * r);
    // Value 0 puts the tip straight below the centre; a quarter of maximum puts it at the left.
    const int y = static_cast<int>(cy + std::cos(theta) * r);
    return {QPoint(cx, cy), QPoint(x, y)};
}

}  // namespace kiv
