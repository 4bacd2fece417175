// The bit-error chart of the dashboard: one bar per device in tree order,
// the value shown for the bar under the pointer only.
#ifndef KIV_TBERCHARTPANEL_H
#define KIV_TBERCHARTPANEL_H

#include <QObject>
#include <QString>

#include "Dashboard.h"

class QChart;
class QChartView;
class QBarSeries;
class QBarSet;
class QValueAxis;
class QGraphicsSimpleTextItem;
class QWidget;

namespace kiv {

class TBerChartPanel : public QObject {
    Q_OBJECT
public:
    // Puts the chart view into panel's layout.
    explicit TBerChartPanel(QWidget* panel);

    // Shows chart: bars that did not change are not touched, so a quiet
    // network costs no drawing. The panel is hidden when the chart is.
    void Show(TBerChart chart);
    void Clear();
    // The next Show builds every bar anew (a new tree).
    void Forget() { Shown = {}; }
    const TBerChart& Data() const { return Shown; }
    // The bar under the pointer (-1 none) and what its mark shows.
    void SetHoveredBar(int index);
    QString MarkText(int valueIndex) const;
    void Retranslate();

private:
    QWidget* Panel;
    TBerChart Shown;
    QChart* BerChartObj = nullptr;
    QChartView* BerChart = nullptr;
    QBarSeries* BerBs = nullptr;
    QBarSet* BerSet = nullptr;
    QValueAxis* BerAxisX = nullptr;
    QValueAxis* BerAxisY = nullptr;
    QGraphicsSimpleTextItem* BerMark = nullptr;
    int HoveredBar = -1;
};

}  // namespace kiv

#endif
