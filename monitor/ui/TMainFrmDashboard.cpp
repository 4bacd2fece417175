// The monitoring window's dashboard: the lamps, the bit-error chart, the
// information text and the status panels, from what the timer took.
#include <QLabel>
#include <QPainter>
#include <QStatusBar>
#include <QTreeWidget>

#include "ProgramContext.h"
#include "TBerChartPanel.h"
#include "TKivNetController.h"
#include "TMainFrm.h"
#include "UtWidgets.h"
#include "ui_TMainFrm.h"

namespace kiv {

namespace {
const QColor NeedleColor(0, 0x80, 0);
}  // namespace

// These forward to the bit-error panel, which they dereference, so BerPanel must be set before any
// of them is called.
const TBerChart& TMainFrm::Chart() const { return BerPanel->Data(); }
void TMainFrm::SetHoveredBar(int index) { BerPanel->SetHoveredBar(index); }
QString TMainFrm::BerBsGetMarkText(int valueIndex) const { return BerPanel->MarkText(valueIndex); }

// The first checked button decides: Rg1 freezes the log, Rg2 disables it, and anything else,
// including no button checked, leaves it enabled.
TLogMode TMainFrm::LogMode() const
{
    if (ui->LogModeRg1->isChecked())
        return TLogMode::Frozen;
    if (ui->LogModeRg2->isChecked())
        return TLogMode::Disabled;
    return TLogMode::Enabled;
}

void TMainFrm::SetupStatusBar()
{
    QStatusBar* bar = ui->StatusBar;
    // Each panel gets one sunken label. All of them take a fixed width except the last, which gets
    // a minimum width and stretch 1 in addContidget so it takes up the rest of the bar.
    for (int i = 0; i < StatusPanelCount; ++i) {
        auto* label = new QLabel(bar);
        label->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        const int width = StatusPanelWidths[static_cast<size_t>(i)];
        if (i == StatusPanelCount - 1)
            label->setMinimumWidth(width);
        else
            label->setFixedWidth(width);
        bar->addWidget(label, i == StatusPanelCount - 1 ? 1 : 0);
        PanelLabels.push_back(label);
    }
    // Panel 2 is drawn: the activity needle.
    PanelLabels[PanelActivity]->installEventFilter(this);
}

// Runs on each tick, so a label is touched only when its text has changed.
void TMainFrm::ShowPanels()
{
    for (int i = 0; i < StatusPanelCount; ++i) {
        const QString text = QString::fromStdString(StatusPanels.Text[static_cast<size_t>(i)]);
        QLabel* label = PanelLabels[static_cast<size_t>(i)];
        // The activity panel shows no text. Its number goes into the tooltip, and update()
        // repaints the needle through eventFilter.
        if (i == PanelActivity) {
            // Drawn as the needle; the number stays readable as the tip.
            if (label->toolTip() != text) {
                label->setToolTip(text);
                label->update();
            }
        } else if (label->text() != text) {
            label->setText(text);
        }
    }
}

bool TMainFrm::eventFilter(QObject* watched, QEvent* event)
{
    // Handles only paint events of the activity panel. The empty check covers calls that come
    // before SetupStatusBar has created the labels.
    if (!PanelLabels.empty() && watched == PanelLabels[PanelActivity] && event->type() == QEvent::Paint) {
        // StatusBarDrawPanel
        QLabel* panel = PanelLabels[PanelActivity];
        QPainter painter(panel);
        const QRect r = panel->contentsRect();
        const int side = std::min(r.width(), r.height());
        // Gives the largest centred square; for example, a 120x20 content rect gives side 20 at x
        // offset 50.
        const QRect square(r.x() + (r.width() - side) / 2, r.y() + (r.height() - side) / 2, side, side);
        painter.fillRect(r, palette().color(QPalette::Button));
        DrawNeedle(painter, square, NeedleColor, palette().color(QPalette::Button), NeedleValue(ActivityShown),
                   NeedleMax);
        // Returning true stops QLabel's own painting, so no text is drawn over the needle.
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// From the timer: the lamps, then the chart.
void TMainFrm::RefreshDashboard()
{
    // The loops index the fixed arrays by the lamps' sizes, so those sizes must not exceed 8, 5
    // and 4.
    const TDashboardLamps lamps = LampsFromIoState(Snapshot.IoState);
    TALed* inputs[] = {ui->Ing1Led, ui->Ing2Led, ui->Ing3Led, ui->Ing4Led,
                       ui->Ing5Led, ui->Ing6Led, ui->Ing7Led, ui->Ing8Led};
    TALed* relays[] = {ui->Rele1Led, ui->Rele2Led, ui->Rele3Led, ui->Rele4Led, ui->Rele5Led};
    TALed* outputs[] = {ui->Oc1Led, ui->Oc2Led, ui->Oc3Led, ui->Oc4Led};
    for (size_t i = 0; i < lamps.Inputs.size(); ++i)
        inputs[i]->SetLit(lamps.Inputs[i]);
    for (size_t i = 0; i < lamps.Relays.size(); ++i)
        relays[i]->SetLit(lamps.Relays[i]);
    for (size_t i = 0; i < lamps.Outputs.size(); ++i)
        outputs[i]->SetLit(lamps.Outputs[i]);
    // The lamps come from the snapshot alone; the chart needs the engine.
    if (!EngineObj)
        return;
    uint64_t good = 0;
    uint64_t errors = 0;
    // When the chart is not visible for this firmware version, good and errors stay at zero.
    if (BerChartVisible(Version))
        EngineObj->SumCounts(good, errors);
    size_t position = 0;
    BerPanel->Show(RefreshBerChart(
        Version, good, errors, TreeSerials,
        [this](const TSerialNumber& serial) { return EngineObj->FindUnitStatus(serial); },
        [this, &position](const TSerialNumber&) {
            // Labels are handed out in the order the serials are asked for, which matches
            // TreeSerials when both vectors are in tree order. Past the end of the labels the
            // label is empty.
            return position < TreeLabels.size() ? TreeLabels[position++] : std::string();
        },
        NetFigures));
}

void TMainFrm::RefreshInfoText(const TDeviceEntry* entry, const std::optional<TUnitStatus>& status)
{
    std::vector<std::string> lines;
    const std::string point = SystemDecimalPoint();
    // Device lines and the unit bits in the panels need both the entry and its status; otherwise
    // the controller's lines are shown.
    if (entry && status) {
        lines = DeviceInfoLines(*entry, *status, Version, Ctx.Boards.TypeName(entry->BoardType), point);
        StatusPanels.SetUnitBits(Ctx.State.CmdLineOptions.Debug, *status);
    } else {
        lines = ControllerInfoLines(Snapshot, Version, NetFigures, point);
    }
    // The widget is refilled only when Update reports a change. Updates are held off so it
    // repaints once.
    if (Info.Update(lines)) {
        ui->InfoTextRe->setUpdatesEnabled(false);
        ui->InfoTextRe->setPlainText(QString::fromStdString(Info.Text()));
        ui->InfoTextRe->setUpdatesEnabled(true);
    }
}

// From the timer: the selected node's unit status.
void TMainFrm::RefreshInfoTextFor(QTreeWidgetItem* node)
{
    // With no engine or no node, the shown text stays as it was.
    if (!EngineObj || !node)
        return;
    const std::optional<int> index = NodeDeviceIndex(node);
    // A node without a valid device index, such as the root, shows the controller.
    if (!index || *index < 0 || *index >= MaxDevices) {
        RefreshInfoText(nullptr, std::nullopt);
        return;
    }
    const TDeviceEntry& entry = Config->Devices[*index];
    RefreshInfoText(&entry, EngineObj->FindUnitStatus(entry.SerialNumber));
}

}  // namespace kiv
