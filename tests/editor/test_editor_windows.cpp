// The configuration editor's windows driven as a person would (offscreen):
// its dialogs with OK and Cancel, the menus and their enabling, drag and
// drop onto the outputs and weather trees, undo and redo from the keyboard,
// the close query, files, and the round trips through the window.
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTreeWidget>
#include <QUndoStack>
#include <QtTest>

#include <cstring>
#include <random>

#include "ConfigFile.h"
#include "ModemPage.h"
#include "TKivNetController.h"
#include "DeviceDrag.h"
#include "EditorTrees.h"
#include "FieldText.h"
#include "MessageSink.h"
#include "Orslocalize.h"
#include "TEditAlarmSigFrm.h"
#include "TEditBoardFrm.h"
#include "TEditIoSigFrm.h"
#include "TEditOutputFrm.h"
#include "TEditOutputsFrm.h"
#include "TEditorSession.h"
#include "THintLevelsFrm.h"
#include "TOutputTreeModel.h"
#include "TSelectBoardFrm.h"
#include "editor_test_util.h"
#include "full_network.h"
#include "TranslateWindows.h"
#include "window_test_base.h"

using namespace kiv;
using namespace kivtest;
using kiv::test::WhenModal;

namespace {

// True as soon as any message box recorded since the last ClearBoxes has text containing the given
// piece. The match is on a substring, so a test can name just the start of a longer message. init
// clears the record before each test, so a box left over from an earlier test never counts.
bool BoxShown(const QString& text)
{
    for (const TBoxRequest& r : ShownBoxes())
        if (r.Text.contains(text))
            return true;
    return false;
}

// Counts the recorded boxes of one kind. Each comparison adds one when it holds and zero when it
// does not. The close-query tests use the Question count to prove that leaving asked exactly once,
// or not at all.
int BoxCount(TBoxRequest::TKind kind)
{
    int n = 0;
    for (const TBoxRequest& r : ShownBoxes())
        n += r.Kind == kind;
    return n;
}

// Queue the answer the next asking box will get; the empty second field is the text reply, which a
// yes/no question ignores. Every test here queues the answer before the action that shows the
// question, in the order the questions come.
void Yes() { QueueNextAnswer({true, {}}); }
void No() { QueueNextAnswer({false, {}}); }

}  // namespace

// Drives the editor's real windows offscreen. The static helpers reach widgets, actions and tree
// nodes through the object names the forms give them, so renaming an object in a form breaks every
// test that looks it up.
class TestEditorWindows : public kiv::test::TWindowTestBase {
    Q_OBJECT

    static QTreeWidget* Devices(TEditOutputsFrm& f) { return Find<QTreeWidget>(&f, "DispositiviTv"); }
    static QTreeView* Outputs(TEditOutputsFrm& f) { return Find<QTreeView>(&f, "OutTv"); }
    static QTreeWidget* AtmTreeOf(TEditOutputsFrm& f) { return Find<QTreeWidget>(&f, "AtmTree"); }
    static QAction* Action(TEditOutputsFrm& f, const char* name) { return Find<QAction>(&f, name); }

    // Maps a device-tree node number to its item. The tree has one top-level item for the
    // controller, and every device hangs below it. RootNode gives that item itself. Any other node
    // is found by scanning the children through NodeOfItem, which falls back to RootNode for an
    // item without a node. Gives nullptr when nothing matches.
    static QTreeWidgetItem* DeviceItem(TEditOutputsFrm& f, int node)
    {
        QTreeWidgetItem* root = Devices(f)->topLevelItem(0);
        if (node == RootNode)
            return root;
        // The `root &&` guard makes an empty tree give nullptr instead of dereferencing a missing
        // top-level item.
        for (int i = 0; root && i < root->childCount(); ++i)
            if (NodeOfItem(root->child(i), RootNode) == node)
                return root->child(i);
        return nullptr;
    }

    // The mime data the device tree gives for a dragged node.
    static std::unique_ptr<QMimeData> DraggedNode(TEditOutputsFrm& f, int node)
    {
        // Builds the payload exactly as a real drag from the device tree would, through the tree
        // model's own mimeData.
        QTreeWidget* tree = Devices(f);
        const QModelIndex index = tree->indexFromItem(DeviceItem(f, node));
        // mimeData returns a fresh object that the caller owns. The unique_ptr frees it once the
        // simulated drop is over.
        return std::unique_ptr<QMimeData>(tree->model()->mimeData({index}));
    }

    // Drags the device-tree node over pos of the view's viewport and drops it
    // there; false when the view refused the drag over.
    static bool DragAndDrop(TEditOutputsFrm& f, int node, QAbstractItemView* view, QPoint pos)
    {
        // Replays Qt's drag protocol by hand: enter, then move, then drop, all sent to the
        // viewport, where item views handle drag events. The target view decides whether it
        // accepts during the move, so its answer there is the function's result.
        const auto data = DraggedNode(f, node);
        QWidget* viewport = view->viewport();
        QDragEnterEvent enter(pos, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QDragMoveEvent move(pos, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        // A refused move is closed with a leave event, as a real drag would end, so the view drops
        // its drag state before the next simulated drag. After an accepted move the result is true
        // even if the drop itself then adds nothing; the budget test relies on this when only a
        // message appears.
        if (!move.isAccepted()) {
            QDragLeaveEvent leave;
            QApplication::sendEvent(viewport, &leave);
            return false;
        }
        QDropEvent drop(pos, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
        return true;
    }

    // A point 5 px from the left edge and 3 px above the bottom of the viewport. A drop there
    // lands on empty space only while no row reaches down that far, which holds for the small
    // trees these tests build.
    static QPoint EmptySpace(QAbstractItemView* view) { return QPoint(5, view->viewport()->height() - 3); }

    static QPoint Over(QTreeView* view, const QModelIndex& index)
    {
        // Scroll first. A row outside the viewport has a rectangle that cannot be hit, and its
        // centre would send the drop somewhere else.
        view->scrollTo(index);
        return view->visualRect(index).center();
    }

    static QPoint Over(QTreeWidget* tree, QTreeWidgetItem* item)
    {
        // Same as the QTreeView overload, but for QTreeWidget items such as the weather tree.
        tree->scrollToItem(item);
        return tree->visualItemRect(item).center();
    }

    // The model hands out its tree only as const. The cast gives a pointer that the tests read
    // through or pass back to the editor's selection calls.
    static TOutputNode* OutputRoot(TEditOutputsFrm& f) { return &const_cast<TOutputNode&>(f.Session().Model().Outputs().Root); }

    // Translates a tree node into the view model's index, which expand, collapse and visualRect
    // need.
    static QModelIndex IndexOf(TEditOutputsFrm& f, const TOutputNode* node) { return f.OutputModel().IndexOf(node); }

    // Every editor writes its traces into the test's temporary folder. The password callback is
    // empty unless a test passes one.
    std::unique_ptr<TEditOutputsFrm> NewEditor(const TBoardsInfoFile& boards = TestBoards(),
                                               TEditOutputsFrm::TChangePassword password = {})
    {
        auto f = std::make_unique<TEditOutputsFrm>(boards, std::move(password));
        f->SetTraceFolder(Dir->path().toStdString());
        return f;
    }
    // Opened on cfg and shown (not modal: the test drives it).
    std::unique_ptr<TEditOutputsFrm> Shown(TNetConfig* cfg, const TBoardsInfoFile& boards = TestBoards())
    {
        // The window must be exposed before any event or geometry is meaningful. QVERIFY returns
        // from the function it sits in and only works in a void function, so it is wrapped in a
        // lambda here. On failure the failure is recorded and the editor is still returned.
        auto f = NewEditor(boards);
        f->Open(cfg);
        f->show();
        [&] { QVERIFY(QTest::qWaitForWindowExposed(f.get())); }();
        return f;
    }
    // A path inside the per-test temporary folder, for files that are saved and loaded.
    std::string File(const char* name) const { return Dir->filePath(name).toStdString(); }

private slots:
    // StartContext sets up the program context that Ctx exposes. The locale folder next to the
    // test executable is where WriteLanguage and RetranslateAll find their translations.
    void initTestCase()
    {
        // The language setting of the tests stays in the test's folder.
        StartContext();
        SetLocaleFolder(QCoreApplication::applicationDirPath() + "/locale");
    }
    void init()
    {
        // No message sink and an empty box record, so each test sees only its own boxes.
        SetMessageSink(nullptr);
        ClearBoxes();
    }
    void cleanup()
    {
        // A handler queued for a dialog that never opened is dropped here; otherwise it would
        // answer a dialog in the next test. Resetting Windows destroys whatever BuildWindows
        // created.
        kiv::test::CancelPendingModals();
        Windows.reset();
    }
    void cleanupTestCase() { StopAll(); }

    // ------------------------------------------------------------ through the program

    void startWindowOpensTheEditorAsAFileEditor()
    {
        // The program's own windows, with the editor owned by them, opened from the start window's
        // button as a user would open it.
        BuildWindows();
        TEditOutputsFrm& editor = *Windows->EditOutputsFrm;
        editor.SetTraceFolder(Dir->path().toStdString());
        const QString saved = Dir->filePath("from-start.cfg");
        // What the editor must show when it opens without a controller: a configuration filled by
        // SetDefaults.
        auto defaults = std::make_unique<TNetConfig>();
        SetDefaults(*defaults);
        // "Conf. Controller": the defaults, no controller; "Salva" as a file editor.
        auto edited = WhenModal([&](QDialog* d) {
            QCOMPARE(d, static_cast<QDialog*>(&editor));
            QCOMPARE(Devices(editor)->topLevelItemCount(), 1);
            QCOMPARE(Devices(editor)->topLevelItem(0)->text(0), QString("Controller"));
            QCOMPARE(Devices(editor)->topLevelItem(0)->childCount(), 0);
            QVERIFY(SameBytes(editor.Session().Model().Config(), *defaults));
            QVERIFY(!Find<QPushButton>(d, "PasswordBtn")->isEnabled());
            Find<QSpinBox>(d, "SquilliSb")->setValue(3);
            // The answer to the file dialog that "Salva" opens: accepted, with the target path.
            QueueNextAnswer({true, saved});
            Find<QPushButton>(d, "SaveBtn")->click();
            Find<QPushButton>(d, "OkBtn")->click();
        });
        Find<QPushButton>(Windows->StartFrm.get(), "ConfControllerBtn")->click();
        QVERIFY(*edited);
        QVERIFY(!editor.isVisible());
        // The save left the session clean, so OK asked nothing before closing.
        QCOMPARE(BoxCount(TBoxRequest::Question), 0);  // saved: leaving asks nothing
        auto file = std::make_unique<TNetConfig>();
        QVERIFY(LoadConfigFile(*file, saved.toStdString()));
        // The file on disk holds the edited rings value, 3.
        QCOMPARE(ModemValuesOf(*file).Rings, 3);

        // The menu item opens it again on the defaults: OK handed the edit to nobody.
        auto again = WhenModal([&](QDialog* d) {
            // On reopening, the rings are back at the default 8. The earlier OK changed nothing
            // the next open starts from.
            QCOMPARE(Find<QSpinBox>(d, "SquilliSb")->value(), 8);
            QVERIFY(SameBytes(editor.Session().Model().Config(), *defaults));
            Find<QPushButton>(d, "CancelBtn")->click();
        });
        Find<QAction>(Windows->StartFrm.get(), "EditorConfigurazioni1")->trigger();
        QVERIFY(*again);
        QVERIFY(!editor.isVisible());
    }

    void mainWindowEditsTheConnectedControllersConfiguration()
    {
        // This test needs a live controller from the simulator. RunSession blocks until the main
        // window closes. The edits therefore run from a queued slot on Watching, which fires
        // inside that loop, and the slot closes the window itself when done.
        StartSimulator();
        BuildWindows();
        TMainFrm* main = Windows->MainFrm.get();
        TEditOutputsFrm& editor = *Windows->EditOutputsFrm;
        editor.SetTraceFolder(Dir->path().toStdString());
        auto prompted = AnswerPassword();
        bool ran = false;
        const auto watching = connect(
            main, &TMainFrm::Watching, main,
            [&] {
                ran = true;
                TKivNetController& engine = *main->Engine();
                // A copy taken before editing, so the test can prove that Cancel handed nothing
                // back to the engine.
                const auto given = std::make_unique<TNetConfig>(engine.GetConfig());
                int relays = 0;
                for (const TRelayEntry& r : given->Relays)
                    relays += !r.IsFree();
                // The current modem call flag. Both edits flip it, so a change on the controller
                // can be seen.
                const bool calls = ModemValuesOf(*given).CanCall;

                // "Cancella" after an edit: asked, then nothing is handed back.
                auto opened = WhenModal([&](QDialog* d) {
                    QCOMPARE(d, static_cast<QDialog*>(&editor));
                    QTreeWidgetItem* root = Devices(editor)->topLevelItem(0);
                    QCOMPARE(root->childCount(), int(given->NumOfDevices));
                    // With a controller attached, the root's text ends with the controller's
                    // formatted serial number, and the password button is enabled.
                    QVERIFY(root->text(0).endsWith(QString::fromStdString(FormatSerialNumber(engine.GetControllerSerial()))));
                    QCOMPARE(editor.Session().Model().Outputs().RelayCount(), relays);
                    QVERIFY(Find<QPushButton>(d, "PasswordBtn")->isEnabled());
                    Find<QCheckBox>(d, "ModemChiamaCb")->setChecked(!calls);
                    Yes();  // leave without saving
                    Find<QPushButton>(d, "CancelBtn")->click();
                });
                Find<QAction>(main, "EditConfig1")->trigger();
                QVERIFY(*opened);
                // Cancel after an edit asks the save question, answered Yes by the queued answer,
                // and the engine's configuration stays byte for byte as it was.
                QVERIFY(BoxShown("La configurazione deve essere salvata"));
                QVERIFY(SameBytes(engine.GetConfig(), *given));

                // OK hands the edit to the main window's store.
                ClearBoxes();
                auto applied = WhenModal([&](QDialog* d) {
                    Find<QCheckBox>(d, "ModemChiamaCb")->setChecked(!calls);
                    Yes();  // leave without saving
                    // OK asks twice: first the unsaved-changes question, then the list of changes
                    // before the write. Both are answered Yes, in that order.
                    Yes();  // the change list before the write
                    Find<QPushButton>(d, "OkBtn")->click();
                });
                Find<QAction>(main, "EditConfig1")->trigger();
                QVERIFY(*applied);
                QVERIFY(!editor.isVisible());
                // The controller holds the edit once it is written.
                QTRY_VERIFY_WITH_TIMEOUT(ModemValuesOf(engine.GetConfig()).CanCall != calls, 10000);
                // Closing the main window ends RunSession and lets the test go on.
                main->close();
            },
            Qt::QueuedConnection);
        // A 60 s guard that closes the main window even if Watching never fires, so the test
        // cannot hang.
        QTimer::singleShot(60000, main, [main] { main->close(); });
        main->RunSession(Ctx->Pc(), TcpLink());
        // Disconnected before the captured locals go out of scope, so a late signal cannot run the
        // lambda on dead references.
        disconnect(watching);
        QVERIFY(*prompted);
        QVERIFY(ran);
    }

    // ------------------------------------------------------------ opening and leaving

    void opensOnADefaultConfigurationAsAFileEditor()
    {
        // Execute(nullptr) runs the editor modally with no configuration. The handler checks the
        // default view: one empty controller root, no outputs, no weather items, modem answer on,
        // call off, 8 rings, the first tab current and the weather tab visible.
        auto f = NewEditor();
        bool checked = false;
        WhenModal([&](QDialog* d) {
            auto& e = *static_cast<TEditOutputsFrm*>(d);
            QCOMPARE(d->objectName(), QString("TEditOutputsFrm"));
            QCOMPARE(Devices(e)->topLevelItemCount(), 1);
            QCOMPARE(Devices(e)->topLevelItem(0)->text(0), QString("Controller"));
            QCOMPARE(Devices(e)->topLevelItem(0)->childCount(), 0);
            QCOMPARE(e.OutputModel().rowCount(), 0);
            QCOMPARE(AtmTreeOf(e)->topLevelItemCount(), 0);
            QVERIFY(Find<QCheckBox>(d, "ModemRispondeCb")->isChecked());
            QVERIFY(!Find<QCheckBox>(d, "ModemChiamaCb")->isChecked());
            QCOMPARE(Find<QSpinBox>(d, "SquilliSb")->value(), 8);
            QVERIFY(!Find<QPushButton>(d, "PasswordBtn")->isEnabled());
            auto* pages = Find<QTabWidget>(d, "PageControl");
            QCOMPARE(pages->currentIndex(), 0);
            QVERIFY(pages->isTabVisible(pages->indexOf(Find<QWidget>(d, "AtmTs"))));
            QVERIFY(!e.Session().Modified());
            checked = true;
            Find<QPushButton>(d, "OkBtn")->click();
        });
        // Execute returns true for OK. With nothing modified, leaving asks no question.
        QVERIFY(f->Execute(nullptr));
        QVERIFY(checked);
        QCOMPARE(BoxCount(TBoxRequest::Question), 0);
    }

    void weatherPageAndPasswordFollowTheController()
    {
        std::string asked;
        // The callback receives the current password and two length limits, which it records, then
        // sets a new password and accepts. The recorded "708219/11/6" shows that the editor passed
        // 11 and 6 as the limits.
        auto f = NewEditor(TestBoards(), [&](std::string& password, int longest, int shortest) {
            asked = password + "/" + std::to_string(longest) + "/" + std::to_string(shortest);
            password = "n3wpass";
            return true;
        });
        auto* pages = Find<QTabWidget>(f.get(), "PageControl");
        const int atm = pages->indexOf(Find<QWidget>(f.get(), "AtmTs"));
        auto cfg = MakeConfig({});
        SetPassword(*cfg, "708219");
        // With a controller, the weather tab follows the controller's second value. The
        // expectations below show it hidden for 0x030003FF and 0x03000300 and shown for
        // 0x03000400.
        f->Open(cfg.get(), TEditorController{Sn(0x10, 1, 1), 0x030003FF});
        QVERIFY(!pages->isTabVisible(atm));
        QVERIFY(Find<QPushButton>(f.get(), "PasswordBtn")->isEnabled());
        QVERIFY(Devices(*f)->topLevelItem(0)->text(0).endsWith(QString::fromStdString(FormatSerialNumber(Sn(0x10, 1, 1)))));
        f->PasswordBtnClick();
        QCOMPARE(asked, std::string("708219/11/6"));
        // An accepted password change marks the session modified.
        QVERIFY(f->Session().Modified());
        f->Open(cfg.get(), TEditorController{Sn(0x10, 1, 1), 0x03000400});
        QVERIFY(pages->isTabVisible(atm));
        f->Open(cfg.get(), TEditorController{Sn(0x10, 1, 1), 0x03000300});
        f->Open(nullptr);  // without a controller the page keeps what it showed
        QVERIFY(!pages->isTabVisible(atm));
        QVERIFY(!Find<QPushButton>(f.get(), "PasswordBtn")->isEnabled());
    }

    void okHandsTheEditsBackAndAFailureKeepsTheWindowOpen()
    {
        // A one-board network that starts with no relays. `given` keeps its bytes to show that a
        // failed OK writes nothing back.
        auto cfg = MakeConfig({{TRelays, "Rele"}});
        const auto given = std::make_unique<TNetConfig>(*cfg);
        auto f = Shown(cfg.get());
        Find<QCheckBox>(f.get(), "ModemChiamaCb")->setChecked(true);
        // More relays than the table holds: the outputs do not compile.
        TOutputEditor rules = f->Session().Model().OutputRules();
        for (int i = 0; i < 257; ++i) {
            TRelayRecord relay = rules.NewRelayRecord(ControllerSerial);
            relay.ReleBoard = 1;
            rules.AddRelayNode(relay);
        }
        f->Session().Resync();
        // The unsaved-changes question comes first and is answered Yes. The compile then fails
        // with the relay error, the window stays open and cfg is untouched.
        Yes();  // leave although not saved
        f->OkBtnClick();
        QVERIFY(BoxShown("Errore di configurazione sul rele' di"));
        QVERIFY(f->isVisible());
        QVERIFY(SameBytes(*cfg, *given));

        // The excess removed, OK hands the edits back.
        f->SelectOutputNode(OutputRoot(*f)->Child(0));
        f->RimuoviItemClick();
        ClearBoxes();
        Yes();
        f->OkBtnClick();
        QVERIFY(!f->isVisible());
        QCOMPARE(f->result(), int(QDialog::Accepted));
        // The modem flag set at the start has reached the caller's configuration, which proves
        // that OK wrote the edits back.
        QCOMPARE(cfg->Flags & TNetConfig::ModemCanCall, TNetConfig::ModemCanCall);
        QVERIFY(BoxShown("La configurazione deve essere salvata.Si vuole uscire comunque?"));
    }

    void closeQueryAsksExactlyWhenNotClean()
    {
        // One relay inserted from device 0 makes the session modified. Cancel then asks once, and
        // No keeps the window open.
        auto cfg = MakeConfig({{TRelays, "Rele"}});
        auto f = Shown(cfg.get());
        f->SelectDeviceNode(0);
        Action(*f, "Inseriscialleuscite1")->trigger();
        QVERIFY(f->Session().Modified());
        No();
        f->reject();  // "Cancella": asked, No keeps the window
        QVERIFY(f->isVisible());
        QCOMPARE(BoxCount(TBoxRequest::Question), 1);

        // "Salva" makes it clean: no question.
        QueueNextAnswer({true, QString::fromStdString(File("saved.cfg"))});
        f->SaveBtnClick();
        QVERIFY(!f->Session().Modified());
        f->close();
        QVERIFY(!f->isVisible());
        QCOMPARE(BoxCount(TBoxRequest::Question), 1);
        QVERIFY(LoadConfigFile(*cfg, File("saved.cfg")));
        // The saved file holds the inserted relay, owned by board 0.
        QCOMPARE(cfg->Relays[0].Board, uint8_t(0));

        // An undo back to the saved state is clean again; a step away asks.
        f->Open(cfg.get());
        f->show();
        f->SelectDeviceNode(0);
        Action(*f, "Inseriscialleuscite1")->trigger();
        f->Session().Stack().undo();
        QVERIFY(!f->Session().Modified());
        f->Session().Stack().redo();
        QVERIFY(f->Session().Modified());
        Yes();
        f->close();
        QVERIFY(!f->isVisible());
        QCOMPARE(BoxCount(TBoxRequest::Question), 2);
    }

    void failedSaveAndLoadShowTheirMessages()
    {
        auto cfg = MakeConfig({{TRelays, "Rele"}});
        auto f = Shown(cfg.get());
        f->SelectDeviceNode(0);
        Action(*f, "Inseriscialleuscite1")->trigger();
        // The path points into a folder that does not exist. Saving fails with its message, and
        // the session stays modified.
        QueueNextAnswer({true, QString::fromStdString(File("no/such/folder.cfg"))});
        f->SaveBtnClick();
        QVERIFY(BoxShown("Impossibile salvare il file"));
        QVERIFY(f->Session().Modified());

        // A text file that is not a configuration. Loading it shows the format message, and
        // changes neither the configuration nor the number of undo steps.
        QFile other(Dir->filePath("notes.txt"));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("not a configuration");
        other.close();
        const auto before = std::make_unique<TNetConfig>(f->Session().Model().Config());
        const int steps = f->Session().Stack().count();
        QueueNextAnswer({true, other.fileName()});
        f->LoadBtnClick();
        QVERIFY(BoxShown("Formato del file errato"));
        QVERIFY(SameBytes(f->Session().Model().Config(), *before));
        QCOMPARE(f->Session().Stack().count(), steps);

        // "Carica" of a good file is one step; undo brings the copy back.
        auto saved = MakeConfig({{TLines, "Linee"}, {TMeteo, "Meteo"}});
        QVERIFY(SaveConfigFile(*saved, File("good.cfg")));
        QueueNextAnswer({true, QString::fromStdString(File("good.cfg"))});
        f->LoadBtnClick();
        QCOMPARE(Devices(*f)->topLevelItem(0)->childCount(), 2);
        QCOMPARE(f->OutputModel().rowCount(), 0);
        Action(*f, "AnnullaItem")->trigger();
        QCOMPARE(Devices(*f)->topLevelItem(0)->childCount(), 1);
        QCOMPARE(f->OutputModel().rowCount(), 1);
        f->Session().Stack().clear();
    }

    void theLanguageWalkRetranslatesTheEditorAndItsDialogs()
    {
        auto cfg = MakeConfig({{TRelays, "Rele"}});
        auto f = Shown(cfg.get());
        auto* pages = Find<QTabWidget>(f.get(), "PageControl");
        pages->setCurrentIndex(1);
        // TranslateAll installs the forms' translator. After that, switching the language and
        // retranslating renames the titles, tabs, actions, menus and child dialogs, and keeps the
        // current tab.
        TranslateAll();  // the forms' translator, as at start-up
        WriteLanguage("en");
        RetranslateAll();
        // "[*]" is Qt's placeholder for the window-modified mark in a title.
        QCOMPARE(f->windowTitle(), QString("Configuration[*]"));
        QCOMPARE(pages->tabText(0), QString("General"));
        QCOMPARE(pages->tabText(1), QString("Outputs"));
        QCOMPARE(pages->currentIndex(), 1);
        QCOMPARE(Action(*f, "AggiungirelItem")->text(), QString("Add &relay"));
        QCOMPARE(Action(*f, "AnnullaItem")->text(), QString("&Undo"));
        QCOMPARE(Find<QMenu>(f.get(), "ModificaMenu")->title(), QString("&Edit"));
        QCOMPARE(f->EditOutputFrm().windowTitle(), QString("Output editor"));
        QCOMPARE(Find<QListWidget>(&f->EditAlarmSigFrm(), "LevLb")->item(5)->text(), QString("Tamper"));
        // Undo steps are named in the language of their time; the menu names the last.
        f->SelectDeviceNode(0);
        Action(*f, "Inseriscialleuscite1")->trigger();
        QVERIFY(Action(*f, "AnnullaItem")->text().startsWith("&Undo: "));
        WriteLanguage("it");
        RetranslateAll();
        QCOMPARE(pages->tabText(1), QString("Uscite"));
        QVERIFY(Action(*f, "AnnullaItem")->text().startsWith("&Annulla: "));
        f->Session().Stack().clear();
    }

    // ------------------------------------------------------------ dialogs

    void boardDialogKeepsTheTypeAndChecksTheSerialNumber()
    {
        const TEditorEnv env = TestEnv();
        TEditBoardFrm dialog(env);
        TDeviceEntry entry{};
        // A type that is not offered for new boards. The dialog must still show it and keep it,
        // rather than fall back to an offered type.
        entry.BoardType = TOld;  // not offered for new boards
        entry.SerialNumber = Sn(1, 2, 3);
        const TDeviceEntry before = entry;

        WhenModal([](QDialog* d) {
            auto* pn = Find<QComboBox>(d, "PnCb");
            QCOMPARE(pn->currentText(), QString("KN-OLD"));
            Find<QLineEdit>(d, "NomeEb")->setText("Città Nuova Est");
            Find<QPushButton>(d, "CancelBtn")->click();
        });
        // Cancel returns false and leaves every byte of the entry as it was, including the name
        // typed in the dialog.
        QVERIFY(!dialog.Execute(entry));
        QVERIFY(std::memcmp(&entry, &before, sizeof entry) == 0);

        WhenModal([](QDialog* d) {
            Find<QLineEdit>(d, "NomeEb")->setText("Città Nuova");
            // Fourteen hexadecimal digits without dots are accepted. FormatSerialNumber regroups
            // them into the dotted form checked below.
            Find<QLineEdit>(d, "SnEb")->setText("0a0b0c0d0e0f10");
            Find<QCheckBox>(d, "DisableBrdCb")->setChecked(true);
            Find<QPushButton>(d, "OkBtn")->click();
        });
        QVERIFY(dialog.Execute(entry));
        QCOMPARE(entry.BoardType, uint8_t(TOld));
        QCOMPARE(QString::fromStdString(FormatSerialNumber(entry.SerialNumber)), QString("0A.0B0.C0D.0E0.F10"));
        QVERIFY(entry.Disabled());
        // The name is stored in a single-byte code page, where "à" is one byte. Of the 11
        // characters of "Città Nuova", the first 10 are kept.
        QCOMPARE(FixedText(entry.Name, 11), std::string("Citt\xE0 Nuov"));  // 10 bytes of the code page

        // 13 hexadecimal digits: yellow, and OK gives false.
        bool yellow = false;
        WhenModal([&](QDialog* d) {
            auto* sn = Find<QLineEdit>(d, "SnEb");
            sn->setText("0a0b0c0d0e0f1");
            yellow = sn->palette().color(QPalette::Base) == QColor(Qt::yellow);
            Find<QPushButton>(d, "OkBtn")->click();
        });
        const TDeviceEntry kept = entry;
        QVERIFY(!dialog.Execute(entry));
        QVERIFY(yellow);
        QVERIFY(std::memcmp(&entry, &kept, sizeof entry) == 0);
    }

    void selectBoardDialog()
    {
        // Execute lists the units that the mask lets through and returns the chosen one, or -1.
        const TEditorEnv env = TestEnv();
        TSelectBoardFrm dialog(env);
        auto cfg = MakeConfig({{TRelays, "Rele"}, {TLines, "Linee"}});
        QStringList listed;
        WhenModal([&](QDialog* d) {
            auto* list = Find<QListWidget>(d, "ListaLb");
            for (int i = 0; i < list->count(); ++i)
                listed << list->item(i)->text();
            Find<QPushButton>(d, "CancelBtn")->click();
        });
        // With MaskUnitsWithRelays, the controller is offered, the map is not, and neither is the
        // lines board. Cancel returns -1.
        QCOMPARE(dialog.Execute(*cfg, MaskUnitsWithRelays), -1);
        QVERIFY(listed.contains("Controller"));
        QVERIFY(!listed.contains("Kiv-Map"));
        QVERIFY(!listed.join(",").contains("Linee"));

        WhenModal([](QDialog* d) {
            auto* list = Find<QListWidget>(d, "ListaLb");
            QList<QListWidgetItem*> map = list->findItems("Kiv-Map", Qt::MatchExactly);
            QCOMPARE(map.size(), 1);
            list->setCurrentItem(map.first());
            // A double click on an item works as OK and returns that unit; for the map that is
            // SelectMap.
            emit list->itemDoubleClicked(map.first());  // a double click is OK
        });
        QCOMPARE(dialog.Execute(*cfg, MaskEveryUnit), SelectMap);

        WhenModal([](QDialog* d) { Find<QPushButton>(d, "OkBtn")->click(); });
        // OK with nothing selected returns -1, the same as Cancel.
        QCOMPARE(dialog.Execute(*cfg, MaskEveryUnit), -1);  // OK without a selection
    }

    void relayDialogLimits()
    {
        // The second argument of Execute gives the unit's own relay count and its expansion count,
        // as the cases below use them.
        TEditOutputFrm dialog;
        TRelayRecord relay;
        relay.SerialNumber = Sn(1, 2, 3);
        relay.ReleIndex = 0;
        relay.Name = "Sirena";

        // No own relays, two expansions: "Esp. Relè" at least 1.
        WhenModal([](QDialog* d) {
            auto* board = Find<QSpinBox>(d, "BoardSe");
            QCOMPARE(board->minimum(), 1);
            QCOMPARE(board->value(), 1);
            QCOMPARE(board->maximum(), 2);
            QVERIFY(Find<QLineEdit>(d, "SnEb")->isVisible());
            Find<QPushButton>(d, "CancelBtn")->click();
        });
        QVERIFY(!dialog.Execute(relay, {0, 2}));

        // Four own relays: expansion 1 allows relay 8, back to 0 limits it to 4.
        WhenModal([](QDialog* d) {
            auto* board = Find<QSpinBox>(d, "BoardSe");
            auto* rele = Find<QSpinBox>(d, "ReleSe");
            QCOMPARE(rele->maximum(), 4);
            board->setValue(1);
            QCOMPARE(rele->maximum(), 8);
            rele->setValue(8);
            board->setValue(0);
            QCOMPARE(rele->maximum(), 4);
            QCOMPARE(rele->value(), 4);
            Find<QLineEdit>(d, "NomeEb")->setText("Luce scala");
            Find<QRadioButton>(d, "PolaritaRg1")->setChecked(true);
            Find<QCheckBox>(d, "AbilitaTimerCb")->setChecked(true);
            Find<QSpinBox>(d, "DurataSb")->setValue(30);
            Find<QPushButton>(d, "OkBtn")->click();
        });
        QVERIFY(dialog.Execute(relay, {4, 1}));
        // The spin box is one-based and the record zero-based, so relay 4 is stored as index 3.
        QCOMPARE(relay.ReleIndex, uint8_t(3));
        QCOMPARE(relay.ReleBoard, uint8_t(0));
        QCOMPARE(relay.Name, std::string("Luce scala"));
        QVERIFY(relay.Polarity);
        QVERIFY(relay.Timed);
        QCOMPARE(relay.Time, uint8_t(30));

        // A controller relay shows no serial number; neither relays nor expansions: not shown.
        relay.SerialNumber = ControllerSerial;
        WhenModal([](QDialog* d) {
            QVERIFY(!Find<QLineEdit>(d, "SnEb")->isVisible());
            QVERIFY(!Find<QLabel>(d, "SnLb")->isVisible());
            Find<QPushButton>(d, "CancelBtn")->click();
        });
        QVERIFY(!dialog.Execute(relay, {0, 16}));
        // With neither relays nor expansions the dialog is not shown at all. Execute returns false
        // without using a handler; the only handler was consumed by the call before.
        QVERIFY(!dialog.Execute(relay, {0, 0}));
    }

    void relayDialogRefusesAnAddressInUse()
    {
        // Two inserts from device 0 give its board two relays, as two undo steps.
        auto cfg = MakeConfig({{TRelays, "Rele"}});
        auto f = Shown(cfg.get());
        f->SelectDeviceNode(0);
        Action(*f, "Inseriscialleuscite1")->trigger();
        Action(*f, "Inseriscialleuscite1")->trigger();
        TOutputNode* board = OutputRoot(*f)->Child(0);
        QCOMPARE(board->ChildCount(), 2);
        TOutputNode* second = board->Child(1);
        f->SelectOutputNode(second);
        bool stayed = false;
        WhenModal([&](QDialog* d) {
            // Relay 1 already belongs to the first relay. OK shows the address message and keeps
            // the dialog open; the handler checks this and then cancels, so no third step is
            // added.
            Find<QSpinBox>(d, "ReleSe")->setValue(1);  // the first relay's address
            Find<QPushButton>(d, "OkBtn")->click();
            stayed = d->isVisible();
            Find<QPushButton>(d, "CancelBtn")->click();
        });
        f->ProprietItemClick();
        QVERIFY(stayed);
        QVERIFY(BoxShown("L'indirizzo del rele' e' gia' in uso"));
        QCOMPARE(f->Session().Stack().count(), 2);

        // A free address is taken, and the node's text follows.
        f->SelectOutputNode(OutputRoot(*f)->Child(0)->Child(1));
        // A free address, 5, is accepted as the third step. The node's text is rebuilt with the
        // new address prefix and the new name.
        WhenModal([&](QDialog* d) {
            Find<QSpinBox>(d, "ReleSe")->setValue(5);
            Find<QLineEdit>(d, "NomeEb")->setText("Sirena");
            Find<QPushButton>(d, "OkBtn")->click();
        });
        f->ProprietItemClick();
        QCOMPARE(f->Session().Stack().count(), 3);
        QVERIFY(QString::fromStdString(OutputRoot(*f)->Child(0)->Child(1)->Text).startsWith("[--:05]"));
        QVERIFY(QString::fromStdString(OutputRoot(*f)->Child(0)->Child(1)->Text).endsWith("Sirena"));
        f->Session().Stack().clear();
    }

    void alarmSignalDialogAndItsCauses()
    {
        TEditAlarmSigFrm dialog;
        TSignalRecord signal;
        signal.SigFlags = SigIoFlag | KindAlarm;  // level bits 0
        signal.Line = 5;
        WhenModal([&](QDialog* d) {
            QCOMPARE(Find<QSpinBox>(d, "LivelloSe")->value(), 10);
            QCOMPARE(Find<QSpinBox>(d, "LineaSe")->value(), 2);
            QCOMPARE(Find<QSpinBox>(d, "LineaSe")->maximum(), 2);
            // The hints dialog opens from inside the alarm dialog, so its handler is queued with
            // the alarm dialog as its parent. Choosing row 5 sets the type combo to index 1 and
            // the level to 14.
            WhenModal(
                [](QDialog* hints) {
                    QCOMPARE(hints->objectName(), QString("THintLevelsFrm"));
                    auto* list = Find<QListWidget>(hints, "LevLb");
                    QCOMPARE(list->count(), 15);
                    QVERIFY(!list->currentItem() || !list->currentItem()->isSelected());
                    list->setCurrentRow(5);  // "Tamper"
                    Find<QPushButton>(hints, "OkBtn")->click();
                },
                d);
            Find<QPushButton>(d, "HintBtn")->click();
            QCOMPARE(Find<QComboBox>(d, "TipoCb")->currentIndex(), 1);
            QCOMPARE(Find<QSpinBox>(d, "LivelloSe")->value(), 14);
            Find<QPushButton>(d, "OkBtn")->click();
        });
        QVERIFY(dialog.Execute(signal, 2));
        QCOMPARE(signal.Kind(), uint8_t(KindTamper));
        QCOMPARE(signal.Level(), uint8_t(14));
        QCOMPARE(signal.Line, uint8_t(2));
        // Saving through the alarm dialog clears the IO flag the record came with.
        QVERIFY(!signal.IsIo());

        // Cancel: false (the record was adjusted before showing).
        WhenModal([](QDialog* d) { Find<QPushButton>(d, "CancelBtn")->click(); });
        // Cancel returns false, but the record was already adjusted when the dialog was shown.
        QVERIFY(!dialog.Execute(signal, 8));
    }

    void ioSignalDialog()
    {
        // A default signal sets no valid input, so the first of 8 inputs is preselected.
        TEditIoSigFrm dialog;
        TSignalRecord signal;
        WhenModal([](QDialog* d) {
            auto* inputs = Find<QComboBox>(d, "InputCb");
            QCOMPARE(inputs->count(), 8);
            QCOMPARE(inputs->itemText(7), QString("Input 8"));
            QCOMPARE(inputs->currentIndex(), 0);  // nothing valid set: the first
            inputs->setCurrentIndex(2);
            Find<QRadioButton>(d, "StatoIngRg1")->setChecked(true);
            Find<QPushButton>(d, "OkBtn")->click();
        });
        QVERIFY(dialog.Execute(signal, 8));
        // Input index 2 becomes mask bit 2, that is 1 << 2 = 4. With the second state chosen, the
        // same bit is set in StateMask.
        QCOMPARE(signal.InputMask, uint16_t(4));
        QCOMPARE(signal.StateMask, uint16_t(4));
        QCOMPARE(signal.Kind(), uint8_t(3));
        QVERIFY(signal.IsIo());

        // At most 16 inputs, whatever the source reports.
        WhenModal([](QDialog* d) {
            QCOMPARE(Find<QComboBox>(d, "InputCb")->count(), 16);
            QCOMPARE(Find<QComboBox>(d, "InputCb")->currentIndex(), 2);
            Find<QPushButton>(d, "CancelBtn")->click();
        });
        QVERIFY(!dialog.Execute(signal, 128));

        // No input to choose: OK is refused and the dialog stays.
        bool stayed = false;
        // With 0 inputs there is nothing to choose. OK shows the message and keeps the dialog
        // open, so the handler has to cancel it.
        WhenModal([&](QDialog* d) {
            Find<QPushButton>(d, "OkBtn")->click();
            stayed = d->isVisible();
            Find<QPushButton>(d, "CancelBtn")->click();
        });
        QVERIFY(!dialog.Execute(signal, 0));
        QVERIFY(stayed);
        QVERIFY(BoxShown("Selezionare un ingresso"));
    }

    // ------------------------------------------------------------ device tree

    void deviceTreeMenuAndItsEdits()
    {
        // Three devices under the controller, numbered 0 to 2 in the order given.
        auto cfg = MakeConfig({{TRelays, "Rele"}, {TLines, "Linee"}, {TMeteo, "Meteo"}});
        auto f = Shown(cfg.get());
        QTreeWidget* tree = Devices(*f);
        QCOMPARE(tree->topLevelItem(0)->childCount(), 3);

        // "&Proprietà" only with a node selected.
        tree->setCurrentItem(nullptr);
        // A context menu over empty space with no current item disables "Proprietà". Over device
        // 1, the menu selects that node and enables it.
        emit tree->customContextMenuRequested(QPoint(2, tree->viewport()->height() - 2));
        QVERIFY(!Action(*f, "ProprietaSchedaItem")->isEnabled());
        Find<QMenu>(f.get(), "DevicesPopup")->close();
        emit tree->customContextMenuRequested(Over(tree, DeviceItem(*f, 1)));
        QVERIFY(Action(*f, "ProprietaSchedaItem")->isEnabled());
        QCOMPARE(f->SelectedDeviceNode(), std::optional<int>(1));
        Find<QMenu>(f.get(), "DevicesPopup")->close();

        // Properties of a device: the node follows, one undo step brings it back.
        WhenModal([](QDialog* d) {
            Find<QLineEdit>(d, "NomeEb")->setText("Perimetro");
            Find<QPushButton>(d, "OkBtn")->click();
        });
        Action(*f, "ProprietaSchedaItem")->trigger();
        QVERIFY(DeviceItem(*f, 1)->text(0).startsWith("Perimetro - "));
        QVERIFY(f->Session().Modified());
        Action(*f, "AnnullaItem")->trigger();
        QVERIFY(DeviceItem(*f, 1)->text(0).startsWith("Linee - "));
        QVERIFY(!f->Session().Modified());
        Action(*f, "RipetiItem")->trigger();
        QVERIFY(DeviceItem(*f, 1)->text(0).startsWith("Perimetro - "));

        // Rename the controller (cut to 10).
        f->SelectDeviceNode(RootNode);
        // The controller is renamed through a text prompt answered with this string. The name is
        // cut to 10 characters, and the box records the prompt's title and label.
        QueueNextAnswer({true, QStringLiteral("Centrale Nord Est")});
        Action(*f, "ProprietaSchedaItem")->trigger();
        QCOMPARE(tree->topLevelItem(0)->text(0), QString("Centrale N"));
        QCOMPARE(ShownBoxes().back().Title, QString("Cambia nome Scheda"));
        QCOMPARE(ShownBoxes().back().Text, QString("Controller:"));

        // Insert a board, then delete it: the root is selected afterwards.
        WhenModal([](QDialog* d) {
            QCOMPARE(Find<QComboBox>(d, "PnCb")->currentText(), QString("KN-MIX"));  // type 8
            Find<QLineEdit>(d, "NomeEb")->setText("Nuova");
            Find<QLineEdit>(d, "SnEb")->setText("07.000.000.000.001");
            Find<QPushButton>(d, "OkBtn")->click();
        });
        Action(*f, "Inseriscischeda1")->trigger();
        QCOMPARE(tree->topLevelItem(0)->childCount(), 4);
        QCOMPARE(f->SelectedDeviceNode(), std::optional<int>(3));
        Action(*f, "EliminaScheda1")->trigger();
        QCOMPARE(tree->topLevelItem(0)->childCount(), 3);
        QCOMPARE(f->SelectedDeviceNode(), std::optional<int>(RootNode));
        Action(*f, "EliminaScheda1")->trigger();  // the root: nothing
        QCOMPARE(tree->topLevelItem(0)->childCount(), 3);

        // A cancelled board dialog changes nothing.
        const int steps = f->Session().Stack().count();
        // A cancelled board dialog adds no undo step.
        WhenModal([](QDialog* d) { Find<QPushButton>(d, "CancelBtn")->click(); });
        Action(*f, "Inseriscischeda1")->trigger();
        QCOMPARE(f->Session().Stack().count(), steps);
        f->Session().Stack().clear();
    }

    void insertingABoardWhen200ArePresentDoesNothing()
    {
        // Fills all 200 device slots with lines boards, each with its own serial number.
        auto cfg = MakeConfig({});
        for (int i = 0; i < MaxDevices; ++i) {
            cfg->Devices[i].BoardType = TLines;
            cfg->Devices[i].SerialNumber = DeviceSerial(i, TLines);
        }
        cfg->NumOfDevices = MaxDevices;
        auto f = Shown(cfg.get());
        QCOMPARE(Devices(*f)->topLevelItem(0)->childCount(), MaxDevices);
        // With the table full, the command opens no dialog and shows no box. No handler is queued,
        // so a dialog would block the test.
        Action(*f, "Inseriscischeda1")->trigger();  // no dialog would be answered
        QCOMPARE(Devices(*f)->topLevelItem(0)->childCount(), MaxDevices);
        QVERIFY(ShownBoxes().empty());
        QVERIFY(!f->Session().Modified());
    }

    void findBoxNarrowsTheDeviceTree()
    {
        auto cfg = MakeConfig({{TRelays, "Cancello"}, {TLines, "Garage"}, {TMeteo, ""}});
        auto f = Shown(cfg.get());
        QApplication::setActiveWindow(f.get());
        QVERIFY(QTest::qWaitForWindowActive(f.get()));
        auto* find = Find<QLineEdit>(f.get(), "FindEb");
        // Ctrl+F moves focus to the find box. The window must be active for the shortcut to reach
        // it.
        QTest::keyClick(f.get(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(find->hasFocus());
        // The first word of every child item that the filter leaves visible.
        auto visible = [&] {
            QStringList names;
            QTreeWidgetItem* root = Devices(*f)->topLevelItem(0);
            for (int i = 0; i < root->childCount(); ++i)
                if (!root->child(i)->isHidden())
                    names << root->child(i)->text(0).section(' ', 0, 0);
            return names;
        };
        // The filter matches without regard to case, the board type shown for an unnamed board,
        // and the serial number typed without dots.
        QTest::keyClicks(find, "gar");
        QCOMPARE(visible(), QStringList{"Garage"});
        find->setText("KN-METEO");  // the type of the unnamed one
        QCOMPARE(visible(), QStringList{"KN-METEO"});
        find->setText(QString::fromStdString(FormatSerialNumber(DeviceSerial(0, TRelays))).remove('.'));
        QCOMPARE(visible(), QStringList{"Cancello"});
        // Escape only empties the find box. The dialog does not take it as a reject, and the
        // window stays.
        QTest::keyClick(find, Qt::Key_Escape);  // empties the box, the window stays
        QVERIFY(find->text().isEmpty());
        QVERIFY(f->isVisible());
        QCOMPARE(visible().size(), 3);
    }

    // ------------------------------------------------------------ outputs tree

    void relayMenuEnablingAndTheInsertCommands()
    {
        auto cfg = MakeConfig({{TRelays, "Rele"}, {TMix, "Misto"}, {TLines, "Linee"}});
        auto f = Shown(cfg.get());
        QTreeView* view = Outputs(*f);
        Find<QTabWidget>(f.get(), "PageControl")->setCurrentWidget(Find<QWidget>(f.get(), "UsciteTs"));

        // On empty space only "Aggiungi Relè" is enabled; adding a signal and the properties and
        // remove commands need a node.
        emit view->customContextMenuRequested(EmptySpace(view));
        QVERIFY(Action(*f, "AggiungirelItem")->isEnabled());
        QVERIFY(!Action(*f, "AggiungischedaItem")->isEnabled());
        QVERIFY(!Action(*f, "ProprietItem")->isEnabled());
        QVERIFY(!Action(*f, "RimuoviItem")->isEnabled());
        Find<QMenu>(f.get(), "MenuRele")->close();

        // The three insert commands of the device tree.
        f->SelectDeviceNode(0);
        // Device 0 gets one relay, then all its relays up to 8. The lines board (device 2) has no
        // relays, so its insert adds nothing and no step. Inserting every relay adds the mixed
        // board's 2. That makes 10 relays in 3 steps.
        Action(*f, "Inseriscialleuscite1")->trigger();
        QCOMPARE(f->Session().Model().Outputs().RelayCount(), 1);
        Action(*f, "Inseriscituttiireldellascheda1")->trigger();
        QCOMPARE(f->Session().Model().Outputs().RelayCount(), 8);  // 8 own relays, all in use now
        f->SelectDeviceNode(2);
        Action(*f, "Inseriscialleuscite1")->trigger();  // a board without relays
        QCOMPARE(f->Session().Model().Outputs().RelayCount(), 8);
        Action(*f, "InserisciTUTTIirel1")->trigger();
        QCOMPARE(f->Session().Model().Outputs().RelayCount(), 10);  // the mixed board's 2 own relays
        QCOMPARE(f->Session().Stack().count(), 3);

        // On a relay every item is enabled.
        TOutputNode* relay = OutputRoot(*f)->Child(0)->Child(0);
        view->expand(IndexOf(*f, OutputRoot(*f)->Child(0)));
        // A right click on a relay selects it and enables all four relay-menu items.
        emit view->customContextMenuRequested(Over(view, IndexOf(*f, relay)));
        QCOMPARE(f->SelectedOutputNode(), relay);
        for (const char* item : {"AggiungirelItem", "AggiungischedaItem", "ProprietItem", "RimuoviItem"})
            QVERIFY2(Action(*f, item)->isEnabled(), item);
        Find<QMenu>(f.get(), "MenuRele")->close();

        // "Aggiungi &Relè" on the controller: expansion 1, relay 1.
        WhenModal([](QDialog* d) {
            auto* list = Find<QListWidget>(d, "ListaLb");
            list->setCurrentItem(list->findItems("Controller", Qt::MatchExactly).value(0));
            Find<QPushButton>(d, "OkBtn")->click();
        });
        Action(*f, "AggiungirelItem")->trigger();
        QCOMPARE(f->Session().Model().Outputs().RelayCount(), 11);
        bool controllerRelay = false;
        f->Session().Model().Outputs().ForEach([&](const TOutputNode& n) {
            // The new controller relay is found by its serial number and its text prefix.
            controllerRelay |= n.Kind == nkRelay && n.Relay.SerialNumber == ControllerSerial && n.Text.rfind("[01:01]", 0) == 0;
        });
        QVERIFY(controllerRelay);

        // "Aggiungi &Segnalazione" from a unit with lines and inputs: the
        // question, then the alarm dialog; the relay opens to show it.
        f->SelectOutputNode(relay);
        view->collapse(IndexOf(*f, relay));
        // The select dialog's handler chooses the mixed unit and queues the alarm dialog's
        // handler; that dialog opens only after the select dialog closes. The alarm dialog allows
        // the mixed unit's 4 lines.
        WhenModal([](QDialog* d) {
            auto* list = Find<QListWidget>(d, "ListaLb");
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i)->text().startsWith("Misto"))
                    list->setCurrentRow(i);
            Find<QPushButton>(d, "OkBtn")->click();
            WhenModal([](QDialog* alarm) {
                QCOMPARE(alarm->objectName(), QString("TEditAlarmSigFrm"));
                QCOMPARE(Find<QSpinBox>(alarm, "LineaSe")->maximum(), 4);
                Find<QSpinBox>(alarm, "LineaSe")->setValue(3);
                Find<QPushButton>(alarm, "OkBtn")->click();
            });
        });
        // The question whether the signal is an alarm comes between the two dialogs; it must be
        // queued before the command is triggered.
        Yes();  // "E' una segnalazione di allarme?"
        Action(*f, "AggiungischedaItem")->trigger();
        QVERIFY(BoxShown("E' una segnalazione di allarme?"));
        QCOMPARE(relay->ChildCount(), 1);
        QCOMPARE(relay->Child(0)->Signal.Line, uint8_t(3));
        // The collapsed relay is expanded again, so the new signal can be seen.
        QVERIFY(view->isExpanded(IndexOf(*f, relay)));

        // Properties of the signal, then removing it.
        f->SelectOutputNode(relay->Child(0));
        WhenModal([](QDialog* alarm) {
            Find<QComboBox>(alarm, "TipoCb")->setCurrentIndex(2);
            Find<QPushButton>(alarm, "OkBtn")->click();
        });
        // Type index 2 turns the signal into a fault, with state picture 2.
        Action(*f, "ProprietItem")->trigger();  // the nodes stay, their texts and order follow
        QCOMPARE(relay->Child(0)->Signal.Kind(), uint8_t(KindFault));
        QCOMPARE(relay->Child(0)->StatePicture, 2);
        f->SelectOutputNode(relay->Child(0));
        Action(*f, "RimuoviItem")->trigger();
        QCOMPARE(relay->ChildCount(), 0);
        // After the remove, no output node is selected.
        QCOMPARE(f->SelectedOutputNode(), nullptr);
        f->Session().Stack().clear();
    }

    void relayBudgetIsKeptByEveryInsertCommand()
    {
        auto cfg = MakeConfig({});
        // Forty relay boards, more relays in all than the 256 the table holds.
        for (int i = 0; i < 40; ++i) {
            cfg->Devices[i].BoardType = TRelays;
            cfg->Devices[i].SerialNumber = DeviceSerial(i, TRelays);
        }
        cfg->NumOfDevices = 40;
        auto f = Shown(cfg.get());
        // Inserting every relay stops at 256 and shows the limit message.
        Action(*f, "InserisciTUTTIirel1")->trigger();
        QCOMPARE(f->Session().Model().Outputs().RelayCount(), 256);
        QVERIFY(BoxShown("Non si possono inserire piu' di 256 rele'"));
        ClearBoxes();
        f->SelectDeviceNode(39);
        // Each insert path is checked at the full table: the command on one board, then a drop of
        // the controller.
        Action(*f, "Inseriscialleuscite1")->trigger();
        QCOMPARE(f->Session().Model().Outputs().RelayCount(), 256);
        QVERIFY(BoxShown("Non si possono inserire piu' di 256 rele'"));
        ClearBoxes();
        // The drag over is accepted, so DragAndDrop is true, but the drop adds nothing and only
        // shows the message.
        QVERIFY(DragAndDrop(*f, RootNode, Outputs(*f), EmptySpace(Outputs(*f))));
        QCOMPARE(f->Session().Model().Outputs().RelayCount(), 256);
        QVERIFY(BoxShown("Non si possono inserire piu' di 256 rele'"));
        f->Session().Stack().clear();
    }

    void dragAndDropOntoTheOutputsTree()
    {
        // Devices 0–3 are relays, lines, a board of type TNone and inputs.
        auto cfg = MakeConfig({{TRelays, "Rele"}, {TLines, "Linee"}, {TNone, "Niente"}, {TInputs, "Ingressi"}});
        auto f = Shown(cfg.get());
        Find<QTabWidget>(f.get(), "PageControl")->setCurrentWidget(Find<QWidget>(f.get(), "UsciteTs"));
        QTreeView* view = Outputs(*f);
        const TOutputTree& tree = f->Session().Model().Outputs();

        // Empty space: a unit with relays gets one; one without is refused.
        QVERIFY(!DragAndDrop(*f, 2, view, EmptySpace(view)));
        QVERIFY(!DragAndDrop(*f, 1, view, EmptySpace(view)));
        QVERIFY(DragAndDrop(*f, 0, view, EmptySpace(view)));
        QCOMPARE(tree.RelayCount(), 1);
        QVERIFY(DragAndDrop(*f, RootNode, view, EmptySpace(view)));
        QCOMPARE(tree.RelayCount(), 2);

        // Onto a board node: the dragged unit (not the target's) gets the relay.
        const TOutputNode* boardNode = nullptr;
        for (const auto& b : tree.Root.Children)
            if (b->Board.SerialNumber == DeviceSerial(0, TRelays))
                boardNode = b.get();
        QVERIFY(boardNode);
        // Dropping the controller onto device 0's board node adds a relay for the controller.
        // Device 0's board still has its one relay, and the total becomes 3.
        QVERIFY(DragAndDrop(*f, RootNode, view, Over(view, IndexOf(*f, boardNode))));
        QCOMPARE(tree.RelayCount(), 3);
        QCOMPARE(boardNode->ChildCount(), 1);

        // Onto a relay: signals with the drop's defaults; lines count up.
        view->expand(IndexOf(*f, boardNode));
        const TOutputNode* relay = boardNode->Child(0);
        QVERIFY(DragAndDrop(*f, 1, view, Over(view, IndexOf(*f, relay))));
        QVERIFY(DragAndDrop(*f, 1, view, Over(view, IndexOf(*f, relay))));
        QVERIFY(view->isExpanded(IndexOf(*f, relay)));
        QVERIFY(DragAndDrop(*f, 1, view, Over(view, IndexOf(*f, relay->Child(0)))));  // a signal stands for its relay
        QCOMPARE(relay->ChildCount(), 3);
        std::vector<int> lines;
        for (const auto& s : relay->Children) {
            QCOMPARE(s->Signal.Kind(), uint8_t(KindAlarm));
            QCOMPARE(s->Signal.Level(), uint8_t(10));
            lines.push_back(s->Signal.Line);
        }
        std::sort(lines.begin(), lines.end());
        QCOMPARE(lines, (std::vector<int>{1, 2, 3}));
        QVERIFY(DragAndDrop(*f, 3, view, Over(view, IndexOf(*f, relay))));
        QVERIFY(DragAndDrop(*f, RootNode, view, Over(view, IndexOf(*f, relay))));
        bool io = false, controller = false;
        for (const auto& s : relay->Children) {
            io |= s->Signal.IsIo() && s->Signal.InputMask == 1 && s->Signal.StateMask == 1 && s->StatePicture == StateIoSignal;
            controller |= s->Signal.SerialNumber == ControllerSerial && s->Signal.Level() == 10 && s->Signal.Line == 0;
        }
        QVERIFY(io);
        QVERIFY(controller);

        // A relay with 15 signals takes no more.
        while (relay->ChildCount() < 15)
            QVERIFY(DragAndDrop(*f, RootNode, view, Over(view, IndexOf(*f, relay))));
        const int steps = f->Session().Stack().count();
        QVERIFY(!DragAndDrop(*f, 1, view, Over(view, IndexOf(*f, relay))));
        QCOMPARE(relay->ChildCount(), 15);
        QCOMPARE(f->Session().Stack().count(), steps);

        // Every drop was one step; undoing them all empties the tree.
        while (f->Session().Stack().canUndo())
            f->Session().Stack().undo();
        QCOMPARE(f->OutputModel().rowCount(), 0);
        QVERIFY(!f->Session().Modified());
    }

    // ------------------------------------------------------------ weather routing

    void weatherRoutingDropsInsertsAndRemoves()
    {
        auto cfg = MakeConfig({{TMeteo, "Meteo"}, {TLines, "Linee"}, {TRelays, "Rele"}, {TMeteo, "Meteo2"}});
        auto f = Shown(cfg.get());
        auto* pages = Find<QTabWidget>(f.get(), "PageControl");
        pages->setCurrentWidget(Find<QWidget>(f.get(), "AtmTs"));
        QTreeWidget* atm = AtmTreeOf(*f);

        // The controller root is refused at the drag over. The lines board is accepted by the view
        // but refused with the message, because it produces no weather events.
        QVERIFY(!DragAndDrop(*f, RootNode, atm, EmptySpace(atm)));  // the root is never taken
        QVERIFY(DragAndDrop(*f, 1, atm, EmptySpace(atm)));
        QVERIFY(BoxShown("La scheda NON genera eventi di ATM"));
        QCOMPARE(atm->topLevelItemCount(), 0);
        // A weather board dropped on empty space becomes a top-level producer. A board dropped
        // onto a producer becomes its consumer, and the same board dropped twice is refused as a
        // duplicate.
        QVERIFY(DragAndDrop(*f, 0, atm, EmptySpace(atm)));
        QCOMPARE(atm->topLevelItemCount(), 1);
        QVERIFY(DragAndDrop(*f, 1, atm, Over(atm, atm->topLevelItem(0))));
        QCOMPARE(atm->topLevelItem(0)->childCount(), 1);
        ClearBoxes();
        QVERIFY(DragAndDrop(*f, 1, atm, Over(atm, atm->topLevelItem(0))));
        QVERIFY(BoxShown("Scheda gia' presente in elenco"));
        QCOMPARE(atm->topLevelItem(0)->childCount(), 1);

        // "Insert" under the selected node's producer.
        atm->setCurrentItem(atm->topLevelItem(0)->child(0));
        WhenModal([](QDialog* d) {
            auto* list = Find<QListWidget>(d, "ListaLb");
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i)->text().startsWith("Rele"))
                    list->setCurrentRow(i);
            Find<QPushButton>(d, "OkBtn")->click();
        });
        Find<QPushButton>(f.get(), "AtmInsertBtn")->click();
        QCOMPARE(atm->topLevelItem(0)->childCount(), 2);
        // The controller is refused with the address message.
        ClearBoxes();
        // The controller cannot be a consumer, and is refused with the address message.
        WhenModal([](QDialog* d) {
            auto* list = Find<QListWidget>(d, "ListaLb");
            list->setCurrentItem(list->findItems("Controller", Qt::MatchExactly).value(0));
            Find<QPushButton>(d, "OkBtn")->click();
        });
        Find<QPushButton>(f.get(), "AtmInsertBtn")->click();
        QVERIFY(BoxShown("Vi e' un indirizzo errato o NON presente nel sistema"));

        // Remove the producer with its consumers; OK writes the routing.
        atm->setCurrentItem(atm->topLevelItem(0)->child(1));
        // The second consumer is removed. Then the second weather board (device 3) is dropped on
        // empty space as a producer of its own.
        Find<QPushButton>(f.get(), "AtmRemoveBtn")->click();
        QCOMPARE(atm->topLevelItem(0)->childCount(), 1);
        QVERIFY(DragAndDrop(*f, 3, atm, EmptySpace(atm)));
        QCOMPARE(atm->topLevelItemCount(), 2);
        Yes();
        // OK writes each device's producer into Extra. Device 0 is a producer and gets 0, its
        // consumer device 1 also gets 0, and device 3 gets 3. The removed device 2 and the absent
        // slot 150 are AtmNone.
        f->OkBtnClick();
        QCOMPARE(cfg->Devices[0].Extra, uint8_t(0));
        QCOMPARE(cfg->Devices[1].Extra, uint8_t(0));
        QCOMPARE(cfg->Devices[2].Extra, uint8_t(AtmNone));
        QCOMPARE(cfg->Devices[3].Extra, uint8_t(3));
        QCOMPARE(cfg->Devices[150].Extra, uint8_t(AtmNone));
    }

    // ------------------------------------------------------------ "Varie"

    void modemPageEditsAreStepsToo()
    {
        auto cfg = MakeConfig({});
        auto f = Shown(cfg.get());
        QApplication::setActiveWindow(f.get());
        QVERIFY(QTest::qWaitForWindowActive(f.get()));
        auto* phone = Find<QLineEdit>(f.get(), "TelefonoEb");
        phone->setFocus();
        // Typing seven characters into one field merges into a single undo step.
        QTest::keyClicks(phone, "0451234");
        QCOMPARE(f->Session().Stack().count(), 1);  // typing in one field is one step
        QCOMPARE(f->Session().Model().Modem().Phone, std::string("0451234"));
        Find<QCheckBox>(f.get(), "ModemChiamaCb")->setChecked(true);
        Find<QSpinBox>(f.get(), "SquilliSb")->setValue(3);
        QCOMPARE(f->Session().Stack().count(), 3);
        // The defaults button resets the call flag and the rings as one more step, which makes the
        // 4 steps counted at the end.
        Find<QPushButton>(f.get(), "DefBtn")->click();
        QVERIFY(!Find<QCheckBox>(f.get(), "ModemChiamaCb")->isChecked());
        QCOMPARE(Find<QSpinBox>(f.get(), "SquilliSb")->value(), 8);

        // Undo and redo from the keyboard, outside the text box.
        Devices(*f)->setFocus();
        QTest::keyClick(f.get(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(Find<QSpinBox>(f.get(), "SquilliSb")->value(), 3);
        QVERIFY(Find<QCheckBox>(f.get(), "ModemChiamaCb")->isChecked());
        QTest::keyClick(f.get(), Qt::Key_Z, Qt::ControlModifier);
        QTest::keyClick(f.get(), Qt::Key_Z, Qt::ControlModifier);
        QTest::keyClick(f.get(), Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(phone->text().isEmpty());
        // Four undos remove the defaults, the rings, the call flag and the typing, in that order.
        // That reaches the clean state; a redo adds no step.
        QVERIFY(!f->Session().Modified());
        QTest::keyClick(f.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(phone->text(), QString("0451234"));
        QCOMPARE(f->Session().Stack().count(), 4);
        f->Session().Stack().clear();
    }

    // ------------------------------------------------------------ round trips

    void fiftyRandomEditsAndFiftyUndosGiveTheStartingBytes()
    {
        auto cfg = MakeConfig({{TMeteo, "A"}, {TLines, "B"}, {TRelays, "C"}, {TInputs, "D"}, {TMix, "E"}, {TSmall, "F"}});
        // Relay entry 0 owned by board 2, with one signal slot filled, so the network starts with
        // an output.
        cfg->Relays[0].Board = 2;
        cfg->Relays[0].Signals[0] = TSignalSlot{1, 2, 0xA4, 0, 0};
        // The starting bytes: the configuration as the editor applies it unchanged.
        auto start = std::make_unique<TNetConfig>(*cfg);
        {
            // An unchanged open and OK fixes the starting bytes. This applies the editor's own
            // ordering once, so later comparisons do not fail on a reordering.
            auto f = Shown(start.get());
            f->OkBtnClick();
            QCOMPARE(f->result(), int(QDialog::Accepted));
        }
        auto work = std::make_unique<TNetConfig>(*start);
        auto f = Shown(work.get());
        QApplication::setActiveWindow(f.get());
        QVERIFY(QTest::qWaitForWindowActive(f.get()));
        QTreeView* view = Outputs(*f);
        Find<QTabWidget>(f.get(), "PageControl")->setCurrentWidget(Find<QWidget>(f.get(), "UsciteTs"));
        // A fixed seed makes the sequence of edits the same on every run.
        std::mt19937 random(17);
        const QUndoStack& stack = f->Session().Stack();
        // Many attempts add no step: a refused drop, a board table that is full, an unchanged
        // rings value. The loop therefore runs until 50 steps or 2000 attempts.
        for (int step = 0; stack.count() < 50 && step < 2000; ++step) {
            const TNetConfig& now = f->Session().Model().Config();
            // A random existing device, or the root when the network has none; `random() % 0`
            // would be undefined.
            const int device = now.NumOfDevices ? int(random() % now.NumOfDevices) : RootNode;
            const TOutputNode* firstRelay = nullptr;
            f->Session().Model().Outputs().ForEach([&](const TOutputNode& n) {
                if (!firstRelay && n.Kind == nkRelay)
                    firstRelay = &n;
            });
            // Nine cases: insert a relay, drop onto the first relay, drop onto empty outputs, drop
            // onto the weather tree, remove the first relay, rename the controller, set the rings,
            // delete a board, and insert a board.
            switch (random() % 9) {
            case 0:
                f->SelectDeviceNode(device);
                Action(*f, "Inseriscialleuscite1")->trigger();
                break;
            case 1:
                if (firstRelay) {
                    view->expand(IndexOf(*f, firstRelay->Parent));
                    DragAndDrop(*f, device, view, Over(view, IndexOf(*f, firstRelay)));
                }
                break;
            case 2: DragAndDrop(*f, device, view, EmptySpace(view)); break;
            case 3: DragAndDrop(*f, device, AtmTreeOf(*f), EmptySpace(AtmTreeOf(*f))); break;
            case 4:
                if (firstRelay) {
                    f->SelectOutputNode(firstRelay);
                    Action(*f, "RimuoviItem")->trigger();
                }
                break;
            case 5:
                f->SelectDeviceNode(RootNode);
                // The name changes with every attempt, so each rename is a real change.
                QueueNextAnswer({true, QStringLiteral("N%1").arg(step)});
                Action(*f, "ProprietaSchedaItem")->trigger();
                break;
            case 6: Find<QSpinBox>(f.get(), "SquilliSb")->setValue(int(random() % 9)); break;
            case 7:
                // A delete only runs while more than one device is left.
                if (now.NumOfDevices > 1) {
                    f->SelectDeviceNode(device);
                    Action(*f, "EliminaScheda1")->trigger();
                }
                break;
            default:
                WhenModal([step](QDialog* d) {
                    // The serial number differs in every attempt, so an inserted board never
                    // repeats one already present.
                    Find<QLineEdit>(d, "SnEb")->setText(QString::fromStdString(FormatSerialNumber(Sn(7, 7, uint32_t(step)))));
                    Find<QPushButton>(d, "OkBtn")->click();
                });
                Action(*f, "Inseriscischeda1")->trigger();
            }
            // Clears the boxes and drops any handler left unused, for example by an insert that
            // opened no dialog, so it cannot answer a later dialog.
            ClearBoxes();
            kiv::test::CancelPendingModals();
        }
        QCOMPARE(stack.count(), 50);
        QSet<QString> kinds;
        for (int i = 0; i < stack.count(); ++i)
            kinds.insert(stack.text(i));
        // At least 7 different step texts show that the 50 steps mix many kinds of edit. On
        // failure the message lists the texts.
        QVERIFY2(kinds.size() >= 7, qPrintable(QStringList(kinds.values()).join(", ")));
        QApplication::setActiveWindow(f.get());
        QVERIFY(QTest::qWaitForWindowActive(f.get()));
        // The device tree gets the focus, so Ctrl+Z reaches the undo stack and not a text field.
        // On failure the message gives the stack index and the focused widget.
        Devices(*f)->setFocus();
        for (int i = 0; i < 50; ++i)
            QTest::keyClick(f.get(), Qt::Key_Z, Qt::ControlModifier);
        QVERIFY2(!stack.canUndo(), qPrintable(QStringLiteral("%1 left, focus %2").arg(stack.index()).arg(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString("-"))));
        QVERIFY(!f->Session().Modified());
        f->OkBtnClick();
        QCOMPARE(f->result(), int(QDialog::Accepted));
        // Fifty undos and an OK give back exactly the starting bytes.
        QVERIFY(SameBytes(*work, *start));
    }

    void aFullNetworkOpenedAndAppliedUnchangedKeepsItsBytes()
    {
        // The shipped catalogue, as the program's context holds it.
        const TBoardsInfoFile& boards = Ctx->Boards;
        kivsim::TBoardKinds kinds;
        std::string error;
        QVERIFY2(kinds.LoadCatalogue(KIV_BOARDS_FILE, error), error.c_str());
        auto cfg = FullNetwork(kinds);
        // Once in the tree's order, opening and applying changes no byte.
        {
            auto f = Shown(cfg.get(), boards);
            f->OkBtnClick();
        }
        const auto first = std::make_unique<TNetConfig>(*cfg);
        auto f = Shown(cfg.get(), boards);
        QCOMPARE(Devices(*f)->topLevelItem(0)->childCount(), MaxDevices);
        QCOMPARE(f->Session().Model().Outputs().RelayCount(), MaxRelays);
        // Every node is expanded before OK. The byte comparison then shows that the view's
        // expansion state does not reach the configuration.
        Outputs(*f)->expandAll();
        f->OkBtnClick();
        QCOMPARE(f->result(), int(QDialog::Accepted));
        QVERIFY(SameBytes(*cfg, *first));
    }
};

// QTEST_MAIN creates the application and runs the private slots, with init and cleanup around each
// test. The class has Q_OBJECT in a .cpp file, so the generated moc file is included here.
QTEST_MAIN(TestEditorWindows)
#include "test_editor_windows.moc"
