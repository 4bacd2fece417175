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
//   TMainFrmMenus.cpp      the menus and the actions behind them
// The engine is read from the timer only; what the other parts show comes
// from what the timer took.
#ifndef KIV_TMAINFRM_H
#define KIV_TMAINFRM_H

#include <QElapsedTimer>
#include <QEventLoop>
#include <QMainWindow>
#include <QTimer>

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
    void Aggiornamentofirmware1Click();
    void VisualizzaHistory1Click();
    void ScaricaStorico1Click();
    void About1Click();
    void Exit1Click();
    void EditConfig1Click();
    // The tree's pop-up menu.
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
    QTreeWidgetItem* PopupNode = nullptr;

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
