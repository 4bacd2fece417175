// The monitoring window's menus, the configuration files, the reports and
// the windows the menus open. The actions on the controller itself are in
// TMainFrmActions.cpp.
#include <QDateTime>
#include <QLocale>
#include <QMenu>
#include <QTreeWidget>

#include "ConfigFile.h"
#include "DeviceActions.h"
#include "Guarded.h"
#include "MessageSink.h"
#include "ProgramContext.h"
#include "TAboutFrm.h"
#include "TDownloadFrm.h"
#include "TEditOutputsFrm.h"
#include "TEditProgsPathFrm.h"
#include "TKivNetController.h"
#include "THistoryFrm.h"
#include "TMainFrm.h"
#include "TShowSigFrm.h"
#include "UtWidgets.h"
#include "VersionInfo.h"
#include "ui_TMainFrm.h"

namespace kiv {

namespace {

const QString CfgFilter = QStringLiteral("Config|*.cfg|Text files|*.txt|All files|*.*");
const QString TxtFilter = QStringLiteral("Text files|*.txt|All files|*.*");

std::string Translated(const char* text) { return _(text).toStdString(); }

// The file could not be written: the box names it.
void ShowNotSaved(const QString& file) { ShowErrorBox(_("Impossibile salvare il file") + "\r" + file); }

}  // namespace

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
        connect(action, &QAction::triggered, this, GuardedSlot(this, handler));

    connect(ui->ClearLogBtn, &QPushButton::clicked, this, GuardedSlot(this, &TMainFrm::ClearLogBtnClick));
    connect(ui->LastBtn, &QPushButton::clicked, this, GuardedSlot(this, &TMainFrm::LastBtnClick));
    connect(ui->DispositiviTv, &QTreeWidget::currentItemChanged, this,
            [this] { Guarded([this] { DispositiviTvChange(); }); });
    connect(ui->DispositiviTv, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { Guarded([&] { MenuDispositiviPopup(pos); }); });
}

void TMainFrm::ClearLogBtnClick() { ui->LogSigFrm->ClearLog(); }
void TMainFrm::LastBtnClick() { ui->LogSigFrm->ShowCurrentRow(); }

void TMainFrm::About1Click()
{
    // The firmware version as the timer last read it.
    Dialogs.About.Execute(EngineObj ? Version : 0);
}

void TMainFrm::Exit1Click() { close(); }

// ---------------------------------------------------------------- files

void TMainFrm::SalvaConfigurazionesufile1Click()
{
    if (!EngineObj)
        return;
    const QString file = SaveFileName(QString(), CfgFilter, QStringLiteral("cfg"));
    if (file.isEmpty())
        return;
    const auto cfg = std::make_unique<TNetConfig>(EngineObj->GetConfig());
    if (!SaveConfigFile(*cfg, file.toStdString()))
        ShowNotSaved(file);
}

void TMainFrm::Caricalaconfigurazionedafile1Click()
{
    if (!EngineObj)
        return;
    const QString file = OpenFileName(QString(), CfgFilter, QStringLiteral("cfg"), true);
    if (file.isEmpty())
        return;
    // Loaded over a copy of what the controller holds: the file keeps the
    // controller's password, and a refused file changes nothing.
    auto next = std::make_unique<TNetConfig>(EngineObj->GetConfig());
    if (!LoadConfigFile(*next, file.toStdString())) {
        ShowErrorBox(_("Formato del file errato"));
        return;
    }
    WriteConfigWithChanges(*next, _("Aggiornamento della configurazione"));
}

void TMainFrm::EditConfig1Click()
{
    if (!EngineObj)
        return;
    auto cfg = std::make_unique<TNetConfig>(EngineObj->GetConfig());
    const TEditorController controller{EngineObj->GetControllerSerial(), EngineObj->GetFirmwareVersion()};
    if (Dialogs.Editor.Execute(cfg.get(), controller))
        StoreEditedConfig(*cfg);
}

void TMainFrm::StoreEditedConfig(const TNetConfig& edited)
{
    if (!EngineObj)
        return;
    WriteConfigWithChanges(edited, _("Memorizzazione della configurazione"));
}

void TMainFrm::SalvaCodicidiIO1Click()
{
    if (!EngineObj)
        return;
    const QString file = SaveFileName(QString(), TxtFilter, QStringLiteral("txt"));
    if (file.isEmpty())
        return;
    const auto cfg = std::make_unique<TNetConfig>(EngineObj->GetConfig());
    std::vector<std::string> lines;
    try {
        lines = IoCodeLines(*cfg, Ctx.Boards);
    } catch (const std::exception& e) {
        // A list cut short would pass for the whole one: nothing is saved.
        ShowErrorBox(_("Impossibile creare la lista dei codici di I/O") + "\r" + QString::fromStdString(e.what()));
        return;
    }
    if (!SaveTextLines(file.toStdString(), lines))
        ShowNotSaved(file);
}

void TMainFrm::ReportSchede1Click()
{
    if (!EngineObj)
        return;
    const QString file = SaveFileName(QString(), TxtFilter, QStringLiteral("txt"));
    if (file.isEmpty())
        return;
    const auto cfg = std::make_unique<TNetConfig>(EngineObj->GetConfig());
    TBoardReportInput input;
    input.Config = cfg.get();
    input.ControllerSerial = EngineObj->GetControllerSerial();
    input.Firmware = EngineObj->GetFirmwareVersion();
    input.ProgramVersion = FileVersionText();
    input.DateTimeText = QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat).toStdString();
    if (!SaveTextLines(file.toStdString(), BoardReportLines(input, Ctx.Boards, Translated)))
        ShowNotSaved(file);
}

void TMainFrm::Percorsideiprogrammidiservice1Click() { Dialogs.ProgsPath.Execute(PcConfigPtr, Ctx.Boards); }

// ---------------------------------------------------------------- history and firmware

void TMainFrm::VisualizzaHistory1Click()
{
    const QString file = OpenFileName(QString(), QStringLiteral("Kiv Data Logger|*.kdl|All files|*.*"),
                                      QStringLiteral("kdl"));
    if (file.isEmpty())
        return;
    // Units show by the names of this connection's configuration.
    Dialogs.History.Execute(EngineObj.get(), file);
}

void TMainFrm::ScaricaStorico1Click()
{
    if (!EngineObj)
        return;
    Dialogs.Download.Execute(*EngineObj);
}

}  // namespace kiv
