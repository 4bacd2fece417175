// The monitoring window against the in-process simulator: the real link
// library, the engine and the window's 150 ms timer, driven as a user would.
#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>

#include <cstring>
#include <functional>
#include <set>

#include "AuditTrail.h"
#include "DeviceTree.h"
#include "TALed.h"
#include "TEditOutputsFrm.h"
#include "TKivNetController.h"
#include "TShowSigFrm.h"
#include "TextOrder.h"
#include "history_test_util.h"
#include "kci.h"
#include "window_test_base.h"

using namespace kiv;
using kiv::test::WhenModal;

namespace {

// The network size: the tree, the title and the chart are each checked against it.
constexpr int Boards = 200;
// The limit for reaching the watching state; Session's backstop waits this plus another minute,
// 120 s in all.
constexpr int WatchTimeoutMs = 60000;

// Unpacks a packed colour into its red, green and blue parts so it can be compared with the
// model's background.
QColor RowColor(int32_t c) { return QColor(ColorRed(c), ColorGreen(c), ColorBlue(c)); }

}  // namespace

// Each test gets new windows from init, while one simulator serves the whole run; tests that
// change the simulator (firmware version, faults) restore it before they finish.
class TestMainWindow : public kiv::test::TWindowTestBase {
    Q_OBJECT
    TMainFrm* Frm = nullptr;

    // Runs a session; body runs once the window watches, then the window closes.
    bool Session(const std::function<void()>& body)
    {
        // The password answer is queued before the session starts, because the prompt comes from
        // inside RunSession.
        auto prompted = AnswerPassword(ControllerPassword);
        bool ran = false;
        // Queued, so body runs from the event loop after the Watching signal has returned, not
        // inside the code that emits it.
        const auto watching = connect(
            Frm, &TMainFrm::Watching, Frm,
            [&] {
                ran = true;
                body();
                // body may already have closed the window itself.
                if (Frm->isVisible())
                    Frm->close();
            },
            Qt::QueuedConnection);
        // Backstop: closes the window if Watching never comes, so RunSession still returns.
        QTimer::singleShot(WatchTimeoutMs + 60000, Frm, [this] { Frm->close(); });
        // RunSession returns only once the session has ended; the checks after each Session call
        // depend on that.
        Frm->RunSession(Ctx->Pc(), TcpLink());
        // Disconnected so a later session in the same test does not run body again.
        disconnect(watching);
        return *prompted && ran;
    }
    // The simulator has handed every event and change message to the engine,
    // and the window has had n ticks since to drain them.
    void EngineTookAll(int n = StateRefreshTicks())
    {
        // Polls for up to 10 s until the simulator has handed over its queued events and change
        // messages.
        QTRY_VERIFY_WITH_TIMEOUT(Ctrl->PendingEvents() == 0 && Ctrl->PendingChanges() == 0, 10000);
        Ticks(n);
    }
    static int StateRefreshTicks() { return TMainFrm::StateRefreshTicks; }
    QTreeWidget* Tree() { return Frm->findChild<QTreeWidget*>("DispositiviTv"); }
    TEventLogModel& Log() { return Frm->LogSigFrm().Model(); }
    // The node of device entry index.
    QTreeWidgetItem* Node(int index)
    {
        QTreeWidgetItem* root = Tree()->topLevelItem(0);
        // Searches by entry index because the tree is sorted by name, so a node's position does
        // not match its entry.
        for (int i = 0; root && i < root->childCount(); ++i)
            if (NodeDeviceIndex(root->child(i)) == index)
                return root->child(i);
        return nullptr;
    }
    // Rows whose column 3 is "code#...", counted.
    int RowsWithCode(int code)
    {
        int n = 0;
        // Grid rows count from 1 and stop before CurrentRow.
        for (int r = 1; r < Log().CurrentRow(); ++r)
            n += Log().GridRow(r).ColorCode == code;
        return n;
    }
    // Waits for n timer ticks.
    void Ticks(int n)
    {
        QSignalSpy ticks(Frm, &TMainFrm::Ticked);
        // wait returns false after 2 s without a tick, which ends the loop instead of hanging on a
        // stopped timer.
        while (ticks.size() < n && ticks.wait(2000)) {
        }
    }

private slots:
    void initTestCase()
    {
        StartContext();
        // The network of 200 boards of every type of the catalogue.
        kivsim::TSimOptions o = SimOptions();
        // Catalogue boards and types come from the simulator's defaults rather than the base
        // options, with 200 units.
        o.BuiltInBoards = kivsim::TSimOptions{}.BuiltInBoards;
        o.Network.Types = kivsim::TSimOptions{}.Network.Types;
        o.Network.Count = Boards;
        StartSimulator(o);
    }
    void cleanupTestCase() { StopAll(); }
    void init()
    {
        // Boxes are cleared so ShownBoxes holds only this test's requests.
        ClearBoxes();
        BuildWindows();
        Frm = Windows->MainFrm.get();
    }
    void cleanup()
    {
        // Any dialog still open is cancelled before the windows are destroyed.
        kiv::test::CancelPendingModals();
        Frm = nullptr;
        Windows.reset();
    }

    void EveryBoardOfTheNetworkIsInTheTree()
    {
        // The configuration is read straight from the simulator, independently of the window.
        const TNetConfig stored = Ctrl->StoredConfig();
        QCOMPARE(int(stored.NumOfDevices), Boards);
        QStringList texts;
        int bars = 0;
        bool chartShown = false;
        QString title;
        QVERIFY(Session([&] {
            QTreeWidgetItem* root = Tree()->topLevelItem(0);
            QVERIFY(root);
            for (int i = 0; i < root->childCount(); ++i)
                texts << root->child(i)->text(0);
            title = Frm->findChild<QLabel*>("TitoloListaLb")->text();
            // Two ticks let the chart fill before its bars are counted.
            Ticks(2);
            bars = static_cast<int>(Frm->Chart().Bars.size());
            chartShown = Frm->Chart().Visible && !Frm->findChild<QWidget*>("GraphPanel")->isHidden();
            // Only the bar under the pointer shows its name and value.
            Frm->SetHoveredBar(7);
            // Bar 7 belongs to tree node 7, because the bars follow the tree order.
            QVERIFY(Frm->BerBsGetMarkText(7).startsWith(root->child(7)->text(0) + "\n"));
            QVERIFY(Frm->BerBsGetMarkText(6).isEmpty());
            Frm->SetHoveredBar(-1);
            QVERIFY(Frm->BerBsGetMarkText(7).isEmpty());
        }));
        QCOMPARE(title, QString("Dispositivi in rete: %1").arg(Boards));
        QCOMPARE(texts.size(), Boards);
        std::set<QString> expected;
        for (int i = 0; i < Boards; ++i)
            expected.insert(QString::fromStdString(DeviceDisplayName(stored.Devices[i], true, Ctx->Boards)));
        // Names are compared as sets first; their order is checked separately below.
        QCOMPARE(std::set<QString>(texts.begin(), texts.end()), expected);
        // In natural order (numbers by value), and one bar per device in that order.
        QStringList sorted = texts;
        // stable_sort with NaturalLess puts, for example, "Unit 2" before "Unit 10"; an already
        // sorted list comes back unchanged.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const QString& a, const QString& b) { return NaturalLess(a.toStdString(), b.toStdString()); });
        QCOMPARE(texts, sorted);
        QVERIFY(chartShown);
        QCOMPARE(bars, Boards);
        // Closing ended the engine and the link.
        QVERIFY(!Frm->Engine());
        // Closing the window also closed the library's link.
        QCOMPARE(kciIsValid(), 0);
        QVERIFY(ShownBoxes().empty());
    }

    void EditorOpensOnTheControllersConfigurationAndHandsItBack()
    {
        const TNetConfig stored = Ctrl->StoredConfig();
        bool opened = false;
        QVERIFY(Session([&] {
            QVERIFY(Frm->findChild<QAction*>("EditConfig1")->isEnabled());
            // The handler runs when the editor opens modally from the trigger below; it changes
            // one value so OK has edits to hand back.
            WhenModal([&](QDialog* d) {
                QCOMPARE(d->objectName(), QString("TEditOutputsFrm"));
                auto* devices = d->findChild<QTreeWidget*>("DispositiviTv");
                QCOMPARE(devices->topLevelItem(0)->childCount(), int(stored.NumOfDevices));
                const QString serial = QString::fromStdString(FormatSerialNumber(Frm->Engine()->GetControllerSerial()));
                // The editor's root ends with the controller serial read from the engine.
                QVERIFY(devices->topLevelItem(0)->text(0).endsWith(serial));
                QVERIFY(d->findChild<QPushButton*>("PasswordBtn")->isEnabled());
                d->findChild<QSpinBox*>("SquilliSb")->setValue(2);
                opened = true;
                QueueNextAnswer({true, {}});  // leave without saving to a file
                d->findChild<QPushButton*>("OkBtn")->click();
            });
            Frm->findChild<QAction*>("EditConfig1")->trigger();
        }));
        QVERIFY(opened);
        // OK handed the edits to the storing step, which asks with the change
        // list first (left unanswered: nothing is written).
        QCOMPARE(ShownBoxes().size(), size_t(2));
        QCOMPARE(ShownBoxes()[0].Kind, TBoxRequest::Question);
        // Both requests are questions, and the second one lists the changes.
        QCOMPARE(ShownBoxes()[1].Kind, TBoxRequest::Question);
        QVERIFY(ShownBoxes()[1].Text.startsWith("Modifiche alla configurazione del controller:"));
    }

    void EventsChangeRowsPicturesLampsAndSummaries()
    {
        const TNetConfig stored = Ctrl->StoredConfig();
        // Units with alarm lines for the alarm; any unit for tamper and fault.
        int alarmUnit = 0;
        // alarmUnit is 1-based: the first entry with at least two lines, plus 1.
        for (int i = 0; i < Boards && !alarmUnit; ++i)
            if (Ctx->Boards.LineCount(stored.Devices[i].BoardType) >= 2)
                alarmUnit = i + 1;
        QVERIFY(alarmUnit > 0);
        // These choices keep the three units apart. For example, alarmUnit 3 gives tamperUnit 1
        // and faultUnit 4.
        const int tamperUnit = alarmUnit == 1 ? 2 : 1;
        const int faultUnit = alarmUnit == 3 || tamperUnit == 3 ? 4 : 3;
        const TLogColors colors = Frm->LogSigFrm().Model().Colors();
        QVERIFY(Session([&] {
            const int before = Log().FilledRows();
            // The simulator's control replies begin with "OK" when the command was accepted.
            QCOMPARE(Ctl("event alarm " + std::to_string(alarmUnit) + " line=2 level=2").substr(0, 2), std::string("OK"));
            QCOMPARE(Ctl("event tamper " + std::to_string(tamperUnit)).substr(0, 2), std::string("OK"));
            QCOMPARE(Ctl("event fault " + std::to_string(faultUnit)).substr(0, 2), std::string("OK"));
            QCOMPARE(Ctl("io 0 mask=1").substr(0, 2), std::string("OK"));
            QCOMPARE(Ctl("weather 0 rain").substr(0, 2), std::string("OK"));
            // Alarm, tamper and fault give codes 4, 5 and 6, the input change 100, and the weather
            // message 102. The test waits up to 20 s for one row of each.
            QTRY_VERIFY_WITH_TIMEOUT(RowsWithCode(4) >= 1 && RowsWithCode(5) >= 1 && RowsWithCode(6) >= 1 &&
                                         RowsWithCode(100) >= 1 && RowsWithCode(102) >= 1,
                                     20000);
            QVERIFY(Log().FilledRows() >= before + 5);
            // Rows take their code's colour.
            for (int r = 1; r < Log().CurrentRow(); ++r) {
                const TLogRow& row = Log().GridRow(r);
                // Model rows count from 0, so grid row r is model row r - 1.
                const QVariant bg = Log().data(Log().index(r - 1, 0), Qt::BackgroundRole);
                if (row.ColorCode == 4 || row.ColorCode == 5 || row.ColorCode == 6)
                    QCOMPARE(bg.value<QColor>(), RowColor(colors.AlarmColor));
                else if (row.ColorCode == 100)
                    QCOMPARE(bg.value<QColor>(), RowColor(colors.IoSigColor));
                else if (row.ColorCode == 102)
                    QCOMPARE(bg.value<QColor>(), RowColor(colors.ChangesColor));
            }
            // The alarm row: its unit, line 2 and level 2.
            bool alarmRow = false;
            const QString unitName =
                QString::fromStdString(DeviceDisplayName(stored.Devices[alarmUnit - 1], true, Ctx->Boards));
            for (int r = 1; r < Log().CurrentRow(); ++r) {
                const TLogRow& row = Log().GridRow(r);
                // Cells 1 to 4 hold the unit, the line, the event text and the level.
                if (row.ColorCode == 4 && QString::fromStdString(row.Cells[1]) == unitName) {
                    alarmRow = row.Cells[2] == "2" && row.Cells[4] == "2" && row.Cells[3] == "Inizio allarme";
                    break;
                }
            }
            QVERIFY(alarmRow);
            // State pictures, refreshed every third tick once the unit is polled.
            QTRY_COMPARE_WITH_TIMEOUT(NodeState(Node(alarmUnit - 1)), std::optional<int>(StateAlarm), 30000);
            QTRY_COMPARE_WITH_TIMEOUT(NodeState(Node(tamperUnit - 1)), std::optional<int>(StateTamper), 30000);
            QTRY_COMPARE_WITH_TIMEOUT(NodeState(Node(faultUnit - 1)), std::optional<int>(StateFault), 30000);
            // Input 1 of the controller changed over: its lamp follows IoState.
            auto* ing1 = Frm->findChild<TALed*>("Ing1Led");
            // The lamp is compared with the simulator's own input state, whichever way the input
            // went.
            QTRY_COMPARE_WITH_TIMEOUT(ing1->IsLit(), Ctrl->Status().InputActive(1), 5000);
            // The alarm unit's summary names its line.
            Tree()->setCurrentItem(Node(alarmUnit - 1));
            auto* info = Frm->findChild<QTextEdit*>("InfoTextRe");
            QTRY_VERIFY_WITH_TIMEOUT(info->toPlainText().contains("\tLinea2\tin allarme"), 5000);
            QVERIFY(info->toPlainText().contains("BER: "));
            // The root shows the controller's text.
            Tree()->setCurrentItem(Tree()->topLevelItem(0));
            QTRY_VERIFY_WITH_TIMEOUT(info->toPlainText().contains("Memoria occupata dagli eventi"), 5000);
            QVERIFY(info->toPlainText().contains("KNQ: "));
        }));
        // A failed QVERIFY inside body only returns from the lambda and Session still succeeds, so
        // failures in body are caught here.
        QVERIFY(!QTest::currentTestFailed());
    }

    // Radio buttons 0, 1 and 2 select the enabled, frozen and disabled log modes.
    void FrozenKeepsEventsDisabledDropsThem()
    {
        QVERIFY(Session([&] {
            Ticks(2);
            auto* frozen = Frm->findChild<QRadioButton*>("LogModeRg1");
            auto* disabled = Frm->findChild<QRadioButton*>("LogModeRg2");
            auto* enabled = Frm->findChild<QRadioButton*>("LogModeRg0");
            // Frozen: nothing is taken; the rows come when the mode is back.
            frozen->setChecked(true);
            const int before = Log().FilledRows();
            Ctl("event tamper 5");
            Ctl("weather 0 wind");
            // Waits until the engine holds both events, so an unchanged row count shows that the
            // window took nothing while frozen.
            EngineTookAll();
            QCOMPARE(Log().FilledRows(), before);
            enabled->setChecked(true);
            QTRY_VERIFY_WITH_TIMEOUT(Log().FilledRows() >= before + 2, 10000);
            // Disabled: events are taken and dropped, change messages still shown.
            disabled->setChecked(true);
            Ticks(2);
            const int rows = Log().FilledRows();
            const int changes = RowsWithCode(102);
            Ctl("event tamper 6");
            Ctl("weather 0 restore");
            // In disabled mode the change message is still shown.
            QTRY_VERIFY_WITH_TIMEOUT(RowsWithCode(102) == changes + 1, 10000);
            EngineTookAll();
            // Exactly one new row, the weather message: the tamper event was dropped.
            QCOMPARE(Log().FilledRows(), rows + 1);
            enabled->setChecked(true);
            Ticks(StateRefreshTicks());
            // Dropped events do not come back when logging is enabled again.
            QCOMPARE(Log().FilledRows(), rows + 1);
        }));
    }

    void RepeatedEventShowsOnce()
    {
        QVERIFY(Session([&] {
            Ticks(2);
            // The same bytes twice make one row; after another event they make a row again.
            const int before = RowsWithCode(5);
            Ctl("event tamper 7 line=1 level=1");
            // The first tamper makes a row. The identical repeat adds none, the different unit
            // adds one, and then unit 7 again adds one.
            QTRY_VERIFY_WITH_TIMEOUT(RowsWithCode(5) == before + 1, 10000);
            Ctl("event tamper 7 line=1 level=1");
            EngineTookAll();
            QCOMPARE(RowsWithCode(5), before + 1);
            Ctl("event tamper 8 line=1 level=1");
            QTRY_VERIFY_WITH_TIMEOUT(RowsWithCode(5) == before + 2, 10000);
            Ctl("event tamper 7 line=1 level=1");
            QTRY_VERIFY_WITH_TIMEOUT(RowsWithCode(5) == before + 3, 10000);
        }));
    }

    void HistoryMenusDownloadAndShowTheHistory()
    {
        // A history of exactly 30 records, so the viewer's row count is known.
        Ctl("history clear");
        Ctl("history fill 30");
        const QString kdl = Dir->filePath("menu.kdl");
        int rows = 0;
        std::string unit;
        QVERIFY(Session([&] {
            // Answers for the download's save-file box and the box after it.
            QueueNextAnswer({true, kdl});
            QueueNextAnswer({true, "dal menu"});
            Frm->findChild<QAction*>("ScaricaStorico1")->trigger();
            QVERIFY(QFile::exists(kdl));
            // The viewer over this connection: read once it is up, then closed.
            QTimer poll;
            // Every 10 ms, looks for the modal viewer; once it has loaded, it is read and closed.
            connect(&poll, &QTimer::timeout, this, [&] {
                auto* viewer = qobject_cast<THistoryFrm*>(QApplication::activeModalWidget());
                if (!viewer || !viewer->Loaded())
                    return;
                poll.stop();
                rows = viewer->LogHistFrm()->Model().FilledRows();
                unit = viewer->LogHistFrm()->Model().GridRow(1).Cells[1];
                viewer->accept();
            });
            poll.start(10);
            // After 20 s, rejects whatever dialog is still modal, so the trigger below returns.
            QTimer::singleShot(20000, this, [] {
                if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                    d->reject();
            });
            // The file the viewer is asked to open.
            QueueNextAnswer({true, kdl});
            Frm->findChild<QAction*>("VisualizzaHistory1")->trigger();
        }));
        QCOMPARE(rows, 30);
        // Units by the configured names of the connection, not by serial number.
        QVERIFY2(!QString::fromStdString(unit).contains(QRegularExpression("^\\d\\d\\.\\d\\d\\d\\.")), unit.c_str());
        QCOMPARE(ShownBoxes().size(), size_t(3));
        QCOMPARE(ShownBoxes()[0].Kind, TBoxRequest::SaveFile);
        QCOMPARE(ShownBoxes()[2].Kind, TBoxRequest::OpenFile);
        QVERIFY(ShownBoxes()[2].Filter.startsWith("Kiv Data Logger|*.kdl"));
    }

    void FirmwareMenuUploadsAndTheWindowWatchesAgain()
    {
        const QString frw = Dir->filePath("menu.frw");
        // An image whose restart reports version 3.0.9.0.
        const std::vector<uint8_t> f = kivtest::FrwFile(kivtest::PatternImage(1000, "KIVNET-FW 3.0.9.0\n"));
        QFile file(frw);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(f.data()), qint64(f.size()));
        file.close();
        // The first line of the reply is kept to restore the version at the end.
        const std::string before = Ctl("version");
        uint32_t version = 0;
        bool watchingAgain = false;
        QVERIFY(Session([&] {
            QueueNextAnswer({true, {}});   // "SI VUOLE PROCEDERE?"
            QueueNextAnswer({true, frw});  // the image
            Frm->findChild<QAction*>("Aggiornamentofirmware1")->trigger();
            // Read inside body, while the engine still exists after the upload.
            watchingAgain = Frm->Engine() && Frm->Engine()->IsWatching();
            version = Frm->Engine() ? Frm->Engine()->GetFirmwareVersion() : 0;
        }));
        QCOMPARE(ShownBoxes().size(), size_t(2));  // no error
        QCOMPARE(ShownBoxes()[0].Kind, TBoxRequest::Question);
        QVERIFY(ShownBoxes()[0].Text.contains("Stanno per essere cancellati TUTTI gli eventi"));
        QCOMPARE(ShownBoxes()[1].Kind, TBoxRequest::OpenFile);
        QCOMPARE(ShownBoxes()[1].DefaultSuffix, QString("frw"));
        QVERIFY(watchingAgain);
        // One byte per part of 3.0.9.0.
        QCOMPARE(version, 0x03000900u);
        // The upload is in the audit trail.
        Frm->Audit().Flush(3000);
        QFile audit(Dir->filePath("data/KivNetController/audit.log"));
        QVERIFY(audit.open(QIODevice::ReadOnly));
        QVERIFY(audit.readAll().contains("\tfirmware\tok\n"));
        // The other tests find the controller as it was.
        Ctl("version " + before.substr(0, before.find('\n')));
    }

    void OldFirmwareHidesTheChart()
    {
        // Below 3.0.7.1 the devices carry no frame counters: no chart, no "BER: " line.
        QCOMPARE(Ctl("version 3.0.7.0").substr(0, 2), std::string("OK"));
        bool hidden = false;
        QString text;
        const bool ran = Session([&] {
            Ticks(2);
            hidden = Frm->findChild<QWidget*>("GraphPanel")->isHidden() && !Frm->Chart().Visible;
            Tree()->setCurrentItem(Tree()->topLevelItem(0));
            Ticks(1);
            text = Frm->findChild<QTextEdit*>("InfoTextRe")->toPlainText();
        });
        // Restored before the checks, because a failed QVERIFY would return before any later line.
        Ctl("version 3.0.7.1");
        QVERIFY(ran);
        QVERIFY(hidden);
        QVERIFY(text.contains("Memoria occupata dagli eventi"));
        QVERIFY(!text.contains("BER: "));
    }

    void BuiltAloneOnAContextOfItsOwn()
    {
        // No window set: the monitoring window, its dialogs and a context
        // whose engine factory is the test's.
        TProgramContext own;
        own.PcConfig = std::make_unique<TPcConfig>(Dir->filePath("alone.cfg").toStdString(), own.Security.Cipher);
        QVERIFY(LoadBoardCatalogue(own.Boards, own.State));
        int made = 0;
        SLinkParams asked{};
        // Wraps the default factory to count calls and keep the link parameters it was asked for.
        own.MakeEngine = [&](const SLinkParams& link) {
            ++made;
            asked = link;
            return DefaultEngineFactory(own.Boards)(link);
        };
        TWaitPleaseFrm wait;
        TAboutFrm about;
        TInputPasswordFrm password;
        THistoryFrm history(TLogColors::FromOptions(own.Options), wait);
        TDownloadFrm download(wait);
        TFirmwareUploadFrm firmware;
        TEditOutputsFrm editor(own.Boards);
        TSetIoFrm setIo;
        TEditProgsPathFrm progs(password);
        // The window takes its dialogs by reference, so all of them must outlive it.
        TMainFrm alone(own, TMainFrmDialogs{password, about, history, download, firmware, wait, editor, setIo, progs});
        auto prompted = AnswerPassword(ControllerPassword);
        int devices = 0;
        connect(&alone, &TMainFrm::Watching, &alone, [&] {
            devices = alone.ShownConfig().NumOfDevices;
            alone.close();
        }, Qt::QueuedConnection);
        QTimer::singleShot(WatchTimeoutMs, &alone, [&] { alone.close(); });
        alone.RunSession(own.Pc(), TcpLink());
        QVERIFY(*prompted);
        // Exactly one engine was made, on the simulator's port.
        QCOMPARE(made, 1);
        QCOMPARE(asked.HostPort, Port);
        QCOMPARE(devices, Boards);
        QVERIFY(!alone.Engine());
    }

    void TreeFromAConfiguration_data()
    {
        // An empty name gives the root "Controller". Serial High of 255 or 0 leaves the serial out
        // of the root.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("high");
        QTest::addColumn<QString>("root");
        QTest::addColumn<bool>("withSerial");
        QTest::newRow("named, valid serial") << "Casa" << 3 << "Casa" << true;
        QTest::newRow("no name, serial High 255") << "" << 255 << "Controller" << false;
        QTest::newRow("no name, serial High 0") << "" << 0 << "Controller" << false;
        QTest::newRow("no name, valid serial") << "" << 3 << "Controller" << true;
    }
    void TreeFromAConfiguration()
    {
        QFETCH(QString, name);
        QFETCH(int, high);
        QFETCH(QString, root);
        QFETCH(bool, withSerial);
        TNetConfig cfg{};
        // cfg is zero-initialised, so a name shorter than the field ends in zeros.
        std::memcpy(cfg.Name, name.toLatin1().constData(), std::min<size_t>(name.size(), sizeof cfg.Name));
        cfg.NumOfDevices = 3;
        const char* names[] = {"zeta", "Alfa", "beta"};
        for (int i = 0; i < 3; ++i) {
            TDeviceEntry& d = cfg.Devices[i];
            // Entries get board types 1 to 3 and distinct serial numbers.
            d.BoardType = static_cast<uint8_t>(1 + i);
            d.SerialNumber.Low = static_cast<uint32_t>(10 + i);
            d.SerialNumber.High = 1;
            std::memcpy(d.Name, names[i], std::strlen(names[i]));
        }
        cfg.Devices[2].Options = TDeviceEntry::OptDisabled;
        TSerialNumber serial{};
        serial.High = static_cast<uint8_t>(high);
        serial.Mid = 0;
        serial.Low = 0x01000001;
        QTreeWidget tree;
        TTreePictures pictures;
        pictures.LoadBoards(Ctx->Boards);
        FillDeviceTree(cfg, &tree, serial, pictures, Ctx->Boards);
        QCOMPARE(tree.topLevelItemCount(), 1);
        QTreeWidgetItem* top = tree.topLevelItem(0);
        if (withSerial)
            root += " " + QString::fromStdString(FormatSerialNumber(serial));
        QCOMPARE(top->text(0), root);
        // The root carries no device index.
        QVERIFY(!NodeDeviceIndex(top));
        QCOMPARE(top->childCount(), 3);
        QVERIFY(top->isExpanded());
        // Sorted by text; each node knows its entry and shows its state picture.
        QVERIFY(top->child(0)->text(0).startsWith("Alfa"));
        QVERIFY(top->child(1)->text(0).startsWith("beta"));
        QVERIFY(top->child(2)->text(0).startsWith("zeta"));
        // "Alfa" sorts first but is entry 1.
        QCOMPARE(NodeDeviceIndex(top->child(0)), std::optional<int>(1));
        // "beta" is the disabled entry: state picture 15 from the start.
        QCOMPARE(NodeState(top->child(1)), std::optional<int>(StateDisabled));
        // An enabled node has no state picture until one is set.
        QCOMPARE(NodeState(top->child(0)), std::nullopt);
        // A disabled unit keeps its picture whatever its status.
        TUnitStatus alarm{};
        alarm.Present = 1;
        alarm.AlarmBits = 1;
        QCOMPARE(DeviceStatePicture(cfg.Devices[2], alarm), std::optional<int>(StateDisabled));
        // An enabled unit in alarm shows the alarm picture.
        QCOMPARE(DeviceStatePicture(cfg.Devices[1], alarm), std::optional<int>(StateAlarm));
        SetNodeState(top->child(0), StateAlarm, pictures);
        QCOMPARE(NodeState(top->child(0)), std::optional<int>(StateAlarm));
        QVERIFY(!top->child(0)->icon(0).isNull());
    }

    // A session whose controller stops answering must end with the communication error and bring
    // the start window back.
    void SilentControllerClosesTheSessionAndTheStartWindowReturns()
    {
        TStartFrm* start = Windows->StartFrm.get();
        Ctx->State.LogonUser = "installatore";
        Ctx->State.LogonPassword = "zum";
        QSignalSpy shown(start, &TStartFrm::Shown);
        start->show();
        QVERIFY(shown.wait(5000));
        // Plain TCP goes to the fixed port: the session is pointed at the simulator's.
        Ctx->State.CmdLineOptions.TcpIp = true;
        Ctx->State.CmdLineOptions.Address = "127.0.0.1";
        start->SetRunSession([this](TPcConfig& config, SLinkParams&) { Frm->RunSession(config, TcpLink()); });
        auto prompted = AnswerPassword(ControllerPassword);
        bool watched = false;
        connect(
            Frm, &TMainFrm::Watching, Frm,
            [&] {
                watched = true;
                // Everything from now on goes unanswered; short answer waits
                // keep the engine's retries quick.
                Frm->Engine()->SetTxTimeout(150);
                Frm->ConnectTimeout = 3;
                // Silence for 600 s, with count=0.
                Ctl("fault silence secs=600 count=0");
            },
            Qt::QueuedConnection);
        // Backstop: closes the window after 150 s if the session has not ended.
        QTimer::singleShot(150000, Frm, [this] { Frm->close(); });
        // Returns only after the session has ended.
        start->CollegaBtnClick();
        // Faults are cleared before the checks, so later tests get answers even if a check here
        // fails.
        Ctl("faults clear");
        QVERIFY(*prompted);
        QVERIFY(watched);
        QVERIFY(!ShownBoxes().empty());
        QCOMPARE(ShownBoxes().back().Text, QString("Si e' verificato un errore di comunicazione"));
        QVERIFY(!Frm->isVisible());
        QVERIFY(!Frm->Engine());
        QVERIFY(start->isVisible());
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
