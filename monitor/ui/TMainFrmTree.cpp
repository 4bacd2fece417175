// The monitoring window's device tree: filled from the engine's
// configuration, state pictures refreshed from the timer, the title.
#include <QClipboard>
#include <QGuiApplication>
#include <QTreeWidget>

#include "Guarded.h"
#include "ProgramContext.h"
#include "TBerChartPanel.h"
#include "TKivNetController.h"
#include "TMainFrm.h"
#include "ui_TMainFrm.h"

namespace kiv {

void TMainFrm::RefreshTree()
{
    if (!EngineObj)
        return;
    *Config = EngineObj->GetConfig();
    ControllerSerial = EngineObj->GetControllerSerial();
    FillDeviceTree(*Config, ui->DispositiviTv, ControllerSerial, TreePictures, Ctx.Boards);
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
    BerPanel->Forget();
    RefreshTitle(EngineObj->GetStatusSnapshot());
    ui->PageControl1->setCurrentWidget(ui->LogSheet);
    repaint();
}

void TMainFrm::RefreshTitle(const TCtrlStatus& status)
{
    ui->TitoloListaLb->setText(QString::fromStdString(DeviceListTitle(Config->NumOfDevices)));
    Feed.ProcessEvent(status.LastEvent, LogMode(), ui->BeepEnable->isChecked(), *Sink);
    StatusPanels.SetPhase(Ctx.State.CmdLineOptions.Debug, status.Phase);
    ShowPanels();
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

void TMainFrm::DispositiviTvChange()
{
    // The information text of the new selection comes with the next tick,
    // which reads its unit's status.
    InfoDue = true;
    ShowPanels();
}

void TMainFrm::MenuDispositiviPopup(const QPoint& pos)
{
    // DispositiviTvMouseDown: the right button selects the node under the pointer.
    if (QTreeWidgetItem* under = ui->DispositiviTv->itemAt(pos))
        ui->DispositiviTv->setCurrentItem(under);
    QTreeWidgetItem* node = ui->DispositiviTv->currentItem();
    PopupRemembered = node != nullptr;
    PopupDevice = node ? NodeDeviceIndex(node) : std::nullopt;
    // The service program needs a board; setting an I/O a selected unit.
    ui->ConnettiItem->setEnabled(PopupDevice.has_value());
    ui->TestSwServiceSchedaItem->setEnabled(true);
    ui->SettaRele1->setEnabled(node != nullptr);
    MenuDispositivi->popup(ui->DispositiviTv->viewport()->mapToGlobal(pos));
}

void TMainFrm::Copy1Click()
{
    if (QTreeWidgetItem* node = ui->DispositiviTv->currentItem())
        QGuiApplication::clipboard()->setText(node->text(0));
}

void TMainFrm::Collassatuttiinodidellalbero1Click() { ui->DispositiviTv->collapseAll(); }

}  // namespace kiv
