#include "TDownloadFrm.h"

#include <QCloseEvent>

#include <chrono>

#include "Guarded.h"
#include "HistoryFile.h"
#include "MessageSink.h"
#include "Worker.h"
#include "ui_TDownloadFrm.h"

namespace kiv {

namespace {

constexpr int PollMs = 200;
// Progress from the task reaches the window at most this often.
constexpr int64_t ProgressEveryMs = 100;

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TDownloadFrm::TDownloadFrm(TWaitPleaseFrm& wait, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TDownloadFrm>()), Wait(wait)
{
    ui->setupUi(this);
    // No title-bar buttons: the window ends by itself or by BitBtn1.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    Timer1.setInterval(PollMs);
    Timer1.setSingleShot(true);
    connect(&Timer1, &QTimer::timeout, this, GuardedSlot(this, &TDownloadFrm::Timer1Timer));
    connect(ui->BitBtn1, &QPushButton::clicked, this, GuardedSlot(this, &TDownloadFrm::BitBtn1Click));
}

TDownloadFrm::~TDownloadFrm()
{
    // Never left running, but a window destroyed mid-download must not leave the engine paused.
    if (DownTask)
        DownTask->Finish();
}

int TDownloadFrm::Execute(TKivNetController& engine)
{
    Stream.clear();
    Engine = &engine;
    Aborting = false;
    ui->Pbar->setRange(0, 1);
    ui->Pbar->setValue(0);
    ui->StatoLb->clear();
    const int result = exec();
    Timer1.stop();
    StopTask();
    std::string ignored;
    WriteEventsDat(EventsDatName, Stream, ignored);
    Stream = {};
    Engine = nullptr;
    return result;
}

void TDownloadFrm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (DownTask || !Engine)
        return;
    TDownloadCallbacks callbacks;
    callbacks.Progress = [this](uint32_t received, uint32_t size) {
        const int64_t now = SteadyMs();
        if (now - LastReport.load() < ProgressEveryMs)
            return;
        LastReport = now;
        QMetaObject::invokeMethod(
            this, [this, received, size] { Guarded([&] { ShowProgress(received, size); }); }, Qt::QueuedConnection);
    };
    LastReport = 0;
    DownTask = std::make_unique<TDownLoadTask>(Stream, *Engine, std::move(callbacks));
    Timer1.start();
}

void TDownloadFrm::ShowProgress(uint32_t received, uint32_t size)
{
    if (size == 0) {
        // Nothing reported: the bar only says that records are coming.
        ui->Pbar->setRange(0, 0);
    } else {
        ui->Pbar->setRange(0, int(std::min<uint32_t>(size, INT32_MAX)));
        ui->Pbar->setValue(int(std::min(received, size)));
    }
    if (DownTask)
        ui->StatoLb->setText(_("Eventi ricevuti: %1").arg(DownTask->RecordCount()));
}

void TDownloadFrm::Timer1Timer()
{
    if (!DownTask || Aborting)
        return;
    if (!DownTask->Stopped()) {
        ShowProgress(uint32_t(DownTask->Received.load()), DownTask->HistorySize.load());
        Timer1.start();
        return;
    }
    ui->Pbar->setRange(0, 1);
    ui->Pbar->setValue(1);
    ui->StatoLb->setText(_("Eventi ricevuti: %1").arg(DownTask->RecordCount()));
    if (DownTask->Failed()) {
        // A broken download does not pass for a whole one; what came may still be kept.
        ShowErrorBox(_(MsgCommError));
        if (Stream.empty()) {
            accept();
            return;
        }
    }
    if (DownTask->SizeDiffers())
        // Before the save: the file will not hold what the controller holds.
        ShowErrorBox(_("Scaricamento incompleto: ricevuti %1 byte di eventi, il controller ne aveva indicati %2")
                         .arg(qulonglong(DownTask->RecordBytes.load()))
                         .arg(DownTask->HistorySize.load()));
    if (SaveStep())
        accept();
}

bool TDownloadFrm::SaveStep()
{
    const QString file = SaveFileName(_("Salva storico"), QStringLiteral("Kiv Data Logger|*.kdl|All files|*.*"),
                                      QStringLiteral("kdl"));
    if (file.isEmpty())
        return true;
    QString note;
    if (!InputBox(_("Note sul prelievo eventi"), _("Note") + ":", note))
        note.clear();
    std::string error;
    if (!WriteKdlFile(file.toStdString(), DownloadHeader(*Engine, note.toStdString()), Stream, error)) {
        ShowErrorBox(QString::fromStdString(error));
        return false;
    }
    return true;
}

void TDownloadFrm::BitBtn1Click()
{
    QDialog::reject();
}

void TDownloadFrm::reject()
{
    // Esc works as the abort button; the title bar has none.
    BitBtn1Click();
}

void TDownloadFrm::closeEvent(QCloseEvent* event)
{
    event->ignore();
}

void TDownloadFrm::StopTask()
{
    if (!DownTask)
        return;
    // Giving the engine its link back waits for the request in progress and
    // for the engine's pause to end: off the window thread, which paints.
    TDownLoadTask* task = DownTask.get();
    if (!task->Stopped()) {
        // The request in progress may take its whole time-out: behind the wait notice.
        Aborting = true;
        task->Abort();
        RunBehindNotice(&Wait, _("Interruzione dello scaricamento..."), [task] { task->Finish(); });
    } else {
        RunOffWindowThread([task] { task->Finish(); });
    }
    DownTask.reset();
    Aborting = false;
}

void TDownloadFrm::Retranslate()
{
    ui->retranslateUi(this);
    if (DownTask)
        ui->StatoLb->setText(_("Eventi ricevuti: %1").arg(DownTask->RecordCount()));
}

}  // namespace kiv
