/*
 * Keeps the event log's rows in a ring of KeptRows slots and shows them as a Qt table with a fixed
 * EventRows rows. Each Add method builds a row into the next slot, then CommitRow grows Count or,
 * at a full ring, moves Head, and tells the views. Grid row 1 maps to the slot at Head; rows past
 * Count show EmptyRow. AddHistoryRecords sets Batch so that commits stay silent, then signals once
 * for the whole filled range. The grid can also be written out as tab-separated text.
 */
#include "TEventLogModel.h"

#include <QColor>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "EventTime.h"
#include "Orslocalize.h"

namespace kiv {

std::string LogTimeText(TDateTime time)
{
    return FormatEventTime(time).toStdString();
}

TEventLogModel::TEventLogModel(QObject* parent)
    : QAbstractTableModel(parent), Ring(KeptRows), TimeText(&LogTimeText), TitleTexts(LogColumnTitles())
{
}

void TEventLogModel::SetColors(const TLogColors& colors)
{
    RowColors = colors;
    // Only filled rows carry colours to redraw; the header is refreshed always because the title
    // colour may have changed.
    if (Count > 0)
        emit dataChanged(index(0, 0), index(Count - 1, LogColumns - 1), {Qt::BackgroundRole});
    emit headerDataChanged(Qt::Horizontal, 0, LogColumns - 1);
}

TLogRow& TEventLogModel::NextSlot()
{
    // At a full grid the oldest slot takes the new row.
    return Ring[static_cast<size_t>((Head + Count) % KeptRows)];
}

void TEventLogModel::CommitRow()
{
    if (Batch) {
        if (Count < KeptRows)
            ++Count;
        else
            Head = (Head + 1) % KeptRows;
        return;
    }
    // While the ring grows only the new row changes; once full, every row has moved up by one, so
    // the whole range is reported.
    if (Count < KeptRows) {
        ++Count;
        emit dataChanged(index(Count - 1, 0), index(Count - 1, LogColumns - 1));
    } else {
        Head = (Head + 1) % KeptRows;
        emit dataChanged(index(0, 0), index(KeptRows - 1, LogColumns - 1));
    }
    emit CurrentRowChanged(CurrentRow());
}

void TEventLogModel::AddEvent(const TSignalEvent& event)
{
    AddEventAt(event, NowLocal());
}

void TEventLogModel::AddEventAt(const TSignalEvent& event, TDateTime time)
{
    MakeEventRow(NextSlot(), event, TimeText(time), Names);
    CommitRow();
}

void TEventLogModel::AddIoSignal(const TSignalEvent& event, TDateTime time)
{
    MakeIoSignalRow(NextSlot(), event, TimeText(time), Names);
    CommitRow();
}

void TEventLogModel::AddControllerEvent(const TChangesMsg& msg, TDateTime time)
{
    // A change message that ChangeMakesRow rejects adds no row and sends no signal.
    if (!ChangeMakesRow(msg))
        return;
    MakeChangeRow(NextSlot(), msg, TimeText(time), Names);
    CommitRow();
}

void TEventLogModel::AddTextRow(const std::string& text, TDateTime time)
{
    MakeTextRow(NextSlot(), text, TimeText(time));
    CommitRow();
}

void TEventLogModel::AddHistoryRecord(const THistoryHeader& header, std::span<const uint8_t> body)
{
    const THistoryEntry entry = DecodeHistoryRecord(header, body);
    switch (entry.Kind) {
    // The decoder keeps text untranslated; it is translated here, when the row is made.
    case THistoryEntry::TextRow: AddTextRow(_(entry.Text).toStdString(), entry.Time); break;
    case THistoryEntry::EventRow: AddEventAt(entry.Event, entry.Time); break;
    case THistoryEntry::IoSignalRow: AddIoSignal(entry.Event, entry.Time); break;
    case THistoryEntry::WeatherRow: AddControllerEvent(entry.Change, entry.Time); break;
    case THistoryEntry::NoRow: break;
    }
}

void TEventLogModel::AddHistoryRecords(std::span<const uint8_t> records, std::span<const uint32_t> offsets)
{
    if (offsets.empty())
        return;
    // The guard clears Batch when the block ends, also when building a row throws.
    struct TBatch {
        bool& Flag;
        explicit TBatch(bool& flag) : Flag(flag) { Flag = true; }
        ~TBatch() { Flag = false; }
    };
    {
        const TBatch batch(Batch);
        for (const uint32_t at : offsets) {
            // Offsets are not checked here: each header and body must lie inside records, as
            // offsets taken from THistoryReader::Position do.
            const THistoryHeader header = DecodeHistoryHeader(records.subspan(at).first<HistoryHeaderSize>());
            AddHistoryRecord(header, records.subspan(at + HistoryHeaderSize, header.BodyLength));
        }
    }
    // Count can still be 0 when no record made a row; then only the current row is signalled.
    if (Count > 0)
        emit dataChanged(index(0, 0), index(Count - 1, LogColumns - 1));
    emit CurrentRowChanged(CurrentRow());
}

void TEventLogModel::ClearLog()
{
    // Old slots keep their rows; GridRow hides them because Count is 0.
    const int filled = Count;
    Head = 0;
    Count = 0;
    if (filled > 0)
        emit dataChanged(index(0, 0), index(filled - 1, LogColumns - 1));
    emit CurrentRowChanged(CurrentRow());
}

void TEventLogModel::SetColumnTitles()
{
    TitleTexts = LogColumnTitles();
    emit headerDataChanged(Qt::Horizontal, 0, LogColumns - 1);
}

const TLogRow& TEventLogModel::GridRow(int gridRow) const
{
    // Grid row 0 is the title row and returns EmptyRow, as do rows past Count; grid row 1 is the
    // slot at Head.
    const int r = gridRow - 1;
    if (r < 0 || r >= Count)
        return EmptyRow;
    return Ring[static_cast<size_t>((Head + r) % KeptRows)];
}

void TEventLogModel::WriteText(std::ostream& out) const
{
    // Lines end in CR LF, as the program's other text files do.
    for (int c = 0; c < LogColumns; ++c)
        out << (c ? "\t" : "") << TitleTexts[static_cast<size_t>(c)];
    out << "\r\n";
    // All grid rows are written, empty ones as bare tab-separated lines: 21999 lines after the
    // titles.
    for (int r = 1; r < GridRows; ++r) {
        const TLogRow& row = GridRow(r);
        for (int c = 0; c < LogColumns; ++c) {
            if (c)
                out << '\t';
            // The description cell is written with its colour code and '#', as StoredTextRole
            // gives it; empty rows get no prefix.
            if (c == ColDesc && !row.IsEmpty())
                out << row.ColorCode << '#';
            out << row.Cells[static_cast<size_t>(c)];
        }
        out << "\r\n";
    }
}

void TEventLogModel::SaveAsText(const std::string& fileName) const
{
    // Binary mode writes "\r\n" as it stands, without newline translation.
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("Cannot create file \"" + fileName + "\": " + std::strerror(errno));
    WriteText(out);
    out.flush();
    // Flushing before the check catches write errors still held in the buffer.
    if (!out)
        throw std::runtime_error("Cannot write file \"" + fileName + "\": " + std::strerror(errno));
}

int TEventLogModel::rowCount(const QModelIndex& parent) const
{
    // The row count is fixed whatever is filled: views always see 21999 rows.
    return parent.isValid() ? 0 : EventRows;
}

int TEventLogModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : LogColumns;
}

QVariant TEventLogModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // Model row 0 is grid row 1, since the title row is the header.
    const TLogRow& row = GridRow(index.row() + 1);
    switch (role) {
    case Qt::DisplayRole:
        if (row.IsEmpty())
            return {};
        return QString::fromStdString(row.Cells[static_cast<size_t>(index.column())]);
    case StoredTextRole: return QString::fromStdString(row.StoredText(index.column()));
    case ColorCodeRole: return row.ColorCode;
    case Qt::BackgroundRole:
        // Without a colour for the code the view uses its default background; with one, text is
        // drawn black.
        if (const auto color = RowColor(row.ColorCode, RowColors))
            return QColor(ColorRed(*color), ColorGreen(*color), ColorBlue(*color));
        return {};
    case Qt::ForegroundRole:
        if (RowColor(row.ColorCode, RowColors))
            return QColor(Qt::black);
        return {};
    default: return {};
    }
}

QVariant TEventLogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Other orientations and out-of-range sections go to the base class.
    if (orientation != Qt::Horizontal || section < 0 || section >= LogColumns)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return QString::fromStdString(TitleTexts[static_cast<size_t>(section)]);
    if (role == Qt::BackgroundRole)
        return QColor(ColorRed(RowColors.TitleColor), ColorGreen(RowColors.TitleColor),
                      ColorBlue(RowColors.TitleColor));
    return {};
}

}  // namespace kiv
