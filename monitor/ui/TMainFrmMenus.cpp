// The monitoring window's menus and the actions that are built. The device
// actions still to come are disabled menu items without a handler.
#include <QMenu>
#include <QTreeWidget>

#include "Guarded.h"
#include "MessageSink.h"
#include "TAboutFrm.h"
#include "TDownloadFrm.h"
#include "TEditOutputsFrm.h"
#include "TFirmwareUploadFrm.h"
#include "TKivNetController.h"
#include "THistoryFrm.h"
#include "TMainFrm.h"
#include "TShowSigFrm.h"
#include "UtWidgets.h"
#include "ui_TMainFrm.h"

namespace kiv {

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
        {ui->Aggiornamentofirmware1, &TMainFrm::Aggiornamentofirmware1Click},
        {ui->Exit1, &TMainFrm::Exit1Click},
        {ui->EditConfig1, &TMainFrm::EditConfig1Click},
        {ui->VisualizzaHistory1, &TMainFrm::VisualizzaHistory1Click},
        {ui->ScaricaStorico1, &TMainFrm::ScaricaStorico1Click},
        {ui->About1, &TMainFrm::About1Click},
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
    Dialogs.Firmware.Execute(*EngineObj, file);
    Reconnect();
}

void TMainFrm::EditConfig1Click()
{
    if (!EngineObj)
        return;
    TNetConfig cfg = EngineObj->GetConfig();
    const TEditorController controller{EngineObj->GetControllerSerial(), EngineObj->GetFirmwareVersion()};
    if (Dialogs.Editor.Execute(&cfg, controller))
        StoreEditedConfig(cfg);
}

void TMainFrm::StoreEditedConfig(const TNetConfig& edited)
{
    // The device actions store it: wait notice, the configuration's password
    // for the engine, WriteConfig, then RefreshTree or the error box.
    (void)edited;
    ShowNotAvailable(_("Memorizzazione della configurazione"));
}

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
