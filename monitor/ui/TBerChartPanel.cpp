/*
 * Builds a Qt Charts bar chart inside the given panel and updates it from TBerChart data. Show
 * compares the new bars' labels with the last shown data (Shown) to choose between rebuilding the
 * set and replacing changed values in place, then rescales the Y axis. Hovering a bar calls
 * SetHoveredBar, which places a text mark with the bar's label and value above it. Clear empties
 * everything; Forget only drops Shown, so the next Show rebuilds.
 */
#include "TBerChartPanel.h"

#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QGraphicsSimpleTextItem>
#include <QLayout>
#include <QValueAxis>

#include <algorithm>

#include "Guarded.h"
#include "MainWindowTexts.h"
#include "Orslocalize.h"

namespace kiv {

namespace {
// The bars' colour: 0xFF0000 in blue-green-red order.
const QColor BarColor(0, 0, 0xFF);
}  // namespace

TBerChartPanel::TBerChartPanel(QWidget* panel) : QObject(panel), Panel(panel)
{
    // The chart has no parent here; the chart view created below takes ownership of it.
    BerChartObj = new QChart();
    BerChartObj->setObjectName(QStringLiteral("BerChartObj"));
    BerChartObj->legend()->hide();
    BerChartObj->setAnimationOptions(QChart::NoAnimation);
    BerChartObj->setMargins(QMargins(4, 4, 4, 4));
    BerBs = new QBarSeries(BerChartObj);
    BerBs->setObjectName(QStringLiteral("BerBs"));
    BerSet = new QBarSet(QString());
    BerSet->setColor(BarColor);
    BerSet->setBorderColor(BarColor.darker(130));
    BerBs->append(BerSet);
    BerBs->setBarWidth(0.8);
    BerChartObj->addSeries(BerBs);
    // Bars stand at 0, 1, 2, ...; their names show only in the mark.
    BerAxisX = new QValueAxis(BerChartObj);
    // Labels kept but unseen: hidden ones leave the title no room.
    BerAxisX->setLabelsBrush(Qt::transparent);
    BerAxisX->setGridLineVisible(false);
    BerAxisX->setTickCount(2);
    // With two ticks and the range -0.5 to 0.5, an empty chart shows no bar positions; Show widens
    // the range.
    BerAxisX->setRange(-0.5, 0.5);
    BerAxisY = new QValueAxis(BerChartObj);
    BerAxisY->setLabelFormat(QStringLiteral("%.1E"));
    // This is the same default that Show falls back to when every value is zero.
    BerAxisY->setRange(0, 1e-3);
    BerChartObj->addAxis(BerAxisX, Qt::AlignBottom);
    BerChartObj->addAxis(BerAxisY, Qt::AlignLeft);
    BerBs->attachAxis(BerAxisX);
    BerBs->attachAxis(BerAxisY);
    // The mark is a child item of the chart, drawn above the bars with z 10, and stays hidden
    // until a bar is hovered.
    BerMark = new QGraphicsSimpleTextItem(BerChartObj);
    BerMark->setZValue(10);
    BerMark->hide();
    // Leaving a bar gives status false, which passes -1 and hides the mark.
    connect(BerBs, &QBarSeries::hovered, this, [this](bool status, int index, QBarSet*) {
        Guarded([&] { SetHoveredBar(status ? index : -1); });
    });

    BerChart = new QChartView(BerChartObj, panel);
    BerChart->setObjectName(QStringLiteral("BerChart"));
    BerChart->setRenderHint(QPainter::Antialiasing, false);
    BerChart->setCursor(Qt::CrossCursor);
    panel->layout()->addWidget(BerChart);
    Retranslate();
}

void TBerChartPanel::Retranslate()
{
    BerChartObj->setTitle(QStringLiteral("B.E.R."));
    BerAxisX->setTitleText(_("Dispositivi"));
    BerAxisY->setTitleText(QStringLiteral("B.E.R."));
}

void TBerChartPanel::Show(TBerChart chart)
{
    Panel->setVisible(chart.Visible);
    if (!chart.Visible) {
        Shown = std::move(chart);
        return;
    }
    // Rebuilt as one update; bars that did not change are not touched.
    const bool sameBars = chart.Bars.size() == Shown.Bars.size() &&
                          std::equal(chart.Bars.begin(), chart.Bars.end(), Shown.Bars.begin(),
                                     [](const TBerBar& a, const TBerBar& b) { return a.Label == b.Label; });
    if (!sameBars) {
        QList<qreal> values;
        for (const TBerBar& bar : chart.Bars)
            values << bar.Value;
        BerSet->remove(0, BerSet->count());
        // n bars span -0.5 to n - 0.5, e.g. 3 bars give -0.5 to 2.5. No bars keep -0.5 to 0.5.
        BerAxisX->setRange(-0.5, std::max<qsizetype>(1, values.size()) - 0.5);
        BerSet->append(values);
    } else {
        for (size_t i = 0; i < chart.Bars.size(); ++i)
            if (chart.Bars[i].Value != Shown.Bars[i].Value)
                BerSet->replace(static_cast<int>(i), chart.Bars[i].Value);
    }
    double top = 0;
    for (const TBerBar& bar : chart.Bars)
        top = std::max(top, bar.Value);
    // Adds 15% headroom, e.g. a top of 2e-4 gives 2.3e-4. The range is set only when it differs,
    // so unchanged data does not rescale.
    const double range = top > 0 ? top * 1.15 : 1e-3;
    if (BerAxisY->max() != range)
        BerAxisY->setRange(0, range);
    Shown = std::move(chart);
    // Bar heights may have moved, so the mark is placed again. An index now out of range gets an
    // empty text and the mark hides.
    if (HoveredBar >= 0)
        SetHoveredBar(HoveredBar);
}

void TBerChartPanel::Clear()
{
    // The axes keep their last ranges until the next Show.
    Shown = {};
    HoveredBar = -1;
    BerSet->remove(0, BerSet->count());
    BerMark->hide();
}

QString TBerChartPanel::MarkText(int valueIndex) const
{
    // Text is returned only for the hovered bar and only while it is in range.
    if (valueIndex != HoveredBar || valueIndex < 0 || valueIndex >= static_cast<int>(Shown.Bars.size()))
        return {};
    const TBerBar& bar = Shown.Bars[static_cast<size_t>(valueIndex)];
    // Label and value go on two lines, the value written with the system's decimal point.
    return QString::fromStdString(bar.Label + "\n" + FormatBer(bar.Value, SystemDecimalPoint()));
}

void TBerChartPanel::SetHoveredBar(int index)
{
    HoveredBar = index;
    const QString text = MarkText(index);
    if (text.isEmpty()) {
        BerMark->hide();
        return;
    }
    BerMark->setText(text);
    // Gives the bar's top in chart coordinates. The mark is centred above it, clamped to the plot
    // area's width.
    const QPointF top =
        BerChartObj->mapToPosition(QPointF(index, Shown.Bars[static_cast<size_t>(index)].Value), BerBs);
    const QRectF plot = BerChartObj->plotArea();
    const QRectF box = BerMark->boundingRect();
    qreal x = std::clamp(top.x() - box.width() / 2, plot.left(), plot.right() - box.width());
    // 2 pixels above the bar, but never above the plot area's top.
    qreal y = std::max(plot.top(), top.y() - box.height() - 2);
    BerMark->setPos(x, y);
    BerMark->show();
}

}  // namespace kiv
