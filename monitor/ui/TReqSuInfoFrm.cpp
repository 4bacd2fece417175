/*
 * A modal wait window for making the connection. Execute sets the engine's password, resets the
 * state and runs exec(). The first showEvent posts FormActivate, which repaints and, after
 * FirstPauseMs, calls StartWaiting to start the clock and Timer1. Each tick ends the dialog with
 * Code if one is set, with rcCancel on engine failure or time-out, or with rcOk once the engine
 * watches; otherwise it samples ActivityCounter for the needle. Engine is valid only during
 * Execute, so ticks after it return early.
 */
#include "TReqSuInfoFrm.h"

#include <QPainter>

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
    Timer1.setInterval(TimerMs);
    connect(&Timer1, &QTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(); }); });
}

TReqSuInfoFrm::~TReqSuInfoFrm() = default;

bool TReqSuInfoFrm::Execute(TKivNetController& engine, const std::string& password)
{
    // Reset so a code left by an earlier run cannot end this one on its first tick.
    Code = rcNone;
    Engine = &engine;
    Activity = 0;
    engine.SetPassword(password);
    // Re-armed on every Execute, so each showing runs the start sequence again.
    FirstActivation = true;
    if (parentWidget())
        move(parentWidget()->geometry().center() - rect().center());
    const int result = exec();
    Timer1.stop();
    // Cleared after exec() so a late tick finds no engine and returns.
    Engine = nullptr;
    // exec() returns the value given to done(); rcCancel, or 0 from a plain reject, falls through
    // to the error box.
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
        // A zero delay runs FormActivate after the show has finished, once the window is on
        // screen.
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
    // Without a valid kci the first tick ends the dialog with rcCancel.
    if (!kciIsValid())
        Code = rcCancel;
    Timer1.start();
}

void TReqSuInfoFrm::Timer1Timer()
{
    if (Code != rcNone) {
        Timer1.stop();
        done(Code);
        return;
    }
    if (!Engine)
        return;
    // Failure and time-out are tested before IsWatching, so an engine that reports both ends as
    // cancelled.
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
    // Only a sample of the counter: painting shows Activity % 32 of 32 steps, so a count of 70
    // draws step 6.
    Activity = Engine->ActivityCounter.load();
    ui->PaintBox1->update();
}

bool TReqSuInfoFrm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->PaintBox1 && event->type() == QEvent::Paint) {
        QPainter painter(ui->PaintBox1);
        DrawNeedle(painter, ui->PaintBox1->rect(), QColor(0, 0x80, 0), palette().color(QPalette::Button),
                   Activity % 32, 32);
        // Returning true means the default paint of PaintBox1 does not run over the needle.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TReqSuInfoFrm::Retranslate()
{
    ui->retranslateUi(this);
}

}  // namespace kiv
