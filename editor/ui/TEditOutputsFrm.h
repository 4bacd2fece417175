// The configuration editor ("Configurazione"): the devices of a network,
// the outputs and the signals that switch them, the weather routing and the
// modem page, edited on a private working copy and handed back only on OK.
// Every edit is one step of the Edit menu's undo history; the window binds
// the controls to the working copy and shows what the editor's rules answer.
#ifndef KIV_TEDITOUTPUTSFRM_H
#define KIV_TEDITOUTPUTSFRM_H

#include <QDialog>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EditorPictures.h"
#include "Orslocalize.h"
#include "TEditorModel.h"

class QMenu;
class QMenuBar;
class QModelIndex;
class QTreeWidgetItem;

namespace Ui { class TEditOutputsFrm; }

namespace kiv {

class TBoardsInfoFile;
class TEditAlarmSigFrm;
class TEditBoardFrm;
class TEditIoSigFrm;
class TEditOutputFrm;
class TEditorSession;
class TOutputTreeModel;
class TSelectBoardFrm;

class TEditOutputsFrm : public QDialog, public TTranslatable {
    Q_OBJECT
public:
    // The password change dialog on the controller password (longest,
    // shortest); true when the user changed it.
    using TChangePassword = std::function<bool(std::string& password, int longest, int shortest)>;

    // The catalogue names types and gives the pictures; without a password
    // change, "Password" stays disabled.
    explicit TEditOutputsFrm(const TBoardsInfoFile& boards, TChangePassword changePassword = {},
                             QWidget* parent = nullptr);
    ~TEditOutputsFrm() override;

    // Runs the editor modally on a copy of cfg (the defaults when none),
    // for the connected controller when one is given. True when left with
    // OK: cfg then holds the edited configuration.
    bool Execute(TNetConfig* cfg, const std::optional<TEditorController>& controller = std::nullopt);
    // Execute's filling without running the window: a test shows it itself;
    // OK then hands the result to cfg.
    void Open(TNetConfig* cfg, const std::optional<TEditorController>& controller = std::nullopt);
    void Retranslate() override;

    TEditorSession& Session() { return *SessionObj; }
    TOutputTreeModel& OutputModel() { return *OutModel; }
    // Where "LogSn1.txt" and "LogSn2.txt" go (the current folder by default).
    void SetTraceFolder(const std::string& folder);

    // The dialogs the editor opens.
    TEditBoardFrm& EditBoardFrm() { return *BoardFrm; }
    TSelectBoardFrm& SelectBoardFrm() { return *SelectFrm; }
    TEditOutputFrm& EditOutputFrm() { return *OutputFrm; }
    TEditAlarmSigFrm& EditAlarmSigFrm() { return *AlarmFrm; }
    TEditIoSigFrm& EditIoSigFrm() { return *IoFrm; }

    // Handlers (public for the window's tests).
    void OkBtnClick();
    void SaveBtnClick();
    void LoadBtnClick();
    // Device tree.
    void Copia1Click();
    void ProprietaSchedaItemClick();
    void Inseriscialleuscite1Click();
    void Inseriscituttiireldellascheda1Click();
    void InserisciTUTTIirel1Click();
    void Inseriscischeda1Click();
    void EliminaScheda1Click();
    // Outputs tree (MenuRele).
    void AggiungirelItemClick();
    void AggiungischedaItemClick();
    void ProprietItemClick();
    void RimuoviItemClick();
    // Weather routing.
    void AtmInsertBtnClick();
    void AtmRemoveBtnClick();
    // "Varie".
    void DefBtnClick();
    void PasswordBtnClick();

    // The close query: true when the window may close.
    bool FormCloseQuery();
    // The node selected in each tree: RootNode or a device index (device
    // tree, nothing selected: none); the outputs node; the weather tree's device.
    std::optional<int> SelectedDeviceNode() const;
    void SelectDeviceNode(int node);
    TOutputNode* SelectedOutputNode() const;
    void SelectOutputNode(const TOutputNode* node);
    int SelectedAtmDevice() const;

public slots:
    void reject() override;

private:
    void SetupMenus();
    void Connect();
    // The views from the working copy, each rebuilt only when what it shows changed.
    void ShowWorkingCopy();
    void ShowDeviceTree();
    void ShowAtmTree();
    void ShowModemPage();
    void ApplyFilter();
    void ModemChanged(int mergeId);
    void ShowOutcome(const TEditOutcome& outcome);
    TEditOutcome Edit(const QString& text, const std::function<TEditOutcome()>& edit, int mergeId = -1);
    // The outputs tree keeps its open nodes and selection when it is rebuilt.
    void OutputsAboutToReset();
    void OutputsReset();
    QString OutputKey(const TOutputNode& node) const;
    void DevicesPopupPopup(const QPoint& pos);
    void MenuRelePopup(const QPoint& pos);
    void MenuAtmPopup(const QPoint& pos);

    std::unique_ptr<Ui::TEditOutputsFrm> ui;
    TEditorPictures Pictures;
    TChangePassword ChangePassword;
    TEditorSession* SessionObj = nullptr;
    TOutputTreeModel* OutModel = nullptr;
    TEditBoardFrm* BoardFrm = nullptr;
    TSelectBoardFrm* SelectFrm = nullptr;
    TEditOutputFrm* OutputFrm = nullptr;
    TEditAlarmSigFrm* AlarmFrm = nullptr;
    TEditIoSigFrm* IoFrm = nullptr;
    QMenuBar* MenuBar = nullptr;
    QMenu* ModificaMenu = nullptr;
    QMenu* DevicesPopup = nullptr;
    QMenu* MenuAtm = nullptr;
    QMenu* MenuRele = nullptr;

    TNetConfig* Given = nullptr;
    bool AtmPageShown = true;
    bool Filling = false;
    bool Opened = false;
    // What the device and weather trees show now.
    std::vector<std::string> ShownDevices;
    std::vector<std::string> ShownAtm;
    QSet<QString> ExpandedOutputs;
    QString SelectedOutput;
};

}  // namespace kiv

#endif
