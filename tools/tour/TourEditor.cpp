// The configuration editor on a full network (200 boards, 256 outputs with
// 16 signals each), opened as the main window opens it: its three pages, the
// outputs tree opened down to the signals, and its dialogs on real records.
#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <functional>
#include <string>

#include "EditorTrees.h"
#include "ProgramContext.h"
#include "ProgramWindows.h"
#include "TEditAlarmSigFrm.h"
#include "TEditBoardFrm.h"
#include "TEditIoSigFrm.h"
#include "TEditOutputFrm.h"
#include "TEditOutputsFrm.h"
#include "TEditorSession.h"
#include "TOutputTreeModel.h"
#include "TSelectBoardFrm.h"
#include "TourParts.h"
#include "full_network.h"

namespace kiv::tour {

namespace {

// Shows the next modal dialog once it is up, then cancels it.
void ShowNextDialog(TWalk& walk, const QString& name, const QString& lang,
                    std::function<void(QDialog*)> prepare = {})
{
    // Fires 300 ms after this call; the caller must start the dialog's Execute right after, so the
    // timer runs inside that dialog's loop.
    QTimer::singleShot(300, [&walk, name, lang, prepare] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // No modal dialog by then: the window is noted as missing and nothing else is done.
        if (!d)
            return walk.NotShown(name, lang, "the dialog did not open");
        if (prepare)
            prepare(d);
        // Lets the changes made by prepare be laid out before the picture.
        Settle(100);
        walk.Show(d, name, lang);
        d->reject();
    });
}

// Walks the whole tree and keeps the first match in ForEach order. The io filter applies only to
// signals: false picks an alarm signal and true an I/O signal. Returns nullptr when nothing
// matches; the result points into tree.
const TOutputNode* FirstOf(const TOutputTree& tree, TNodeKind kind, bool io = false)
{
    const TOutputNode* found = nullptr;
    tree.ForEach([&](const TOutputNode& n) {
        if (!found && n.Kind == kind && (kind != nkSignal || n.Signal.IsIo() == io))
            found = &n;
    });
    return found;
}

void Pages(TWalk& walk, TEditOutputsFrm& editor, const QString& lang)
{
    auto* pages = editor.findChild<QTabWidget*>("PageControl");
    auto* devices = editor.findChild<QTreeWidget*>("DispositiviTv");
    auto* outputs = editor.findChild<QTreeView*>("OutTv");
    TEditorModel& model = editor.Session().Model();

    // The general page, with the root device node selected and the device list scrolled to the
    // top.
    pages->setCurrentWidget(editor.findChild<QWidget*>("VarieTs"));
    editor.SelectDeviceNode(RootNode);
    devices->scrollToTop();
    Settle(300);
    walk.Show(&editor, "editor-general", lang);

    // The outputs opened down to their signals, a signal of the first relay selected.
    pages->setCurrentWidget(editor.findChild<QWidget*>("UsciteTs"));
    // Every level is opened, so the relays' signals appear in the picture.
    outputs->expandAll();
    const TOutputNode* relay = FirstOf(model.Outputs(), nkRelay);
    // Selects the relay's first child only when it has one.
    if (relay && relay->ChildCount() > 0)
        editor.SelectOutputNode(relay->Child(0));
    outputs->scrollToTop();
    Settle(300);
    walk.Show(&editor, "editor-outputs", lang);

    pages->setCurrentWidget(editor.findChild<QWidget*>("AtmTs"));
    Settle(300);
    walk.Show(&editor, "editor-weather", lang);
    pages->setCurrentWidget(editor.findChild<QWidget*>("UsciteTs"));

    // The dialogs on real records of the network; Cancel changes nothing.
    TDeviceEntry entry = model.Config().Devices[0];
    // entry is a copy of the first device, so the dialog never edits the model.
    ShowNextDialog(walk, "editor-board", lang);
    editor.EditBoardFrm().Execute(entry);

    // Row 1 is selected before the picture.
    ShowNextDialog(walk, "editor-select-board", lang, [](QDialog* d) {
        if (auto* list = d->findChild<QListWidget*>("ListaLb"))
            list->setCurrentRow(1);
    });
    editor.SelectBoardFrm().Execute(model.Config(), MaskEveryUnit);

    if (relay) {
        // A copy of the relay record; the node itself is passed for the dialog's limits and rules.
        TRelayRecord record = relay->Relay;
        const TOutputEditor rules = model.OutputRules();
        ShowNextDialog(walk, "editor-relay", lang);
        editor.EditOutputFrm().Execute(record, rules.RelayLimitsOf(*relay), &rules, relay);
    } else {
        walk.NotShown("editor-relay", lang, "no relay in the network");
    }
    // false picks the first non-I/O signal, an alarm signal.
    if (const TOutputNode* alarm = FirstOf(model.Outputs(), nkSignal, false)) {
        TSignalRecord record = alarm->Signal;
        const TSignalEditInfo info = model.OutputRules().SignalEditInfoOf(*alarm);
        ShowNextDialog(walk, "editor-alarm-signal", lang);
        editor.EditAlarmSigFrm().Execute(record, info.HighestLine);
    } else {
        walk.NotShown("editor-alarm-signal", lang, "no alarm signal in the network");
    }
    if (const TOutputNode* io = FirstOf(model.Outputs(), nkSignal, true)) {
        TSignalRecord record = io->Signal;
        const TSignalEditInfo info = model.OutputRules().SignalEditInfoOf(*io);
        ShowNextDialog(walk, "editor-io-signal", lang);
        editor.EditIoSigFrm().Execute(record, info.Inputs);
    } else {
        walk.NotShown("editor-io-signal", lang, "no I/O signal in the network");
    }
}

}  // namespace

void EditorWindows(TWalk& walk)
{
    kivsim::TBoardKinds kinds;
    std::string error;
    // The full network is built from the board catalogue; without one, "editor" is noted as
    // missing for every language and nothing is opened.
    if (!kinds.LoadCatalogue(walk.Context.State.BoardCataloguePath, error)) {
        for (const QString& lang : walk.Options.Languages)
            walk.NotShown("editor", lang, "no board catalogue for the full network");
        return;
    }
    const auto cfg = kivtest::FullNetwork(kinds);
    TEditOutputsFrm& editor = *walk.Windows.EditOutputsFrm;
    // The editor's size is kept and put back after the walk, once it is hidden.
    const QSize size = editor.size();
    editor.resize(1100, 700);
    // Shown without its modal loop, on the controller of the network, firmware 3.0.8.0.
    editor.Open(cfg.get(), TEditorController{TSerialNumber{0x000123, 0x0456, 0x10}, 0x03000800});
    editor.show();
    // Each language goes through all three pages and the dialogs again.
    for (const QString& lang : walk.Options.Languages) {
        UseTourLanguage(lang);
        Pages(walk, editor, lang);
    }
    editor.hide();
    editor.Open(nullptr);  // lets go of the network before it goes
    editor.resize(size);
}

}  // namespace kiv::tour
