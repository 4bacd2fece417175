#include "TReqSuInfoFrm.h"

#include <QPainter>
#include <QPushButton>

#include "Guarded.h"
#include "MessageSink.h"
#include "TKivNetController.h"
#include "TUsrOptions.h"
#include "UtWidgets.h"
#include "kci.h"
#include "ui_TReqSuInfoFrm.h"

namespace kiv {

namespace {
constexpr int FirstPauseMs = 100;
}  // namespace

TReqSuInfoFrm::TReqSuInfoFrm(float connectTimeout, QWidget* parent)
    : QDialog(parent), ConnectTimeout(connectTimeout), ui(std::make_unique<Ui::TReqSuInfoFrm>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    ui->PaintBox1->installEventFilter(this);
    // Interrompi ends the wait as Escape does (QDialog::reject).
    connect(ui->InterrompiBtn, &QPushButton::clicked, this, [this] { Guarded([this] { reject(); }); });
    Timer1.setInterval(TimerMs);
    connect(&Timer1, &QTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(); }); });
}

TReqSuInfoFrm::~TReqSuInfoFrm() = default;

bool TReqSuInfoFrm::Execute(TKivNetController& engine, const std::string& password)
{
    Code = rcNone;
    Engine = &engine;
    Activity = engine.ActivityCounter.load();
    Needle = 0;
    NeedleMoved.start();
    Started.invalidate();
    ShowWaited();
    engine.SetPassword(password);
    FirstActivation = true;
    if (parentWidget())
        move(parentWidget()->geometry().center() - rect().center());
    const int result = exec();
    Timer1.stop();
    Engine = nullptr;
    if (result == rcOk)
        return true;
    ShowErrorBox(_("Impossibile stabilire il collegamento"));
    return false;
}

void TReqSuInfoFrm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (FirstActivation) {
        FirstActivation = false;
        QTimer::singleShot(0, this, [this] { Guarded([this] { FormActivate(); }); });
    }
}

void TReqSuInfoFrm::FormActivate()
{
    repaint();
    // The first pause passes with the window painting, not asleep.
    QTimer::singleShot(FirstPauseMs, this, GuardedSlot(this, &TReqSuInfoFrm::StartWaiting));
}

void TReqSuInfoFrm::StartWaiting()
{
    Started.start();
    if (!kciIsValid())
        Code = rcCancel;
    Timer1.start();
}

void TReqSuInfoFrm::Timer1Timer()
{
    emit Ticked();
    if (Code != rcNone) {
        Timer1.stop();
        done(Code);
        return;
    }
    if (!Engine)
        return;
    if (Engine->IsFailed() || Started.elapsed() > TimeoutMs(ConnectTimeout)) {
        Timer1.stop();
        done(rcCancel);
        return;
    }
    if (Engine->IsWatching()) {
        Timer1.stop();
        done(rcOk);
        return;
    }
    const int activity = Engine->ActivityCounter.load();
    if (activity != Activity || NeedleMoved.elapsed() >= NeedleIdleMs) {
        Activity = activity;
        ++Needle;
        NeedleMoved.start();
        ui->PaintBox1->update();
    }
    ShowWaited();
}

void TReqSuInfoFrm::ShowWaited()
{
    const int64_t waited = Started.isValid() ? Started.elapsed() / 1000 : 0;
    const int64_t limit = (TimeoutMs(ConnectTimeout) + 999) / 1000;
    const QString text = _("Attesa: %1 s di %2 s").arg(waited).arg(limit);
    if (ui->AttesaLb->text() != text)
        ui->AttesaLb->setText(text);
}

bool TReqSuInfoFrm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->PaintBox1 && event->type() == QEvent::Paint) {
        QPainter painter(ui->PaintBox1);
        DrawNeedle(painter, ui->PaintBox1->rect(), QColor(0, 0x80, 0), palette().color(QPalette::Button),
                   Needle % 32, 32);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TReqSuInfoFrm::Retranslate()
{
    ui->retranslateUi(this);
    ShowWaited();
}

}  // namespace kiv
