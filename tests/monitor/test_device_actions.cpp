// The monitoring window's device actions against the in-process simulator:
// each action's main path and the message of its failure, the change list
// before a configuration write, the audit trail after each kind of write,
// the menus' enabling rules and the service program over the real hand-over.
#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTreeWidget>
#include <QtTest>

#include <sys/stat.h>

#include <cstring>
#include <functional>

#include "AuditTrail.h"
#include "ConfigFile.h"
#include "DateTime.h"
#include "DeviceActions.h"
#include "DeviceTree.h"
#include "FieldText.h"
#include "LinkSettings.h"
#include "TKivNetController.h"
#include "TSetIoFrm.h"
#include "window_test_base.h"

using namespace kiv;
using kiv::test::WhenModal;

namespace {

// Three minutes in milliseconds. It is a backstop: if the body never runs, the window is closed
// anyway, so RunSession returns and the test fails instead of hanging.
constexpr int SessionTimeoutMs = 180000;
// Set as the logon user in init, and checked later as the user field of the last audit entry.
constexpr const char* User = "tecnico";

// The message expected when the controller stops answering. FailuresAreShown and
// RefusedRelayLosesTheController compare box texts against it.
const QString CommError = "Si e' verificato un errore di comunicazione";

// A substring search, so any reply that contains "OK" anywhere counts as success.
bool Ok(const std::string& reply) { return reply.find("OK") != std::string::npos; }

// Fills a fixed 11-byte name field. Zeroing first means a shorter name leaves no bytes of the old
// one behind, and the copy relies on callers keeping text within 11 bytes: "Ricaricata" is 10
// bytes, so one zero byte follows it.
void SetName(char (&field)[11], const char* text)
{
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text, std::strlen(text));
}

// The texts of the boxes shown so far.
QStringList BoxTexts()
{
    // Box texts in the order the boxes were shown, used for counts and for readable failure
    // messages.
    QStringList texts;
    for (const TBoxRequest& b : ShownBoxes())
        texts << b.Text;
    return texts;
}

// True when any shown box contains text, so a test can match the first part of a longer message.
bool Shown(const QString& text)
{
    for (const TBoxRequest& b : ShownBoxes())
        if (b.Text.contains(text))
            return true;
    return false;
}

}  // namespace

// Each test gets freshly built windows from init, while the context and the simulator are started
// once for the whole run. Tests drive the window only from inside Session bodies, because the
// actions need a watching engine.
class TestDeviceActions : public kiv::test::TWindowTestBase {
    Q_OBJECT
    TMainFrm* Frm = nullptr;

    // Runs a session; body runs once, when the window first watches.
    bool Session(const std::function<void()>& body)
    {
        // The password prompt is answered before the session starts, and whether it was shown is
        // checked only once RunSession returns.
        auto prompted = AnswerPassword(ControllerPassword);
        bool ran = false;
        // Queued, so the body runs from the event loop after the Watching emitter has returned
        // rather than inside it. The ran flag keeps a later Watching, for example after a restart
        // or an acquisition, from running the body a second time.
        const auto watching = connect(
            Frm, &TMainFrm::Watching, Frm,
            [&] {
                if (ran)
                    return;
                ran = true;
                body();
                // Closing ends the session. The visibility check covers bodies after which the
                // window has already closed itself, as in the failure cases.
                if (Frm->isVisible())
                    Frm->close();
            },
            Qt::QueuedConnection);
        // The timer is parented to Frm, so it goes away with the window if the session ends first.
        QTimer::singleShot(SessionTimeoutMs, Frm, [this] { Frm->close(); });
        Frm->RunSession(Ctx->Pc(), Link());
        // Disconnected so a Watching emitted after this function returns cannot call a lambda that
        // holds references to these locals.
        disconnect(watching);
        // Passes only if the password prompt was shown and the body actually ran.
        return *prompted && ran;
    }
    // Enciphered TCP: the link option a service program gets names the port.
    SLinkParams Link() const
    {
        SLinkParams p = TcpLink();
        p.LinkKind = lkBfTcp;
        return p;
    }
    QTreeWidget* Tree() { return Frm->findChild<QTreeWidget*>("DispositiviTv"); }
    QAction* Action(const char* name) { return Frm->findChild<QAction*>(name); }
    // Searches the root's direct children for the one whose device index matches, not the child at
    // that row. Returns nullptr when there is no root or no such child.
    QTreeWidgetItem* Node(int index)
    {
        QTreeWidgetItem* root = Tree()->topLevelItem(0);
        for (int i = 0; root && i < root->childCount(); ++i)
            if (NodeDeviceIndex(root->child(i)) == index)
                return root->child(i);
        return nullptr;
    }
    // Opens the tree's pop-up menu on node as the right button does, and closes it.
    void Popup(QTreeWidgetItem* node)
    {
        // The selection is set first, so the menu handler sees node as the current item when it
        // sets which actions are enabled.
        Tree()->setCurrentItem(node);
        const QPoint at = Tree()->visualItemRect(node).center();
        // Emits the signal the right button would cause, so the handler runs without a real mouse
        // event. The menu is then hidden at once, while the enabled states it set stay on the
        // actions.
        emit Tree()->customContextMenuRequested(at);
        if (auto* menu = Frm->findChild<QMenu*>("MenuDispositivi"))
            menu->hide();
    }
    // Waits until n Ticked signals have arrived since the call, or stops after a 3-second gap with
    // none. A timeout does not fail the test.
    void Ticks(int n)
    {
        QSignalSpy ticks(Frm, &TMainFrm::Ticked);
        while (ticks.size() < n && ticks.wait(3000)) {
        }
    }

    QString AuditPath() const { return Dir->filePath("data/KivNetController/audit.log"); }
    // The audit file's entry lines (details left out), fields split.
    QList<QStringList> AuditEntries()
    {
        // Flushed first so entries the trail still holds are in the file. An unreadable or missing
        // file yields an empty list.
        Frm->Audit().Flush(3000);
        QFile f(AuditPath());
        QList<QStringList> entries;
        if (!f.open(QIODevice::ReadOnly))
            return entries;
        // Lines beginning with a tab are detail lines, such as the change list, that follow an
        // entry; they are skipped here. In the tests, field 1 is the user, field 2 the controller
        // serial, field 3 the action and field 4 the result.
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty() && !line.startsWith('\t'))
                entries << QString::fromUtf8(line).split('\t');
        return entries;
    }
    // The last entry of action: its result, "" when there is none.
    QString LastAudit(const char* action)
    {
        // Scans from the newest entry back. Entries with fewer than five fields are skipped, and
        // an empty string means the action has no entry at all.
        const QList<QStringList> entries = AuditEntries();
        for (auto it = entries.rbegin(); it != entries.rend(); ++it)
            if (it->size() >= 5 && (*it)[3] == action)
                return (*it)[4];
        return {};
    }
    // The whole file, detail lines included, which AuditEntries leaves out.
    QString AuditText()
    {
        Frm->Audit().Flush(3000);
        QFile f(AuditPath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // A configuration file of the controller's configuration, its name and a
    // device's name changed.
    QString ChangedConfigFile(const char* name, const char* deviceName)
    {
        // Starts from what the controller stores, so the file differs from it only in the
        // configuration name and the first device's name.
        auto cfg = std::make_unique<TNetConfig>(Ctrl->StoredConfig());
        SetName(cfg->Name, name);
        SetName(cfg->Devices[0].Name, deviceName);
        const QString file = Dir->filePath(QString("%1.cfg").arg(name));
        // QVERIFY returns from the function it is in, which must return void, so it is wrapped in
        // a lambda. On failure the test is marked failed and the path is still returned.
        [&] { QVERIFY(SaveConfigFile(*cfg, file.toStdString())); }();
        return file;
    }
    std::string StoredName() { return FieldToUtf8(Ctrl->StoredConfig().Name, 11); }
    int Stores()
    {
        // Reads the number after "stores=" in the counters reply. For example "stores=4\n" gives
        // 4; a reply without the key gives -1.
        const std::string c = Ctl("counters");
        const size_t at = c.find("stores=");
        return at == std::string::npos ? -1 : std::atoi(c.c_str() + at + 7);
    }

private slots:
    void initTestCase()
    {
        // The key is loaded from the folder of KCI_SO_PATH: rfind('/') cuts off the file name, so
        // "/a/b/x.so" gives "/a/b". The simulator then runs with that key for all tests.
        StartContext();
        const std::string so = KCI_SO_PATH;
        const std::optional<TCriptKey> key = LoadCriptKey(so.substr(0, so.rfind('/')));
        QVERIFY(key);
        StartSimulator(SimOptions(), *key);
    }
    void cleanupTestCase() { StopAll(); }
    void init()
    {
        // Every test starts with no boxes recorded, the same user at level 1, and new windows.
        ClearBoxes();
        Ctx->State.LogonUser = User;
        Ctx->State.SecurityLevel = 1;
        BuildWindows();
        Frm = Windows->MainFrm.get();
    }
    void cleanup()
    {
        // Leaves the simulator as the next test expects it: no pending modal handlers, no faults,
        // and the original password, since a write in EditedPasswordFollowsOnlyASuccessfulWrite
        // can change it.
        kiv::test::CancelPendingModals();
        Ctl("faults clear");
        // The controller's password as the next test expects it.
        Ctl(std::string("password ") + ControllerPassword);
        Frm = nullptr;
        Windows.reset();
    }

    // ------------------------------------------------------------ menus

    void MenusFollowTheLevelAndTheSelection_data()
    {
        // Each row gives a security level and whether the set-I/O and board-test actions must be
        // visible at it. The rows place the thresholds at 10 and at 11.
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("setIo");
        QTest::addColumn<bool>("testSw");
        QTest::newRow("user 1") << 1 << false << false;
        QTest::newRow("level 10") << 10 << true << false;
        QTest::newRow("level 11") << 11 << true << true;
        QTest::newRow("maintenance") << 99 << true << true;
    }
    void MenusFollowTheLevelAndTheSelection()
    {
        QFETCH(int, level);
        QFETCH(bool, setIo);
        QFETCH(bool, testSw);
        Ctx->State.SecurityLevel = level;
        // The flags start at the opposite of what is expected, so a body that never ran cannot
        // pass.
        bool connectOnRoot = true, connectOnDevice = false, allMenus = false;
        bool setIoShown = !setIo, testShown = !testSw;
        QVERIFY(Session([&] {
            setIoShown = Action("SettaRele1")->isVisible();
            testShown = Action("TestSwServiceSchedaItem")->isVisible();
            // Connecting must be disabled on the root node and enabled on a device node. The
            // popups set this per node.
            Popup(Tree()->topLevelItem(0));
            connectOnRoot = Action("ConnettiItem")->isEnabled();
            Popup(Node(0));
            connectOnDevice = Action("ConnettiItem")->isEnabled();
            allMenus = true;
            // These actions must be enabled at every level in the table, level 1 included.
            for (const char* name : {"SalvaConfigurazionesufile1", "Caricalaconfigurazionedafile1", "SalvaCodicidiIO1",
                                     "Percorsideiprogrammidiservice1", "ReportSchede1", "Aggiornamentofirmware1",
                                     "EditConfig1", "Visualizzadataora1", "Impostadataora1", "VisualizzaHistory1",
                                     "ScaricaStorico1", "Cancellastorico1", "Aggiornasegnalazioni1",
                                     "Forceanacquisition1"})
                allMenus = allMenus && Action(name)->isEnabled();
        }));
        QCOMPARE(setIoShown, setIo);
        QCOMPARE(testShown, testSw);
        QVERIFY(!connectOnRoot);
        QVERIFY(connectOnDevice);
        QVERIFY(allMenus);
    }

    // ------------------------------------------------------------ configuration writes

    void LoadedConfigurationIsWrittenAfterTheChangeList_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QString>("listed");   // in the question
        QTest::addColumn<bool>("written");
        QTest::newRow("changed, yes") << "changed" << true << "nome: " << true;
        QTest::newRow("changed, no") << "changed" << false << "nome: " << false;
        QTest::newRow("same, yes") << "same" << true << "Nessuna modifica" << true;
    }
    void LoadedConfigurationIsWrittenAfterTheChangeList()
    {
        QFETCH(QString, kind);
        QFETCH(bool, yes);
        QFETCH(QString, listed);
        QFETCH(bool, written);
        const std::string before = StoredName();
        // The name alternates, so each run changes the stored name whatever an earlier run left: a
        // stored "Caricata" gives "Ricaricata", anything else gives "Caricata".
        const char* name = before == "Caricata" ? "Ricaricata" : "Caricata";
        // The same: what the controller holds, saved by the window first.
        const char* device = before == "Caricata" ? "Portone" : "Porta";
        // "changed" writes its own file ahead of the session. "same" uses a file the window saves
        // from the controller's configuration inside the body.
        const QString file = kind == "changed" ? ChangedConfigFile(name, device) : Dir->filePath("same.cfg");
        // Snapshots of the store counter and the audit entry count, so the checks compare changes
        // rather than absolute values.
        const int stores = Stores();
        const int entries = static_cast<int>(AuditEntries().size());
        QString root;
        QVERIFY(Session([&] {
            // The save shows exactly one box, its file dialog. Clearing afterwards leaves only the
            // load's two boxes to be checked below.
            if (kind == "same") {
                QueueNextAnswer({true, file});
                Action("SalvaConfigurazionesufile1")->trigger();
                QCOMPARE(ShownBoxes().size(), size_t(1));
                ClearBoxes();
            }
            // Answers are queued in the order the boxes appear: first the file to open, then the
            // yes or no to the change list.
            QueueNextAnswer({true, file});
            QueueNextAnswer({yes, {}});
            Action("Caricalaconfigurazionedafile1")->trigger();
            // Read while the window still exists; the tree goes away once the session ends.
            root = Tree()->topLevelItem(0)->text(0);
        }));
        // Only two boxes: the open-file dialog and the question. A written configuration shows no
        // success box.
        QCOMPARE(ShownBoxes().size(), size_t(2));
        QCOMPARE(ShownBoxes()[0].Kind, TBoxRequest::OpenFile);
        QCOMPARE(ShownBoxes()[0].Filter, QString("Config|*.cfg|Text files|*.txt|All files|*.*"));
        QCOMPARE(ShownBoxes()[0].DefaultSuffix, QString("cfg"));
        QVERIFY(ShownBoxes()[0].MustExist);
        const TBoxRequest& question = ShownBoxes()[1];
        QCOMPARE(question.Kind, TBoxRequest::Question);
        QVERIFY(question.Text.startsWith("Modifiche alla configurazione del controller:\r"));
        QVERIFY2(question.Text.contains(listed), qPrintable(question.Text));
        QVERIFY(question.Text.endsWith("\rSI VUOLE PROCEDERE?"));
        if (kind == "changed")
            QVERIFY(question.Text.contains(QString("Dispositivo modificato: %1").arg(device)));
        // Exactly one store when the question was answered Yes, and none when it was answered No.
        QCOMPARE(Stores(), written ? stores + 1 : stores);
        if (!written) {
            QCOMPARE(StoredName(), before);
            // Answering No adds no audit entry either.
            QCOMPARE(int(AuditEntries().size()), entries);
            return;
        }
        if (kind == "changed") {
            QCOMPARE(StoredName(), std::string(name));
            QVERIFY(root.startsWith(name));
        }
        QCOMPARE(LastAudit(AuditWriteConfig), QString(AuditOk));
        const QStringList last = AuditEntries().back();
        QCOMPARE(last[1], QString(User));
        QCOMPARE(last[2], QString::fromStdString(FormatSerialNumber(Ctrl->Status().CtrlSerial)));
        // The change list follows the entry, one line each.
        const QString text = AuditText();
        // Takes the text from the last write-config entry onward. A changed configuration is
        // followed by tab-led detail lines; an unchanged one records "Nessuna modifica".
        const QString tail = text.mid(text.lastIndexOf("\twrite-config\t"));
        QVERIFY(tail.contains(kind == "changed" ? "\n\t" : "Nessuna modifica"));
    }

    // A text file that is not a configuration gets an error box after the file dialog, and nothing
    // is stored.
    void FileOfAnotherFormatWritesNothing()
    {
        const QString text = Dir->filePath("notes.txt");
        QFile f(text);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a configuration\n");
        f.close();
        const int stores = Stores();
        QVERIFY(Session([&] {
            QueueNextAnswer({true, text});
            Action("Caricalaconfigurazionedafile1")->trigger();
        }));
        QCOMPARE(BoxTexts().size(), 2);
        QCOMPARE(ShownBoxes()[1].Kind, TBoxRequest::Error);
        QCOMPARE(ShownBoxes()[1].Text, QString("Formato del file errato"));
        QCOMPARE(Stores(), stores);
    }

    void FailedWriteLeavesWhatTheControllerHolds()
    {
        const std::string before = StoredName();
        const QString file = ChangedConfigFile("Fallita", "Cancello");
        QString root, engineName;
        QVERIFY(Session([&] {
            // The controller never answers the store: nothing is kept.
            QVERIFY(Ok(Ctl("fault silence secs=0.2 cmd=0x55 count=0")));
            QueueNextAnswer({true, file});
            QueueNextAnswer({true, {}});
            Action("Caricalaconfigurazionedafile1")->trigger();
            // Cleared inside the body, so the traffic that follows and the closing of the window
            // are not silenced.
            Ctl("faults clear");
            root = Tree()->topLevelItem(0)->text(0);
            // The engine's copy of the configuration must also keep the old name, not just the
            // controller.
            engineName = QString::fromStdString(FieldToUtf8(Frm->Engine()->GetConfig().Name, 11));
        }));
        QVERIFY(Shown("Errore nella memorizzazione della configurazione"));
        QCOMPARE(StoredName(), before);
        QCOMPARE(engineName.toStdString(), before);
        QVERIFY(!root.startsWith("Fallita"));
        QCOMPARE(LastAudit(AuditWriteConfig), QString(AuditFailed));
    }

    void EditedPasswordFollowsOnlyASuccessfulWrite_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("written") << false;
        QTest::newRow("refused") << true;
    }
    void EditedPasswordFollowsOnlyASuccessfulWrite()
    {
        QFETCH(bool, fails);
        const std::string stored = Ctl("password");
        // The first line of the reply is the password the simulator currently accepts.
        const std::string old = stored.substr(0, stored.find('\n'));
        QCOMPARE(old, std::string(ControllerPassword));
        std::string afterWrite;
        bool watchingAgain = false;
        QVERIFY(Session([&] {
            auto edited = std::make_unique<TNetConfig>(Frm->Engine()->GetConfig());
            // Only the password changes, so the write's outcome decides which password the window
            // holds.
            SetPassword(*edited, "424242");
            if (fails)
                QVERIFY(Ok(Ctl("fault silence secs=0.2 cmd=0x55 count=0")));
            QueueNextAnswer({true, {}});
            Frm->StoreEditedConfig(*edited);
            Ctl("faults clear");
            // After a successful write the window must hold the new password; after a failed one,
            // the old one.
            afterWrite = Frm->ControllerPassword();
            // The engine logs on afresh with the password it holds; a wrong
            // one would keep it from watching.
            Ctl("requests clear");
            // The restart makes the engine log on again. Watching again with no "wrong password"
            // request shows that the password it holds matches the controller's.
            Frm->Engine()->Restart();
            QTRY_VERIFY_WITH_TIMEOUT(Frm->Engine()->IsWatching() && Frm->Engine()->InWatchingPhase(), 30000);
            const std::string requests = Ctl("requests 500");
            watchingAgain = requests.find("Login") != std::string::npos &&
                            requests.find("wrong password") == std::string::npos;
        }));
        if (fails) {
            QCOMPARE(afterWrite, std::string(ControllerPassword));
            QVERIFY(Shown("Errore nella memorizzazione della configurazione"));
        } else {
            QCOMPARE(afterWrite, std::string("424242"));
            QVERIFY(!Shown("Errore"));
        }
        QVERIFY(watchingAgain);
    }

    // ------------------------------------------------------------ clock, history, signals

    void ClockIsReadAndSet()
    {
        // An hour off, then set from the PC.
        const uint32_t now = DateTimeToControllerSeconds(NowLocal());
        // Puts the controller's clock one hour behind the PC, so setting it from the PC is visible
        // as a change.
        QVERIFY(Ok(Ctl("clock " + std::to_string(now - 3600))));
        QVERIFY(Session([&] {
            Action("Visualizzadataora1")->trigger();
            QueueNextAnswer({true, {}});
            Action("Impostadataora1")->trigger();
        }));
        // The first box shows the date read from the controller, and the second is the
        // confirmation before it is set.
        QCOMPARE(ShownBoxes().size(), size_t(2));
        QCOMPARE(ShownBoxes()[0].Kind, TBoxRequest::Information);
        QVERIFY(ShownBoxes()[0].Text.startsWith("La data e': "));
        QCOMPARE(ShownBoxes()[1].Kind, TBoxRequest::Question);
        QCOMPARE(ShownBoxes()[1].Text, QString("Questa operazione permette di impostare la data/ora\r"
                                               "nel controller. Si aggiornera' comunque l'intero sistema.\r"
                                               "SI VUOLE PROCEDERE?"));
        // After setting, the controller's clock must be within 30 seconds of the time taken before
        // the session.
        const long long clock = std::atoll(Ctl("clock").c_str());
        QVERIFY2(std::llabs(clock - static_cast<long long>(now)) < 30, Ctl("clock").c_str());
        QCOMPARE(LastAudit(AuditSetClock), QString(AuditOk));
    }

    void HistoryIsCleared()
    {
        // Twelve records first, so clearing has something to remove.
        QVERIFY(Ok(Ctl("history fill 12")));
        QVERIFY(Session([&] {
            QueueNextAnswer({true, {}});
            Action("Cancellastorico1")->trigger();
        }));
        QCOMPARE(ShownBoxes().size(), size_t(1));
        QCOMPARE(ShownBoxes()[0].Text, QString("Stanno per essere cancellati TUTTI gli eventi\rSI VUOLE PROCEDERE?"));
        QVERIFY(Ctl("history").find("records=0") != std::string::npos);
        QCOMPARE(LastAudit(AuditClearHistory), QString(AuditOk));
    }

    void SignalsAreRefreshed()
    {
        // On success, refreshing shows no box at all. The request log is the only evidence it
        // happened.
        QVERIFY(Session([&] { Action("Aggiornasegnalazioni1")->trigger(); }));
        QVERIFY(ShownBoxes().empty());
        QVERIFY(Ctl("requests 50").find("RefreshSignals") != std::string::npos);
    }

    // The failures: the controller stops answering the one request.
    void FailuresAreShown_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("cmd");
        QTest::addColumn<int>("answers");  // boxes answered Yes first
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QString>("audit");
        // answers is how many confirmation boxes get Yes before the request is sent. closes says
        // whether the window must have closed after the error. An empty audit value means the
        // action is not checked in the trail.
        QTest::newRow("read clock") << "Visualizzadataora1" << 0x4A << 0 << CommError << true << "";
        QTest::newRow("set clock") << "Impostadataora1" << 0x44 << 1 << CommError << true << AuditSetClock;
        QTest::newRow("clear history") << "Cancellastorico1" << 0x47 << 1 << "Impossibile cancellare lo storico"
                                       << false << AuditClearHistory;
        QTest::newRow("refresh signals") << "Aggiornasegnalazioni1" << 0x9F << 0
                                         << "Impossibile aggiornare le segnalazioni" << false << "";
        QTest::newRow("acquisition") << "Forceanacquisition1" << 0x60 << 1 << CommError << true << AuditAcquire;
    }
    void FailuresAreShown()
    {
        QFETCH(QString, action);
        QFETCH(int, cmd);
        QFETCH(int, answers);
        QFETCH(QString, message);
        QFETCH(bool, closes);
        QFETCH(QString, audit);
        bool open = false;
        QVERIFY(Session([&] {
            // Only the request given by cmd goes unanswered. Everything else, including the close,
            // still works.
            QVERIFY(Ok(Ctl("fault silence secs=0.1 count=0 cmd=" + std::to_string(cmd))));
            for (int i = 0; i < answers; ++i)
                QueueNextAnswer({true, {}});
            Action(action.toLatin1().constData())->trigger();
            Ctl("faults clear");
            // Leaves 300 ms for a close caused by the error to take effect before visibility is
            // read.
            QTest::qWait(300);
            open = Frm->isVisible();
        }));
        QVERIFY2(Shown(message), qPrintable(BoxTexts().join(" | ")));
        // Whatever came before, the last box shown must be an error.
        QCOMPARE(ShownBoxes().back().Kind, TBoxRequest::Error);
        QCOMPARE(open, !closes);
        if (!audit.isEmpty())
            QCOMPARE(LastAudit(audit.toLatin1().constData()), QString(AuditFailed));
    }

    // ------------------------------------------------------------ acquisition

    void AcquisitionLearnsAgain()
    {
        int watched = 0;
        bool watching = false;
        QVERIFY(Session([&] {
            // Taken before the acquisition. The generation must have risen by at least one once
            // the controller has been learned again.
            const uint64_t generation = Frm->Engine()->ConfigGeneration();
            QueueNextAnswer({true, {}});
            Action("Forceanacquisition1")->trigger();
            // The engine must exist, be watching, and have no close requested after the
            // acquisition.
            watching = Frm->Engine() && Frm->Engine()->IsWatching() && !Frm->CloseRequested;
            watched = static_cast<int>(Frm->Engine()->ConfigGeneration() - generation);
        }));
        QCOMPARE(ShownBoxes().size(), size_t(1));
        QCOMPARE(ShownBoxes()[0].Text, QString("Si cancellera' anche tutta la configurazione\rSI VUOLE PROCEDERE?"));
        QVERIFY(watching);
        QVERIFY(watched >= 1);
        QCOMPARE(LastAudit(AuditAcquire), QString(AuditOk));
    }

    // ------------------------------------------------------------ set I/O

    void SetIoRecordTable_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<int>("expansion");
        QTest::addColumn<bool>("on");
        QTest::addColumn<QByteArray>("bytes");  // 7..12
        QTest::newRow("relay 1 on") << 1 << 0 << true << QByteArray::fromHex("000a01000100");
        QTest::newRow("relay 3 off") << 3 << 2 << false << QByteArray::fromHex("020a04000000");
        QTest::newRow("relay 8 on, expansion 4") << 8 << 4 << true << QByteArray::fromHex("040a80008000");
        QTest::newRow("number 16") << 16 << 0 << true << QByteArray::fromHex("000a00800080");
    }
    void SetIoRecordTable()
    {
        QFETCH(int, number);
        QFETCH(int, expansion);
        QFETCH(bool, on);
        QFETCH(QByteArray, bytes);
        // The record starts zeroed. Data[4] gets a marker so the test can check that FillRecord
        // leaves it alone.
        TSignalEvent record{};
        record.EvFlags = TSetIoFrm::KindInputs;
        record.Data[4] = 0x5A;
        TSetIoFrm::FillRecord(record, number, expansion, on);
        const auto* p = reinterpret_cast<const char*>(&record);
        // Compares the record's raw bytes 7 to 12 with the row's expected bytes.
        QCOMPARE(QByteArray(p + 7, 6), bytes);
        QCOMPARE(uint8_t(record.Data[4]), uint8_t(0x5A));  // bytes 13-14 as they were
    }

    void SetIoSendsTheRecord_data()
    {
        QTest::addColumn<bool>("relay");
        QTest::addColumn<bool>("fails");
        QTest::newRow("relay of a board") << true << false;
        QTest::newRow("input of the map") << false << false;
        QTest::newRow("controller does not answer") << true << true;
    }
    void SetIoSendsTheRecord()
    {
        QFETCH(bool, relay);
        QFETCH(bool, fails);
        // Level 10 is the lowest at which the set-I/O action is shown, per the menu table.
        Ctx->State.SecurityLevel = 10;
        Ctl("requests clear");
        QString label, group;
        bool expansionShown = !relay;
        std::string serial;
        QVERIFY(Session([&] {
            QTreeWidgetItem* node = Node(0);
            Tree()->setCurrentItem(node);
            serial = FormatSerialNumber(Frm->ShownConfig().Devices[0].SerialNumber);
            if (fails)
                QVERIFY(Ok(Ctl("fault silence secs=0.1 count=0 cmd=0x9E")));
            // The question whether it is a relay is answered with the row's relay flag. That
            // choice decides the label texts and whether the expansion field is shown.
            QueueNextAnswer({relay, {}});
            // Registered before the action is triggered. It reads the dialog's labels, picks
            // number 3 and the first state button, then accepts.
            WhenModal([&](QDialog* d) {
                QCOMPARE(d->objectName(), QString("TSetIoFrm"));
                label = d->findChild<QLabel*>("ReleLb")->text();
                group = d->findChild<QGroupBox*>("StatoRg")->title();
                expansionShown = d->findChild<QSpinBox*>("ExpReleSe")->isVisible();
                QCOMPARE(d->findChild<QSpinBox*>("ReleSe")->maximum(), 8);
                d->findChild<QSpinBox*>("ReleSe")->setValue(3);
                d->findChild<QRadioButton*>("StatoRg1")->setChecked(true);
                d->accept();
            });
            Action("SettaRele1")->trigger();
            Ctl("faults clear");
        }));
        QCOMPARE(ShownBoxes()[0].Text, QString("Si tratta di un rele'?"));
        QCOMPARE(label, relay ? QString("Relè:") : QString("Ingresso:"));
        QCOMPARE(group, relay ? QString("Il relè deve essere") : QString("L'ingresso deve essere"));
        QCOMPARE(expansionShown, relay);
        if (fails) {
            QVERIFY(Shown("Impossibile impostare l'I/O"));
            QCOMPARE(LastAudit(AuditSetIo), QString(AuditFailed));
            return;
        }
        QCOMPARE(ShownBoxes().size(), size_t(1));
        const std::string requests = Ctl("requests 200");
        // A relay is addressed to the first device's own board; an input is addressed to the map's
        // serial.
        const std::string unit = relay ? serial : FormatSerialNumber(KivMapSerial);
        QVERIFY2(requests.find("SetIo") != std::string::npos, requests.c_str());
        QVERIFY2(requests.find("unit=" + unit + " line=0 kind=2 data level=0 mask=0x0004 state=0x0004") !=
                     std::string::npos,
                 requests.c_str());
        QCOMPARE(LastAudit(AuditSetIo), QString(AuditOk));
    }

    void SetIoNeedsTheLevel()
    {
        // One level below what set I/O needs: triggering the action must show nothing and send
        // nothing.
        Ctx->State.SecurityLevel = 9;
        Ctl("requests clear");
        QVERIFY(Session([&] {
            Tree()->setCurrentItem(Node(0));
            Action("SettaRele1")->trigger();
        }));
        QVERIFY(ShownBoxes().empty());
        QVERIFY(Ctl("requests 200").find("SetIo") == std::string::npos);
    }

    // ------------------------------------------------------------ files and reports

    void ListsAndFilesAreSaved_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("writable");
        QTest::newRow("I/O codes") << "SalvaCodicidiIO1" << true;
        QTest::newRow("board report") << "ReportSchede1" << true;
        QTest::newRow("configuration") << "SalvaConfigurazionesufile1" << true;
        QTest::newRow("I/O codes, no folder") << "SalvaCodicidiIO1" << false;
        QTest::newRow("configuration, no folder") << "SalvaConfigurazionesufile1" << false;
    }
    void ListsAndFilesAreSaved()
    {
        QFETCH(QString, action);
        QFETCH(bool, writable);
        // A path inside a folder that does not exist, so the save cannot be written.
        const QString file = writable ? Dir->filePath(action + ".out") : Dir->filePath("missing/folder/x.out");
        // Removes what an earlier run left behind, so the existence checks reflect only this run.
        QFile::remove(file);
        std::unique_ptr<TNetConfig> cfg;
        QVERIFY(Session([&] {
            cfg = std::make_unique<TNetConfig>(Frm->Engine()->GetConfig());
            QueueNextAnswer({true, file});
            Action(action.toLatin1().constData())->trigger();
        }));
        QCOMPARE(ShownBoxes()[0].Kind, TBoxRequest::SaveFile);
        QCOMPARE(ShownBoxes()[0].Filter, action == "SalvaConfigurazionesufile1"
                                             ? QString("Config|*.cfg|Text files|*.txt|All files|*.*")
                                             : QString("Text files|*.txt|All files|*.*"));
        if (!writable) {
            QCOMPARE(ShownBoxes().size(), size_t(2));
            QVERIFY(ShownBoxes()[1].Text.startsWith("Impossibile salvare il file\r"));
            QVERIFY(!QFile::exists(file));
            return;
        }
        QCOMPARE(ShownBoxes().size(), size_t(1));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        if (action == "SalvaCodicidiIO1") {
            // The saved I/O code file must equal the code lines joined exactly as the window
            // builds them from the same configuration.
            QCOMPARE(bytes.toStdString(), JoinTextLines(IoCodeLines(*cfg, Ctx->Boards)));
        } else if (action == "ReportSchede1") {
            QVERIFY(bytes.startsWith("KIV Security\r\nLista delle schede collegate al Kiv-Net Controller "));
            QVERIFY(bytes.contains("      0 -  Scheda - "));
        } else {
            // Round trip: the saved file is loaded over a copy, and the whole struct must match
            // the configuration that was saved, byte for byte.
            auto back = std::make_unique<TNetConfig>(*cfg);
            QVERIFY(LoadConfigFile(*back, file.toStdString()));
            QCOMPARE(std::memcmp(back.get(), cfg.get(), sizeof(TNetConfig)), 0);
        }
    }

    // ------------------------------------------------------------ service programs

    void ServicePrograms_data()
    {
        QTest::addColumn<QString>("program");  // "demo", "", "missing", "not executable"
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("onRoot");
        QTest::addColumn<QString>("message");  // empty: none
        QTest::addColumn<bool>("relayed");
        QTest::newRow("sample program") << "demo" << "ConnettiItem" << false << "" << true;
        QTest::newRow("no program for the type") << "" << "ConnettiItem" << false
                                                 << "Azione NON definita per questa scheda" << false;
        QTest::newRow("program not there") << "missing" << "ConnettiItem" << false
                                           << "Il programma di service non e' stato trovato." << false;
        QTest::newRow("program does not start") << "not executable" << "ConnettiItem" << false
                                                << "Impossibile eseguire l'operazione richiesta" << true;
        QTest::newRow("test on the controller") << "demo" << "TestSwServiceSchedaItem" << true
                                                << "Impossibile eseguire l'operazione richiesta" << false;
        QTest::newRow("test by hand") << "demo" << "TestSwServiceSchedaItem" << false
                                      << "Premi un tasto quando hai finito." << true;
    }
    void ServicePrograms()
    {
        QFETCH(QString, program);
        QFETCH(QString, item);
        QFETCH(bool, onRoot);
        QFETCH(QString, message);
        QFETCH(bool, relayed);
        Ctx->State.SecurityLevel = 99;
        QString path;
        if (program == "demo") {
            path = KIV_SERVICE_DEMO;
        } else if (program == "missing") {
            path = Dir->filePath("no-such-program");
        } else if (program == "not executable") {
            path = Dir->filePath("plain.txt");
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("text");
        }
        // The service entry is picked by the first device's board type, which must be below
        // ServiceCount to index the table.
        const int type = Ctrl->StoredConfig().Devices[0].BoardType;
        QVERIFY(type < ServiceCount);
        SServiceEntry& entry = Ctx->Pc().Services[type];
        // Each row starts from an empty entry, so a row without a program leaves ProgramPath
        // empty.
        entry = {};
        entry.ProgramPath = path.toStdString();
        entry.UserName = "install";
        entry.Password = "s3cret";
        const QString cwd = QDir::currentPath();
        // The current folder is switched to Dir, where log.txt is removed beforehand and read
        // afterwards; it is restored after the session.
        QDir::setCurrent(Dir->path());
        QFile::remove("log.txt");
        Ctl("requests clear");
        bool watchingAgain = false, timerRunning = false;
        std::string requests;
        QVERIFY(Session([&] {
            // Connecting asks for no relay as well.
            Ctl("requests clear");
            Popup(onRoot ? Tree()->topLevelItem(0) : Node(0));
            Action(item.toLatin1().constData())->trigger();
            // Before closing says goodbye (with a relay request of its own).
            requests = Ctl("requests 500");
            // After the hand-over and the program's run, the engine must be watching again, and
            // the timer must still tick.
            QTRY_VERIFY_WITH_TIMEOUT(Frm->Engine()->IsWatching(), 20000);
            watchingAgain = Frm->Engine()->InWatchingPhase();
            QSignalSpy ticks(Frm, &TMainFrm::Ticked);
            timerRunning = ticks.wait(2000);
        }));
        QDir::setCurrent(cwd);
        // Emptied so the service entry does not carry over into later tests.
        entry = {};
        if (message.isEmpty())
            QVERIFY2(ShownBoxes().empty(), qPrintable(BoxTexts().join(" | ")));
        else
            QVERIFY2(Shown(message), qPrintable(BoxTexts().join(" | ")));
        QCOMPARE(requests.find("Relay") != std::string::npos, relayed);
        QVERIFY(watchingAgain);
        QVERIFY(timerRunning);
        if (program == "demo" && item == "ConnettiItem") {
            // The maintenance user sees the command line, without the password.
            QFile log(Dir->filePath("log.txt"));
            QVERIFY(log.open(QIODevice::ReadOnly));
            const QByteArray line = log.readAll();
            // The password appears only as "****", and the link option names the simulator's port.
            const QByteArray expected = " -usrinstall -pwr**** -bftcp127.0.0.1:" + QByteArray::number(Port) + "  -connect\r\n";
            QVERIFY2(line.endsWith(expected), line.constData());
            QVERIFY(!line.contains("s3cret"));
            struct stat st {};
            QCOMPARE(stat(Dir->filePath("log.txt").toLocal8Bit().constData(), &st), 0);
            // The log file must be readable and writable by its owner only.
            QCOMPARE(st.st_mode & 0777, 0600u);
            // The sample program talked to the relayed board.
            QVERIFY(Ctl("counters").find("relayed=0\n") == std::string::npos);
        }
    }

    // The controller does not hand the board over: the program is not
    // started, the box of a lost controller, and the window closes once the
    // action has ended (its timer does not reach the engine again).
    void RefusedRelayLosesTheController()
    {
        Ctx->State.SecurityLevel = 99;
        const int type = Ctrl->StoredConfig().Devices[0].BoardType;
        SServiceEntry& entry = Ctx->Pc().Services[type];
        // A full entry pointing at the sample program, so the only thing that stops it is the
        // refused hand-over.
        entry = {KIV_SERVICE_DEMO, "install", "s3cret"};
        const QString cwd = QDir::currentPath();
        QDir::setCurrent(Dir->path());
        QFile::remove("log.txt");
        bool closed = false;
        QVERIFY(Session([&] {
            // The silenced request makes the hand-over fail, which must end with the window
            // closing by itself within five seconds.
            QVERIFY(Ok(Ctl("fault silence secs=0.1 count=0 cmd=0x5A")));
            Popup(Node(0));
            Action("ConnettiItem")->trigger();
            Ctl("faults clear");
            QTRY_VERIFY_WITH_TIMEOUT(!Frm->isVisible(), 5000);
            closed = true;
        }));
        QDir::setCurrent(cwd);
        entry = {};
        QVERIFY(closed);
        // The communication error is the only box shown, and log.txt never appears because the
        // program was not started.
        QCOMPARE(BoxTexts(), QStringList{CommError});
        QVERIFY(!QFile::exists(Dir->filePath("log.txt")));
        // The window no longer holds an engine after losing the controller.
        QVERIFY(!Frm->Engine());
    }

    void ServiceProgramsPathsOpenFromTheMenu()
    {
        bool opened = false;
        QVERIFY(Session([&] {
            WhenModal([&](QDialog* d) {
                opened = d->objectName() == "TEditProgsPathFrm";
                // Rejected, so the check is only that this action opens that dialog.
                d->reject();
            });
            Action("Percorsideiprogrammidiservice1")->trigger();
        }));
        QVERIFY(opened);
    }

    // ------------------------------------------------------------ audit trail

    void AuditFailureIsShownOnceAndBlocksNothing()
    {
        // The data folder is a file: the trail cannot be written.
        Windows.reset();
        // A plain file named blocked stands where the data folder should be, so the audit trail
        // cannot create its folder under it.
        const QString blocked = Dir->filePath("blocked");
        QFile f(blocked);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        qputenv("XDG_DATA_HOME", blocked.toLocal8Bit());
        BuildWindows();
        Frm = Windows->MainFrm.get();
        // Restored right after the windows are built, so only this window's trail is affected.
        qputenv("XDG_DATA_HOME", Dir->filePath("data").toLocal8Bit());
        QVERIFY(Ok(Ctl("history fill 3")));
        QVERIFY(Session([&] {
            // Two clears mean two failed audit writes, yet the failure message must appear only
            // once.
            for (int i = 0; i < 2; ++i) {
                QueueNextAnswer({true, {}});
                Action("Cancellastorico1")->trigger();
            }
            // Three ticks give a repeated message time to show before the session ends.
            Ticks(3);
        }));
        int failures = 0;
        for (const QString& t : BoxTexts())
            failures += t.startsWith("Impossibile scrivere il registro delle operazioni");
        QCOMPARE(failures, 1);
        // The audit failure must not stop the clear itself: the history is empty.
        QVERIFY(Ctl("history").find("records=0") != std::string::npos);
    }
};

// QtTest's main: builds the application object and runs every private slot of the class, data rows
// included.
QTEST_MAIN(TestDeviceActions)
#include "test_device_actions.moc"
