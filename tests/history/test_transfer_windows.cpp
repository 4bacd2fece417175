// The history download and firmware upload windows against the in-process
// simulator, through the real link library and the engine: progress, the
// save step, an abort half way, a lost controller; a good image and the
// errors an upload can end with.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <cstring>
#include <thread>

#include "CtrlProtocol.h"
#include "HistoryFile.h"
#include "HistoryRecord.h"
#include "LinkSettings.h"
#include "MessageSink.h"
#include "SimController.h"
#include "SimServer.h"
#include "TDownloadFrm.h"
#include "TFirmwareUploadFrm.h"
#include "TKivNetController.h"
#include "TWaitPleaseFrm.h"
#include "history_test_util.h"
#include "window_test_base.h"

using namespace kiv;

namespace {


// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.readAll();
    return std::vector<uint8_t>(b.begin(), b.end());
}

// The condition is polled every 10 ms with qWait, so queued signals and timers keep running while
// waiting. The result is false once the deadline has passed.
bool WaitUntil(const std::function<bool()>& cond, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QTest::qWait(10);
    }
    return true;
}

}  // namespace

// Each test starts its own simulator and engine in init and stops them in cleanup. The wait form
// and the working folder are kept for the whole run.
class TestTransferWindows : public kiv::test::TWindowTestBase {
    Q_OBJECT
    std::unique_ptr<TWaitPleaseFrm> WaitFrm;
    std::unique_ptr<TKivNetController> Engine;
    QString OldCurrent;

    // The simulator must answer "OK\n" to a control line. On a mismatch, QCOMPARE returns only
    // from Ctl, and the caller carries on.
    void Ctl(const std::string& line) { QCOMPARE(QString::fromStdString(Ctrl->Control(line)), QString("OK\n")); }
    // Waiting ends when the engine reaches stWatch, its polling state, or when the timeout runs
    // out.
    bool Watching(int timeoutMs = 20000)
    {
        return WaitUntil([&] { return Engine->GetState() == TKivNetController::stWatch; }, timeoutMs);
    }
    // Counts how many requests the simulator received with this command byte, so a test can show
    // that a step sent nothing.
    size_t Count(uint8_t cmd)
    {
        size_t n = 0;
        for (const auto& r : Ctrl->Requests())
            n += r.Cmd == cmd;
        return n;
    }
    // Joins the simulator's stored records into the byte sequence a complete download should
    // deliver.
    std::vector<uint8_t> SimHistory()
    {
        std::vector<uint8_t> all;
        for (const auto& r : Ctrl->History())
            all.insert(all.end(), r.begin(), r.end());
        return all;
    }
    QString File(const char* name) { return Dir->filePath(name); }
    static TUploadTimings Quick()
    {
        TUploadTimings t;
        t.ReadyWait = 3000;
        t.BeforeRestart = 200;
        t.OnlineWait = 30000;
        return t;
    }

private slots:
    void initTestCase()
    {
        StartContext();
        WaitFrm = std::make_unique<TWaitPleaseFrm>();
        // The old working folder is restored in cleanupTestCase. Switching to Dir keeps Events.Dat
        // out of the folder the tests were started from.
        OldCurrent = QDir::currentPath();
        // "Events.Dat" goes to the current folder.
        QDir::setCurrent(Dir->path());
    }
    void cleanupTestCase()
    {
        QDir::setCurrent(OldCurrent);
        WaitFrm.reset();
        StopAll();
    }
    void init()
    {
        ClearBoxes();
        kivsim::TSimOptions o = SimOptions();
        // 4u << 20 gives a history capacity of 4194304 bytes, more than the largest fill used
        // here.
        o.HistoryCapacity = 4u << 20;
        StartSimulator(o);
        Engine = Ctx->MakeEngine(TcpLink());
        Engine->SetPassword(ControllerPassword);
        // Every test starts with the engine watching, an empty history and no Events.Dat, so
        // nothing left over from an earlier test can be counted.
        QVERIFY2(Watching(), "the engine watches the simulator");
        Ctl("history clear");
        QFile::remove(EventsDatName);
    }
    void cleanup()
    {
        // The engine is destroyed before the server stops, while the link it used still exists.
        Engine.reset();
        Server->Stop();
        Server.reset();
        Ctrl.reset();
    }

    void DownloadShowsProgressAndSavesTheFileWithItsNote()
    {
        Ctl("history fill 600");
        const auto records = SimHistory();
        TDownloadFrm win(*WaitFrm);
        // Answers are used in order: the save dialog's path first, then the note text.
        QueueNextAnswer({true, File("h.kdl")});
        QueueNextAnswer({true, "Manutenzione di dicembre"});
        int highest = 0, maximum = 0;
        QTimer watch;
        // Execute is modal, so the bar can only be sampled by a timer running inside its loop.
        // highest and maximum keep the largest values seen.
        connect(&watch, &QTimer::timeout, this, [&] {
            auto* bar = Find<QProgressBar>(&win, "Pbar");
            highest = std::max(highest, bar->value());
            maximum = std::max(maximum, bar->maximum());
        });
        watch.start(5);
        QCOMPARE(win.Execute(*Engine), int(QDialog::Accepted));
        watch.stop();
        QVERIFY2(maximum >= int(records.size()), "the bar's maximum is the size the controller reported");
        QVERIFY(highest > 0);

        QCOMPARE(ShownBoxes().size(), size_t(2));
        QCOMPARE(ShownBoxes()[0].Kind, TBoxRequest::SaveFile);
        QCOMPARE(ShownBoxes()[0].DefaultSuffix, QString("kdl"));
        QVERIFY(ShownBoxes()[0].Filter.startsWith("Kiv Data Logger|*.kdl"));
        QCOMPARE(ShownBoxes()[1].Kind, TBoxRequest::InputText);
        QCOMPARE(ShownBoxes()[1].Title, QString("Note sul prelievo eventi"));
        QCOMPARE(ShownBoxes()[1].Text, QString("Note:"));

        const auto file = ReadAll(File("h.kdl"));
        QCOMPARE(file.size(), 176 + records.size());
        double time = 0;
        // The download time is read raw from offset 16 of the saved file and used to build the
        // expected header, since it is set only at save time.
        std::memcpy(&time, file.data() + 16, 8);
        const TSerialNumber sn = Ctrl->Serial();
        auto expected = kivtest::KdlHeaderBytes(3, sn.Low, sn.Mid, sn.High, time, "Manutenzione di dicembre");
        expected.insert(expected.end(), records.begin(), records.end());
        QVERIFY(file == expected);
        // The difference is in days, so multiplying by 86400 gives seconds; the time must be
        // within a minute of now.
        QVERIFY(std::abs(time - NowLocal()) * 86400 < 60);
        // Events.Dat holds the same record bytes as the .kdl file, without the 176-byte header.
        QVERIFY(ReadAll(EventsDatName) == records);
        QVERIFY2(Watching(8000), "the engine polls again");
    }

    void AbortHalfWayClosesAtOnceAndTheEngineWatchesAgain()
    {
        Ctl("history fill 4000");
        const auto all = SimHistory();
        TDownloadFrm win(*WaitFrm);
        QTimer press;
        connect(&press, &QTimer::timeout, this, [&] {
            // Task exists only while a download runs. The abort is pressed once at least 200
            // records have arrived.
            if (win.Task() && win.Task()->RecordCount() >= 200) {
                press.stop();
                Find<QPushButton>(&win, "BitBtn1")->click();
            }
        });
        press.start(2);
        QCOMPARE(win.Execute(*Engine), int(QDialog::Rejected));
        QVERIFY(ShownBoxes().empty());  // no save dialog after an abort
        const auto dat = ReadAll(EventsDatName);
        QVERIFY2(dat.size() > 0 && dat.size() < all.size(), "Events.Dat holds what had arrived");
        // What was saved must be the start of the full history, byte for byte.
        QVERIFY(std::equal(dat.begin(), dat.end(), all.begin()));
        QVERIFY(win.Task() == nullptr);
        QVERIFY2(Watching(8000), "the engine took the link back");
        // And it can be paused again: a second download runs to the end.
        QueueNextAnswer({false, {}});
        // The queued refusal declines the save dialog. The download is still accepted, and
        // Events.Dat then holds the whole history.
        QCOMPARE(TDownloadFrm(*WaitFrm).Execute(*Engine), int(QDialog::Accepted));
        QVERIFY(ReadAll(EventsDatName) == SimHistory());
    }

    void AbortShowsTheWaitNoticeWhileTheTaskStops()
    {
        // Every record answer takes 400 ms: the abort lands inside a request.
        Ctl("history fill 50");
        // With each record request delayed, the abort arrives while a request is still waiting for
        // its answer.
        Ctl("fault delay cmd=0x45 ms=400 count=0");
        TDownloadFrm win(*WaitFrm);
        bool pressed = false, noticeShown = false;
        int ticksWhileStopping = 0;
        QTimer look;
        connect(&look, &QTimer::timeout, this, [&] {
            if (!pressed && win.Task() && win.Task()->RecordCount() >= 2) {
                pressed = true;
                Find<QPushButton>(&win, "BitBtn1")->click();
            } else if (pressed && WaitFrm->isVisible()) {
                noticeShown = true;
                ++ticksWhileStopping;
            }
        });
        look.start(5);
        QCOMPARE(win.Execute(*Engine), int(QDialog::Rejected));
        look.stop();
        QVERIFY(noticeShown);
        QVERIFY2(ticksWhileStopping > 5, "the event loop ran while the task stopped");
        QVERIFY(!WaitFrm->isVisible());
        Ctl("faults clear");
        QVERIFY2(Watching(8000), "the engine took the link back");
    }

    void ALostControllerShowsTheErrorFirstThenOffersTheRecords()
    {
        // A short transmit timeout makes the silence below count as a lost controller within
        // seconds.
        Engine->SetTxTimeout(300);
        Ctl("history fill 60");
        const auto all = SimHistory();
        // After 20 answers the simulator falls silent, so exactly 20 records arrive: 176 + 20 × 23
        // bytes in the file.
        Ctl("fault silence secs=60 cmd=0x45 after=20");
        TDownloadFrm win(*WaitFrm);
        // An empty answer just acknowledges the error box. The save dialog comes after it.
        QueueNextAnswer({});  // the error box
        QueueNextAnswer({true, File("lost.kdl")});
        QueueNextAnswer({false, {}});  // no note
        QCOMPARE(win.Execute(*Engine), int(QDialog::Accepted));
        QCOMPARE(ShownBoxes().size(), size_t(3));
        QCOMPARE(ShownBoxes()[0].Kind, TBoxRequest::Error);
        QCOMPARE(ShownBoxes()[0].Text, QString("Si e' verificato un errore di comunicazione"));
        QCOMPARE(ShownBoxes()[1].Kind, TBoxRequest::SaveFile);
        const auto file = ReadAll(File("lost.kdl"));
        QCOMPARE(file.size(), size_t(176 + 20 * 23));
        // Offset 24 is zero because no note was given.
        QCOMPARE(file[24], uint8_t(0));  // no note
        QVERIFY(std::equal(file.begin() + 176, file.end(), all.begin()));
        Ctl("faults clear");
        QVERIFY(Watching(15000));
    }

    void ADownloadShortOfTheReportedSizeSaysSoBeforeTheSave()
    {
        Ctl("history fill 5");
        const auto good = SimHistory();
        Ctl("history raw 0102");  // the end, before what the controller still counts
        Ctl("history fill 3");
        TDownloadFrm win(*WaitFrm);
        QueueNextAnswer({});  // the message
        QueueNextAnswer({true, File("short.kdl")});
        QueueNextAnswer({false, {}});
        QCOMPARE(win.Execute(*Engine), int(QDialog::Accepted));
        QCOMPARE(ShownBoxes().size(), size_t(3));
        QCOMPARE(ShownBoxes()[0].Kind, TBoxRequest::Error);
        // The controller reports the two raw bytes and the three later records as well, but they
        // never arrive. If the first five records also take 23 bytes each, 115 bytes arrive
        // against 115 + 2 + 69 = 186 reported.
        const QString expected = QString("Scaricamento incompleto: ricevuti %1 byte di eventi, il controller ne aveva "
                                         "indicati %2")
                                     .arg(good.size())
                                     .arg(good.size() + 2 + 3 * 23);
        QCOMPARE(ShownBoxes()[0].Text, expected);
        QCOMPARE(ShownBoxes()[1].Kind, TBoxRequest::SaveFile);
        QCOMPARE(ReadAll(File("short.kdl")).size(), size_t(176) + good.size());
    }

    void CancellingTheSaveStillWritesEventsDat()
    {
        Ctl("history fill 5");
        QueueNextAnswer({false, {}});
        // Declining the save still ends as Accepted. The save dialog is the only box, and
        // Events.Dat holds the full history anyway.
        QCOMPARE(TDownloadFrm(*WaitFrm).Execute(*Engine), int(QDialog::Accepted));
        QCOMPARE(ShownBoxes().size(), size_t(1));
        QVERIFY(ReadAll(EventsDatName) == SimHistory());
    }

    void FirmwareGoodImageIsSentAndTheNewVersionRead()
    {
        // The image is 3001 bytes and contains a version text. The progress checks below rely on
        // its size.
        const auto frw = kivtest::FrwFile(kivtest::PatternImage(3001, "KIVNET-FW 3.0.8.0\n"));
        QFile f(File("fw.frw"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(frw.data()), qint64(frw.size()));
        f.close();
        TFirmwareUploadFrm win;
        win.SetTimings(Quick());
        int highest = 0, maximum = 0;
        QString phase;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            auto* bar = Find<QProgressBar>(&win, "ProgressBar");
            highest = std::max(highest, bar->value());
            maximum = std::max(maximum, bar->maximum());
            if (phase.isEmpty() && bar->value() > 0)
                phase = Find<QLabel>(&win, "StatoLb")->text();
        });
        watch.start(5);
        QCOMPARE(win.Execute(*Engine, File("fw.frw")), 0);
        // 3001 bytes in blocks of 200 make 15 full blocks and one block of 1 byte, so 16.
        QCOMPARE(maximum, 16);  // 3001 bytes in blocks of 200
        QCOMPARE(highest, 16);
        // The state label is read when the bar first moves past 0, so it shows the phase the
        // upload was in at that moment.
        QVERIFY2(phase.startsWith("Invio del firmware") || phase.startsWith("Attesa"), qPrintable(phase));
        QVERIFY(ShownBoxes().empty());
        QCOMPARE(Count(ccFirmwareBlock), size_t(16));
        QVERIFY(Watching(30000));
        QCOMPARE(Engine->GetFirmwareVersion(), 0x03000800u);
    }

    void FirmwareFilesThatAreRefusedSendNothing_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("message");
        const auto image = kivtest::PatternImage(500);
        const auto bytes = [](const std::vector<uint8_t>& v) {
            return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
        };
        auto magic = kivtest::FrwFile(image);
        magic[0] = 0;
        QTest::newRow("wrong magic") << bytes(magic) << "Formato del file errato";
        // Forty bytes are too few to hold a header.
        QTest::newRow("shorter than its header") << QByteArray(40, 0x1A) << "Formato del file errato";
        // The second argument sets the header length the file declares: 12 is below the header
        // itself, and 5000 runs past a file holding a 500-byte image.
        QTest::newRow("header length below the header") << bytes(kivtest::FrwFile(image, 12))
                                                        << "Formato del file errato";
        QTest::newRow("header length past the file") << bytes(kivtest::FrwFile(image, 5000))
                                                     << "Formato del file errato";
        QTest::newRow("another controller") << bytes(kivtest::FrwFile(image, 92, 9)) << "File invalido";
        QTest::newRow("checksum off by one") << bytes(kivtest::FrwFile(image, 92, 3, 1)) << "Errore di checksum";
    }
    void FirmwareFilesThatAreRefusedSendNothing()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, message);
        QFile f(File("bad.frw"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(file);
        f.close();
        TFirmwareUploadFrm win;
        win.SetTimings(Quick());
        // A refused file returns -1 before the controller is touched. No service-mode, begin or
        // block request is sent, and the engine keeps watching.
        QCOMPARE(win.Execute(*Engine, File("bad.frw")), -1);
        QCOMPARE(ShownBoxes().size(), size_t(1));
        QCOMPARE(ShownBoxes()[0].Kind, TBoxRequest::Error);
        QCOMPARE(ShownBoxes()[0].Text, message);
        QCOMPARE(Count(ccServiceMode) + Count(ccFirmwareBegin) + Count(ccFirmwareBlock), size_t(0));
        QVERIFY(Engine->IsWatching());
    }

    void FirmwareARefusedBlockEndsWithItsNumberedError()
    {
        Engine->SetTxTimeout(300);
        // Block requests are dropped after the first three, so the fourth block gets no answer
        // within the 300 ms timeout.
        Ctl("fault drop cmd=0x41 after=3 count=0");
        const auto frw = kivtest::FrwFile(kivtest::PatternImage(2000));
        QFile f(File("fw50.frw"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(reinterpret_cast<const char*>(frw.data()), qint64(frw.size()));
        f.close();
        TFirmwareUploadFrm win;
        win.SetTimings(Quick());
        // The return value equals UploadBlockRefused, and the box shows that error's number in
        // brackets.
        QCOMPARE(win.Execute(*Engine, File("fw50.frw")), int(UploadBlockRefused));
        QCOMPARE(ShownBoxes().size(), size_t(1));
        QCOMPARE(ShownBoxes()[0].Kind, TBoxRequest::Error);
        QVERIFY(ShownBoxes()[0].Text.startsWith("Errore in programmazione (50)\n"));
        // The upload is never closed with an end request, and the engine only watches again once
        // it has left service mode.
        QCOMPARE(Count(ccFirmwareEnd), size_t(0));
        Ctl("faults clear");
        QVERIFY2(Watching(30000), "out of the service mode, the engine watches again");
    }
};

QTEST_MAIN(TestTransferWindows)
#include "test_transfer_windows.moc"
