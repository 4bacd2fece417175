/*
 * Runs the configuration window. It holds a device tree, an outputs tree backed by
 * TOutputTreeModel, a weather routing tree and a modem page, all showing the working copy kept by
 * a TEditorSession. Each change goes through Edit, which runs a model call inside
 * TEditorSession::Perform and shows any message. The session's Changed signal then redraws the
 * device tree, routing tree and modem page; each skips the rebuild when a text signature equals
 * the last one shown. The outputs tree keeps its expanded and selected nodes across model resets
 * by storing keys in OutputsAboutToReset and restoring them in OutputsReset. Open must run first,
 * since the handlers check Opened.
 */
#include "TEditOutputsFrm.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QUndoStack>

#include "ConfigFile.h"
#include "Guarded.h"
#include "EditorTrees.h"
#include "FieldText.h"
#include "MessageSink.h"
#include "TEditAlarmSigFrm.h"
#include "TEditBoardFrm.h"
#include "TEditIoSigFrm.h"
#include "TEditOutputFrm.h"
#include "TEditorSession.h"
#include "TOutputTreeModel.h"
#include "TSelectBoardFrm.h"
#include "ui_TEditOutputsFrm.h"

namespace kiv {

namespace {

// Steps of the modem page that join while the user goes on typing in one field.
constexpr int MergePhone = 1;
constexpr int MergeRings = 2;

// Filter and default suffix passed to both the save and the open file dialogs.
const char* const ConfigFilter = "Config|*.cfg|Text files|*.txt|All files|*.*";
const char* const ConfigSuffix = "cfg";

TEditorEnv WindowEnv(const TBoardsInfoFile& boards)
{
    // The environment shared by the session and the sub-dialogs: the board info, plus a translator
    // that passes source text through _ and returns UTF-8.
    return TEditorEnv{&boards, [](const char* italian) { return _(italian).toStdString(); }};
}

QString Text(const std::string& utf8) { return QString::fromStdString(utf8); }

// The find box: Escape empties it before it would close the window.
class TFindKeys : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Escape is consumed only when there is text to clear. On an empty box the key passes on,
        // and the dialog's normal Escape handling rejects the window.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            auto* edit = qobject_cast<QLineEdit*>(watched);
            if (edit && !edit->text().isEmpty()) {
                edit->clear();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

TEditOutputsFrm::TEditOutputsFrm(const TBoardsInfoFile& boards, TChangePassword changePassword, QWidget* parent)
    : QDialog(parent),
      ui(std::make_unique<Ui::TEditOutputsFrm>()),
      Pictures(boards),
      ChangePassword(std::move(changePassword))
{
    ui->setupUi(this);
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    // Parented to this window but deleted by hand in the destructor, so it goes after the outputs
    // model that reads it.
    SessionObj = new TEditorSession(WindowEnv(boards), this);
    // The model reads the session's outputs tree and takes its icons from Pictures.
    OutModel = new TOutputTreeModel(*SessionObj, Pictures, this);
    ui->OutTv->setModel(OutModel);
    ui->OutTv->setExpandsOnDoubleClick(false);
    // Outputs are changed through dialogs and menus only, never by editing in place.
    ui->OutTv->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui->OutTv->setAcceptDrops(true);
    ui->OutTv->setDragDropMode(QAbstractItemView::DropOnly);
    // The tree accepts drops but starts none. Refused drops come back through DropRefused, which
    // is connected in Connect.
    ui->OutTv->setDefaultDropAction(Qt::CopyAction);
    // A drop lands on the node under the pointer, never between two.
    ui->OutTv->setDragDropOverwriteMode(true);

    // The board dialogs get the same environment the session model uses.
    const TEditorEnv& env = SessionObj->Model().Env();
    BoardFrm = new TEditBoardFrm(env, this);
    SelectFrm = new TSelectBoardFrm(env, this);
    OutputFrm = new TEditOutputFrm(this);
    AlarmFrm = new TEditAlarmSigFrm(this);
    IoFrm = new TEditIoSigFrm(this);

    // Only the right pane grows on resize. 330 and 650 are the starting pixel sizes of the two
    // panes.
    ui->Splitter1->setStretchFactor(1, 1);
    ui->Splitter1->setSizes({330, 650});
    // The filter is a child of the find box and is deleted with it.
    ui->FindEb->installEventFilter(new TFindKeys(ui->FindEb));
    SetupMenus();
    Connect();
    // Sets every translated text, including the menu title that SetupMenus leaves empty.
    Retranslate();
}

TEditOutputsFrm::~TEditOutputsFrm()
{
    // The model follows the session's tree: it goes before the session,
    // and the session's last signals find no window.
    QObject::disconnect(&SessionObj->Stack(), nullptr, this, nullptr);
    QObject::disconnect(SessionObj, nullptr, this, nullptr);
    // The view lets go of the model before the model is deleted.
    ui->OutTv->setModel(nullptr);
    delete OutModel;
    OutModel = nullptr;
    delete SessionObj;
    SessionObj = nullptr;
}

void TEditOutputsFrm::SetTraceFolder(const std::string& folder) { SessionObj->Model().TraceFolder = folder; }

void TEditOutputsFrm::SetupMenus()
{
    // A QDialog has no menu bar of its own, so one is built in code and handed to the layout.
    MenuBar = new QMenuBar(this);
    MenuBar->setObjectName(QStringLiteral("MainMenu"));
    ModificaMenu = MenuBar->addMenu(QString());
    ModificaMenu->setObjectName(QStringLiteral("ModificaMenu"));
    ModificaMenu->addAction(ui->AnnullaItem);
    ModificaMenu->addAction(ui->RipetiItem);
    ModificaMenu->addSeparator();
    ModificaMenu->addAction(ui->CercaItem);
    layout()->setMenuBar(MenuBar);
    // Disabled until the undo stack enables them through the canUndoChanged and canRedoChanged
    // connections in Connect.
    ui->AnnullaItem->setEnabled(false);
    ui->RipetiItem->setEnabled(false);

    // The three context menus are built once; their items are enabled or disabled each time a menu
    // pops up.
    DevicesPopup = new QMenu(this);
    DevicesPopup->setObjectName(QStringLiteral("DevicesPopup"));
    DevicesPopup->addActions({ui->Copia1, ui->ProprietaSchedaItem});
    DevicesPopup->addSeparator();
    DevicesPopup->addActions({ui->Inseriscialleuscite1, ui->Inseriscituttiireldellascheda1, ui->InserisciTUTTIirel1});
    DevicesPopup->addSeparator();
    DevicesPopup->addActions({ui->Inseriscischeda1, ui->EliminaScheda1});

    MenuAtm = new QMenu(this);
    MenuAtm->setObjectName(QStringLiteral("MenuAtm"));
    MenuAtm->addActions({ui->AtmAggiungiItem, ui->AtmEliminaItem});

    MenuRele = new QMenu(this);
    MenuRele->setObjectName(QStringLiteral("MenuRele"));
    MenuRele->addActions({ui->AggiungirelItem, ui->AggiungischedaItem, ui->ProprietItem, ui->RimuoviItem});
}

void TEditOutputsFrm::Connect()
{
    // Pairs each menu action with its handler, so all thirteen are connected the same way by the
    // loop below.
    const std::pair<QAction*, void (TEditOutputsFrm::*)()> actions[] = {
        {ui->Copia1, &TEditOutputsFrm::Copia1Click},
        {ui->ProprietaSchedaItem, &TEditOutputsFrm::ProprietaSchedaItemClick},
        {ui->Inseriscialleuscite1, &TEditOutputsFrm::Inseriscialleuscite1Click},
        {ui->Inseriscituttiireldellascheda1, &TEditOutputsFrm::Inseriscituttiireldellascheda1Click},
        {ui->InserisciTUTTIirel1, &TEditOutputsFrm::InserisciTUTTIirel1Click},
        {ui->Inseriscischeda1, &TEditOutputsFrm::Inseriscischeda1Click},
        {ui->EliminaScheda1, &TEditOutputsFrm::EliminaScheda1Click},
        {ui->AtmAggiungiItem, &TEditOutputsFrm::AtmInsertBtnClick},
        {ui->AtmEliminaItem, &TEditOutputsFrm::AtmRemoveBtnClick},
        {ui->AggiungirelItem, &TEditOutputsFrm::AggiungirelItemClick},
        {ui->AggiungischedaItem, &TEditOutputsFrm::AggiungischedaItemClick},
        {ui->ProprietItem, &TEditOutputsFrm::ProprietItemClick},
        {ui->RimuoviItem, &TEditOutputsFrm::RimuoviItemClick},
    };
    // The handler pointer is copied into each lambda, because the array ends with Connect.
    for (const auto& [action, handler] : actions)
        connect(action, &QAction::triggered, this, [this, h = handler] { Guarded([&] { (this->*h)(); }); });

    const std::pair<QPushButton*, void (TEditOutputsFrm::*)()> buttons[] = {
        {ui->OkBtn, &TEditOutputsFrm::OkBtnClick},
        {ui->SaveBtn, &TEditOutputsFrm::SaveBtnClick},
        {ui->LoadBtn, &TEditOutputsFrm::LoadBtnClick},
        {ui->AtmInsertBtn, &TEditOutputsFrm::AtmInsertBtnClick},
        {ui->AtmRemoveBtn, &TEditOutputsFrm::AtmRemoveBtnClick},
        {ui->DefBtn, &TEditOutputsFrm::DefBtnClick},
        {ui->PasswordBtn, &TEditOutputsFrm::PasswordBtnClick},
    };
    for (const auto& [button, handler] : buttons)
        connect(button, &QPushButton::clicked, this, [this, h = handler] { Guarded([&] { (this->*h)(); }); });
    connect(ui->CancelBtn, &QPushButton::clicked, this, [this] { reject(); });  // reject runs guarded

    // Undo and redo.
    QUndoStack& stack = SessionObj->Stack();
    connect(ui->AnnullaItem, &QAction::triggered, this, [this] { Guarded([this] { SessionObj->Stack().undo(); }); });
    connect(ui->RipetiItem, &QAction::triggered, this, [this] { Guarded([this] { SessionObj->Stack().redo(); }); });
    // The actions follow the stack directly. Retranslate sets their captions again when the
    // language changes.
    connect(&stack, &QUndoStack::canUndoChanged, ui->AnnullaItem, &QAction::setEnabled);
    connect(&stack, &QUndoStack::canRedoChanged, ui->RipetiItem, &QAction::setEnabled);
    // The caption is the translated word, followed by a colon and the command text when there is
    // one. For example, an undo text of Modem gives the Annulla caption plus ": Modem".
    connect(&stack, &QUndoStack::undoTextChanged, this, [this](const QString& text) {
        Guarded([&] { ui->AnnullaItem->setText(text.isEmpty() ? _("&Annulla") : _("&Annulla") + ": " + text); });
    });
    connect(&stack, &QUndoStack::redoTextChanged, this, [this](const QString& text) {
        Guarded([&] { ui->RipetiItem->setText(text.isEmpty() ? _("&Ripeti") : _("&Ripeti") + ": " + text); });
    });
    // Drives the [*] marker in the window title, which appears while the stack is away from its
    // clean state.
    connect(&stack, &QUndoStack::cleanChanged, this,
            [this](bool clean) { Guarded([&] { setWindowModified(!clean); }); });
    // The only redraw trigger for the device tree, routing tree and modem page.
    connect(SessionObj, &TEditorSession::Changed, this, [this] { Guarded([this] { ShowWorkingCopy(); }); });

    // Find.
    connect(ui->CercaItem, &QAction::triggered, this, [this] {
        Guarded([this] {
            ui->FindEb->setFocus(Qt::ShortcutFocusReason);
            ui->FindEb->selectAll();
        });
    });
    // Only hides or shows device items; the tree is not rebuilt.
    connect(ui->FindEb, &QLineEdit::textChanged, this, [this] { Guarded([this] { ApplyFilter(); }); });

    // Device tree.
    connect(ui->DispositiviTv, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { Guarded([&] { DevicesPopupPopup(pos); }); });
    // DispositiviTvDblClick: "&Proprietà" (a double click on an expand button does not come here).
    connect(ui->DispositiviTv, &QTreeWidget::itemDoubleClicked, this,
            [this] { Guarded([this] { ProprietaSchedaItemClick(); }); });

    // Outputs tree.
    connect(ui->OutTv, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { Guarded([&] { MenuRelePopup(pos); }); });
    connect(ui->OutTv, &QTreeView::doubleClicked, this, [this] { Guarded([this] { ProprietItemClick(); }); });
    // Expansion requests from the model are carried out by the view.
    connect(OutModel, &TOutputTreeModel::ExpandWanted, ui->OutTv, &QTreeView::expand);
    connect(OutModel, &TOutputTreeModel::DropRefused, this,
            [](const QString& message) { Guarded([&] { ShowErrorBox(message); }); });
    // A model reset makes the view forget expansion and selection, so this pair saves them before
    // the reset and restores them after.
    connect(OutModel, &QAbstractItemModel::modelAboutToBeReset, this, [this] { Guarded([this] { OutputsAboutToReset(); }); });
    connect(OutModel, &QAbstractItemModel::modelReset, this, [this] { Guarded([this] { OutputsReset(); }); });

    // Weather routing tree.
    connect(ui->AtmTree, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { Guarded([&] { MenuAtmPopup(pos); }); });
    // The routing tree calls these during a drag. CanDrop only looks at the configuration, while
    // Drop makes an undoable edit.
    ui->AtmTree->CanDrop = [this](int source) { return AtmCanDrop(SessionObj->Model().Config(), source); };
    ui->AtmTree->Drop = [this](int source, int target) {
        Guarded([&] {
            TEditorModel& m = SessionObj->Model();
            Edit(_("Trascinamento"), [&] { return m.AtmDrop(source, target); });
        });
    };

    // "Varie": any change is an edit.
    connect(ui->TelefonoEb, &QLineEdit::textChanged, this, [this] { Guarded([this] { ModemChanged(MergePhone); }); });
    connect(ui->SquilliSb, &QSpinBox::valueChanged, this, [this] { Guarded([this] { ModemChanged(MergeRings); }); });
    // Checkbox toggles pass -1 instead of a merge id.
    connect(ui->ModemRispondeCb, &QCheckBox::toggled, this, [this] { Guarded([this] { ModemChanged(-1); }); });
    connect(ui->ModemChiamaCb, &QCheckBox::toggled, this, [this] { Guarded([this] { ModemChanged(-1); }); });
}

void TEditOutputsFrm::Retranslate()
{
    // Keeps the page the user was on across retranslateUi.
    const int page = ui->PageControl->currentIndex();
    ui->retranslateUi(this);
    ui->PageControl->setCurrentIndex(page);
    // [*] is where Qt draws the modified marker that cleanChanged toggles.
    setWindowTitle(_("Configurazione") + QStringLiteral("[*]"));
    ModificaMenu->setTitle(_("&Modifica"));
    const QUndoStack& stack = SessionObj->Stack();
    // Same caption rule as the stack's text signals, applied to the stack's current texts.
    ui->AnnullaItem->setText(stack.undoText().isEmpty() ? _("&Annulla") : _("&Annulla") + ": " + stack.undoText());
    ui->RipetiItem->setText(stack.redoText().isEmpty() ? _("&Ripeti") : _("&Ripeti") + ": " + stack.redoText());
    // Before Open there is no working copy to redraw.
    if (Opened) {
        // The texts that name the controller and the map unit.
        SessionObj->Model().OutputRules().RefreshOutputTexts();
        SessionObj->Resync();
        // The signatures are emptied so the following redraw rebuilds the trees even if the data
        // has not changed.
        ShownDevices.clear();
        ShownAtm.clear();
        ShowWorkingCopy();
    }
}

// ---------------------------------------------------------------- opening and leaving

bool TEditOutputsFrm::Execute(TNetConfig* cfg, const std::optional<TEditorController>& controller)
{
    // Given stays set during exec because OkBtnClick hands it to Finish.
    Open(cfg, controller);
    const bool ok = exec() == QDialog::Accepted;
    Given = nullptr;
    return ok;
}

void TEditOutputsFrm::Open(TNetConfig* cfg, const std::optional<TEditorController>& controller)
{
    Given = cfg;
    // Opened is false while the session loads, so the reset and modem handlers ignore the signals
    // this raises.
    Opened = false;
    // Nothing expanded, selected or shown in a previous run is carried over.
    ExpandedOutputs.clear();
    SelectedOutput.clear();
    ShownDevices.clear();
    ShownAtm.clear();
    ui->FindEb->clear();
    SessionObj->Open(cfg, controller);
    Opened = true;
    // The freshly loaded session counts as unmodified, whatever the stack signalled during
    // loading.
    setWindowModified(false);

    TEditorModel& m = SessionObj->Model();
    ui->SaveBtn->setEnabled(true);
    ui->LoadBtn->setEnabled(true);
    // Enabled only when the configuration allows a password and a ChangePassword callback was
    // given.
    ui->PasswordBtn->setEnabled(m.PasswordEnabled() && ChangePassword);
    // Without a controller the page keeps what it showed.
    if (const std::optional<bool> visible = m.AtmPageVisible())
        AtmPageShown = *visible;
    ui->PageControl->setTabVisible(ui->PageControl->indexOf(ui->AtmTs), AtmPageShown);
    ui->PageControl->setCurrentIndex(0);
    // Starts on the controller, the top item of the device tree.
    SelectDeviceNode(RootNode);
    ui->DispositiviTv->setFocus();
}

bool TEditOutputsFrm::FormCloseQuery()
{
    // Nothing unsaved, so the window closes without asking.
    if (!SessionObj->Modified())
        return true;
    // Both messages are joined into a single yes or no question.
    return AskYesNo(_(MsgMustSave) + _(MsgLeaveAnyway));
}

void TEditOutputsFrm::reject()
{
    // Escape and the Cancel button both end up here, so leaving with unsaved changes always asks
    // first.
    Guarded([this] {
        if (FormCloseQuery())
            QDialog::reject();
    });
}

void TEditOutputsFrm::OkBtnClick()
{
    // OK asks the same unsaved question as Cancel before applying.
    if (!FormCloseQuery())
        return;
    // Applied here, so a configuration that does not compile keeps the window
    // open with the working copy as it was.
    const TEditOutcome outcome = SessionObj->Model().Finish(Given);
    if (!outcome.Done) {
        ShowOutcome(outcome);
        return;
    }
    SessionObj->Resync();
    // done(Accepted) does not go through the reject override, so no second question is asked.
    QDialog::done(QDialog::Accepted);
}

void TEditOutputsFrm::SaveBtnClick()
{
    // An empty name means the file dialog was cancelled.
    const QString file = SaveFileName(QString(), QString::fromLatin1(ConfigFilter), QString::fromLatin1(ConfigSuffix));
    if (file.isEmpty())
        return;
    // A failed save shows its message and skips MarkSaved, so the window still counts as modified.
    const TEditOutcome outcome = SessionObj->Model().Save(file.toStdString());
    // Resync runs whether or not the save succeeded.
    SessionObj->Resync();
    if (!outcome.Done) {
        ShowOutcome(outcome);
        return;
    }
    SessionObj->MarkSaved();
}

void TEditOutputsFrm::LoadBtnClick()
{
    const QString file = OpenFileName(QString(), QString::fromLatin1(ConfigFilter), QString::fromLatin1(ConfigSuffix));
    if (file.isEmpty())
        return;
    TEditorModel& m = SessionObj->Model();
    // Loading goes through Edit, so it becomes a step with its own undo caption; saving does not.
    Edit(_("Carica"), [&] { return m.Load(file.toStdString()); });
}

// ---------------------------------------------------------------- showing the working copy

void TEditOutputsFrm::ShowWorkingCopy()
{
    ShowDeviceTree();
    ShowAtmTree();
    ShowModemPage();
}

void TEditOutputsFrm::ShowDeviceTree()
{
    const TEditorModel& m = SessionObj->Model();
    // The root view comes first, so the first item built below becomes the top-level item and
    // every later one its child.
    std::vector<TDeviceNodeView> views{m.RootView()};
    for (TDeviceNodeView& view : m.DeviceViews())
        views.push_back(std::move(view));
    std::vector<std::string> shown;
    shown.reserve(views.size());
    // Each node's signature joins its number, two pictures and text. For example, node 3 with
    // pictures 5 and 0 named Relay gives 3|5|0|Relay. An equal list means nothing visible changed,
    // and the rebuild is skipped.
    for (const TDeviceNodeView& v : views)
        shown.push_back(std::to_string(v.Node) + '|' + std::to_string(v.Picture) + '|' +
                        std::to_string(v.StatePicture) + '|' + v.Text);
    if (shown == ShownDevices)
        return;
    // The selection is read as a node number before clear() destroys the items.
    const std::optional<int> selected = SelectedDeviceNode();
    QTreeWidget* tree = ui->DispositiviTv;
    // Repaints are off while the tree is rebuilt item by item.
    tree->setUpdatesEnabled(false);
    tree->clear();
    QTreeWidgetItem* root = nullptr;
    for (const TDeviceNodeView& v : views) {
        auto* item = root ? new QTreeWidgetItem(root) : new QTreeWidgetItem(tree);
        item->setText(0, Text(v.Text));
        item->setIcon(0, Pictures.NodeIcon(v.Picture, v.StatePicture));
        item->setData(0, NodeRole, v.Node);
        if (!root)
            root = item;
    }
    tree->expandAll();
    tree->setUpdatesEnabled(true);
    ShownDevices = std::move(shown);
    if (selected)
        SelectDeviceNode(*selected);
    // A rebuilt tree shows every item, so the find text is applied again.
    ApplyFilter();
}

void TEditOutputsFrm::ApplyFilter()
{
    // Only the root's children are filtered; the root itself always stays visible.
    QTreeWidgetItem* root = ui->DispositiviTv->topLevelItem(0);
    if (!root)
        return;
    const TEditorModel& m = SessionObj->Model();
    // Leading and trailing blanks in the find box are ignored.
    const std::string filter = ui->FindEb->text().trimmed().toStdString();
    for (int i = 0; i < root->childCount(); ++i) {
        QTreeWidgetItem* item = root->child(i);
        item->setHidden(!DeviceMatchesFilter(m.Config(), m.Env(), NodeOfItem(item, RootNode), filter));
    }
}

void TEditOutputsFrm::ShowAtmTree()
{
    const TEditorModel& m = SessionObj->Model();
    const TAtmTree& atm = m.Atm();
    std::vector<TAtmNodeView> producers;
    std::vector<std::vector<TAtmNodeView>> consumers;
    std::vector<std::string> shown;
    // Producers are prefixed with P and consumers with C in the signature. Moving a unit from one
    // role to the other therefore changes it, even when its number, picture and text stay the
    // same.
    for (const TAtmProducer& p : atm.Producers) {
        producers.push_back(AtmNodeView(m.Config(), m.Env(), p.Device));
        shown.push_back("P" + std::to_string(p.Device) + '|' + std::to_string(producers.back().Picture) + '|' +
                        producers.back().Text);
        consumers.emplace_back();
        for (int c : p.Consumers) {
            consumers.back().push_back(AtmNodeView(m.Config(), m.Env(), c));
            shown.push_back("C" + std::to_string(c) + '|' + std::to_string(consumers.back().back().Picture) + '|' +
                            consumers.back().back().Text);
        }
    }
    if (shown == ShownAtm)
        return;
    // Read before clear(). After the rebuild, the last item built with the same device number
    // becomes current again.
    const int selected = SelectedAtmDevice();
    QTreeWidget* tree = ui->AtmTree;
    tree->setUpdatesEnabled(false);
    tree->clear();
    QTreeWidgetItem* current = nullptr;
    auto add = [&](QTreeWidgetItem* item, const TAtmNodeView& v) {
        item->setText(0, Text(v.Text));
        item->setIcon(0, Pictures.NodeIcon(v.Picture, NoPicture));
        item->setData(0, NodeRole, v.Device);
        if (v.Device == selected)
            current = item;
    };
    for (size_t i = 0; i < producers.size(); ++i) {
        auto* top = new QTreeWidgetItem(tree);
        add(top, producers[i]);
        for (const TAtmNodeView& c : consumers[i])
            add(new QTreeWidgetItem(top), c);
    }
    tree->expandAll();
    tree->setUpdatesEnabled(true);
    if (current)
        tree->setCurrentItem(current);
    ShownAtm = std::move(shown);
}

void TEditOutputsFrm::ShowModemPage()
{
    const TModemValues& values = SessionObj->Model().Modem();
    Filling = true;
    // Each control is written only when it differs from the model, so values already shown raise
    // no change signal; Filling blocks ModemChanged for the ones that do.
    if (ui->ModemRispondeCb->isChecked() != values.CanAnswer)
        ui->ModemRispondeCb->setChecked(values.CanAnswer);
    if (ui->ModemChiamaCb->isChecked() != values.CanCall)
        ui->ModemChiamaCb->setChecked(values.CanCall);
    if (ui->TelefonoEb->text() != Text(values.Phone))
        ui->TelefonoEb->setText(Text(values.Phone));
    if (ui->SquilliSb->value() != values.Rings)
        ui->SquilliSb->setValue(values.Rings);
    Filling = false;
}

// ---------------------------------------------------------------- edits

TEditOutcome TEditOutputsFrm::Edit(const QString& text, const std::function<TEditOutcome()>& edit, int mergeId)
{
    // Returns the outcome so callers can act on success, for example by selecting the board
    // InsertBoard created.
    const TEditOutcome outcome = SessionObj->Perform(text, edit, mergeId);
    ShowOutcome(outcome);
    return outcome;
}

void TEditOutputsFrm::ShowOutcome(const TEditOutcome& outcome)
{
    if (outcome.HasMessage())
        ShowErrorBox(Text(outcome.Text(SessionObj->Model().Env())));
}

void TEditOutputsFrm::ModemChanged(int mergeId)
{
    // Ignores signals raised by ShowModemPage, and those raised while Open is still loading.
    if (Filling || !Opened)
        return;
    // All four controls are read every time, so SetModem always gets a full set of modem values.
    TModemValues values;
    values.CanAnswer = ui->ModemRispondeCb->isChecked();
    values.CanCall = ui->ModemChiamaCb->isChecked();
    values.Phone = ui->TelefonoEb->text().toStdString();
    values.Rings = ui->SquilliSb->value();
    TEditorModel& m = SessionObj->Model();
    Edit(_("Modem"), [&] { return m.SetModem(values); }, mergeId);
}

void TEditOutputsFrm::DefBtnClick()
{
    TEditorModel& m = SessionObj->Model();
    Edit(_("Default"), [&] { return m.ModemDefaults(); });
}

void TEditOutputsFrm::PasswordBtnClick()
{
    TEditorModel& m = SessionObj->Model();
    // Same condition as the button's enabled state set in Open.
    if (!ChangePassword || !m.PasswordEnabled())
        return;
    // Converted from the code page to UTF-8, then passed to the callback together with the
    // controller's length limits.
    std::string password = CodePageToUtf8(PasswordText(m.Config()));
    if (!ChangePassword(password, ControllerPasswordMax, ControllerPasswordMin))
        return;
    Edit(_("Password"), [&] { return m.SetPassword(password); });
}

// ---------------------------------------------------------------- device tree

std::optional<int> TEditOutputsFrm::SelectedDeviceNode() const
{
    const QTreeWidgetItem* item = ui->DispositiviTv->currentItem();
    // No current item means no node, and the callers then do nothing.
    if (!item)
        return std::nullopt;
    return NodeOfItem(item, RootNode);
}

void TEditOutputsFrm::SelectDeviceNode(int node)
{
    QTreeWidgetItem* root = ui->DispositiviTv->topLevelItem(0);
    if (!root)
        return;
    QTreeWidgetItem* found = root;
    // The root is the fallback, so a node number no longer in the tree selects the controller.
    for (int i = 0; node != RootNode && i < root->childCount(); ++i)
        if (NodeOfItem(root->child(i), RootNode) == node)
            found = root->child(i);
    ui->DispositiviTv->setCurrentItem(found);
}

void TEditOutputsFrm::DevicesPopupPopup(const QPoint& pos)
{
    // The right button selects the node under the pointer.
    if (QTreeWidgetItem* under = ui->DispositiviTv->itemAt(pos))
        ui->DispositiviTv->setCurrentItem(under);
    // The menu state depends only on whether a node is selected.
    const TDeviceMenuState state = DeviceMenuState(SelectedDeviceNode().has_value());
    ui->Copia1->setEnabled(state.Copy);
    ui->ProprietaSchedaItem->setEnabled(state.Properties);
    ui->Inseriscialleuscite1->setEnabled(state.InsertRelay);
    ui->Inseriscituttiireldellascheda1->setEnabled(state.InsertBoardRelays);
    ui->InserisciTUTTIirel1->setEnabled(state.InsertAllRelays);
    ui->Inseriscischeda1->setEnabled(state.InsertBoard);
    ui->EliminaScheda1->setEnabled(state.DeleteBoard);
    // popup needs global coordinates. customContextMenuRequested gives pos in viewport coordinates
    // for a tree view.
    DevicesPopup->popup(ui->DispositiviTv->viewport()->mapToGlobal(pos));
}

void TEditOutputsFrm::Copia1Click()
{
    if (const QTreeWidgetItem* item = ui->DispositiviTv->currentItem())
        QGuiApplication::clipboard()->setText(item->text(0));
}

void TEditOutputsFrm::ProprietaSchedaItemClick()
{
    const std::optional<int> node = SelectedDeviceNode();
    if (!node)
        return;
    TEditorModel& m = SessionObj->Model();
    if (*node == RootNode) {
        // Rename the controller.
        QString name = Text(FieldToUtf8(m.Config().Name, sizeof m.Config().Name));
        if (!InputBox(_("Cambia nome Scheda"), _(TextController) + ":", name))
            return;
        Edit(_("Rinomina il controller"), [&] { return m.RenameController(name.toStdString()); });
        return;
    }
    // A copy, so a cancelled dialog leaves the configuration untouched.
    TDeviceEntry entry = m.Config().Devices[*node];
    if (entry.BoardType == 0)
        return;
    if (!BoardFrm->Execute(entry))
        return;
    Edit(_("Proprietà della scheda"), [&] { return m.SetDeviceProperties(*node, entry); });
    // Reselects the board after the redraw caused by the edit.
    SelectDeviceNode(*node);
}

void TEditOutputsFrm::Inseriscischeda1Click()
{
    TEditorModel& m = SessionObj->Model();
    if (!m.CanInsertBoard())
        return;
    // Uses the same dialog as the properties, starting from NewBoardEntry; cancelling inserts
    // nothing.
    TDeviceEntry entry = NewBoardEntry();
    if (!BoardFrm->Execute(entry))
        return;
    // InsertBoard reports the new node number through index, which is used only when the edit
    // succeeded.
    int index = -1;
    if (Edit(_("Inserisci scheda"), [&] { return m.InsertBoard(entry, &index); }).Done)
        SelectDeviceNode(index);
}

void TEditOutputsFrm::EliminaScheda1Click()
{
    const std::optional<int> node = SelectedDeviceNode();
    // The selection moves to the controller before the deletion and again after the redraw it
    // causes.
    SelectDeviceNode(RootNode);
    if (!node || *node == RootNode)
        return;
    TEditorModel& m = SessionObj->Model();
    Edit(_("Elimina scheda"), [&] { return m.DeleteBoard(*node); });
    SelectDeviceNode(RootNode);
}

void TEditOutputsFrm::Inseriscialleuscite1Click()
{
    const std::optional<int> node = SelectedDeviceNode();
    if (!node)
        return;
    TEditorModel& m = SessionObj->Model();
    Edit(_("Inserisci un relè nelle uscite"), [&] { return m.InsertRelay(*node); });
}

void TEditOutputsFrm::Inseriscituttiireldellascheda1Click()
{
    const std::optional<int> node = SelectedDeviceNode();
    if (!node)
        return;
    TEditorModel& m = SessionObj->Model();
    Edit(_("Inserisci tutti i relè della scheda"), [&] { return m.InsertBoardRelays(*node); });
}

void TEditOutputsFrm::InserisciTUTTIirel1Click()
{
    TEditorModel& m = SessionObj->Model();
    Edit(_("Inserisci TUTTI i relè"), [&] { return m.InsertAllRelays(); });
}

// ---------------------------------------------------------------- outputs tree

TOutputNode* TEditOutputsFrm::SelectedOutputNode() const
{
    const QModelIndex current = ui->OutTv->currentIndex();
    // A current index that is not selected, such as one left after the selection was cleared,
    // counts as no node.
    if (!current.isValid() || !ui->OutTv->selectionModel()->isSelected(current))
        return nullptr;
    return OutModel->NodeOf(current);
}

void TEditOutputsFrm::SelectOutputNode(const TOutputNode* node)
{
    const QModelIndex index = OutModel->IndexOf(node);
    if (!index.isValid()) {
        // A node the model cannot find clears the selection instead of keeping an old one.
        ui->OutTv->selectionModel()->clear();
        return;
    }
    ui->OutTv->scrollTo(index);
    ui->OutTv->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

void TEditOutputsFrm::MenuRelePopup(const QPoint& pos)
{
    // OutTvMouseDown / OutTvContextPopup: the node at the menu's place is the selection.
    const QModelIndex under = ui->OutTv->indexAt(pos);
    // A right click on empty space clears the selection, so the menu shows its no-node state.
    if (under.isValid())
        ui->OutTv->selectionModel()->setCurrentIndex(under, QItemSelectionModel::ClearAndSelect);
    else
        ui->OutTv->selectionModel()->clear();
    const TRelayMenuState state = RelayMenuState(SelectedOutputNode());
    ui->AggiungirelItem->setEnabled(state.AddRelay);
    ui->AggiungischedaItem->setEnabled(state.AddSignal);
    ui->ProprietItem->setEnabled(state.Properties);
    ui->RimuoviItem->setEnabled(state.Remove);
    MenuRele->popup(ui->OutTv->viewport()->mapToGlobal(pos));
}

void TEditOutputsFrm::AggiungirelItemClick()
{
    TEditorModel& m = SessionObj->Model();
    // Only units with relays are offered. A negative return means the choice was cancelled.
    const int unit = SelectFrm->Execute(m.Config(), MaskUnitsWithRelays);
    if (unit < 0)
        return;
    Edit(_("Aggiungi relè"), [&] { return m.AddRelay(unit); });
}

void TEditOutputsFrm::AggiungischedaItemClick()
{
    TEditorModel& m = SessionObj->Model();
    TOutputNode* selected = SelectedOutputNode();
    // Checked before asking for a source unit, so the user is not asked to choose one for nothing.
    const TEditOutcome can = m.OutputRules().CanAddSignal(selected);
    if (!can.Done) {
        ShowOutcome(can);
        return;
    }
    const int source = SelectFrm->Execute(m.Config(), MaskEveryUnit);
    if (source < 0)
        return;
    const TNewSignalPlan plan = m.OutputRules().PlanNewSignal(selected, source);
    if (!plan.Outcome.Done) {
        ShowOutcome(plan.Outcome);
        return;
    }
    // With AskAlarm, the user's answer decides between an alarm signal and an I/O signal.
    bool alarm = plan.Form == TSignalForm::Alarm;
    if (plan.Form == TSignalForm::AskAlarm)
        alarm = AskYesNo(_(plan.Question));
    TSignalRecord signal = TOutputEditor::NewSignalRecord(plan, alarm);
    // The alarm dialog gets the highest line and the I/O dialog the input count. Either may change
    // the record before it is added.
    const bool ok = alarm ? AlarmFrm->Execute(signal, plan.HighestLine) : IoFrm->Execute(signal, plan.Inputs);
    if (!ok)
        return;
    // The signal is added under the node that was selected before the dialogs opened.
    Edit(_("Aggiungi segnalazione"), [&] { return m.AddSignal(selected, signal); });
}

void TEditOutputsFrm::ProprietItemClick()
{
    TOutputNode* node = SelectedOutputNode();
    if (!node)
        return;
    TEditorModel& m = SessionObj->Model();
    if (node->Kind == nkSignal) {
        const TSignalEditInfo info = m.OutputRules().SignalEditInfoOf(*node);
        if (!info.Outcome.Done) {
            ShowOutcome(info.Outcome);
            return;
        }
        TSignalRecord signal = node->Signal;
        const bool ok = info.Io ? IoFrm->Execute(signal, info.Inputs) : AlarmFrm->Execute(signal, info.HighestLine);
        if (!ok)
            return;
        // The parent's key is taken before the edit changes the tree; on success it is stored in
        // SelectedOutput.
        const QString key = OutputKey(*node->Parent);
        if (Edit(_("Proprietà della segnalazione"), [&] { return m.SetSignal(node, signal); }).Done)
            SelectedOutput = key;
    } else if (node->Kind == nkRelay) {
        TRelayRecord relay = node->Relay;
        // This copy of the rules lives while the dialog runs, because OutputFrm keeps a pointer to
        // it until exec returns.
        const TOutputEditor rules = m.OutputRules();
        if (!OutputFrm->Execute(relay, rules.RelayLimitsOf(*node), &rules, node))
            return;
        Edit(_("Proprietà del relè"), [&] { return m.SetRelay(node, relay); });
    }
    // A board node has no properties.
}

void TEditOutputsFrm::RimuoviItemClick()
{
    TOutputNode* node = SelectedOutputNode();
    // Clearing first means OutputsAboutToReset finds no selection, so OutputsReset does not
    // reselect anything in the removed node's place.
    ui->OutTv->selectionModel()->clear();
    if (!node)
        return;
    TEditorModel& m = SessionObj->Model();
    Edit(_("Rimuovi"), [&] { return m.RemoveOutputNode(node); });
}

QString TEditOutputsFrm::OutputKey(const TOutputNode& node) const
{
    // Keys use serial numbers and addresses, not pointers, so they still match the new nodes built
    // by a reset. For example, a relay with address 4 gives R, the formatted serial, a colon and
    // 4.
    switch (node.Kind) {
    case nkBoard: return QStringLiteral("B") + Text(FormatSerialNumber(node.Board.SerialNumber));
    case nkRelay:
        return QStringLiteral("R%1:%2").arg(Text(FormatSerialNumber(node.Relay.SerialNumber))).arg(node.Relay.Address());
    // A signal's key is its parent's key, a slash and the signal's own text.
    case nkSignal: return (node.Parent ? OutputKey(*node.Parent) : QString()) + QStringLiteral("/") + Text(node.Text);
    }
    return {};
}

void TEditOutputsFrm::OutputsAboutToReset()
{
    // Resets that happen before Open finishes are skipped; Open has already cleared the saved
    // state.
    if (!Opened)
        return;
    ExpandedOutputs.clear();
    const TOutputNode& root = SessionObj->Model().Outputs().Root;
    for (const auto& board : root.Children) {
        // Relays are checked only under expanded boards, so a relay inside a collapsed board loses
        // its expanded state.
        if (!ui->OutTv->isExpanded(OutModel->IndexOf(board.get())))
            continue;
        ExpandedOutputs.insert(OutputKey(*board));
        for (const auto& relay : board->Children)
            if (ui->OutTv->isExpanded(OutModel->IndexOf(relay.get())))
                ExpandedOutputs.insert(OutputKey(*relay));
    }
    // Overwrites any key stored earlier, but only when a node is selected.
    if (const TOutputNode* selected = SelectedOutputNode())
        SelectedOutput = OutputKey(*selected);
}

void TEditOutputsFrm::OutputsReset()
{
    if (!Opened) {
        ExpandedOutputs.clear();
        SelectedOutput.clear();
        return;
    }
    const TOutputNode& root = SessionObj->Model().Outputs().Root;
    const TOutputNode* select = nullptr;
    for (const auto& board : root.Children) {
        // Boards and relays are matched against the expanded set and the saved selection in a
        // single pass.
        const QString boardKey = OutputKey(*board);
        if (boardKey == SelectedOutput)
            select = board.get();
        if (ExpandedOutputs.contains(boardKey))
            ui->OutTv->expand(OutModel->IndexOf(board.get()));
        for (const auto& relay : board->Children) {
            const QString relayKey = OutputKey(*relay);
            if (relayKey == SelectedOutput)
                select = relay.get();
            if (ExpandedOutputs.contains(relayKey))
                ui->OutTv->expand(OutModel->IndexOf(relay.get()));
            // Signals are searched only under the relay whose key begins the saved key.
            if (!SelectedOutput.startsWith(relayKey + "/"))
                continue;
            for (const auto& signal : relay->Children)
                if (OutputKey(*signal) == SelectedOutput)
                    select = signal.get();
        }
    }
    if (select)
        SelectOutputNode(select);
    // Cleared so a later reset cannot restore a selection left over from this one.
    SelectedOutput.clear();
}

// ---------------------------------------------------------------- weather routing

int TEditOutputsFrm::SelectedAtmDevice() const
{
    const QTreeWidgetItem* item = ui->AtmTree->currentItem();
    // A current item that is not selected counts as none, as in the outputs tree; -1 means no
    // device.
    if (!item || !item->isSelected())
        return -1;
    return NodeOfItem(item, -1);
}

void TEditOutputsFrm::MenuAtmPopup(const QPoint& pos)
{
    // The right button makes the item under the pointer current, as in the device tree.
    if (QTreeWidgetItem* under = ui->AtmTree->itemAt(pos))
        ui->AtmTree->setCurrentItem(under);
    ui->AtmEliminaItem->setEnabled(SelectedAtmDevice() >= 0);
    MenuAtm->popup(ui->AtmTree->viewport()->mapToGlobal(pos));
}

void TEditOutputsFrm::AtmInsertBtnClick()
{
    TEditorModel& m = SessionObj->Model();
    const int unit = SelectFrm->Execute(m.Config(), MaskEveryUnit);
    if (unit < 0)
        return;
    // Passed to AtmInsert along with the chosen unit; it is -1 when nothing is selected.
    const int selected = SelectedAtmDevice();
    Edit(_("Aggiungi alla distribuzione ATM"), [&] { return m.AtmInsert(unit, selected); });
}

void TEditOutputsFrm::AtmRemoveBtnClick()
{
    const int device = SelectedAtmDevice();
    if (device < 0)
        return;
    TEditorModel& m = SessionObj->Model();
    Edit(_("Elimina dalla distribuzione ATM"), [&] { return m.AtmRemove(device); });
}

}  // namespace kiv
