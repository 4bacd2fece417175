// Pictures of the configuration editor for a person to look at, in Italian
// and in English: its three pages on a full network (200 boards, 256
// outputs with 16 signals each), the outputs tree opened down to the
// signals, and the board, board selection, relay and signal dialogs. The
// catalogues come from locale/ beside this tool, the board catalogue from
// KivBoards.brd beside it. Usage: kiv_editor_shots OUTPUT_FOLDER
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QListWidget>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "EditorTrees.h"
#include "Orslocalize.h"
#include "TBoardsInfoFile.h"
#include "TEditAlarmSigFrm.h"
#include "TEditBoardFrm.h"
#include "TEditIoSigFrm.h"
#include "TEditOutputFrm.h"
#include "TEditOutputsFrm.h"
#include "TEditorSession.h"
#include "TOutputTreeModel.h"
#include "TSelectBoardFrm.h"
#include "TranslateWindows.h"
#include "full_network.h"

using namespace kiv;

namespace {

// Runs a nested event loop for ms milliseconds, so pending layout and paint events are handled
// before a widget is grabbed or the next step starts.
void Settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Grabs w into FOLDER/NAME-LANG.png and prints the cleaned absolute path, prefixed by "not saved:
// " when w is null or the PNG could not be written; stdout is flushed so each line appears at once
// when piped.
bool Save(QWidget* w, const QString& folder, const QString& name, const QString& lang)
{
    const QString path = QDir(folder).filePath(QStringLiteral("%1-%2.png").arg(name, lang));
    const bool ok = w && w->grab().save(path);
    std::printf("%s%s\n", ok ? "" : "not saved: ",
                QDir::cleanPath(QDir::current().absoluteFilePath(path)).toLocal8Bit().constData());
    std::fflush(stdout);
    return ok;
}

// Pictures the next modal dialog once it is up, then cancels it.
void PictureNextDialog(const QString& folder, const QString& name, const QString& lang,
                       std::function<void(QDialog*)> prepare = {})
{
    // The timer is armed before the caller enters the dialog's blocking Execute, so it fires
    // inside that dialog's event loop after 300 ms; the captures are copied because the lambda
    // runs after this function has returned.
    QTimer::singleShot(300, [=] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // With no modal dialog up at that moment, only a message is printed and no picture is
        // taken.
        if (!d) {
            std::fprintf(stderr, "no dialog for %s\n", name.toLocal8Bit().constData());
            return;
        }
        if (prepare)
            prepare(d);
        Settle(100);
        Save(d, folder, name, lang);
        // Rejecting the dialog ends its modal loop, so the Execute call that opened it returns and
        // the caller moves on.
        d->reject();
    });
}

// Walks the whole tree and keeps the first node of the given kind that ForEach visits; for
// signals, IsIo() must also equal io, and for other kinds io is ignored. Returns nullptr when
// nothing matches.
const TOutputNode* FirstOf(const TOutputTree& tree, TNodeKind kind, bool io = false)
{
    const TOutputNode* found = nullptr;
    tree.ForEach([&](const TOutputNode& n) {
        if (!found && n.Kind == kind && (kind != nkSignal || n.Signal.IsIo() == io))
            found = &n;
    });
    return found;
}

void Pictures(TEditOutputsFrm& editor, const QString& folder, const QString& lang)
{
    // The widgets are found by their object names, so these strings must match the names in the
    // editor's forms.
    auto* pages = editor.findChild<QTabWidget*>("PageControl");
    auto* devices = editor.findChild<QTreeWidget*>("DispositiviTv");
    auto* outputs = editor.findChild<QTreeView*>("OutTv");
    TEditorModel& model = editor.Session().Model();

    // Each language pass starts from the general page with the device tree's root selected and
    // scrolled to the top, so the pictures of the two languages show the same view.
    pages->setCurrentWidget(editor.findChild<QWidget*>("VarieTs"));
    editor.SelectDeviceNode(RootNode);
    devices->scrollToTop();
    Settle(300);
    Save(&editor, folder, "editor-general", lang);

    // The outputs opened down to their signals, a signal of the first relay selected.
    pages->setCurrentWidget(editor.findChild<QWidget*>("UsciteTs"));
    outputs->expandAll();
    // relay is also used for the relay dialog below; with no relay in the network, the outputs
    // picture has no selected signal and the relay dialog is skipped.
    const TOutputNode* relay = FirstOf(model.Outputs(), nkRelay);
    if (relay && relay->ChildCount() > 0)
        editor.SelectOutputNode(relay->Child(0));
    outputs->scrollToTop();
    Settle(300);
    Save(&editor, folder, "editor-outputs", lang);

    pages->setCurrentWidget(editor.findChild<QWidget*>("AtmTs"));
    Settle(300);
    Save(&editor, folder, "editor-weather", lang);
    pages->setCurrentWidget(editor.findChild<QWidget*>("UsciteTs"));

    // The dialogs on real records of the network.
    TDeviceEntry entry = model.Config().Devices[0];
    // PictureNextDialog has to come before Execute, because Execute blocks until the dialog closes
    // and the timer is what closes it.
    PictureNextDialog(folder, "editor-board", lang);
    editor.EditBoardFrm().Execute(entry);

    // Row 1 is made current before the grab so the picture shows a selected entry.
    PictureNextDialog(folder, "editor-select-board", lang, [](QDialog* d) {
        if (auto* list = d->findChild<QListWidget*>("ListaLb"))
            list->setCurrentRow(1);
    });
    editor.SelectBoardFrm().Execute(model.Config(), MaskEveryUnit);

    if (relay) {
        TRelayRecord record = relay->Relay;
        // rules is a local copy that supplies the relay's limits and is also passed by pointer, so
        // it must outlive the dialog's Execute call.
        const TOutputEditor rules = model.OutputRules();
        PictureNextDialog(folder, "editor-relay", lang);
        editor.EditOutputFrm().Execute(record, rules.RelayLimitsOf(*relay), &rules, relay);
    }
    // With io false, FirstOf picks the first signal that is not an I/O signal for the alarm signal
    // dialog; with io true below, it picks the first I/O signal for the I/O signal dialog.
    if (const TOutputNode* alarm = FirstOf(model.Outputs(), nkSignal, false)) {
        TSignalRecord record = alarm->Signal;
        const TSignalEditInfo info = model.OutputRules().SignalEditInfoOf(*alarm);
        PictureNextDialog(folder, "editor-alarm-signal", lang);
        editor.EditAlarmSigFrm().Execute(record, info.HighestLine);
    }
    if (const TOutputNode* io = FirstOf(model.Outputs(), nkSignal, true)) {
        TSignalRecord record = io->Signal;
        const TSignalEditInfo info = model.OutputRules().SignalEditInfoOf(*io);
        PictureNextDialog(folder, "editor-io-signal", lang);
        editor.EditIoSigFrm().Execute(record, info.Inputs);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: kiv_editor_shots OUTPUT_FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // mkpath also succeeds when the folder already exists.
    QDir().mkpath(folder);
    const QString programDir = QCoreApplication::applicationDirPath();
    const std::string catalogue = (programDir + "/KivBoards.brd").toStdString();
    TBoardsInfoFile boards;
    kivsim::TBoardKinds kinds;
    std::string error;
    // Both readers load the same file: TBoardsInfoFile for the editor and the simulator's board
    // kinds for building the network. If the first load fails, the second is not tried and error
    // stays empty.
    if (!boards.LoadFromFile(catalogue) || !kinds.LoadCatalogue(catalogue, error)) {
        std::fprintf(stderr, "cannot read %s %s\n", catalogue.c_str(), error.c_str());
        return 1;
    }
    auto cfg = kivtest::FullNetwork(kinds);

    SetLocaleFolder(programDir + "/locale");
    // The language stored before the run is written back at the end, since each pass below writes
    // its own language.
    const QString before = ReadLanguage();
    // The callback handed to the editor always returns false.
    TEditOutputsFrm editor(boards, [](std::string&, int, int) { return false; });
    editor.SetTraceFolder(QDir::tempPath().toStdString());
    editor.resize(1100, 700);
    // TranslateAll runs once here; each pass then writes its language and calls RetranslateAll.
    TranslateAll();
    // Opened as the main window opens it: the controller of the network, firmware 3.0.8.0.
    editor.Open(cfg.get(), TEditorController{TSerialNumber{0x000123, 0x0456, 0x10}, 0x03000800});
    editor.show();
    // Both passes use the same editor, so Pictures sets the page, selection and scroll position
    // again at the start of each pass.
    for (const QString& lang : {QStringLiteral("it"), QStringLiteral("en")}) {
        WriteLanguage(lang);
        RetranslateAll();
        Pictures(editor, folder, lang);
    }
    WriteLanguage(before);
    editor.hide();
    return 0;
}
