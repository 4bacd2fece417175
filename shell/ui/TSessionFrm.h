// Runs one connection with a controller until the monitoring window takes
// this place: asks for the controller password, creates the engine, shows
// its state while it connects, learns and watches (read every 150 ms), and
// closes the link behind the wait notice.
#ifndef KIV_TSESSIONFRM_H
#define KIV_TSESSIONFRM_H

#include <QDialog>
#include <QTimer>
#include <memory>

#include "Orslocalize.h"
#include "kci.h"

namespace Ui { class TSessionFrm; }

namespace kiv {

class TKivNetController;
class TPcConfig;

class TSessionFrm : public QDialog, public TTranslatable {
    Q_OBJECT
public:
    explicit TSessionFrm(QWidget* parent = nullptr);
    ~TSessionFrm() override;

    // Modal; returns when the user leaves the window. Errors raised by the
    // connection's creation are shown.
    void RunSession(TPcConfig& config, const SLinkParams& params);
    void Retranslate() override;

    // Seconds allowed to reach the watching state.
    float ConnectTimeout = 60.0f;
    TKivNetController* Engine() const { return EngineObj.get(); }

signals:
    // The engine watches the network (tests and the screenshot tour wait for it).
    void Watching();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void TimerTimer();
    void ShowState();

    std::unique_ptr<Ui::TSessionFrm> ui;
    std::unique_ptr<TKivNetController> EngineObj;
    QTimer Timer;
    SLinkParams LinkParams{};
    qint64 StartMs = 0;
    bool Reached = false;
    bool Failed = false;
    int ActivityShown = 0;
    uint64_t EventCount = 0;
};

}  // namespace kiv

#endif
