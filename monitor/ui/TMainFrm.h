// The monitoring window: one connection to a controller lives here. It asks
// for the controller password, creates the engine, waits in the connection
// window until the engine watches, then shows the device tree, the live event
// log and the dashboard, all refreshed from a 150 ms timer on this thread.
#ifndef KIV_TMAINFRM_H
#define KIV_TMAINFRM_H

#include <QElapsedTimer>
#include <QEventLoop>
#include <QMainWindow>
#include <QPointer>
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
class QTreeWidget;
class QTreeWidgetItem;
class QChart;
class QChartView;
class QBarSeries;
class QBarSet;
class QValueAxis;
class QGraphicsSimpleTextItem;

namespace Ui {
class TMainFrm;
}

namespace kiv {

class TKivNetController;
class TPcConfig;
class TReqSuInfoFrm;
class TShowSigFrm;

class TMainFrm : public QMainWindow, public TTranslatable {
    Q_OBJECT
public:
    static constexpr int TimerMs = 150;
    static constexpr int StateRefreshTicks = 3;

    // Loads the user options (connect time-out) and the board pictures.
    explicit TMainFrm(QWidget* parent = nullptr);
    ~TMainFrm() override;

    // One connection, modally; returns when the window has closed and the
    // engine is gone.
    void RunSession(TPcConfig& config, const SLinkParams& params);
    // The tree from the engine's configuration, the title, the log page.
    void RefreshTree();
    // Runs the connection window again (after a firmware upload or a forced
    // acquisition): the tree on success, the window closes on failure; the
    // timer runs again either way.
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
    // The engine's configuration as the tree shows it.
    const TNetConfig& ShownConfig() const { return *Config; }
    const TNetFigures& Figures() const { return NetFigures; }
    const TStatusPanels& Panels() const { return StatusPanels; }
    const TBerChart& Chart() const { return ChartData; }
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
    float ConnectTimeout = 60.0f;
    bool CloseRequested = false;

signals:
    // The connection window succeeded and the tree is filled.
    void Watching();
    // After each timer tick (tests and measurements).
    void Ticked();

public slots:
    // Main menu, file.
    void SalvaConfigurazionesufile1Click();
    void Caricalaconfigurazionedafile1Click();
    void SalvaCodicidiIO1Click();
    void Percorsideiprogrammidiservice1Click();
    void ReportSchede1Click();
    void Aggiornamentofirmware1Click();
    void Exit1Click();
    // Main menu, actions.
    void EditConfig1Click();
    void Visualizzadataora1Click();
    void Impostadataora1Click();
    void VisualizzaHistory1Click();
    void ScaricaStorico1Click();
    void Cancellastorico1Click();
    void Aggiornasegnalazioni1Click();
    void Forceanacquisition1Click();
    void About1Click();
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
    void FormActivate();
    void TimerTimer();
    void RefreshStates();
    void RefreshTitle();
    void RefreshDashboard();
    void RefreshChart();
    void ClearChart();
    void RefreshInfoText(const TDeviceEntry* entry, const std::optional<TUnitStatus>& status);
    void RefreshInfoTextFor(QTreeWidgetItem* node);
    void ShowPanels();
    void SetupChart();
    void SetupStatusBar();
    void SetupMenus();
    void DispositiviTvChange();
    void MenuDispositiviPopup(const QPoint& pos);
    void ShowModal();
    void CloseEngine();
    // The program's connection window, or one of this window's own.
    TReqSuInfoFrm& ConnectionWindow();

    std::unique_ptr<Ui::TMainFrm> ui;
    std::unique_ptr<TReqSuInfoFrm> OwnReqSuInfoFrm;
    std::unique_ptr<TKivNetController> EngineObj;
    std::unique_ptr<TNetConfig> Config;
    TPcConfig* PcConfigPtr = nullptr;
    SLinkParams Link{};
    std::string Password;
    bool FirstActivation = false;
    int ActivityShown = 0;
    int TickCounter = 0;
    QElapsedTimer NotWatching;  // since the engine stopped watching
    QTimer Timer;
    QEventLoop* ModalLoop = nullptr;
    QMenu* MenuDispositivi = nullptr;
    QPointer<QTreeWidget> Tree;
    QTreeWidgetItem* PopupNode = nullptr;

    TLogFeed Feed;
    std::unique_ptr<TLogSink> Sink;
    TTreePictures TreePictures;
    TStatusPanels StatusPanels;
    std::vector<QLabel*> PanelLabels;
    TNetFigures NetFigures;
    TInfoText Info;
    TCtrlStatus Snapshot{};
    FirmwareVersion Version = 0;

    // The chart: serials and labels in tree order, the bars as last shown.
    std::vector<TSerialNumber> TreeSerials;
    std::vector<std::string> TreeLabels;
    TBerChart ChartData;
    QChart* BerChartObj = nullptr;
    QChartView* BerChart = nullptr;
    QBarSeries* BerBs = nullptr;
    QBarSet* BerSet = nullptr;
    QValueAxis* BerAxisX = nullptr;
    QValueAxis* BerAxisY = nullptr;
    QGraphicsSimpleTextItem* BerMark = nullptr;
    int HoveredBar = -1;
};

}  // namespace kiv

#endif
