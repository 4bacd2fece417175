// Pictures of the history windows for a person to look at, in Italian and in
// English: the download in progress, the viewer on a long history and the
// firmware upload in progress. The controller is the simulator, served in
// this process on loopback; the program's catalogues come from locale/
// beside this tool. Usage: kiv_history_shots OUTPUT_FOLDER
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include "HistoryFile.h"
#include "MessageSink.h"
#include "Orslocalize.h"
#include "SimController.h"
#include "SimServer.h"
#include "TDownloadFrm.h"
#include "TFirmwareUploadFrm.h"
#include "THistoryFrm.h"
#include "TUsrOptions.h"
#include "TWaitPleaseFrm.h"
#include "TranslateWindows.h"
#include "TKivNetController.h"

using namespace kiv;

namespace {

// The simulator is given the same password as the engine, so the engine can log in to it.
constexpr const char* Password = "708219";

void Settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Returns whether the PNG was written; main adds up these results and expects six pictures.
bool Save(QWidget* w, const QString& folder, const QString& name, const QString& lang)
{
    const QString path = QDir(folder).filePath(QStringLiteral("%1-%2.png").arg(name, lang));
    const bool ok = w->grab().save(path);
    std::printf("%s%s\n", ok ? "" : "not saved: ", QDir::cleanPath(QDir::current().absoluteFilePath(path)).toLocal8Bit().constData());
    std::fflush(stdout);
    return ok;
}

// Writes v little-endian, low byte first, into b[at] to b[at+3]; b must already be large enough.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A 256 KiB image for the controller's status tag.
std::vector<uint8_t> FirmwareFile(uint8_t tag)
{
    // A 92-byte header followed by a 256 KiB body; header bytes not written below stay zero.
    std::vector<uint8_t> f(92 + 256 * 1024, 0);
    Put32(f, 0, 0x1A5A011A);
    Put32(f, 4, 92);
    Put32(f, 16, tag);
    uint32_t sum = 0;
    // Fills the body with a pattern and sums it into a 32-bit total that wraps on overflow; for
    // example, offset 92 gets (92*13+7) mod 256 = 1203 mod 256 = 179.
    for (size_t i = 92; i < f.size(); ++i)
        sum += f[i] = uint8_t(i * 13 + 7);
    const char marker[] = "KIVNET-FW 3.0.8.0\n";
    // The marker overwrites body bytes from offset 102 on; each old byte is subtracted from the
    // sum and the new one added, so the value stored at offset 88 still equals the sum of all
    // bytes from offset 92 to the end.
    for (size_t i = 0; i < sizeof marker - 1; ++i) {
        sum -= f[102 + i];
        sum += f[102 + i] = uint8_t(marker[i]);
    }
    Put32(f, 88, sum);
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: kiv_history_shots OUTPUT_FOLDER\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    // QTemporaryDir removes its folder and contents when it goes out of scope at the end of main.
    QTemporaryDir work;
    // Events.Dat of the downloads goes to the current folder.
    QDir::setCurrent(work.path());
    SetMessageSink(nullptr);

    // With no boot wait and short learn and restart times, the wait loops below stay short;
    // HistoryCapacity is 4u << 20 = 4,194,304.
    kivsim::TSimOptions o;
    o.StateDir = work.filePath("sim").toStdString();
    QDir().mkpath(QString::fromStdString(o.StateDir));
    o.BuiltInBoards = true;
    o.BootSeconds = 0;
    o.LearnSeconds = 0.3;
    o.RestartSeconds = 1;
    o.Network.Count = 12;
    o.HistoryCapacity = 4u << 20;
    o.Password = Password;
    kivsim::TSimController ctrl(o);
    kivsim::TSimServer server(ctrl, std::nullopt);
    // Port 0 lets the system choose a free port, which ListenTcp returns and the engine then
    // connects to.
    const uint16_t port = server.ListenTcp(0, false);
    server.Start();
    SLinkParams p{};
    p.LinkKind = lkTcp;
    std::memcpy(p.HostName, "127.0.0.1", 9);
    p.HostPort = port;
    auto engine = std::make_unique<TKivNetController>(p);
    engine->SetPassword(Password);
    // Polls up to 300 times at 100 ms, about 30 seconds, for the engine to reach its watch state;
    // otherwise main exits with 1.
    for (int i = 0; i < 300 && engine->GetState() != TKivNetController::stWatch; ++i)
        Settle(100);
    if (engine->GetState() != TKivNetController::stWatch) {
        std::fprintf(stderr, "the simulator was not reached\n");
        return 1;
    }
    // The history is cleared and refilled, and then four events are added, so the file saved for
    // the viewer holds all of them.
    ctrl.Control("history clear");
    ctrl.Control("history fill 30000");
    for (const char* event : {"event alarm 3 line=2", "event tamper 5", "weather 0 rain", "event fault 7 line=1"})
        ctrl.Control(event);

    // The viewer's file: the simulator's history as a download saves it.
    std::vector<uint8_t> records;
    // Joins the bytes of every history record, in the order History() returns them, into one run
    // for WriteKdlFile.
    for (const auto& r : ctrl.History())
        records.insert(records.end(), r.begin(), r.end());
    TKdlHeader header;
    header.Serial = ctrl.Serial();
    header.DownloadTime = NowLocal();
    header.Note = "Impianto di prova - manutenzione";
    const QString kdl = work.filePath("storico.kdl");
    std::string error;
    WriteKdlFile(kdl.toStdString(), header, records, error);
    const QString frw = work.filePath("firmware.frw");
    // The image carries the tag from the engine's current status snapshot of the controller.
    const auto image = FirmwareFile(engine->GetStatusSnapshot().Tag);
    WriteWholeFile(frw.toStdString(), image, {}, error);

    TWaitPleaseFrm wait;
    TDownloadFrm download(wait);
    THistoryFrm viewer(TLogColors::FromOptions(TUsrOptions::ReadNormalised()), wait);
    viewer.resize(760, 540);
    TFirmwareUploadFrm upload;
    // Only BeforeRestart is shortened, to 300; the other timings keep their defaults.
    TUploadTimings quick;
    quick.BeforeRestart = 300;
    upload.SetTimings(quick);
    int saved = 0;
    for (const QString& lang : {QStringLiteral("it"), QStringLiteral("en")}) {
        UseLanguage(lang);
        TranslateAll();
        // A firmware update empties the controller's history: fill it again.
        ctrl.Control("history clear");
        ctrl.Control("history fill 30000");

        // Armed before the blocking Execute, this timer fires inside the download window's loop
        // after 1500 ms, grabs the window mid-download and clicks the button named BitBtn1;
        // Execute has to return before the pass can go on.
        QTimer::singleShot(1500, &download, [&] {
            saved += Save(&download, out, "history-download", lang);
            download.findChild<QPushButton*>("BitBtn1")->click();
        });
        download.Execute(*engine);
        // Waits up to 100 × 100 ms for the engine to be back in its watch state before the viewer
        // opens.
        for (int i = 0; i < 100 && engine->GetState() != TKivNetController::stWatch; ++i)
            Settle(100);

        // LoadIfPending starts loading the file passed to Execute; the loop waits up to 500 × 10
        // ms for Loaded() and then 300 ms for painting, and the picture is taken whether or not
        // loading has finished.
        QTimer::singleShot(800, &viewer, [&] {
            viewer.LoadIfPending();
            for (int i = 0; i < 500 && !viewer.Loaded(); ++i)
                Settle(10);
            Settle(300);
            saved += Save(&viewer, out, "history-viewer", lang);
            viewer.accept();
        });
        viewer.Execute(engine.get(), kdl);

        // Blocks a little slower than loopback, so that the picture catches them going.
        ctrl.Control("fault delay cmd=0x41 ms=2 count=0");
        // This timer only grabs the window and does not close it, so Execute returns when the
        // upload ends by itself.
        QTimer::singleShot(1200, &upload, [&] { saved += Save(&upload, out, "firmware-upload", lang); });
        upload.Execute(*engine, frw);
        // The delay fault is cleared once the upload returns, and the engine then gets up to 30
        // seconds to return to its watch state before the next pass.
        ctrl.Control("faults clear");
        for (int i = 0; i < 300 && engine->GetState() != TKivNetController::stWatch; ++i)
            Settle(100);
    }
    // The engine is released before the server stops; the exit code is 0 only when all six
    // pictures, three per language, were saved.
    engine.reset();
    server.Stop();
    return saved == 6 ? 0 : 1;
}
