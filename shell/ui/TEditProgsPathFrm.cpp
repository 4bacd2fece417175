/*
 * Edits the service program path, user name and password of each board type that has a service
 * program, in a four-column grid. Execute fills one row per type code from the configuration. The
 * real passwords are kept in Passwords while the grid shows only stars. After OK every row is
 * written back and the configuration is saved. EditCell is reached by a double click or a released
 * F2, while GridSelectCell turns off in-place editing on the password column. Codes and Passwords
 * stay index-aligned with the grid rows.
 */
#include "TEditProgsPathFrm.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLayout>
#include <QScrollBar>
#include <algorithm>
#include <optional>

#include "BoardCatalogue.h"
#include "FieldText.h"
#include "TGetPasswordFrm.h"
#include "TInputPasswordFrm.h"
#include "TPcConfig.h"
#include "Guarded.h"
#include "MessageSink.h"
#include "ui_TEditProgsPathFrm.h"

namespace kiv {

namespace {

QString Stars(const std::string& password)
{
    // Gives one star per UTF-16 unit of the password, so its length shows but not its text; an
    // empty password gives an empty cell.
    return QString(QString::fromStdString(password).size(), QChar('*'));
}

QTableWidgetItem* Cell(const QString& text, bool editable)
{
    auto* item = new QTableWidgetItem(text);
    if (!editable)
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

}  // namespace

TEditProgsPathFrm::TEditProgsPathFrm(TInputPasswordFrm& prompt, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TEditProgsPathFrm>()), Prompt(prompt)
{
    ui->setupUi(this);
    ui->Grid->setWordWrap(false);
    ui->Grid->verticalHeader()->hide();
    ui->Grid->horizontalHeader()->setStretchLastSection(true);
    SetTitles();
    ui->Grid->installEventFilter(this);
    connect(ui->BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->Grid, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int column) { Guarded([&] { EditCell(row, column); }); });
    connect(ui->Grid, &QTableWidget::currentCellChanged, this, [this] { Guarded([this] { GridSelectCell(); }); });
}

TEditProgsPathFrm::~TEditProgsPathFrm() = default;

void TEditProgsPathFrm::SetTitles()
{
    ui->Grid->setHorizontalHeaderLabels(
        {_("Tipo Dispositivo"), _("Programma di service"), _("Nome Utente"), _("Password")});
    FitColumns();
}

// The classic widths, widened where a title or a type name would be cut (the
// desktop's font is larger than the one they were chosen for); the dialog
// grows to show every column.
void TEditProgsPathFrm::FitColumns()
{
    static constexpr int Widths[] = {79, 284, 73, 64};
    QHeaderView* header = ui->Grid->horizontalHeader();
    const QAbstractItemView* view = ui->Grid;  // where the size hint is public
    int total = 0;
    for (int c = 0; c < 4; ++c) {
        // Each width is the largest of the fixed width, the title's hint and the content's hint.
        // Column 1 ignores its content so long paths do not widen it. Example: a type name needing
        // 110 pixels widens column 0 from 79 to 110.
        const int w = std::max({Widths[c], header->sectionSizeHint(c), c == 1 ? 0 : view->sizeHintForColumn(c)});
        ui->Grid->setColumnWidth(c, w);
        total += w;
    }
    const QMargins m = layout()->contentsMargins();
    // The dialog needs the columns, both sides of the grid frame, room for a vertical scroll bar
    // and the layout margins. It is only ever grown, never shrunk.
    const int wanted = total + 2 * ui->Grid->frameWidth() + ui->Grid->verticalScrollBar()->sizeHint().width() +
                       m.left() + m.right();
    if (width() < wanted)
        resize(wanted, height());
}

void TEditProgsPathFrm::GridSelectCell()
{
    // The password column is never edited in place.
    const bool password = ui->Grid->currentColumn() == 3;
    ui->Grid->setEditTriggers(password ? QAbstractItemView::NoEditTriggers
                                       : QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
}

bool TEditProgsPathFrm::Execute(TPcConfig* config, const TBoardsInfoFile& boards)
{
    if (!config)
        return false;
    SetTitles();
    Codes = ServiceProgramTypes(boards);
    Passwords.clear();
    // Rows are rebuilt from Codes on each run, so edits left from a cancelled run are dropped.
    ui->Grid->setRowCount(static_cast<int>(Codes.size()));
    for (int row = 0; row < static_cast<int>(Codes.size()); ++row) {
        const SServiceEntry& s = config->Services[Codes[row]];
        Passwords.push_back(s.Password);
        ui->Grid->setItem(row, 0, Cell(QString::fromStdString(boards.TypeName(Codes[row])), false));
        ui->Grid->setItem(row, 1, Cell(QString::fromStdString(s.ProgramPath), true));
        ui->Grid->setItem(row, 2, Cell(QString::fromStdString(s.UserName), true));
        ui->Grid->setItem(row, 3, Cell(Stars(s.Password), false));
    }
    FitColumns();
    // Starting on column 1 makes GridSelectCell allow in-place typing straight away.
    if (!Codes.empty())
        ui->Grid->setCurrentCell(0, 1);
    if (exec() != QDialog::Accepted)
        return false;
    for (int row = 0; row < static_cast<int>(Codes.size()); ++row) {
        SServiceEntry& s = config->Services[Codes[row]];
        // Every row from 0 to Codes.size()-1 received its items in the fill loop above, so item()
        // finds a cell here.
        s.ProgramPath = ui->Grid->item(row, 1)->text().toStdString();
        s.UserName = ui->Grid->item(row, 2)->text().toStdString();
        // Passwords holds the prompt's answer for rows edited through column 3, and the stored
        // password otherwise.
        s.Password = Passwords[row];
    }
    config->SaveConfig();
    return true;
}

void TEditProgsPathFrm::EditCell(int row, int column)
{
    // F2 with no current cell passes row -1, which stops here.
    if (row < 0 || row >= static_cast<int>(Codes.size()))
        return;
    if (column == 1) {
        const QString file = OpenFileName(_("Seleziona applicazione"), _("Applicazione") + "|*", QString(), true);
        if (!file.isEmpty())
            ui->Grid->item(row, 1)->setText(file);
    } else if (column == 3) {
        // A refused password shows the reason and leaves the row's stored password and its stars
        // unchanged.
        const std::string password = Prompt.Execute();
        if (const QString refusal = TypedPasswordRefusal(password); !refusal.isEmpty()) {
            ShowErrorBox(refusal);
            return;
        }
        Passwords[row] = password;
        ui->Grid->item(row, 3)->setText(Stars(password));
    } else if (column == 2) {
        ui->Grid->editItem(ui->Grid->item(row, 2));
    }
}

bool TEditProgsPathFrm::eventFilter(QObject* watched, QEvent* event)
{
    // Both the press and the release of F2 are consumed, so the grid's own F2 editing never
    // starts. Only the release calls EditCell.
    if (watched == ui->Grid && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_F2) {
        // GridKeyUp: F2 released edits the current cell our way.
        if (event->type() == QEvent::KeyRelease)
            Guarded([this] { EditCell(ui->Grid->currentRow(), ui->Grid->currentColumn()); });
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TEditProgsPathFrm::Retranslate()
{
    ui->retranslateUi(this);
    SetTitles();
}

}  // namespace kiv
