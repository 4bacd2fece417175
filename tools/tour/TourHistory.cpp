// The history windows against a simulator served inside this process on
// loopback: the download in progress, the viewer on a long history and the
// firmware upload in progress.
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstring>
#include <memory>
#include <vector>

#include "HistoryFile.h"
#include "ProgramContext.h"
#include "ProgramWindows.h"
#include "SimController.h"
#include "SimServer.h"
#include "TKivNetController.h"
#include "TourParts.h"

namespace kiv::tour {

namespace {

constexpr const char* Password = "708219";

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A 256 KiB image for the controller's status tag.
std::vector<uint8_t> FirmwareFile(uint8_t tag)
{
    std::vector<uint8_t> f(92 + 256 * 1024, 0);
    Put32(f, 0, 0x1A5A011A);
    Put32(f, 4, 92);
    Put32(f, 16, tag);
    uint32_t sum = 0;
    for (size_t i = 92; i < f.size(); ++i)
        sum += f[i] = uint8_t(i * 13 + 7);
    const char marker[] = "KIVNET-FW 3.0.8.0\n";
    for (size_t i = 0; i < sizeof marker - 1; ++i) {
        sum -= f[102 + i];
        sum += f[102 + i] = uint8_t(marker[i]);
    }
    Put32(f, 88, sum);
    return f;
}

bool WaitWatching(TKivNetController& engine, int tenths)
{
    for (int i = 0; i < tenths && engine.GetState() != TKivNetController::stWatch; ++i)
        Settle(100);
    return engine.GetState() == TKivNetController::stWatch;
}

// The current folder for a while: the download writes Events.Dat there.
class TCurrentFolder {
public:
    explicit TCurrentFolder(const QString& folder) : Before(QDir::currentPath()) { QDir::setCurrent(folder); }
    ~TCurrentFolder() { QDir::setCurrent(Before); }

private:
    QString Before;
};

void NotShownAll(TWalk& walk, const char* why)
{
    for (const QString& lang : walk.Options.Languages)
        for (const char* name : {"history-download", "history-viewer", "firmware-upload"})
            walk.NotShown(name, lang, why);
}

}  // namespace

void HistoryWindows(TWalk& walk)
{
    QTemporaryDir work;
    if (!work.isValid())
        return NotShownAll(walk, "no temporary folder");
    const TCurrentFolder current(work.path());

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
    SLinkParams p{};
    p.LinkKind = lkTcp;
    std::memcpy(p.HostName, "127.0.0.1", 9);
    p.HostPort = server.ListenTcp(0, false);
    server.Start();
    auto engine = walk.Context.MakeEngine(p);
    engine->SetPassword(Password);
    if (!WaitWatching(*engine, 300)) {
        engine.reset();
        server.Stop();
        return NotShownAll(walk, "the simulator was not reached");
    }
    ctrl.Control("history clear");
    ctrl.Control("history fill 30000");
    for (const char* event : {"event alarm 3 line=2", "event tamper 5", "weather 0 rain", "event fault 7 line=1"})
        ctrl.Control(event);

    // The viewer's file: the simulator's history as a download saves it.
    std::vector<uint8_t> records;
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
    WriteWholeFile(frw.toStdString(), FirmwareFile(engine->GetStatusSnapshot().Tag), {}, error);

    TDownloadFrm& download = *walk.Windows.DownloadFrm;
    THistoryFrm& viewer = *walk.Windows.HistoryFrm;
    TFirmwareUploadFrm& upload = *walk.Windows.FirmwareUploadFrm;
    const QSize viewerSize = viewer.size();
    viewer.resize(760, 540);
    // The restart after the upload need not take its full time here.
    const TUploadTimings timings = upload.GetTimings();
    TUploadTimings quick = timings;
    quick.BeforeRestart = 300;
    upload.SetTimings(quick);
    for (const QString& lang : walk.Options.Languages) {
        UseTourLanguage(lang);
        // A firmware update empties the controller's history: fill it again.
        ctrl.Control("history clear");
        ctrl.Control("history fill 30000");

        // Records a little slower than loopback, so that the picture catches
        // the download going (on loopback it is over within a second).
        ctrl.Control("fault delay cmd=0x45 ms=2 count=0");
        QTimer::singleShot(1500, &download, [&] {
            walk.Show(&download, "history-download", lang);
            download.findChild<QPushButton*>("BitBtn1")->click();
        });
        download.Execute(*engine);
        ctrl.Control("faults clear");
        WaitWatching(*engine, 100);

        QTimer::singleShot(800, &viewer, [&] {
            viewer.LoadIfPending();
            for (int i = 0; i < 500 && !viewer.Loaded(); ++i)
                Settle(10);
            Settle(300);
            walk.Show(&viewer, "history-viewer", lang);
            viewer.accept();
        });
        viewer.Execute(engine.get(), kdl);

        // Blocks a little slower than loopback, so that the picture catches them going.
        ctrl.Control("fault delay cmd=0x41 ms=2 count=0");
        QTimer::singleShot(1200, &upload, [&] { walk.Show(&upload, "firmware-upload", lang); });
        upload.Execute(*engine, frw);
        ctrl.Control("faults clear");
        WaitWatching(*engine, 300);
    }
    upload.SetTimings(timings);
    viewer.resize(viewerSize);
    engine.reset();
    server.Stop();
}

}  // namespace kiv::tour
