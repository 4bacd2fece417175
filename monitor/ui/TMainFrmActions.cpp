// The monitoring window's actions on the controller: configuration writes
// with their change list, the clock, clearing the history, refreshing the
// signals, the forced acquisition, setting an I/O, the firmware upload and
// the service programs over the handed-over link.
//
// Every call that can keep the controller busy for long runs off the window
// thread (RunOnController): the window keeps painting behind the wait
// notice, the timer waits and runs again only while the session lasts. Each
// write is recorded in the audit trail.
#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QTreeWidget>

#include <chrono>
#include <cmath>
#include <thread>

#include "AuditTrail.h"
#include "ChangeList.h"
#include "DeviceActions.h"
#include "FieldText.h"
#include "MessageSink.h"
#include "ProgramContext.h"
#include "RunProgram.h"
#include "TFirmwareUploadFrm.h"
#include "TKivNetController.h"
#include "TMainFrm.h"
#include "TSetIoFrm.h"
#include "TUploadTask.h"
#include "UtWidgets.h"
#include "Worker.h"
#include "ui_TMainFrm.h"

namespace kiv {

namespace {

constexpr int ServiceLevel = 10;
// The change list in the question; the audit trail gets all of it.
constexpr size_t QuestionChangeLines = 30;
// Waiting for the network after a forced acquisition.
constexpr int AcquireWatchPolls = 249;
constexpr int AcquireWatchPollMs = 100;

std::string Translated(const char* text) { return _(text).toStdString(); }

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A menu item's caption without its accelerator, as the wait notice's title.
QString Caption(const QAction* action) { return action->text().remove(QLatin1Char('&')); }

QString Lines(std::initializer_list<QString> lines)
{
    QStringList list(lines);
    return list.join(QLatin1Char('\r'));
}

QDateTime ToQDateTime(TDateTime t)
{
    const TDateTimeParts p = DecodeDateTime(t);
    return QDateTime(QDate(p.Year, p.Month, p.Day), QTime(p.Hour, p.Minute, p.Second));
}

// The date and time as the audit file writes them.
std::string AuditTime(TDateTime t) { return ToQDateTime(t).toString(Qt::ISODate).toStdString(); }

// Holds the busy cursor, and the window's busy mark, for its lifetime.
class TBusy {
public:
    explicit TBusy(int& depth, bool cursor = true) : Depth(depth), Cursor(cursor)
    {
        ++Depth;
        if (Cursor)
            QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~TBusy()
    {
        if (Cursor)
            QApplication::restoreOverrideCursor();
        --Depth;
    }
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

private:
    int& Depth;
    bool Cursor;
};

}  // namespace

// ---------------------------------------------------------------- helpers

bool TMainFrm::RunOnController(const QString& caption, const std::function<bool()>& work)
{
    Timer.stop();
    bool ok = false;
    try {
        TBusy busy(BusyDepth);
        RunBehindNotice(caption.isEmpty() ? nullptr : &Dialogs.Wait, caption, [&] { ok = work(); });
    } catch (...) {
        // Shown by the slot's guard; the window goes on watching.
        StartTimer();
        throw;
    }
    repaint();
    return ok;
}

void TMainFrm::ResumeTimer() { StartTimer(); }

const TDeviceEntry* TMainFrm::NodeEntry(QTreeWidgetItem* node) const
{
    const std::optional<int> index = node ? NodeDeviceIndex(node) : std::nullopt;
    if (!index || *index < 0 || *index >= MaxDevices)
        return nullptr;
    return &Config->Devices[*index];
}

void TMainFrm::AuditWrite(const char* action, bool ok, std::vector<std::string> details)
{
    TAuditEntry entry;
    entry.User = Ctx.State.LogonUser;
    entry.Controller = EngineObj ? FormatSerialNumber(EngineObj->GetControllerSerial()) : std::string();
    entry.Action = action;
    entry.Result = ok ? AuditOk : AuditFailed;
    entry.Details = std::move(details);
    AuditObj->Append(std::move(entry));
    // Written by the trail's thread; a failure is shown now when it comes at
    // once, else by a later tick.
    AuditObj->Flush(200);
    ShowAuditFailure();
}

void TMainFrm::ShowAuditFailure()
{
    if (const std::optional<TAuditFailure> failure = AuditObj->TakeFailure())
        ShowErrorBox(_(MsgAuditFailed).arg(QString::fromStdString(failure->Path), QString::fromStdString(failure->Reason)));
}

// ---------------------------------------------------------------- configuration

void TMainFrm::WriteConfigWithChanges(const TNetConfig& next, const QString& caption)
{
    if (!EngineObj)
        return;
    TKivNetController& e = *EngineObj;
    const auto current = std::make_unique<TNetConfig>(e.GetConfig());
    // Written from a copy: the caller's record is not what the engine adopts.
    const auto written = std::make_unique<TNetConfig>(next);
    const std::vector<TChangeItem> items =
        ListConfigChanges(*current, *written, e.GetFirmwareVersion(), Ctx.Boards, Translated);
    QStringList question;
    question << _("Modifiche alla configurazione del controller:");
    for (const std::string& line : ChangeListLines(items, Translated, QuestionChangeLines))
        question << QString::fromStdString(line);
    question << _("SI VUOLE PROCEDERE?");
    if (!AskYesNo(question.join(QLatin1Char('\r'))))
        return;

    const bool ok = RunOnController(caption, [&] {
        e.SetConfig(*written);
        const bool stored = e.WriteConfig();
        // The engine keeps what the controller holds.
        if (!stored)
            e.SetConfig(*current);
        return stored;
    });
    // The log-on password follows the configuration once it is the controller's.
    const std::string password = PasswordText(*written);
    if (ok && !password.empty() && password != Password) {
        e.SetPassword(password);
        Password = password;
    }
    AuditWrite(AuditWriteConfig, ok, ChangeListLines(items, Translated));
    if (!ok)
        ShowErrorBox(_("Errore nella memorizzazione della configurazione"));
    RefreshTree();
    ResumeTimer();
}

// ---------------------------------------------------------------- clock

void TMainFrm::Visualizzadataora1Click()
{
    if (!EngineObj)
        return;
    TKivNetController& e = *EngineObj;
    TDateTime t = 0;
    if (!RunOnController({}, [&] { return e.ReadClock(t); })) {
        LostController();
        return;
    }
    ResumeTimer();
    ShowInfoBox(_("La data e':") + " " + QLocale::system().toString(ToQDateTime(t), QLocale::ShortFormat));
}

void TMainFrm::Impostadataora1Click()
{
    if (!EngineObj)
        return;
    if (!AskYesNo(Lines({_("Questa operazione permette di impostare la data/ora"),
                         _("nel controller. Si aggiornera' comunque l'intero sistema."), _("SI VUOLE PROCEDERE?")})))
        return;
    TKivNetController& e = *EngineObj;
    const TDateTime now = NowLocal();
    const bool ok = RunOnController(Caption(ui->Impostadataora1), [&] { return e.SetClock(now); });
    AuditWrite(AuditSetClock, ok, {"set to " + AuditTime(now)});
    if (!ok) {
        LostController();
        return;
    }
    ResumeTimer();
}

// ---------------------------------------------------------------- history, signals, acquisition

void TMainFrm::Cancellastorico1Click()
{
    if (!EngineObj)
        return;
    if (!AskYesNo(Lines({_("Stanno per essere cancellati TUTTI gli eventi"), _("SI VUOLE PROCEDERE?")})))
        return;
    TKivNetController& e = *EngineObj;
    const bool ok = RunOnController(Caption(ui->Cancellastorico1), [&] { return e.ClearHistory(); });
    AuditWrite(AuditClearHistory, ok);
    ResumeTimer();
    if (!ok)
        ShowErrorBox(_("Impossibile cancellare lo storico"));
}

void TMainFrm::Aggiornasegnalazioni1Click()
{
    if (!EngineObj)
        return;
    TKivNetController& e = *EngineObj;
    const bool ok = RunOnController({}, [&] { return e.RefreshSignals(); });
    ResumeTimer();
    if (!ok)
        ShowErrorBox(_("Impossibile aggiornare le segnalazioni"));
}

void TMainFrm::Forceanacquisition1Click()
{
    if (!EngineObj)
        return;
    if (!AskYesNo(Lines({_("Si cancellera' anche tutta la configurazione"), _("SI VUOLE PROCEDERE?")})))
        return;
    TKivNetController& e = *EngineObj;
    bool failed = false;
    const bool ok = RunOnController(_("Forza aquisizione"), [&] {
        const bool acquired = e.Acquire();
        Pause(100);
        for (int i = 0; acquired && i < AcquireWatchPolls; ++i) {
            if ((e.InWatchingPhase() && e.IsWatching()) || e.IsFailed())
                break;
            Pause(AcquireWatchPollMs);
        }
        failed = e.IsFailed();
        return acquired;
    });
    AuditWrite(AuditAcquire, ok && !failed);
    if (!ok || failed) {
        LostController();
        return;
    }
    // Learned anew; the connection window waits for it, then the tree.
    e.Restart();
    Reconnect();
}

void TMainFrm::Aggiornamentofirmware1Click()
{
    if (!EngineObj)
        return;
    if (!AskYesNo(Lines({_("Stanno per essere cancellati TUTTI gli eventi"), _("SI VUOLE PROCEDERE?")})))
        return;
    const QString file = OpenFileName(QString(), QStringLiteral("Kiv firmware|*.frw|Al files|*.*"), QStringLiteral("frw"));
    if (file.isEmpty())
        return;
    // The engine restarts under the upload; the timer waits for the connection window.
    StopTimer();
    int32_t result = 0;
    {
        // The upload window shows its own progress.
        TBusy busy(BusyDepth, false);
        result = Dialogs.Firmware.Execute(*EngineObj, file);
    }
    // -1: the image was refused before anything was sent.
    if (result != -1)
        AuditWrite(AuditFirmware, result == UploadOk, {file.toStdString(), UploadResultText(result)});
    Reconnect();
}

// ---------------------------------------------------------------- set I/O

void TMainFrm::SettaRele1Click()
{
    if (!EngineObj || Ctx.State.SecurityLevel < ServiceLevel)
        return;
    QTreeWidgetItem* node = ui->DispositiviTv->currentItem();
    if (!node)
        return;
    TKivNetController& e = *EngineObj;
    TSerialNumber target{};
    int index = -1;
    if (const TDeviceEntry* entry = NodeEntry(node)) {
        target = entry->SerialNumber;
        index = e.FindDeviceIndex(target);
    } else {
        target = e.GetControllerSerial();
    }
    const bool relay = AskYesNo(_("Si tratta di un rele'?"));
    SetIoRecord.EvFlags = static_cast<uint8_t>((SetIoRecord.EvFlags & ~0x07) |
                                               (relay ? TSetIoFrm::KindOutputs : TSetIoFrm::KindInputs));
    if (!Dialogs.SetIo.Execute(SetIoRecord, index))
        return;
    SetIoRecord.SerialNumber = relay ? target : KivMapSerial;
    const TSignalEvent record = SetIoRecord;
    const bool ok = RunOnController({}, [&] { return e.SetIo(record); });
    ResumeTimer();
    const unsigned mask = record.Data[0] | (record.Data[1] << 8);
    int number = 0;
    while (number < 16 && !(mask & (1u << number)))
        ++number;
    AuditWrite(AuditSetIo, ok,
               {std::string(relay ? "relay " : "input ") + std::to_string(number + 1) + " of " +
                FormatSerialNumber(record.SerialNumber) + ", expansion " + std::to_string(record.Line) +
                ((record.Data[2] | record.Data[3]) ? ", on" : ", off")});
    if (!ok)
        ShowErrorBox(_("Impossibile impostare l'I/O"));
}

// ---------------------------------------------------------------- service programs

void TMainFrm::ConnettiItemClick()
{
    TBusy busy(BusyDepth);
    repaint();
    StopTimer();
    if (PopupRemembered && PopupDevice) {
        const TDeviceEntry* entry = *PopupDevice >= 0 && *PopupDevice < MaxDevices ? &Config->Devices[*PopupDevice]
                                                                                   : nullptr;
        RunServiceProgram(ServiceArgConnect, entry);
    }
    ResumeTimer();
}

void TMainFrm::TestSwServiceSchedaItemClick()
{
    StopTimer();
    if (PopupRemembered) {
        const TDeviceEntry* entry = PopupDevice && *PopupDevice >= 0 && *PopupDevice < MaxDevices
                                        ? &Config->Devices[*PopupDevice]
                                        : nullptr;
        RunServiceProgram(ServiceArgTest, entry);
    }
    ResumeTimer();
}

void TMainFrm::RunServiceProgram(const std::string& argument, const TDeviceEntry* entry)
{
    if (!EngineObj || !PcConfigPtr)
        return;
    // 1, 2, 3, 4: a board without a program asks the controller for nothing.
    const TServiceCommand cmd = BuildServiceCommand(PcConfigPtr->Services, entry, Link, argument);
    if (cmd.Status != TServiceStatus::Ready) {
        ShowErrorBox(_(ServiceStatusMessage(cmd.Status)));
        return;
    }
    TKivNetController& e = *EngineObj;
    const TSerialNumber serial = entry->SerialNumber;
    const QString caption = Caption(ui->ConnettiItem);
    // 5
    if (!RunOnController(caption, [&] { return e.RequestRelay(serial); })) {
        LostController();
        return;
    }
    // 6: the link is the program's until it has ended, whatever happens.
    bool started = true;
    {
        TBusy busy(BusyDepth, false);
        if (argument == ServiceArgTest) {
            ShowInfoBox(_("Premi un tasto quando hai finito."));
        } else {
            try {
                if (Ctx.State.SecurityLevel == MaintenanceSecurityLevel)
                    WriteServiceLog(ServiceLogFileName, cmd.LoggedLine);
                QStringList argv;
                for (const std::string& a : cmd.Argv)
                    argv << QString::fromStdString(a);
                uint32_t exitCode = NoExitCode;
                RunProgram(argv, true, exitCode, &started);
            } catch (const std::exception&) {
                started = false;
            }
        }
    }
    // 7
    const int seconds = static_cast<int>(std::ceil(ConnectTimeout));
    const bool back = RunOnController(caption, [&] {
        Pause(100);
        return e.EndRelay(seconds);
    });
    if (!started)
        ShowErrorBox(_("Impossibile eseguire l'operazione richiesta"));
    if (!back)
        LostController();
}

}  // namespace kiv
