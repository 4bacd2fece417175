// The monitoring window: construction, the session and its engine, the timer.
#include "TMainFrm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTreeWidget>

#include "AuditTrail.h"
#include "FieldText.h"
#include "Guarded.h"
#include "LinkErrors.h"
#include "MessageSink.h"
#include "ProgramContext.h"
#include "TBerChartPanel.h"
#include "TInputPasswordFrm.h"
#include "TKivNetController.h"
#include "TReqSuInfoFrm.h"
#include "TShowSigFrm.h"
#include "WaitNotice.h"
#include "Worker.h"
#include "ui_TMainFrm.h"

namespace kiv {

namespace {
constexpr int ServiceLevel = 10;
}  // namespace

TMainFrm::TMainFrm(TProgramContext& context, const TMainFrmDialogs& dialogs, QWidget* parent)
    : QMainWindow(parent), ConnectTimeout(context.ConnectTimeout()), Ctx(context), Dialogs(dialogs),
      ui(std::make_unique<Ui::TMainFrm>()), Config(std::make_unique<TNetConfig>()),
      AuditObj(std::make_unique<TAuditTrail>())
{
    ui->setupUi(this);
    setWindowFlag(Qt::Window);
    // FormCreate
    ui->DispositiviTv->clear();
    ui->Splitter1->setStretchFactor(1, 1);
    ui->Splitter1->setSizes({300, 800});
    ui->LogSigFrm->SetColors(TLogColors::FromOptions(Ctx.Options));
    TreePictures.LoadBoards(Ctx.Boards);
    ReqSuInfoFrm = std::make_unique<TReqSuInfoFrm>(ConnectTimeout, this);

    Sink = std::make_unique<TModelLogSink>(ui->LogSigFrm->Model(), [] { QApplication::beep(); });

    Timer.setInterval(TimerMs);
    connect(&Timer, &QTimer::timeout, this, GuardedSlot(this, &TMainFrm::TimerTimer));

    SetupStatusBar();
    BerPanel = new TBerChartPanel(ui->GraphPanel);
    Retranslate();
    SetupMenus();
}

TMainFrm::~TMainFrm()
{
    // FormDestroy: the engine goes when the session ends; one still here
    // (a window destroyed mid-session) ends with the window.
    Timer.stop();
    ui->LogSigFrm->SetController(nullptr);
    EngineObj.reset();
}

TShowSigFrm& TMainFrm::LogSigFrm() const { return *ui->LogSigFrm; }

void TMainFrm::Retranslate()
{
    ui->retranslateUi(this);
    setWindowTitle(QString::fromLatin1(MainWindowCaption));
    const bool shown = Engine() && ui->DispositiviTv->topLevelItem(0);
    ui->TitoloListaLb->setText(QString::fromStdString(shown ? DeviceListTitle(Config->NumOfDevices)
                                                             : DeviceListCaption()));
    if (auto* root = ui->DispositiviTv->topLevelItem(0); root && Engine())
        root->setText(0, QString::fromStdString(DeviceTreeRootText(*Config, ControllerSerial)));
    if (BerPanel)
        BerPanel->Retranslate();
    // The information text is built again at the next refresh.
    Info.Clear();
    InfoDue = true;
}

// ---------------------------------------------------------------- session

void TMainFrm::RunSession(TPcConfig& config, const SLinkParams& params)
{
    // 1
    NetFigures = {};
    BerPanel->Clear();
    Info.Clear();
    ui->InfoTextRe->clear();
    ui->PageControl1->setCurrentWidget(ui->LogSheet);
    EngineObj.reset();
    Feed.Reset();
    FirstActivation = true;
    CloseRequested = false;
    TreeDue = WatchingDue = InfoDue = false;
    TickCounter = 0;
    ActivityShown = 0;
    NotWatching.invalidate();
    StatusPanels = {};
    ShowPanels();
    PcConfigPtr = &config;
    Link = params;
    SetIoRecord = TSignalEvent{};
    ui->TitoloListaLb->setText(QString::fromStdString(DeviceListCaption()));
    ui->DispositiviTv->clear();
    *Config = TNetConfig{};
    TreeSerials.clear();
    TreeLabels.clear();
    // 2
    const std::string typed = Dialogs.Password.Execute();
    if (typed.empty())
        return;
    // The controller compares the bytes of its 8-bit code page.
    Password = Utf8ToCodePage(typed);
    try {
        // 3
        EngineObj = Ctx.MakeEngine(Link);
        EngineObj->SetPassword(Password);
        ui->LogSigFrm->SetController(EngineObj.get());
        ui->LogSigFrm->ClearLog();
        ui->SettaRele1->setVisible(Ctx.State.SecurityLevel >= ServiceLevel);
        // 4
        SessionEnded = false;
        ShowModal();
    } catch (const std::exception& e) {
        ShowErrorBox(QString::fromStdString(LinkFailureText(Link, e.what())));
    }
    // 5
    SessionEnded = true;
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
    ui->LogSigFrm->SetController(nullptr);
    if (!EngineObj) {
        TWaitNotice notice(Dialogs.Wait, _("Chiusura in corso"));
        return;
    }
    // Pausing the polling and ending the thread wait for the exchange under
    // way: off this thread, so that the windows keep painting. The engine
    // goes whatever closing its link did; what went wrong is shown.
    std::unique_ptr<TKivNetController> engine = std::move(EngineObj);
    RunBehindNotice(&Dialogs.Wait, _("Chiusura in corso"), [&engine] {
        std::exception_ptr error;
        try {
            engine->CloseLink();
        } catch (...) {
            error = std::current_exception();
        }
        engine.reset();
        if (error)
            std::rethrow_exception(error);
    });
}

void TMainFrm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // FormShow
    ui->LogSigFrm->SetColumnTitles();
    if (FirstActivation)
        QTimer::singleShot(0, this, GuardedSlot(this, &TMainFrm::FormActivate));
}

void TMainFrm::FormActivate()
{
    ui->TestSwServiceSchedaItem->setVisible(Ctx.State.SecurityLevel > ServiceLevel);
    if (!FirstActivation || !EngineObj)
        return;
    FirstActivation = false;
    ConnectionDone(ConnectionWindow().Execute(*EngineObj, Password));
}

void TMainFrm::Reconnect()
{
    if (!EngineObj)
        return;
    ConnectionDone(ConnectionWindow().Execute(*EngineObj, Password));
}

void TMainFrm::ConnectionDone(bool watching)
{
    // The tree is filled by the next tick, which reads the engine.
    TreeDue = watching;
    WatchingDue = watching;
    CloseRequested = !watching;
    NotWatching.invalidate();
    StartTimer();
}

void TMainFrm::LostController()
{
    ShowErrorBox(_("Si e' verificato un errore di comunicazione"));
    close();
}

void TMainFrm::closeEvent(QCloseEvent* event)
{
    // FormCloseQuery. A long operation on the controller is waited for: the
    // window closes at the first tick after it.
    if (Busy()) {
        CloseRequested = true;
        event->ignore();
        return;
    }
    SessionEnded = true;
    Timer.stop();
    event->accept();
    QMainWindow::closeEvent(event);
    if (ModalLoop)
        ModalLoop->quit();
}

void TMainFrm::StartTimer()
{
    // A session that has ended (a lost controller, the window closed) keeps
    // its timer stopped: its engine is about to go.
    if (!SessionEnded && EngineObj)
        Timer.start();
}
void TMainFrm::StopTimer() { Timer.stop(); }

// ---------------------------------------------------------------- the timer

bool TMainFrm::ControllerLost()
{
    TKivNetController& e = *EngineObj;
    // A controller that stopped answering: the engine has given up, or has
    // not watched again within the connect time-out (during a firmware
    // upload the engine reconnects by itself and is left to do so).
    if (e.IsWatching())
        NotWatching.invalidate();
    else if (!NotWatching.isValid())
        NotWatching.start();
    const bool gone = e.IsFailed() ||
                      (NotWatching.isValid() && NotWatching.elapsed() > TimeoutMs(ConnectTimeout));
    return gone && !e.AutoReconnect.load();
}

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
    if (ControllerLost()) {
        LostController();
        return;
    }
    TKivNetController& e = *EngineObj;
    // 2
    ActivityShown = e.ActivityCounter.load();
    StatusPanels.SetActivity(ActivityShown);
    Snapshot = e.GetStatusSnapshot();
    Version = e.GetFirmwareVersion();
    if (TreeDue) {
        TreeDue = false;
        RefreshTree();
    }
    // 3
    if (++TickCounter >= StateRefreshTicks) {
        TickCounter = 0;
        RefreshStates();
    }
    // 4
    Feed.Drain(e, LogMode(), ui->BeepEnable->isChecked(), *Sink);
    // 5
    QTreeWidgetItem* current = ui->DispositiviTv->currentItem();
    if (InfoDue) {
        InfoDue = false;
        RefreshInfoTextFor(current);
    } else if (current && !NodeDeviceIndex(current)) {
        RefreshInfoText(nullptr, std::nullopt);
    }
    // 6
    RefreshDashboard();
    ShowPanels();
    ShowAuditFailure();
    StartTimer();
    if (WatchingDue) {
        WatchingDue = false;
        emit Watching();
    }
    emit Ticked();
}

}  // namespace kiv
