/*
 * Loads a history file into the viewer in stages. Open reads the bytes; the first showing defers
 * LoadFile to the event loop; LoadFile parses, decodes and filters on a worker behind the wait
 * notice; ShowRows then feeds the kept rows to the grid in batches through a zero-interval timer.
 * The filter controls call ApplyFilter, at once or after a 300 ms typing pause, which filters
 * again on a worker and restarts the batches. Rows holds every decoded row, Kept the indices the
 * filter keeps, and Texts the texts that the filter, the unit list and the CSV read. Busy, Loading
 * and LoadPending tell which stage is running; Busy makes a filter request wait while a worker
 * reads Rows and Texts.
 */
#include "THistoryFrm.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLocale>
#include <QPalette>
#include <QTableView>

#include <algorithm>

#include "Guarded.h"
#include "MessageSink.h"
#include "TEventLogModel.h"
#include "TShowSigFrm.h"
#include "Worker.h"
#include "ui_THistoryFrm.h"

namespace kiv {

namespace {

// The viewer's own column widths.
constexpr std::array<int, LogColumns> HistoryColumnWidths{132, 176, 35, 149, 52};
// Rows reach the grid in batches of this many, the window painting between them.
constexpr size_t BatchRows = 2048;
// Typing in the text box filters once it pauses.
constexpr int FilterPauseMs = 300;

// Kind choices in the order of TipoCb's items.
constexpr uint32_t KindChoices[] = {HkAll, HkAlarm, HkTamper, HkFault, HkOtherEvent, HkIoSignal, HkNotice, HkWeather};

// Field by field, milliseconds included, with no conversion of time zone.
QDateTime ToQDateTime(TDateTime t)
{
    const TDateTimeParts p = DecodeDateTime(t);
    return QDateTime(QDate(p.Year, p.Month, p.Day), QTime(p.Hour, p.Minute, p.Second, p.Millisecond));
}

// The inverse of ToQDateTime, again keeping the milliseconds.
TDateTime FromQDateTime(const QDateTime& d)
{
    return EncodeDateTime(d.date().year(), d.date().month(), d.date().day(), d.time().hour(), d.time().minute(),
                          d.time().second(), d.time().msec());
}

}  // namespace

THistoryFrm::THistoryFrm(const TLogColors& colors, TWaitPleaseFrm& wait, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::THistoryFrm>()), Wait(wait)
{
    ui->setupUi(this);
    ui->LogHistFrm->SetColors(colors);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    ui->LogHistFrm->SetColumnWidths(HistoryColumnWidths);
    // Three lines on the tooltip colours.
    QPalette info = ui->InfoLb->palette();
    info.setColor(QPalette::Window, info.color(QPalette::ToolTipBase));
    info.setColor(QPalette::WindowText, info.color(QPalette::ToolTipText));
    ui->InfoLb->setPalette(info);
    // Room for three text lines plus 6 pixels of margin.
    ui->InfoLb->setMinimumHeight(3 * ui->InfoLb->fontMetrics().lineSpacing() + 6);

    FilterTimer.setSingleShot(true);
    FilterTimer.setInterval(FilterPauseMs);
    BatchTimer.setSingleShot(true);
    // Interval 0: ShowBatch runs on a later turn of the event loop, after pending events, so the
    // window paints and answers between batches.
    BatchTimer.setInterval(0);
    connect(&BatchTimer, &QTimer::timeout, this, GuardedSlot(this, &THistoryFrm::ShowBatch));
    connect(&FilterTimer, &QTimer::timeout, this, GuardedSlot(this, &THistoryFrm::ApplyFilter));
    connect(ui->BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->SaveTxtBtn, &QPushButton::clicked, this, GuardedSlot(this, &THistoryFrm::SaveTxtBtnClick));
    connect(ui->EsportaCsvBtn, &QPushButton::clicked, this, GuardedSlot(this, &THistoryFrm::EsportaCsvBtnClick));
    // ResetFilter blocks the controls' signals, so the filter is applied here exactly once.
    connect(ui->AzzeraBtn, &QPushButton::clicked, this, [this] {
        Guarded([this] {
            ResetFilter();
            ApplyFilter();
        });
    });
    connect(ui->SchedaCb, &QComboBox::currentIndexChanged, this, GuardedSlot(this, &THistoryFrm::ApplyFilter));
    connect(ui->TipoCb, &QComboBox::currentIndexChanged, this, GuardedSlot(this, &THistoryFrm::ApplyFilter));
    connect(ui->TestoEd, &QLineEdit::textChanged, this, GuardedSlot(this, &THistoryFrm::FilterChanged));
    // Ticking either box enables or disables its date edit and filters at once, without the typing
    // pause.
    for (QCheckBox* box : {ui->DaChk, ui->AChk})
        connect(box, &QCheckBox::toggled, this, [this] {
            Guarded([this] {
                ui->DaDt->setEnabled(ui->DaChk->isChecked());
                ui->ADt->setEnabled(ui->AChk->isChecked());
                ApplyFilter();
            });
        });
    // Date edits go through the typing pause, as each step of a spin changes them.
    for (QDateTimeEdit* edit : {ui->DaDt, ui->ADt})
        connect(edit, &QDateTimeEdit::dateTimeChanged, this, GuardedSlot(this, &THistoryFrm::FilterChanged));
    Retranslate();
}

THistoryFrm::~THistoryFrm() = default;

TShowSigFrm* THistoryFrm::LogHistFrm() const { return ui->LogHistFrm; }

bool THistoryFrm::Execute(TKivNetController* engine, const QString& fileName)
{
    if (!Open(engine, fileName))
        return false;
    // After the loop the timer is stopped, so no batch runs on a closed window, and the file and
    // its rows are dropped.
    exec();
    BatchTimer.stop();
    Loading = false;
    LoadPending = false;
    FileData = {};
    Kdl = {};
    Rows = {};
    Kept = {};
    Texts.reset();
    return true;
}

bool THistoryFrm::Open(TKivNetController* engine, const QString& fileName)
{
    ui->LogHistFrm->SetColumnTitles();
    Engine = engine;
    // Everything of a previous file is cleared first; with no Texts and HeaderRead false, the unit
    // list keeps only its first item and the info and count labels are empty.
    ui->LogHistFrm->SetController(engine);
    ui->LogHistFrm->ClearLog();
    Rows.clear();
    Kept.clear();
    Kdl = {};
    Texts.reset();
    HeaderRead = false;
    FillUnits();
    ResetFilter();
    UpdateInfo();
    UpdateCount();
    std::string error;
    // On failure LoadPending stays false and Execute returns without opening the window.
    if (!ReadWholeFile(fileName.toStdString(), FileData, error)) {
        ShowErrorBox(QString::fromStdString(error));
        return false;
    }
    LoadPending = true;
    return true;
}

void THistoryFrm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Read once the window is up, so that it is drawn before a long file.
    if (LoadPending)
        QTimer::singleShot(0, this, GuardedSlot(this, &THistoryFrm::LoadIfPending));
}

void THistoryFrm::LoadIfPending()
{
    // Both the queued call from showEvent and a direct call may come; the flag lets only the first
    // load.
    if (LoadPending)
        LoadFile();
}

void THistoryFrm::LoadFile()
{
    // Cleared before anything else, so a second LoadIfPending does nothing while this one runs.
    LoadPending = false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Clears Busy and restores the cursor on every way out, the parse failure and exceptions
    // included.
    struct TRestore {
        bool& Flag;
        ~TRestore()
        {
            Flag = false;
            QApplication::restoreOverrideCursor();
        }
    } restore{Busy};
    Busy = true;
    // Reading, decoding and the first filter run on a worker, behind the
    // notice; the filter at opening keeps every row.
    TKdlFile kdl;
    std::vector<THistoryRow> rows;
    std::vector<uint32_t> kept;
    std::string error;
    bool parsed = false;
    // Texts and the filter are built here on the window thread: the worker reads no widgets and
    // works on locals, and the members take the results only after a successful parse.
    auto texts = std::make_unique<THistoryRowTexts>(ui->LogHistFrm->Model().Controller(), &LogTimeText);
    const THistoryFilter filter = Filter();
    RunBehindNotice(&Wait, windowTitle(), [&] {
        parsed = ParseKdl(FileData, kdl, error);
        if (!parsed)
            return;
        rows = DecodeHistoryRows(kdl.Records);
        kept = FilterHistoryRows(rows, filter, *texts);
    });
    if (!parsed) {
        ShowErrorBox(_(error));
        return;
    }
    Kdl = std::move(kdl);
    Rows = std::move(rows);
    Kept = std::move(kept);
    Texts = std::move(texts);
    HeaderRead = true;
    UpdateInfo();
    FillUnits();
    // Signals are blocked, so setting the range does not start the typing-pause filter; a file
    // with no rows leaves the edits as they were.
    if (const auto range = HistoryTimeRange(Rows)) {
        const QSignalBlocker da(ui->DaDt), a(ui->ADt);
        ui->DaDt->setDateTime(ToQDateTime(range->Earliest));
        ui->ADt->setDateTime(ToQDateTime(range->Latest));
    }
    // The truncation notice waits for RowsShown, after the last batch is in.
    TruncatedNotice = Kdl.Truncated;
    ShowRows();
}

void THistoryFrm::ShowRows()
{
    Loading = true;
    ui->LogHistFrm->ClearLog();
    // The grid keeps the newest rows only: older ones would scroll out anyway.
    NextRow = Kept.size() > size_t(TEventLogModel::KeptRows) ? Kept.size() - TEventLogModel::KeptRows : 0;
    BatchTimer.start();
}

void THistoryFrm::ShowBatch()
{
    // For example, 5000 rows from NextRow 0 go in as 0..2048, 2048..4096 and 4096..5000, over
    // three turns of the event loop.
    const size_t end = std::min(Kept.size(), NextRow + BatchRows);
    std::vector<uint32_t> offsets;
    offsets.reserve(end - NextRow);
    for (size_t i = NextRow; i < end; ++i)
        offsets.push_back(Rows[Kept[i]].Offset);
    NextRow = end;
    // The model adds the batch and tells its views once.
    ui->LogHistFrm->Model().AddHistoryRecords(Kdl.Records, offsets);
    // The count label follows each batch; FitColumns and the notice wait for the last one.
    if (NextRow < Kept.size()) {
        UpdateCount();
        BatchTimer.start();
        return;
    }
    RowsShown();
}

void THistoryFrm::RowsShown()
{
    Loading = false;
    UpdateCount();
    FitColumns();
    if (TruncatedNotice) {
        TruncatedNotice = false;
        ShowInfoBox(_(MsgKdlTruncated));
    }
}

void THistoryFrm::FitColumns()
{
    // The time and unit texts of this system's fonts and date format may be
    // wider than the columns' first widths: never cut them.
    auto* table = ui->LogHistFrm->findChild<QTableView*>(QStringLiteral("LogGr"));
    // A frame without a grid named LogGr keeps its first widths.
    if (!table)
        return;
    // The view measures the rows on screen only.
    const QAbstractItemView* view = table;
    for (int c : {int(ColTime), int(ColUnit)})
        table->setColumnWidth(c, std::max(table->columnWidth(c), view->sizeHintForColumn(c)));
}

void THistoryFrm::FillUnits()
{
    // Signals blocked so that refilling runs no filter; after clear and the first addItem the
    // choice is back on "all units".
    const QSignalBlocker block(ui->SchedaCb);
    ui->SchedaCb->clear();
    ui->SchedaCb->addItem(_("Tutte le schede"));
    if (!Texts)
        return;
    for (const std::string& unit : HistoryUnits(Rows, *Texts))
        ui->SchedaCb->addItem(QString::fromStdString(unit), QString::fromStdString(unit));
}

THistoryFilter THistoryFrm::Filter() const
{
    THistoryFilter f;
    // Index 0 is "all units" and leaves Unit empty; other items carry their unit name as data.
    if (ui->SchedaCb->currentIndex() > 0)
        f.Unit = ui->SchedaCb->currentData().toString().toStdString();
    const int kind = ui->TipoCb->currentIndex();
    // Index 0 (HkAll) and any index past KindChoices leave Kinds at the filter's default.
    if (kind > 0 && kind < int(std::size(KindChoices)))
        f.Kinds = KindChoices[kind];
    if (ui->DaChk->isChecked())
        f.From = FromQDateTime(ui->DaDt->dateTime());
    if (ui->AChk->isChecked()) {
        // The edit shows whole seconds: "to" takes in the whole second.
        f.To = FromQDateTime(ui->ADt->dateTime().addMSecs(999 - ui->ADt->dateTime().time().msec()));
    }
    f.Text = ui->TestoEd->text().trimmed().toStdString();
    return f;
}

void THistoryFrm::ResetFilter()
{
    // Nothing filters during the reset; callers apply the filter themselves when they need to.
    const QSignalBlocker b1(ui->SchedaCb), b2(ui->TipoCb), b3(ui->TestoEd), b4(ui->DaChk), b5(ui->AChk);
    ui->SchedaCb->setCurrentIndex(0);
    ui->TipoCb->setCurrentIndex(0);
    ui->TestoEd->clear();
    ui->DaChk->setChecked(false);
    ui->AChk->setChecked(false);
    ui->DaDt->setEnabled(false);
    ui->ADt->setEnabled(false);
    // Rows is empty while Open runs, so there the edits keep their values.
    if (const auto range = HistoryTimeRange(Rows)) {
        const QSignalBlocker da(ui->DaDt), a(ui->ADt);
        ui->DaDt->setDateTime(ToQDateTime(range->Earliest));
        ui->ADt->setDateTime(ToQDateTime(range->Latest));
    }
}

// Restarting the single-shot timer moves the filter to 300 ms after the last change.
void THistoryFrm::FilterChanged() { FilterTimer.start(); }

void THistoryFrm::ApplyFilter()
{
    // A pending typing pause would only filter the same controls again.
    FilterTimer.stop();
    // Before a file has been read there is nothing to filter.
    if (!Texts)
        return;
    if (Busy) {
        // A worker reads the rows now: filter once it is done.
        FilterTimer.start();
        return;
    }
    // Rows of the previous filter still going in are not wanted any more.
    BatchTimer.stop();
    // The batches restart from the new Kept in ShowRows.
    Loading = false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    struct TRestore {
        bool& Flag;
        ~TRestore()
        {
            Flag = false;
            QApplication::restoreOverrideCursor();
        }
    } restore{Busy};
    // On a worker behind the notice; user input waits and timers that ask
    // for a filter meanwhile wait for this one, so nothing else reads the
    // rows or their texts.
    Busy = true;
    std::vector<uint32_t> kept;
    const THistoryFilter filter = Filter();
    RunBehindNotice(&Wait, windowTitle(), [&] { kept = FilterHistoryRows(Rows, filter, *Texts); });
    Kept = std::move(kept);
    ShowRows();
}

void THistoryFrm::UpdateInfo()
{
    // Until a file has been read, the info and count labels stay empty.
    if (!HeaderRead) {
        ui->InfoLb->clear();
        return;
    }
    const QLocale locale = QLocale::system();
    // The header text is built with the system locale's short date format.
    ui->InfoLb->setText(QString::fromStdString(KdlInfoText(Kdl.Header, [&](TDateTime t) {
        return locale.toString(ToQDateTime(t), QLocale::ShortFormat).toStdString();
    })));
}

void THistoryFrm::UpdateCount()
{
    if (!HeaderRead) {
        ui->ConteggioLb->clear();
        return;
    }
    // For example, "120 eventi su 5000": kept rows out of all rows of the file.
    QString text = _("%1 eventi su %2").arg(Kept.size()).arg(Rows.size());
    QString tip;
    // Only the newest KeptRows reach the grid; the tooltip says that the CSV export takes every
    // kept row.
    if (Kept.size() > size_t(TEventLogModel::KeptRows)) {
        text += " " + _("(%1 in tabella)").arg(TEventLogModel::KeptRows);
        tip = _("La tabella tiene gli ultimi %1 eventi; l'esportazione CSV li comprende tutti.")
                  .arg(TEventLogModel::KeptRows);
    }
    ui->ConteggioLb->setText(text);
    ui->ConteggioLb->setToolTip(tip);
}

void THistoryFrm::SaveTxtBtnClick()
{
    const QString file = SaveFileName(_("Salva testo"), QStringLiteral("Text files|*.txt|All files|*.*"),
                                      QStringLiteral("txt"));
    if (file.isEmpty())
        return;
    try {
        // Write failures arrive as exceptions and are shown in a box.
        ui->LogHistFrm->SaveAsText(file.toStdString());
    } catch (const std::exception& e) {
        ShowErrorBox(QString::fromStdString(e.what()));
    }
}

void THistoryFrm::EsportaCsvBtnClick()
{
    // No rows and no texts before a file has been read.
    if (!Texts)
        return;
    const QString file = SaveFileName(_("Esporta CSV"), QStringLiteral("CSV (UTF-8)|*.csv|All files|*.*"),
                                      QStringLiteral("csv"));
    if (file.isEmpty())
        return;
    const auto& titles = ui->LogHistFrm->Model().Titles();
    // Built from Rows and Kept rather than the grid, so rows left out of the grid are exported
    // too.
    const std::string csv = HistoryCsv(titles, Rows, Kept, *Texts);
    std::string error;
    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(csv.data()), csv.size());
    if (!WriteWholeFile(file.toStdString(), bytes, {}, error))
        ShowErrorBox(QString::fromStdString(error));
}

void THistoryFrm::Retranslate()
{
    // The kind choice is taken before retranslateUi and set again after it.
    const int kind = ui->TipoCb->currentIndex();
    ui->retranslateUi(this);
    ui->TipoCb->setCurrentIndex(kind);
    // The first item is the "all units" entry; it is created when missing so that item 0 exists to
    // take its text.
    if (ui->SchedaCb->count() == 0)
        ui->SchedaCb->addItem(QString());
    ui->SchedaCb->setItemText(0, _("Tutte le schede"));
    UpdateInfo();
    UpdateCount();
}

}  // namespace kiv
