// The connection window: "Attendere prego.." with the activity needle until
// the engine watches the network, fails, or the connect time-out passes.
#ifndef KIV_TREQSUINFOFRM_H
#define KIV_TREQSUINFOFRM_H

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include <memory>
#include <string>

#include "Orslocalize.h"

namespace Ui {
class TReqSuInfoFrm;
}

namespace kiv {

class TKivNetController;

class TReqSuInfoFrm : public QDialog, public TTranslatable {
    Q_OBJECT
public:
    enum TResultCode { rcNone = 0, rcOk = 1, rcCancel = 2 };
    static constexpr int TimerMs = 100;

    // connectTimeout: seconds, from the user options (the modem's for -online).
    explicit TReqSuInfoFrm(float connectTimeout, QWidget* parent = nullptr);
    ~TReqSuInfoFrm() override;

    // Shown modally until the engine watches (true) or not; on failure the
    // error box "Impossibile stabilire il collegamento" has been shown.
    bool Execute(TKivNetController& engine, const std::string& password);
    void Retranslate() override;

    // Seconds, from the user options (the modem time-out for -online).
    float ConnectTimeout;
    int ResultCode() const { return Code; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormActivate();
    // After the first pause: the clock starts and the link is checked.
    void StartWaiting();
    void Timer1Timer();

    std::unique_ptr<Ui::TReqSuInfoFrm> ui;
    QTimer Timer1;
    QElapsedTimer Started;
    TKivNetController* Engine = nullptr;
    int Code = rcNone;
    int Activity = 0;
    bool FirstActivation = false;
};

}  // namespace kiv

#endif
