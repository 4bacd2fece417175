/*
 * Runs one session with a controller. RunSession asks for the password, builds a TKivNetController
 * for the link parameters and shows a modal window. TimerTimer refreshes that window every 150 ms
 * until the user exits or the connection fails. Before the controller is watching, each tick
 * checks for failure or the connect timeout; afterwards it drains and counts the controller's
 * events. ShowState writes the labels from the controller and the Reached and Failed flags. The
 * activity box is painted through the event filter as a needle driven by ActivityShown.
 */
#include "TSessionFrm.h"

#include <QDateTime>
#include <QPainter>

#include "CmdLineOptions.h"
#include "LinkSetup.h"
#include "NetData.h"
#include "ProgramState.h"
#include "ProgramWindows.h"
#include "TInputPasswordFrm.h"
#include "TKivNetController.h"
#include "TUsrOptions.h"
#include "UtWidgets.h"
#include "ui_TSessionFrm.h"

namespace kiv {

namespace {

constexpr int TimerMs = 150;

QString StateText(uint8_t state)
{
    switch (state) {
    case TKivNetController::stConnect: return _("Collegamento in corso");
    case TKivNetController::stRestart: return _("Riavvio del collegamento");
    case TKivNetController::stFailed: return _("Collegamento fallito");
    case TKivNetController::stOpenLink: return _("Apertura del collegamento");
    case TKivNetController::stReadVersion: return _("Lettura della versione");
    case TKivNetController::stLogOn: return _("Accesso al controller");
    case TKivNetController::stCheckPhase: return _("Verifica dello stato del controller");
    case TKivNetController::stLearn: return _("Lettura della configurazione");
    case TKivNetController::stReadUnits: return _("Lettura dei dispositivi");
    case TKivNetController::stWatch: return _("Controllo della rete");
    case TKivNetController::stPaused: return _("In pausa");
    case TKivNetController::stRetry: return _("Nuovo tentativo");
    default: return QString::number(state);
    }
}

}  // namespace

TSessionFrm::TSessionFrm(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TSessionFrm>())
{
    ui->setupUi(this);
    ui->ActivityPb->installEventFilter(this);
    Timer.setInterval(TimerMs);
    connect(&Timer, &QTimer::timeout, this, [this] { Guarded([this] { TimerTimer(); }); });
    connect(ui->Exit1, &QPushButton::clicked, this, &QDialog::accept);
    // As the monitoring window does: normalise the user options and take the timeout.
    const TUsrOptions options = TUsrOptions::ReadNormalised();
    // Online selects the modem timeout. Both timeouts are in seconds, since TimerTimer multiplies
    // them by 1000.
    ConnectTimeout = CmdLineOptions.Online ? options.ConnectModemTimeout : options.ConnectTimeout;
}

TSessionFrm::~TSessionFrm() = default;

void TSessionFrm::RunSession(TPcConfig&, const SLinkParams& params)
{
    LinkParams = params;
    Reached = Failed = false;
    ActivityShown = 0;
    EventCount = 0;
    std::optional<TInputPasswordFrm> own;
    // Uses the prompt InputPasswordFrm points to when it is set; otherwise a prompt local to this
    // call is built and destroyed on return.
    TInputPasswordFrm* prompt = InputPasswordFrm ? InputPasswordFrm : &own.emplace(this);
    const std::string password = prompt->Execute();
    // An empty password ends the session before any link is opened.
    if (password.empty())
        return;
    try {
        EngineObj = std::make_unique<TKivNetController>(LinkParams);
        EngineObj->SetPassword(password);
        ShowState();
        StartMs = QDateTime::currentMSecsSinceEpoch();
        Timer.start();
        exec();
    } catch (const std::exception& e) {
        ShowErrorBox(QString::fromUtf8(e.what()));
    }
    // Reached after exec returns or throws: the timer stops and the link is closed while a wait
    // notice is shown.
    Timer.stop();
    TWaitNotice notice(_("Chiusura in corso"));
    if (EngineObj) {
        EngineObj->CloseLink();
        EngineObj.reset();
    }
}

void TSessionFrm::TimerTimer()
{
    // The timer stays stopped while this runs, because ShowErrorBox below is modal and further
    // ticks could otherwise run inside it.
    Timer.stop();
    if (!EngineObj)
        return;
    TKivNetController& e = *EngineObj;
    ActivityShown = e.ActivityCounter.load();
    bool reachedNow = false;
    if (!Reached) {
        if (e.IsWatching()) {
            Reached = reachedNow = true;
        } else if (e.IsFailed() ||
                   QDateTime::currentMSecsSinceEpoch() - StartMs > static_cast<qint64>(ConnectTimeout * 1000)) {
            Failed = true;
            ShowState();
            ShowErrorBox(_("Impossibile stabilire il collegamento"));
            // Returning here leaves the timer stopped. reject ends exec in RunSession, which then
            // closes the link.
            reject();
            return;
        }
    } else {
        TSignalEvent event;
        while (e.PopEvent(event))
            ++EventCount;
        TChangesMsg change;
        // At most two changes are popped per tick, while events are drained fully.
        for (int i = 0; i < 2 && e.PopChange(change); ++i)
            ++EventCount;
    }
    ShowState();
    Timer.start();
    // After the labels show it and with the timer running again.
    if (reachedNow)
        emit Watching();
}

void TSessionFrm::ShowState()
{
    ui->LinkLb->setText(QString::fromStdString(DescribeLink(LinkParams)));
    if (!EngineObj) {
        ui->StateLb->clear();
        return;
    }
    TKivNetController& e = *EngineObj;
    ui->StateLb->setText(Failed ? _("Impossibile stabilire il collegamento") : StateText(e.GetState()));
    if (Reached) {
        ui->SerialLb->setText(QString::fromStdString(FormatSerialNumber(e.GetControllerSerial())));
        ui->FirmwareLb->setText(QString::fromStdString(FormatFirmwareVersion(e.GetFirmwareVersion())));
        ui->DevicesLb->setText(QString::number(e.GetConfig().NumOfDevices));
    } else {
        ui->SerialLb->clear();
        ui->FirmwareLb->clear();
        ui->DevicesLb->clear();
    }
    ui->EventsLb->setText(QString::number(EventCount));
    ui->ActivityPb->update();
}

bool TSessionFrm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->ActivityPb && event->type() == QEvent::Paint) {
        QPainter painter(ui->ActivityPb);
        DrawNeedle(painter, ui->ActivityPb->rect(), QColor(0, 0x80, 0), palette().color(QPalette::Button),
                   ActivityShown % 32, 32);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TSessionFrm::Retranslate()
{
    ui->retranslateUi(this);
    ShowState();
}

}  // namespace kiv
