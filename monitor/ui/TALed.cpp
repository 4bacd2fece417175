/*
 * Paints a lamp widget: a shaded circle on the left, in the set colour when lit or dark grey when
 * not, with the caption to its right. Each setter schedules a repaint, and the size hint follows
 * the caption's width.
 */
#include "TALed.h"

#include <QPainter>
#include <QRadialGradient>

namespace kiv {

namespace {
constexpr int LampSize = 14;
constexpr int Gap = 6;
}  // namespace

TALed::TALed(QWidget* parent) : QWidget(parent)
{
    // A fixed vertical policy keeps the height at the size hint.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TALed::SetLit(bool lit)
{
    if (lit == Lit)
        return;
    Lit = lit;
    update();
}

void TALed::setText(const QString& text)
{
    Caption = text;
    // The caption's width changes the size hint, so the layout is told to ask again.
    updateGeometry();
    update();
}

void TALed::SetColor(const QColor& color)
{
    On = color;
    update();
}

QSize TALed::sizeHint() const
{
    const QFontMetrics fm(font());
    // Width is lamp, gap, text advance and 2 pixels; height is the larger of lamp and font height,
    // plus 4.
    return {LampSize + Gap + fm.horizontalAdvance(Caption) + 2, std::max(LampSize, fm.height()) + 4};
}

void TALed::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF lamp(1, (height() - LampSize) / 2.0, LampSize, LampSize);
    // Moving the gradient's centre 2 pixels up and left gives the highlight.
    QRadialGradient g(lamp.center() - QPointF(2, 2), LampSize / 1.5);
    const QColor base = Lit ? On : QColor(0x50, 0x58, 0x50);
    g.setColorAt(0, base.lighter(Lit ? 170 : 130));
    g.setColorAt(1, base);
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1));
    p.setBrush(g);
    p.drawEllipse(lamp);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QRect(LampSize + Gap, 0, width() - LampSize - Gap, height()), Qt::AlignVCenter | Qt::AlignLeft,
               Caption);
}

}  // namespace kiv
