/*
 * Runs the start window. At construction it wires each button and menu item to a handler; at each
 * showing it paints the banner once and queues FormShow. FormShow checks the user on the first
 * showing only, closing the window when the level is below 1. Closing saves the PC configuration
 * once and emits Closed, which ends the program. CollegaBtnClick picks the link from the
 * command-line options or a dialog, hides the window, runs the session through RunSession and
 * shows the window again. The other handlers open the dialogs in Dialogs with the context's PC
 * configuration or with none.
 */
#include "TStartFrm.h"

#include <QCloseEvent>
#include <QShowEvent>
#include <QPainter>
#include <QTimer>

#include "Guarded.h"
#include "LinkSetup.h"
#include "MessageSink.h"
#include "ProgramContext.h"
#include "TAboutFrm.h"
#include "TBoardsInfoFile.h"
#include "TDebLog.h"
#include "TEditLinkFrm.h"
#include "TEditProgsPathFrm.h"
#include "THistoryFrm.h"
#include "TInputTelNumFrm.h"
#include "TOpzioniFrm.h"
#include "TEditOutputsFrm.h"
#include "TPcConfig.h"
#include "UtWidgets.h"
#include "VersionInfo.h"
#include "ui_TStartFrm.h"

namespace kiv {

// Shown as Latin-1 text, untranslated.
inline constexpr const char* MsgBoardFileFailed = "FAIL TO LOAD BRD FILE.!!";

TStartFrm::TStartFrm(TProgramContext& context, const TStartFrmDialogs& dialogs, TRunSession runSession,
                     QWidget* parent)
    : QMainWindow(parent), Ctx(context), Dialogs(dialogs), ui(std::make_unique<Ui::TStartFrm>()),
      RunSession(std::move(runSession))
{
    ui->setupUi(this);
    // Closing this window does not quit the application by itself; RunMainEntry quits on the
    // Closed signal instead.
    setAttribute(Qt::WA_QuitOnClose, false);
    // Each connected handler runs inside Guarded; the two close connections below call
    // QWidget::close directly.
    const auto guarded = [this](void (TStartFrm::*handler)()) {
        return [this, handler] { Guarded([this, handler] { (this->*handler)(); }); };
    };
    connect(ui->CollegaBtn, &QPushButton::clicked, this, guarded(&TStartFrm::CollegaBtnClick));
    connect(ui->CllegamentoAllaSchedaItem, &QAction::triggered, this, guarded(&TStartFrm::CollegaBtnClick));
    connect(ui->OpzioniBtn, &QPushButton::clicked, this, guarded(&TStartFrm::OpzioniBtnClick));
    connect(ui->Opzioni1, &QAction::triggered, this, guarded(&TStartFrm::OpzioniBtnClick));
    connect(ui->ConfControllerBtn, &QPushButton::clicked, this, guarded(&TStartFrm::ConfControllerBtnClick));
    connect(ui->EditorConfigurazioni1, &QAction::triggered, this, guarded(&TStartFrm::ConfControllerBtnClick));
    connect(ui->VisualizzaBtn, &QPushButton::clicked, this, guarded(&TStartFrm::Storico1Click));
    connect(ui->Storico1, &QAction::triggered, this, guarded(&TStartFrm::Storico1Click));
    connect(ui->Percorsideiprogrammidiservice1, &QAction::triggered, this,
            guarded(&TStartFrm::Percorsideiprogrammidiservice1Click));
    connect(ui->About1, &QAction::triggered, this, guarded(&TStartFrm::About1Click));
    connect(ui->ChiudiBtn, &QPushButton::clicked, this, &QWidget::close);
    connect(ui->Exit1, &QAction::triggered, this, &QWidget::close);
    RefreshStatus();
    adjustSize();
    // The size is fixed to the laid-out hint, so the window cannot be resized.
    setFixedSize(sizeHint());
}

TStartFrm::~TStartFrm() = default;

TPcConfig& TStartFrm::PcConfig() { return Ctx.Pc(); }
SLinkParams& TStartFrm::LinkParams() { return Ctx.State.LinkParams; }

void TStartFrm::ShowPicture()
{
    // A banner: the product's name over the controller's picture from the board catalogue.
    const QSize size = ui->Image1->minimumSize();
    QPixmap banner(size);
    QPainter painter(&banner);
    QLinearGradient gradient(0, 0, 0, size.height());
    gradient.setColorAt(0, QColor(0x1f, 0x3b, 0x73));
    gradient.setColorAt(1, QColor(0x0b, 0x17, 0x33));
    painter.fillRect(banner.rect(), gradient);
    const QPixmap controller = ControllerPicture(Ctx.Boards);
    if (!controller.isNull()) {
        // Tripled with fast scaling. Example: a 400x200 banner and a 40x30 picture give 120x90,
        // drawn at x 140, y 65, ten pixels below centre.
        const QPixmap big = controller.scaled(controller.size() * 3, Qt::KeepAspectRatio, Qt::FastTransformation);
        painter.drawPixmap((size.width() - big.width()) / 2, size.height() / 2 - big.height() / 2 + 10, big);
    }
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPointSize(16);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(0, 12, size.width(), 30), Qt::AlignCenter, QStringLiteral("Kiv Net Controller"));
    font.setPointSize(9);
    font.setBold(false);
    painter.setFont(font);
    painter.drawText(QRect(0, size.height() - 30, size.width(), 20), Qt::AlignCenter,
                     QString::fromStdString(GetVersionValue("CompanyName")));
    painter.end();
    ui->Image1->setPixmap(banner);
}

QPixmap ControllerPicture(const TBoardsInfoFile& boards)
{
    std::vector<uint8_t> bitmap;
    QImage image;
    // Empty when the catalogue reports a non-zero result or the bytes do not decode as BMP.
    if (boards.LoadPicture(ControllerBoardType, bitmap) != 0 ||
        !image.loadFromData(bitmap.data(), static_cast<int>(bitmap.size()), "BMP"))
        return {};
    return QPixmap::fromImage(image);
}

void TStartFrm::RefreshStatus()
{
    QString text = QStringLiteral("%1 %2").arg(_("Versione"), QString::fromStdString(FileVersionText()));
    // The user name appears only once the check has granted a level above 0.
    if (Ctx.State.SecurityLevel > 0)
        text += QStringLiteral("    %1: %2").arg(_("Utente"), QString::fromStdString(Ctx.State.LogonUser));
    ui->StatusBar1->showMessage(text);
}

void TStartFrm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // A window restored from an icon is not shown anew.
    if (event->spontaneous())
        return;
    // The catalogue has loaded by now.
    if (ShowCount == 0)
        ShowPicture();
    // The check runs once the window is on the screen, so its boxes open over it.
    QTimer::singleShot(0, this, GuardedSlot(this, &TStartFrm::FormShow));
}

void TStartFrm::FormShow()
{
    // The error is shown at every showing while the catalogue is missing; it
    // no longer skips the user check.
    TProgramState& state = Ctx.State;
    if (state.BoardCatalogueFailed)
        ShowErrorBox(QString::fromLatin1(MsgBoardFileFailed));
    // The post-increment lets only the first call go on to the check; later showings just announce
    // Shown.
    if (ShowCount++ != 0) {
        emit Shown();
        return;
    }
    try {
        state.SecurityLevel = LogonSecurityLevel(Ctx.Pc(), Ctx.Security, state.LogonUser, state.LogonPassword);
    } catch (...) {
        // Any exception from the check leaves the level at 0, which closes the window below.
        state.SecurityLevel = 0;
    }
    RefreshStatus();
    // Emitted before closing, so listeners see the check's result even when the window is about to
    // close.
    emit Shown();
    if (state.SecurityLevel < 1)
        close();
}

void TStartFrm::closeEvent(QCloseEvent* event)
{
    // Saved keeps the configuration from being saved twice when close runs more than once.
    if (!Saved) {
        Saved = true;
        try {
            Ctx.Pc().SaveConfig();
        } catch (...) {
            // A failed save at close is not reported.
        }
    }
    event->accept();
    QMainWindow::closeEvent(event);
    // Emitted on every close, not only the first.
    emit Closed();
}

void TStartFrm::CollegaBtnClick()
{
    TPcConfig& config = Ctx.Pc();
    SLinkParams& link = Ctx.State.LinkParams;
    const TCmdLineOptions& options = Ctx.State.CmdLineOptions;
    // The serial fields are prepared from the PC configuration's port before the path is chosen,
    // so every path starts from them.
    PrepareSerialFields(link, config.CommPort);
    switch (ChooseLinkPath(options)) {
    case TLinkPath::Network:
        ApplyNetworkAddress(link, options);
        break;
    case TLinkPath::PlainTcp:
        ApplyPlainTcp(link, options.Address);
        break;
    case TLinkPath::Modem: {
        std::string number;
        link.LinkKind = lkModem;
        // Cancelling the number prompt, or a number ApplyModemCall refuses, ends the click without
        // a session. The number joins the history only when accepted.
        if (!Dialogs.TelephoneNumber.Execute(number, config.TelephoneHistory) || !ApplyModemCall(link, number))
            return;
        AddToHistory(number, config.TelephoneHistory);
        break;
    }
    case TLinkPath::Dialog: {
        // COM is the starting choice the link dialog opens with; cancelling it ends the click.
        link.LinkKind = lkCom;
        if (!Dialogs.Link.Execute(link, &config))
            return;
        break;
    }
    }
    TDebLog& log = TDebLog::Instance();
    log.Write("Start");
    // Hidden while the session runs; RunSession returns only when the connection has ended.
    hide();
    log.Write("Show Main");
    // Exceptions from the session are written to the debug log and not passed on, so the window is
    // shown again in every case.
    try {
        RunSession(config, link);
        log.Write("Main Return");
    } catch (const std::exception& e) {
        log.Write(std::string("Exception: ") + e.what());
    } catch (...) {
        log.Write("Exception: ");
    }
    log.Write("StartWin show");
    show();
}

void TStartFrm::OpzioniBtnClick() { Dialogs.Options.Execute(&Ctx.Pc()); }

// The configuration editor as a file editor: a default configuration, no
// controller; OK hands the result to nobody.
void TStartFrm::ConfControllerBtnClick()
{
    Dialogs.Editor.Execute(nullptr);
}

void TStartFrm::Storico1Click()
{
    const QString file = OpenFileName(_("Storico"), QStringLiteral("Kiv Data Logger|*.kdl|All files|*.*"),
                                      QStringLiteral("kdl"), true);
    // From the start window there is no controller: units show as serial numbers.
    if (!file.isEmpty())
        Dialogs.History.Execute(nullptr, file);
}

void TStartFrm::Percorsideiprogrammidiservice1Click()
{
    // Opened with the context's PC configuration and the board catalogue.
    Dialogs.ServicePaths.Execute(&Ctx.Pc(), Ctx.Boards);
}

void TStartFrm::About1Click()
{
    Dialogs.About.Execute(0);
}

void TStartFrm::Retranslate()
{
    ui->retranslateUi(this);
    // The status text is built in code, so it is rebuilt to pick up the new language.
    RefreshStatus();
}

}  // namespace kiv
