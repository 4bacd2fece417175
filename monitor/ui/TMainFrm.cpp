#include "TMainFrm.h"

#include <QApplication>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QCloseEvent>
#include <QGraphicsSimpleTextItem>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStatusBar>
#include <QTreeWidget>
#include <QValueAxis>

#include <atomic>
#include <thread>

#include "CmdLineOptions.h"
#include "FieldText.h"
#include "LinkErrors.h"
#include "MessageSink.h"
#include "ProgramState.h"
#include "ProgramWindows.h"
#include "SerialPorts.h"
#include "TAboutFrm.h"
#include "TBoardsInfoFile.h"
#include "TDownloadFrm.h"
#include "TEditOutputsFrm.h"
#include "TFirmwareUploadFrm.h"
#include "TGetPasswordFrm.h"
#include "THistoryFrm.h"
#include "TInputPasswordFrm.h"
#include "TKivNetController.h"
#include "TReqSuInfoFrm.h"
#include "TShowSigFrm.h"
#include "TUsrOptions.h"
#include "UtWidgets.h"
#include "ui_TMainFrm.h"

namespace kiv {

namespace {

constexpr int ServiceLevel = 10;
const QColor NeedleColor(0, 0x80, 0);
// The bars' colour: 0xFF0000 in blue-green-red order.
const QColor BarColor(0, 0, 0xFF);

// Runs work on a thread of its own while the window thread keeps painting
// (user input waits); returns when the work is done.
void RunBehindNotice(const std::function<void()>& work)
{
    std::atomic<bool> done{false};
    QEventLoop loop;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            // Closing must not fail: what could not be closed is dropped.
        }
        done = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
}

}  // namespace

TMainFrm::TMainFrm(QWidget* parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::TMainFrm>()), Config(std::make_unique<TNetConfig>())
{
    ui->setupUi(this);
    setWindowFlag(Qt::Window);
    Tree = ui->DispositiviTv;
    // FormCreate
    ui->DispositiviTv->clear();
    ui->Splitter1->setStretchFactor(1, 1);
    ui->Splitter1->setSizes({300, 800});

    const TUsrOptions options = TUsrOptions::ReadNormalised();
    ConnectTimeout = CmdLineOptions.Online ? options.ConnectModemTimeout : options.ConnectTimeout;
    TreePictures.LoadBoards(BoardsInfo());

    Sink = std::make_unique<TModelLogSink>(ui->LogSigFrm->Model(), [] { QApplication::beep(); });

    Timer.setInterval(TimerMs);
    connect(&Timer, &QTimer::timeout, this, [this] { Guarded([this] { TimerTimer(); }); });

    SetupStatusBar();
    SetupChart();
    SetupMenus();

    connect(ui->ClearLogBtn, &QPushButton::clicked, this, &TMainFrm::ClearLogBtnClick);
    connect(ui->LastBtn, &QPushButton::clicked, this, &TMainFrm::LastBtnClick);
    connect(ui->DispositiviTv, &QTreeWidget::currentItemChanged, this,
            [this] { Guarded([this] { DispositiviTvChange(); }); });
    connect(ui->DispositiviTv, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { Guarded([&] { MenuDispositiviPopup(pos); }); });
}

TMainFrm::~TMainFrm()
{
    // FormDestroy
    Timer.stop();
    ui->LogSigFrm->SetController(nullptr);
    EngineObj.reset();
}

TShowSigFrm& TMainFrm::LogSigFrm() const { return *ui->LogSigFrm; }

void TMainFrm::SetupStatusBar()
{
    QStatusBar* bar = ui->StatusBar;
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

void TMainFrm::SetupMenus()
{
    MenuDispositivi = new QMenu(this);
    MenuDispositivi->setObjectName(QStringLiteral("MenuDispositivi"));
    MenuDispositivi->addAction(ui->ConnettiItem);
    MenuDispositivi->addAction(ui->TestSwServiceSchedaItem);
    MenuDispositivi->addAction(ui->SettaRele1);
    MenuDispositivi->addSeparator();
    MenuDispositivi->addAction(ui->Copy1);
    MenuDispositivi->addAction(ui->Collassatuttiinodidellalbero1);

    const std::pair<QAction*, void (TMainFrm::*)()> handlers[] = {
        {ui->SalvaConfigurazionesufile1, &TMainFrm::SalvaConfigurazionesufile1Click},
        {ui->Caricalaconfigurazionedafile1, &TMainFrm::Caricalaconfigurazionedafile1Click},
        {ui->SalvaCodicidiIO1, &TMainFrm::SalvaCodicidiIO1Click},
        {ui->Percorsideiprogrammidiservice1, &TMainFrm::Percorsideiprogrammidiservice1Click},
        {ui->ReportSchede1, &TMainFrm::ReportSchede1Click},
        {ui->Aggiornamentofirmware1, &TMainFrm::Aggiornamentofirmware1Click},
        {ui->Exit1, &TMainFrm::Exit1Click},
        {ui->EditConfig1, &TMainFrm::EditConfig1Click},
        {ui->Visualizzadataora1, &TMainFrm::Visualizzadataora1Click},
        {ui->Impostadataora1, &TMainFrm::Impostadataora1Click},
        {ui->VisualizzaHistory1, &TMainFrm::VisualizzaHistory1Click},
        {ui->ScaricaStorico1, &TMainFrm::ScaricaStorico1Click},
        {ui->Cancellastorico1, &TMainFrm::Cancellastorico1Click},
        {ui->Aggiornasegnalazioni1, &TMainFrm::Aggiornasegnalazioni1Click},
        {ui->Forceanacquisition1, &TMainFrm::Forceanacquisition1Click},
        {ui->About1, &TMainFrm::About1Click},
        {ui->ConnettiItem, &TMainFrm::ConnettiItemClick},
        {ui->TestSwServiceSchedaItem, &TMainFrm::TestSwServiceSchedaItemClick},
        {ui->SettaRele1, &TMainFrm::SettaRele1Click},
        {ui->Copy1, &TMainFrm::Copy1Click},
        {ui->Collassatuttiinodidellalbero1, &TMainFrm::Collassatuttiinodidellalbero1Click},
    };
    for (const auto& [action, handler] : handlers)
        connect(action, &QAction::triggered, this, [this, h = handler] { Guarded([&] { (this->*h)(); }); });
}

void TMainFrm::SetupChart()
{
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
    BerAxisX->setRange(-0.5, 0.5);
    BerAxisY = new QValueAxis(BerChartObj);
    BerAxisY->setLabelFormat(QStringLiteral("%.1E"));
    BerAxisY->setRange(0, 1e-3);
    BerChartObj->addAxis(BerAxisX, Qt::AlignBottom);
    BerChartObj->addAxis(BerAxisY, Qt::AlignLeft);
    BerBs->attachAxis(BerAxisX);
    BerBs->attachAxis(BerAxisY);
    BerMark = new QGraphicsSimpleTextItem(BerChartObj);
    BerMark->setZValue(10);
    BerMark->hide();
    connect(BerBs, &QBarSeries::hovered, this,
            [this](bool status, int index, QBarSet*) { SetHoveredBar(status ? index : -1); });

    BerChart = new QChartView(BerChartObj, ui->GraphPanel);
    BerChart->setObjectName(QStringLiteral("BerChart"));
    BerChart->setRenderHint(QPainter::Antialiasing, false);
    BerChart->setCursor(Qt::CrossCursor);
    ui->GraphPanel->layout()->addWidget(BerChart);
    Retranslate();
}

void TMainFrm::Retranslate()
{
    ui->retranslateUi(this);
    setWindowTitle(QString::fromLatin1(MainWindowCaption));
    if (Engine() && ui->DispositiviTv->topLevelItem(0))
        ui->TitoloListaLb->setText(QString::fromStdString(DeviceListTitle(Config->NumOfDevices)));
    else
        ui->TitoloListaLb->setText(QString::fromStdString(DeviceListCaption()));
    if (auto* root = ui->DispositiviTv->topLevelItem(0); root && Engine())
        root->setText(0, QString::fromStdString(DeviceTreeRootText(*Config, Engine()->GetControllerSerial())));
    if (BerChartObj) {
        BerChartObj->setTitle(QStringLiteral("B.E.R."));
        BerAxisX->setTitleText(_("Dispositivi"));
        BerAxisY->setTitleText(QStringLiteral("B.E.R."));
    }
    // The information text is built again at the next refresh.
    Info.Clear();
    RefreshInfoTextFor(ui->DispositiviTv->currentItem());
}

// ---------------------------------------------------------------- session

void TMainFrm::RunSession(TPcConfig& config, const SLinkParams& params)
{
    // 1
    NetFigures = {};
    ClearChart();
    Info.Clear();
    ui->InfoTextRe->clear();
    ui->PageControl1->setCurrentWidget(ui->LogSheet);
    EngineObj.reset();
    Feed.Reset();
    FirstActivation = true;
    CloseRequested = false;
    TickCounter = 0;
    ActivityShown = 0;
    NotWatching.invalidate();
    StatusPanels = {};
    ShowPanels();
    PcConfigPtr = &config;
    Link = params;
    ui->TitoloListaLb->setText(QString::fromStdString(DeviceListCaption()));
    ui->DispositiviTv->clear();
    *Config = TNetConfig{};
    TreeSerials.clear();
    TreeLabels.clear();
    // 2
    std::optional<TInputPasswordFrm> own;
    TInputPasswordFrm* prompt = InputPasswordFrm ? InputPasswordFrm : &own.emplace(this);
    const std::string typed = prompt->Execute();
    if (typed.empty())
        return;
    // The controller compares the bytes of its 8-bit code page.
    Password = Utf8ToCodePage(typed);
    try {
        // 3
        EngineObj = std::make_unique<TKivNetController>(Link);
        EngineObj->SetPassword(Password);
        ui->LogSigFrm->SetController(EngineObj.get());
        ui->LogSigFrm->ClearLog();
        ui->SettaRele1->setVisible(SecurityLevel >= ServiceLevel);
        // 4
        ShowModal();
    } catch (const std::exception& e) {
        ShowErrorBox(QString::fromStdString(LinkFailureText(Link, e.what())));
    }
    // 5
    Timer.stop();
    hide();
    CloseEngine();
}

void TMainFrm::ShowModal()
{
    QEventLoop loop;
    ModalLoop = &loop;
    setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
    loop.exec();
    ModalLoop = nullptr;
}

void TMainFrm::CloseEngine()
{
    TWaitNotice notice(_("Chiusura in corso"));
    ui->LogSigFrm->SetController(nullptr);
    if (!EngineObj)
        return;
    // Pausing the polling and ending the thread wait for the exchange under
    // way: off this thread, so that the windows keep painting.
    std::unique_ptr<TKivNetController> engine = std::move(EngineObj);
    RunBehindNotice([&engine] {
        engine->CloseLink();
        engine.reset();
    });
}

void TMainFrm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // FormShow
    ui->LogSigFrm->SetColumnTitles();
    if (FirstActivation)
        QTimer::singleShot(0, this, [this] { Guarded([this] { FormActivate(); }); });
}

void TMainFrm::FormActivate()
{
    ui->TestSwServiceSchedaItem->setVisible(SecurityLevel > ServiceLevel);
    if (!FirstActivation || !EngineObj)
        return;
    FirstActivation = false;
    const bool watching = ConnectionWindow().Execute(*EngineObj, Password);
    if (watching)
        RefreshTree();
    else
        CloseRequested = true;
    NotWatching.invalidate();
    StartTimer();
    if (watching)
        emit Watching();
}

void TMainFrm::Reconnect()
{
    if (!EngineObj)
        return;
    if (ConnectionWindow().Execute(*EngineObj, Password))
        RefreshTree();
    else
        CloseRequested = true;
    NotWatching.invalidate();
    StartTimer();
}

TReqSuInfoFrm& TMainFrm::ConnectionWindow()
{
    if (ReqSuInfoFrm)
        return *ReqSuInfoFrm;
    if (!OwnReqSuInfoFrm)
        OwnReqSuInfoFrm = std::make_unique<TReqSuInfoFrm>(this);
    return *OwnReqSuInfoFrm;
}

void TMainFrm::LostController()
{
    ShowErrorBox(_("Si e' verificato un errore di comunicazione"));
    close();
}

void TMainFrm::closeEvent(QCloseEvent* event)
{
    // FormCloseQuery
    Timer.stop();
    event->accept();
    QMainWindow::closeEvent(event);
    if (ModalLoop)
        ModalLoop->quit();
}

void TMainFrm::StartTimer() { Timer.start(); }
void TMainFrm::StopTimer() { Timer.stop(); }

// ---------------------------------------------------------------- the timer

void TMainFrm::TimerTimer()
{
    Timer.stop();
    // 1
    if (CloseRequested) {
        close();
        return;
    }
    if (!EngineObj)
        return;
    TKivNetController& e = *EngineObj;
    // A controller that stopped answering: the engine has given up, or has
    // not watched again within the connect time-out (during a firmware
    // upload the engine reconnects by itself and is left to do so).
    if (e.IsWatching()) {
        NotWatching.invalidate();
    } else if (!NotWatching.isValid()) {
        NotWatching.start();
    }
    const bool gone = e.IsFailed() ||
                      (NotWatching.isValid() && NotWatching.elapsed() > TimeoutMs(ConnectTimeout));
    if (gone && !e.AutoReconnect.load()) {
        LostController();
        return;
    }
    // 2
    ActivityShown = e.ActivityCounter.load();
    StatusPanels.SetActivity(ActivityShown);
    Snapshot = e.GetStatusSnapshot();
    Version = e.GetFirmwareVersion();
    // 3
    if (++TickCounter >= StateRefreshTicks) {
        TickCounter = 0;
        RefreshStates();
    }
    // 4
    Feed.Drain(e, LogMode(), ui->BeepEnable->isChecked(), *Sink);
    // 5
    QTreeWidgetItem* current = ui->DispositiviTv->currentItem();
    if (current && !NodeDeviceIndex(current))
        RefreshInfoText(nullptr, std::nullopt);
    // 6
    RefreshDashboard();
    ShowPanels();
    Timer.start();
    emit Ticked();
}

TLogMode TMainFrm::LogMode() const
{
    if (ui->LogModeRg1->isChecked())
        return TLogMode::Frozen;
    if (ui->LogModeRg2->isChecked())
        return TLogMode::Disabled;
    return TLogMode::Enabled;
}

void TMainFrm::RefreshStates()
{
    QTreeWidgetItem* root = ui->DispositiviTv->topLevelItem(0);
    if (!root || !EngineObj)
        return;
    QTreeWidgetItem* current = ui->DispositiviTv->currentItem();
    for (int i = 0; i < root->childCount(); ++i) {
        QTreeWidgetItem* node = root->child(i);
        const std::optional<int> index = NodeDeviceIndex(node);
        if (!index || *index < 0 || *index >= MaxDevices)
            continue;
        const TDeviceEntry& entry = Config->Devices[*index];
        const std::optional<TUnitStatus> status = EngineObj->FindUnitStatus(entry.SerialNumber);
        if (!status)
            continue;
        SetNodeState(node, DeviceStatePicture(entry, status), TreePictures);
        if (node == current && !entry.Disabled())
            RefreshInfoText(&entry, status);
    }
}

void TMainFrm::RefreshTree()
{
    if (!EngineObj)
        return;
    *Config = EngineObj->GetConfig();
    FillDeviceTree(*Config, ui->DispositiviTv, EngineObj->GetControllerSerial(), TreePictures);
    // The chart's bars follow the tree.
    TreeSerials.clear();
    TreeLabels.clear();
    QTreeWidgetItem* root = ui->DispositiviTv->topLevelItem(0);
    for (int i = 0; root && i < root->childCount(); ++i) {
        const std::optional<int> index = NodeDeviceIndex(root->child(i));
        if (!index)
            continue;
        const TSerialNumber serial = Config->Devices[*index].SerialNumber;
        TreeSerials.push_back(serial);
        TreeLabels.push_back(EngineObj->UnitDisplayName(serial));
    }
    ChartData = {};
    RefreshTitle();
    ui->PageControl1->setCurrentWidget(ui->LogSheet);
    repaint();
}

void TMainFrm::RefreshTitle()
{
    ui->TitoloListaLb->setText(QString::fromStdString(DeviceListTitle(Config->NumOfDevices)));
    if (!EngineObj)
        return;
    const TCtrlStatus status = EngineObj->GetStatusSnapshot();
    Feed.ProcessEvent(status.LastEvent, LogMode(), ui->BeepEnable->isChecked(), *Sink);
    StatusPanels.SetPhase(CmdLineOptions.Debug, status.Phase);
    ShowPanels();
}

void TMainFrm::ShowPanels()
{
    for (int i = 0; i < StatusPanelCount; ++i) {
        const QString text = QString::fromStdString(StatusPanels.Text[static_cast<size_t>(i)]);
        QLabel* label = PanelLabels[static_cast<size_t>(i)];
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
    if (!PanelLabels.empty() && watched == PanelLabels[PanelActivity] && event->type() == QEvent::Paint) {
        // StatusBarDrawPanel
        QLabel* panel = PanelLabels[PanelActivity];
        QPainter painter(panel);
        const QRect r = panel->contentsRect();
        const int side = std::min(r.width(), r.height());
        const QRect square(r.x() + (r.width() - side) / 2, r.y() + (r.height() - side) / 2, side, side);
        painter.fillRect(r, palette().color(QPalette::Button));
        DrawNeedle(painter, square, NeedleColor, palette().color(QPalette::Button), NeedleValue(ActivityShown),
                   NeedleMax);
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------- dashboard

void TMainFrm::RefreshDashboard()
{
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
    RefreshChart();
}

void TMainFrm::RefreshChart()
{
    if (!EngineObj)
        return;
    uint64_t good = 0;
    uint64_t errors = 0;
    const bool visible = BerChartVisible(Version);
    if (visible)
        EngineObj->SumCounts(good, errors);
    size_t position = 0;
    TBerChart chart = RefreshBerChart(
        Version, good, errors, TreeSerials,
        [this](const TSerialNumber& serial) { return EngineObj->FindUnitStatus(serial); },
        [this, &position](const TSerialNumber&) {
            return position < TreeLabels.size() ? TreeLabels[position++] : std::string();
        },
        NetFigures);
    ui->GraphPanel->setVisible(chart.Visible);
    if (!chart.Visible) {
        ChartData = std::move(chart);
        return;
    }
    // Rebuilt as one update; bars that did not change are not touched, so a
    // quiet network costs no drawing.
    const bool sameBars = chart.Bars.size() == ChartData.Bars.size() &&
                          std::equal(chart.Bars.begin(), chart.Bars.end(), ChartData.Bars.begin(),
                                     [](const TBerBar& a, const TBerBar& b) { return a.Label == b.Label; });
    if (!sameBars) {
        QList<qreal> values;
        for (const TBerBar& bar : chart.Bars)
            values << bar.Value;
        BerSet->remove(0, BerSet->count());
        BerAxisX->setRange(-0.5, std::max<qsizetype>(1, values.size()) - 0.5);
        BerSet->append(values);
    } else {
        for (size_t i = 0; i < chart.Bars.size(); ++i)
            if (chart.Bars[i].Value != ChartData.Bars[i].Value)
                BerSet->replace(static_cast<int>(i), chart.Bars[i].Value);
    }
    double top = 0;
    for (const TBerBar& bar : chart.Bars)
        top = std::max(top, bar.Value);
    const double range = top > 0 ? top * 1.15 : 1e-3;
    if (BerAxisY->max() != range)
        BerAxisY->setRange(0, range);
    ChartData = std::move(chart);
    if (HoveredBar >= 0)
        SetHoveredBar(HoveredBar);
}

void TMainFrm::ClearChart()
{
    ChartData = {};
    HoveredBar = -1;
    if (BerSet) {
        BerSet->remove(0, BerSet->count());
        BerMark->hide();
    }
}

QString TMainFrm::BerBsGetMarkText(int valueIndex) const
{
    if (valueIndex != HoveredBar || valueIndex < 0 || valueIndex >= static_cast<int>(ChartData.Bars.size()))
        return {};
    const TBerBar& bar = ChartData.Bars[static_cast<size_t>(valueIndex)];
    return QString::fromStdString(bar.Label + "\n" + FormatBer(bar.Value, SystemDecimalPoint()));
}

void TMainFrm::SetHoveredBar(int index)
{
    HoveredBar = index;
    const QString text = BerBsGetMarkText(index);
    if (text.isEmpty()) {
        BerMark->hide();
        return;
    }
    BerMark->setText(text);
    const QPointF top = BerChartObj->mapToPosition(QPointF(index, ChartData.Bars[static_cast<size_t>(index)].Value),
                                                   BerBs);
    const QRectF plot = BerChartObj->plotArea();
    const QRectF box = BerMark->boundingRect();
    qreal x = std::clamp(top.x() - box.width() / 2, plot.left(), plot.right() - box.width());
    qreal y = std::max(plot.top(), top.y() - box.height() - 2);
    BerMark->setPos(x, y);
    BerMark->show();
}

void TMainFrm::RefreshInfoText(const TDeviceEntry* entry, const std::optional<TUnitStatus>& status)
{
    std::vector<std::string> lines;
    const std::string point = SystemDecimalPoint();
    if (entry && status) {
        lines = DeviceInfoLines(*entry, *status, Version, BoardsInfo().TypeName(entry->BoardType), point);
        StatusPanels.SetUnitBits(CmdLineOptions.Debug, *status);
    } else {
        lines = ControllerInfoLines(Snapshot, Version, NetFigures, point);
    }
    if (Info.Update(lines)) {
        ui->InfoTextRe->setUpdatesEnabled(false);
        ui->InfoTextRe->setPlainText(QString::fromStdString(Info.Text()));
        ui->InfoTextRe->setUpdatesEnabled(true);
    }
}

void TMainFrm::RefreshInfoTextFor(QTreeWidgetItem* node)
{
    if (!EngineObj || !node)
        return;
    const std::optional<int> index = NodeDeviceIndex(node);
    if (!index || *index < 0 || *index >= MaxDevices) {
        RefreshInfoText(nullptr, std::nullopt);
        return;
    }
    const TDeviceEntry& entry = Config->Devices[*index];
    RefreshInfoText(&entry, EngineObj->FindUnitStatus(entry.SerialNumber));
}

// ---------------------------------------------------------------- tree and menus

void TMainFrm::DispositiviTvChange()
{
    RefreshInfoTextFor(ui->DispositiviTv->currentItem());
    ShowPanels();
}

void TMainFrm::MenuDispositiviPopup(const QPoint& pos)
{
    // DispositiviTvMouseDown: the right button selects the node under the pointer.
    if (QTreeWidgetItem* under = ui->DispositiviTv->itemAt(pos))
        ui->DispositiviTv->setCurrentItem(under);
    PopupNode = ui->DispositiviTv->currentItem();
    // The service programs arrive with the device actions.
    ui->ConnettiItem->setEnabled(false);
    MenuDispositivi->popup(ui->DispositiviTv->viewport()->mapToGlobal(pos));
}

void TMainFrm::Copy1Click()
{
    if (QTreeWidgetItem* node = ui->DispositiviTv->currentItem())
        QGuiApplication::clipboard()->setText(node->text(0));
}

void TMainFrm::Collassatuttiinodidellalbero1Click()
{
    ui->DispositiviTv->collapseAll();
}

void TMainFrm::ClearLogBtnClick() { ui->LogSigFrm->ClearLog(); }
void TMainFrm::LastBtnClick() { ui->LogSigFrm->ShowCurrentRow(); }

void TMainFrm::About1Click()
{
    const uint32_t firmware = EngineObj ? EngineObj->GetFirmwareVersion() : 0;
    if (AboutFrm) {
        AboutFrm->Execute(firmware);
        return;
    }
    TAboutFrm about(this);
    about.Execute(firmware);
}

void TMainFrm::Exit1Click() { close(); }

// The device actions: their windows arrive with later versions; the menu
// items stay disabled until then.
void TMainFrm::SalvaConfigurazionesufile1Click() {}
void TMainFrm::Caricalaconfigurazionedafile1Click() {}
void TMainFrm::SalvaCodicidiIO1Click() {}
void TMainFrm::Percorsideiprogrammidiservice1Click() {}
void TMainFrm::ReportSchede1Click() {}
void TMainFrm::Aggiornamentofirmware1Click()
{
    if (!EngineObj)
        return;
    if (!AskYesNo(_("Stanno per essere cancellati TUTTI gli eventi") + "\r" + _("SI VUOLE PROCEDERE?")))
        return;
    const QString file = OpenFileName(QString(), QStringLiteral("Kiv firmware|*.frw|Al files|*.*"), QStringLiteral("frw"));
    if (file.isEmpty())
        return;
    // The engine restarts under the upload; the timer waits for the connection window.
    StopTimer();
    if (FirmwareUploadFrm) {
        FirmwareUploadFrm->Execute(*EngineObj, file);
    } else {
        TFirmwareUploadFrm upload(this);
        upload.Execute(*EngineObj, file);
    }
    Reconnect();
}
void TMainFrm::EditConfig1Click()
{
    if (!EngineObj)
        return;
    auto cfg = std::make_unique<TNetConfig>(EngineObj->GetConfig());
    const TEditorController controller{EngineObj->GetControllerSerial(), EngineObj->GetFirmwareVersion()};
    bool edited = false;
    if (EditOutputsFrm) {
        edited = EditOutputsFrm->Execute(cfg.get(), controller);
    } else {
        TGetPasswordFrm passwordFrm(this);
        TEditOutputsFrm editor(
            BoardsInfo(),
            [&](std::string& password, int longest, int shortest) {
                return passwordFrm.Execute(password, longest, shortest);
            },
            this);
        edited = editor.Execute(cfg.get(), controller);
    }
    if (edited)
        StoreEditedConfig(*cfg);
}

void TMainFrm::StoreEditedConfig(const TNetConfig& edited)
{
    // The device actions store it: wait notice, the configuration's password
    // for the engine, WriteConfig, then RefreshTree or the error box.
    (void)edited;
    ShowNotAvailable(_("Memorizzazione della configurazione"));
}
void TMainFrm::Visualizzadataora1Click() {}
void TMainFrm::Impostadataora1Click() {}
void TMainFrm::VisualizzaHistory1Click()
{
    const QString file = OpenFileName(QString(), QStringLiteral("Kiv Data Logger|*.kdl|All files|*.*"),
                                      QStringLiteral("kdl"));
    if (file.isEmpty())
        return;
    // Units show by the names of this connection's configuration.
    if (HistoryFrm) {
        HistoryFrm->Execute(EngineObj.get(), file);
    } else {
        THistoryFrm viewer(this);
        viewer.Execute(EngineObj.get(), file);
    }
}

void TMainFrm::ScaricaStorico1Click()
{
    if (!EngineObj)
        return;
    if (DownloadFrm) {
        DownloadFrm->Execute(*EngineObj);
    } else {
        TDownloadFrm download(this);
        download.Execute(*EngineObj);
    }
}
void TMainFrm::Cancellastorico1Click() {}
void TMainFrm::Aggiornasegnalazioni1Click() {}
void TMainFrm::Forceanacquisition1Click() {}
void TMainFrm::ConnettiItemClick() {}
void TMainFrm::TestSwServiceSchedaItemClick() {}
void TMainFrm::SettaRele1Click() {}

}  // namespace kiv
