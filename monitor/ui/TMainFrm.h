// The monitoring window: one connection to a controller lives here. It asks
// for the controller password, creates the engine, waits in the connection
// window until the engine watches, then shows the device tree, the live event
// log and the dashboard, all refreshed from a 150 ms timer on this thread.
//
// The window's code is split by concern:
//   TMainFrm.cpp           construction, the session and its engine, the timer
//   TMainFrmTree.cpp       the device tree, its states and the title
//   TMainFrmDashboard.cpp  lamps, information text, status panels
//   TBerChartPanel         the bit-error chart
//   TMainFrmMenus.cpp      the menus, files and reports
//   TMainFrmActions.cpp    the actions on the controller: writes, clock,
//                          acquisition, set I/O, service programs
// The engine is read from the timer only; what the other parts show comes
// from what the timer took.
#ifndef KIV_TMAINFRM_H
#define KIV_TMAINFRM_H

#include <QElapsedTimer>
#include <QEventLoop>
#include <QMainWindow>
#include <QTimer>

#include <functional>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dashboard.h"
#include "DeviceTree.h"
#include "LogFeed.h"
#include "MainWindowTexts.h"
#include "Orslocalize.h"
#include "kci.h"

class QLabel;
class QMenu;
class QTreeWidgetItem;

namespace Ui {
class TMainFrm;
}

namespace kiv {

class TAboutFrm;
class TAuditTrail;
class TEditProgsPathFrm;
class TSetIoFrm;
class TBerChartPanel;
class TDownloadFrm;
class TEditOutputsFrm;
class TFirmwareUploadFrm;
class THistoryFrm;
class TInputPasswordFrm;
class TKivNetController;
class TPcConfig;
class TReqSuInfoFrm;
class TShowSigFrm;
class TWaitPleaseFrm;
struct TProgramContext;

// The windows the monitoring window opens; they outlive it.
struct TMainFrmDialogs {
    TInputPasswordFrm& Password;
    TAboutFrm& About;
    THistoryFrm& History;
    TDownloadFrm& Download;
    TFirmwareUploadFrm& Firmware;
    TWaitPleaseFrm& Wait;
    TEditOutputsFrm& Editor;
    TSetIoFrm& SetIo;
    TEditProgsPathFrm& ProgsPath;
};

class TMainFrm : public QMainWindow, public TTranslatable {
    Q_OBJECT
public:
    static constexpr int TimerMs = 150;
    static constexpr int StateRefreshTicks = 3;

    // The connect time-out, the log's colours, the catalogue's board
    // pictures and the engine factory come from the context.
    TMainFrm(TProgramContext& context, const TMainFrmDialogs& dialogs, QWidget* parent = nullptr);
    ~TMainFrm() override;

    // One connection, modally; returns when the window has closed and the
    // engine is gone.
    void RunSession(TPcConfig& config, const SLinkParams& params);
    // Runs the connection window again (after a firmware upload): the tree
    // on success, the window closes on failure; the timer runs again either way.
    void Reconnect();
    // The error box of a lost controller, then the window closes.
    void LostController();
    void StartTimer();
    void StopTimer();

    void Retranslate() override;

    TKivNetController* Engine() const { return EngineObj.get(); }
    TPcConfig* PcConfig() const { return PcConfigPtr; }
    const SLinkParams& LinkParams() const { return Link; }
    const std::string& ControllerPassword() const { return Password; }
    TShowSigFrm& LogSigFrm() const;
    TReqSuInfoFrm& ConnectionWindow() const { return *ReqSuInfoFrm; }
    // The engine's configuration as the tree shows it.
    const TNetConfig& ShownConfig() const { return *Config; }
    const TNetFigures& Figures() const { return NetFigures; }
    const TStatusPanels& Panels() const { return StatusPanels; }
    const TBerChart& Chart() const;
    TLogMode LogMode() const;
    const TTreePictures& Pictures() const { return TreePictures; }
    // The bar under the pointer (-1 none) and what its mark shows.
    void SetHoveredBar(int index);
    QString BerBsGetMarkText(int valueIndex) const;

    // The configuration the editor handed back with OK, to be stored in the
    // controller (the device actions' part).
    void StoreEditedConfig(const TNetConfig& edited);

    // Starts the service program of a board (none: the controller) with the
    // controller's link handed over to it, and takes the link back after.
    void RunServiceProgram(const std::string& argument, const TDeviceEntry* entry);
    // Where each write to a controller is recorded.
    TAuditTrail& Audit() const { return *AuditObj; }
    // A long operation on the controller is under way (the window waits for it).
    bool Busy() const { return BusyDepth > 0; }

    // Seconds to reach watching, from the user options; also how long the
    // engine may stay away from watching before the controller counts as lost.
    float ConnectTimeout;
    bool CloseRequested = false;

signals:
    // The connection window succeeded and the tree is filled.
    void Watching();
    // After each timer tick (tests and measurements).
    void Ticked();

public slots:
    // Main menu.
    void SalvaConfigurazionesufile1Click();
    void Caricalaconfigurazionedafile1Click();
    void SalvaCodicidiIO1Click();
    void Percorsideiprogrammidiservice1Click();
    void ReportSchede1Click();
    void Visualizzadataora1Click();
    void Impostadataora1Click();
    void Cancellastorico1Click();
    void Aggiornasegnalazioni1Click();
    void Forceanacquisition1Click();
    void Aggiornamentofirmware1Click();
    void VisualizzaHistory1Click();
    void ScaricaStorico1Click();
    void About1Click();
    void Exit1Click();
    void EditConfig1Click();
    // The tree's pop-up menu.
    void ConnettiItemClick();
    void TestSwServiceSchedaItemClick();
    void SettaRele1Click();
    void Copy1Click();
    void Collassatuttiinodidellalbero1Click();
    // The log page.
    void ClearLogBtnClick();
    void LastBtnClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Session (TMainFrm.cpp).
    void FormActivate();
    void ConnectionDone(bool watching);
    void ShowModal();
    void CloseEngine();
    void TimerTimer();
    bool ControllerLost();
    // Tree (TMainFrmTree.cpp).
    void RefreshTree();
    void RefreshStates();
    void RefreshTitle(const TCtrlStatus& status);
    void DispositiviTvChange();
    void MenuDispositiviPopup(const QPoint& pos);
    // Dashboard (TMainFrmDashboard.cpp).
    void SetupStatusBar();
    void ShowPanels();
    void RefreshDashboard();
    void RefreshInfoText(const TDeviceEntry* entry, const std::optional<TUnitStatus>& status);
    void RefreshInfoTextFor(QTreeWidgetItem* node);
    // Menus (TMainFrmMenus.cpp).
    void SetupMenus();
    // Actions (TMainFrmActions.cpp).
    // Runs work off the window thread behind the wait notice (no caption: the
    // busy cursor only); the timer waits meanwhile and runs again after,
    // unless the session has ended. An exception of the work is rethrown.
    bool RunOnController(const QString& caption, const std::function<bool()>& work);
    void ResumeTimer();
    // Asks with the change list, writes next from a copy and adopts it only
    // once written; the tree shows what the controller holds afterwards.
    void WriteConfigWithChanges(const TNetConfig& next, const QString& caption);
    void AuditWrite(const char* action, bool ok, std::vector<std::string> details = {});
    void ShowAuditFailure();
    // The device entry of a node, in the configuration the tree shows.
    const TDeviceEntry* NodeEntry(QTreeWidgetItem* node) const;

    TProgramContext& Ctx;
    TMainFrmDialogs Dialogs;
    std::unique_ptr<Ui::TMainFrm> ui;
    std::unique_ptr<TReqSuInfoFrm> ReqSuInfoFrm;
    std::unique_ptr<TKivNetController> EngineObj;
    std::unique_ptr<TNetConfig> Config;
    TPcConfig* PcConfigPtr = nullptr;
    SLinkParams Link{};
    std::string Password;
    bool FirstActivation = false;
    // Filled at the next tick: the tree after the connection window, the
    // information text after a new selection.
    bool TreeDue = false;
    bool WatchingDue = false;
    bool InfoDue = false;
    int ActivityShown = 0;
    int TickCounter = 0;
    QElapsedTimer NotWatching;  // since the engine stopped watching
    QTimer Timer;
    QEventLoop* ModalLoop = nullptr;
    QMenu* MenuDispositivi = nullptr;
    // The node under the pop-up menu when it opened: remembered, and its
    // device entry (none for the root). Kept as an index: the tree may be
    // filled anew before the menu's action runs.
    bool PopupRemembered = false;
    std::optional<int> PopupDevice;
    // Filled by "Setta I/O" and sent with SetIo.
    TSignalEvent SetIoRecord{};
    std::unique_ptr<TAuditTrail> AuditObj;
    int BusyDepth = 0;
    // Set when the window closes: nothing starts the timer again.
    bool SessionEnded = true;

    TLogFeed Feed;
    std::unique_ptr<TLogSink> Sink;
    TTreePictures TreePictures;
    TStatusPanels StatusPanels;
    std::vector<QLabel*> PanelLabels;
    TNetFigures NetFigures;
    TInfoText Info;
    // Taken by the timer: the status, the firmware version, the controller's serial.
    TCtrlStatus Snapshot{};
    FirmwareVersion Version = 0;
    TSerialNumber ControllerSerial{};

    // The chart: serials and labels in tree order.
    std::vector<TSerialNumber> TreeSerials;
    std::vector<std::string> TreeLabels;
    TBerChartPanel* BerPanel = nullptr;
};

}  // namespace kiv

#endif
