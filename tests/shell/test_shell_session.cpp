// Connecting from the start window reaches a controller: the in-process
// simulator, the real link library and the engine behind the monitoring window.
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "LinkSettings.h"
#include "MessageSink.h"
#include "ProgramState.h"
#include "ProgramWindows.h"
#include "SecuritySettings.h"
#include "SimController.h"
#include "SimServer.h"
#include "TKivNetController.h"
#include "TPcConfig.h"
#include "TMainFrm.h"
#include "TStartFrm.h"
#include "kci.h"
#include "shell_test_util.h"

using namespace kiv;
using kiv::test::WhenModal;

namespace {

constexpr const char* ControllerPassword = "708219";
constexpr int Devices = 6;

}  // namespace

class TestShellSession : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> Dir;
    std::unique_ptr<kivsim::TSimController> Ctrl;
    std::unique_ptr<kivsim::TSimServer> Server;
    uint16_t Port = 0;

    // Types the controller password into the prompt when it comes up.
    std::shared_ptr<bool> AnswerPassword(const char* password)
    {
        return WhenModal([password](QDialog* d) {
            QCOMPARE(d->objectName(), QString("TInputPasswordFrm"));
            d->findChild<QLineEdit*>("Psw")->setText(password);
            d->accept();
        });
    }

private slots:
    void initTestCase()
    {
        Dir = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", Dir->filePath("settings").toLocal8Bit());
        kivsim::TSimOptions o;
        o.StateDir = Dir->filePath("sim").toStdString();
        QDir().mkpath(QString::fromStdString(o.StateDir));
        o.BuiltInBoards = true;
        o.BootSeconds = 0;
        o.LearnSeconds = 0.3;
        o.RestartSeconds = 0.6;
        o.Network.Count = Devices;
        o.Password = ControllerPassword;
        Ctrl = std::make_unique<kivsim::TSimController>(o);
        // The enciphered kind, with the key the library reads beside itself.
        const auto key = LoadCriptKey(QCoreApplication::applicationDirPath().toStdString());
        QVERIFY(key.has_value());
        Server = std::make_unique<kivsim::TSimServer>(*Ctrl, key);
        Port = Server->ListenTcp(0, true);
        Server->Start();
        SetMessageSink(nullptr);
    }
    void cleanupTestCase()
    {
        Server->Stop();
        Server.reset();
        Ctrl.reset();
    }
    void init()
    {
        ResetProgramState();
        ClearBoxes();
        CreateProgramWindows(
            std::make_unique<TPcConfig>(Dir->filePath("KivNetController.cfg").toStdString(), DefaultCipherConstants()),
            DefaultSecuritySettings());
        LogonUser = "installatore";
        LogonPassword = "zum";
        QSignalSpy shown(StartFrm, &TStartFrm::Shown);
        StartFrm->show();
        QVERIFY(shown.wait(5000));
    }
    void cleanup()
    {
        kiv::test::CancelPendingModals();
        DestroyProgramWindows();
    }

    void ConnectButtonReachesTheController()
    {
        CmdLineOptions.BfTcp = true;
        CmdLineOptions.Address = "127.0.0.1:" + std::to_string(Port);
        auto prompted = AnswerPassword(ControllerPassword);
        bool watched = false;
        QString devices, state;
        connect(MainFrm, &TMainFrm::Watching, this, [&] {
            watched = true;
            QVERIFY(MainFrm->Engine()->IsWatching());
            // The window shows what the engine learned at its next tick.
            QTimer::singleShot(400, MainFrm, [&] {
                devices = MainFrm->findChild<QLabel*>("TitoloListaLb")->text();
                state = MainFrm->Engine()->IsWatching() ? "watching" : "not watching";
                MainFrm->close();
            });
        });
        QTimer::singleShot(30000, MainFrm, [] { MainFrm->close(); });
        StartFrm->CollegaBtnClick();
        QVERIFY(*prompted);
        QVERIFY(watched);
        QCOMPARE(devices, QString("Dispositivi in rete: %1").arg(Devices));
        QCOMPARE(state, QString("watching"));
        // Leaving the window closed the link and destroyed the engine.
        QVERIFY(!MainFrm->Engine());
        QCOMPARE(kciIsValid(), 0);
        QVERIFY(StartFrm->isVisible());
        QVERIFY(ShownBoxes().empty());
    }

    void WrongPasswordSaysTheLinkFailed()
    {
        CmdLineOptions.BfTcp = true;
        CmdLineOptions.Address = "127.0.0.1:" + std::to_string(Port);
        AnswerPassword("000000");
        QTimer::singleShot(30000, MainFrm, [] { MainFrm->close(); });
        StartFrm->CollegaBtnClick();
        QCOMPARE(ShownBoxes().size(), size_t(1));
        QCOMPARE(ShownBoxes()[0].Text, QString("Impossibile stabilire il collegamento"));
        QVERIFY(!MainFrm->Engine());
        QVERIFY(StartFrm->isVisible());
    }

    void EmptyPasswordConnectsNothing()
    {
        CmdLineOptions.BfTcp = true;
        CmdLineOptions.Address = "127.0.0.1:" + std::to_string(Port);
        const uint64_t before = Ctrl->Requests().size();
        AnswerPassword("");
        StartFrm->CollegaBtnClick();
        QVERIFY(!MainFrm->Engine());
        QCOMPARE(Ctrl->Requests().size(), before);
    }

    void LibraryErrorIsShown()
    {
        // A serial port that does not exist: the library refuses to create the connection.
        auto& config = StartFrm->PcConfig();
        config.CommPort = 77;
        auto dialog = WhenModal([](QDialog* d) { d->accept(); });  // the connection dialog, serial line
        AnswerPassword(ControllerPassword);
        StartFrm->CollegaBtnClick();
        QVERIFY(*dialog);
        QVERIFY(!MainFrm->Engine());
        bool shown = false;
        for (const TBoxRequest& r : ShownBoxes())
            shown |= r.Kind == TBoxRequest::Error;
        QVERIFY(shown);
    }
};

QTEST_MAIN(TestShellSession)
#include "test_shell_session.moc"
