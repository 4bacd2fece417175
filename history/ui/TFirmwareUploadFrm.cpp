/*
 * Checks the image file once the window is first shown, starts a TUploadTask with the window's
 * timings, and follows it in two ways. Queued Progress callbacks from the task's thread run Report
 * on the window thread, and the 250 ms PhaseTimer polls the task's atomic counters to word the
 * current phase. When the end report (position -1) arrives, Result is copied from the task and the
 * single-shot Timer1 closes the window a second later, showing the error text for positive codes.
 * Closing is the only thing that lets closeEvent through; Execute releases the task off the window
 * thread after exec returns.
 */
#include "TFirmwareUploadFrm.h"

#include <QCloseEvent>

#include "Guarded.h"
#include "MessageSink.h"
#include "Worker.h"
#include "TextMark.h"
#include "ui_TFirmwareUploadFrm.h"

namespace kiv {

namespace {

// Delay between the end, or a refused file, and the window closing itself.
constexpr int CloseAfterMs = 1000;
constexpr int PhaseLookMs = 250;
// Result of a file refused before anything was sent.
constexpr int32_t FileRefused = -1;

// Untranslated, marked text for each controller code; nullptr for UploadOk, FileRefused and any
// other number, which then show the number alone.
const char* UploadErrorCause(int32_t code)
{
    switch (code) {
    case UploadBeginRefused: return N_("Il controller ha rifiutato l'inizio della programmazione");
    case UploadBlockRefused: return N_("Il controller ha rifiutato un blocco del firmware");
    case UploadEndRefused: return N_("Il controller ha rifiutato la chiusura della programmazione");
    case UploadNotReady: return N_("Il controller non e' pronto per la programmazione");
    case UploadCheckFailed: return N_("La verifica del firmware nel controller non e' riuscita");
    case UploadNoReconnect: return N_("Il controller non ha risposto dopo il riavvio");
    default: return nullptr;
    }
}

}  // namespace

QString UploadErrorMessage(int32_t code)
{
    // For example 53 gives "Errore in programmazione (53)" followed by the translated line about
    // the failed verification.
    QString text = _(MsgUploadError) + " (" + QString::number(code) + ")";
    if (const char* cause = UploadErrorCause(code))
        text += "\n" + _(cause);
    return text;
}

TFirmwareUploadFrm::TFirmwareUploadFrm(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TFirmwareUploadFrm>())
{
    ui->setupUi(this);
    // No title-bar buttons: the window closes itself at the end.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    Timer1.setInterval(CloseAfterMs);
    Timer1.setSingleShot(true);
    connect(&Timer1, &QTimer::timeout, this, GuardedSlot(this, &TFirmwareUploadFrm::Timer1Timer));
    PhaseTimer.setInterval(PhaseLookMs);
    connect(&PhaseTimer, &QTimer::timeout, this, GuardedSlot(this, &TFirmwareUploadFrm::ShowPhase));
}

TFirmwareUploadFrm::~TFirmwareUploadFrm() = default;

int32_t TFirmwareUploadFrm::Execute(TKivNetController& engine, const QString& fileName)
{
    Engine = &engine;
    FileName = fileName;
    // The window can be executed again: the result and both flags start fresh, so the next showing
    // runs FormShow once more.
    Result = 0;
    Prepared = false;
    Closing = false;
    ui->ProgressBar->setRange(0, 1);
    ui->ProgressBar->setValue(0);
    ui->StatoLb->clear();
    exec();
    PhaseTimer.stop();
    // The task's thread has reported its end; joining it is still a wait.
    RunOffWindowThread([this] { Task.reset(); });
    Engine = nullptr;
    return Result;
}

void TFirmwareUploadFrm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Prepared limits FormShow to one run per Execute, even when the window is shown again.
    if (!Prepared && Engine) {
        Prepared = true;
        // Once the window is drawn.
        QTimer::singleShot(0, this, GuardedSlot(this, &TFirmwareUploadFrm::FormShow));
    }
}

void TFirmwareUploadFrm::FormShow()
{
    TFirmwareImage image;
    std::string error;
    // Nothing is sent on refusal: Result -1 and the timer closes the window with no further box,
    // since Timer1Timer only reports positive codes.
    if (!PrepareFirmwareUpload(*Engine, FileName.toStdString(), image, error)) {
        ShowErrorBox(_(error));
        Result = FileRefused;
        Timer1.start();
        return;
    }
    TUploadCallbacks callbacks;
    // The task waits for nothing: reports queue up on the window's thread.
    callbacks.Progress = [this](int32_t position, int32_t max) {
        // Queued, so Report runs on the window thread in the order the task posted.
        QMetaObject::invokeMethod(
            this, [this, position, max] { Guarded([&] { Report(position, max); }); }, Qt::QueuedConnection);
    };
    // At least 1, so an image of zero blocks does not give a 0..0 range, which QProgressBar shows
    // as a busy indicator.
    ui->ProgressBar->setRange(0, std::max(1, image.BlockCount));
    // Timings are read here, so SetTimings must come before Execute to affect this upload.
    Task = std::make_unique<TUploadTask>(*Engine, std::move(image), std::move(callbacks), Timings);
    Task->Start();
    PhaseTimer.start();
    ShowPhase();
}

void TFirmwareUploadFrm::Report(int32_t position, int32_t max)
{
    // Reports still queued after the task is gone are dropped.
    if (!Task)
        return;
    // A position of 0 or more is the block being sent; -1 is the end, when the task has already
    // set Result.
    if (position >= 0) {
        ui->ProgressBar->setMaximum(std::max(1, max));
        ui->ProgressBar->setValue(position);
        ShowPhase();
        return;
    }
    ui->ProgressBar->setValue(ui->ProgressBar->maximum());
    Result = Task->Result.load();
    PhaseTimer.stop();
    ui->StatoLb->setText(Result == UploadOk ? _("Programmazione completata") : _(MsgUploadError));
    Timer1.start();
}

void TFirmwareUploadFrm::ShowPhase()
{
    if (!Task || Task->Done())
        return;
    const int32_t sent = Task->BlocksSent.load();
    if (sent == 0 && Task->Position.load() == 0)
        ui->StatoLb->setText(_("Preparazione del controller..."));
    else if (sent < Task->PositionMax)
        ui->StatoLb->setText(_("Invio del firmware: blocco %1 di %2").arg(sent).arg(Task->PositionMax));
    else
        ui->StatoLb->setText(_("Attesa del riavvio del controller..."));
}

void TFirmwareUploadFrm::Timer1Timer()
{
    // Only controller codes are positive: 0 (done) and -1 (file refused, already reported) close
    // without a box.
    if (Result > 0)
        ShowErrorBox(UploadErrorMessage(Result));
    // Set before accept so that closeEvent stops ignoring close requests.
    Closing = true;
    accept();
}

void TFirmwareUploadFrm::closeEvent(QCloseEvent* event)
{
    // Title-bar and system close requests are ignored until Timer1Timer has run.
    if (Closing)
        QDialog::closeEvent(event);
    else
        event->ignore();
}

void TFirmwareUploadFrm::reject()
{
    // Esc does nothing while the controller is being programmed.
}

void TFirmwareUploadFrm::Retranslate()
{
    ui->retranslateUi(this);
    ShowPhase();
}

}  // namespace kiv
