// Connecting from the start window reaches a controller: the in-process
// simulator, the real link library and the engine behind the monitoring window.
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

#include "TKivNetController.h"
#include "kci.h"
#include "window_test_base.h"

using namespace kiv;
using kiv::test::WhenModal;

namespace {
// The number of network devices the simulator reports; the monitoring window's title label must
// show this count.
constexpr int Devices = 6;
}  // namespace

class TestShellSession : public kiv::test::TWindowTestBase {
    Q_OBJECT
    TStartFrm* Start() const { return Windows->StartFrm.get(); }
    TMainFrm* Main() const { return Windows->MainFrm.get(); }
    // Gives the start window an enciphered TCP address on the simulator's port, so the connect
    // button skips the connection dialog.
    void EncipheredLink()
    {
        Ctx->State.CmdLineOptions.BfTcp = true;
        Ctx->State.CmdLineOptions.Address = "127.0.0.1:" + std::to_string(Port);
    }

private slots:
    // Starts one simulator for the whole class, with the cipher key read from beside the test
    // program. If the key is missing, QVERIFY returns before the simulator starts.
    void initTestCase()
    {
        StartContext();
        kivsim::TSimOptions o = SimOptions();
        o.Network.Count = Devices;
        // The enciphered kind, with the key the library reads beside itself.
        const auto key = LoadCriptKey(QCoreApplication::applicationDirPath().toStdString());
        QVERIFY(key.has_value());
        StartSimulator(o, key);
    }
    void cleanupTestCase() { StopAll(); }
    // Each test starts from a fresh state and fresh windows. The level-1 user is set before
    // showing because showing the start window runs the user check. The wait is for that check's
    // Shown signal.
    void init()
    {
        ClearBoxes();
        Ctx->State = {};
        BuildWindows();
        Ctx->State.LogonUser = "installatore";
        Ctx->State.LogonPassword = "zum";
        QSignalSpy shown(Start(), &TStartFrm::Shown);
        Start()->show();
        QVERIFY(shown.wait(5000));
    }
    // Cancels modal handlers still waiting, so none fires into the next test, then destroys the
    // windows.
    void cleanup()
    {
        kiv::test::CancelPendingModals();
        Windows.reset();
    }

    // CollegaBtnClick returns only once the monitoring window closes. QVERIFY inside a lambda
    // returns only from the lambda, so the values are captured there and compared after the click.
    void ConnectButtonReachesTheController()
    {
        EncipheredLink();
        auto prompted = AnswerPassword(ControllerPassword);
        bool watched = false;
        QString devices, state;
        connect(Main(), &TMainFrm::Watching, this, [&] {
            watched = true;
            QVERIFY(Main()->Engine()->IsWatching());
            // The window shows what the engine learned at its next tick.
            QTimer::singleShot(400, Main(), [&] {
                devices = Main()->findChild<QLabel*>("TitoloListaLb")->text();
                state = Main()->Engine()->IsWatching() ? "watching" : "not watching";
                Main()->close();
            });
        });
        // If Watching never arrives, this closes the window after 30 s so the click returns and
        // the test can fail.
        QTimer::singleShot(30000, Main(), [this] { Main()->close(); });
        Start()->CollegaBtnClick();
        QVERIFY(*prompted);
        QVERIFY(watched);
        QCOMPARE(devices, QString("Dispositivi in rete: %1").arg(Devices));
        QCOMPARE(state, QString("watching"));
        // Leaving the window closed the link and destroyed the engine.
        QVERIFY(!Main()->Engine());
        // Zero means the link library has no valid connection left open.
        QCOMPARE(kciIsValid(), 0);
        QVERIFY(Start()->isVisible());
        QVERIFY(ShownBoxes().empty());
    }

    // A wrong controller password gives exactly one box, with the link-failed text. No engine is
    // left and the start window is back.
    void WrongPasswordSaysTheLinkFailed()
    {
        EncipheredLink();
        auto prompted = AnswerPassword("000000");
        QTimer::singleShot(30000, Main(), [this] { Main()->close(); });
        Start()->CollegaBtnClick();
        QVERIFY(*prompted);
        QCOMPARE(ShownBoxes().size(), size_t(1));
        QCOMPARE(ShownBoxes()[0].Text, QString("Impossibile stabilire il collegamento"));
        QVERIFY(!Main()->Engine());
        QVERIFY(Start()->isVisible());
    }

    void EmptyPasswordConnectsNothing()
    {
        EncipheredLink();
        // An empty password must send nothing to the controller: the simulator's request count is
        // unchanged.
        const uint64_t before = Ctrl->Requests().size();
        auto prompted = AnswerPassword("");
        Start()->CollegaBtnClick();
        QVERIFY(*prompted);
        QVERIFY(!Main()->Engine());
        QCOMPARE(Ctrl->Requests().size(), before);
    }

    void LibraryErrorIsShown()
    {
        // A serial port that does not exist: the library refuses to create the connection.
        auto& config = Start()->PcConfig();
        // No link option is set, so the connection dialog opens. Accepting it on serial port 77
        // makes the library refuse to create the connection.
        config.CommPort = 77;
        auto dialog = WhenModal([](QDialog* d) { d->accept(); });  // the connection dialog, serial line
        auto prompted = AnswerPassword(ControllerPassword);
        Start()->CollegaBtnClick();
        QVERIFY(*dialog);
        QVERIFY(*prompted);
        QVERIFY(!Main()->Engine());
        bool shown = false;
        for (const TBoxRequest& r : ShownBoxes())
            shown |= r.Kind == TBoxRequest::Error;
        QVERIFY(shown);
    }
};

QTEST_MAIN(TestShellSession)
#include "test_shell_session.moc"
