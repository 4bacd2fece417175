// The event log's grid as a table model: 21999 event rows under the title
// row. The rows live in a fixed ring, so that at a full grid a new row costs
// the same as the first: the oldest slot is refilled and the ring turns,
// which shows exactly as the content moving one row up.
#ifndef KIV_TEVENTLOGMODEL_H
#define KIV_TEVENTLOGMODEL_H

#include <QAbstractTableModel>

#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "EventLogRows.h"
#include "HistoryRecord.h"

namespace kiv {

class TEventLogModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int GridRows = 22000;          // the title row included
    static constexpr int EventRows = GridRows - 1;  // rows of the model (grid rows 1..21999)
    static constexpr int KeptRows = GridRows - 2;   // newest events kept once the grid is full

    // The colour code of a row (TLogRow::NoCode for an empty row).
    static constexpr int ColorCodeRole = Qt::UserRole;
    // A cell's text as the grid holds it: column 3 with its code and "#".
    static constexpr int StoredTextRole = Qt::UserRole + 1;

    using TTimeText = std::function<std::string(TDateTime)>;

    explicit TEventLogModel(QObject* parent = nullptr);

    // The attached controller's names, or null.
    void SetController(TLogUnitNames* names) { Names = names; }
    TLogUnitNames* Controller() const { return Names; }
    void SetColors(const TLogColors& colors);
    const TLogColors& Colors() const { return RowColors; }
    void SetTimeText(TTimeText timeText) { TimeText = std::move(timeText); }

    void AddEvent(const TSignalEvent& event);
    void AddEventAt(const TSignalEvent& event, TDateTime time);
    void AddIoSignal(const TSignalEvent& event, TDateTime time);
    void AddControllerEvent(const TChangesMsg& msg, TDateTime time);
    void AddTextRow(const std::string& text, TDateTime time);
    // The row of one history record; body bytes past the body read as 0.
    void AddHistoryRecord(const THistoryHeader& header, std::span<const uint8_t> body);
    // The rows of many history records (offsets of their headers in records)
    // at once: the views are told once, at the end.
    void AddHistoryRecords(std::span<const uint8_t> records, std::span<const uint32_t> offsets);
    void ClearLog();
    // Re-reads the translated titles.
    void SetColumnTitles();
    // Every grid row, titles first, columns joined by tabs; throws
    // std::runtime_error when the file cannot be written.
    void SaveAsText(const std::string& fileName) const;
    void WriteText(std::ostream& out) const;

    // The grid row (1..21999) the next event fills.
    int CurrentRow() const { return Count + 1; }
    // Number of event rows filled.
    int FilledRows() const { return Count; }
    // Grid row 1..21999; rows past the filled ones are empty.
    const TLogRow& GridRow(int gridRow) const;
    const std::array<std::string, LogColumns>& Titles() const { return TitleTexts; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    // After every new row: the frame shows CurrentRow.
    void CurrentRowChanged(int gridRow);

private:
    TLogRow& NextSlot();
    void CommitRow();

    // Inside AddHistoryRecords: rows commit without telling the views.
    bool Batch = false;
    std::vector<TLogRow> Ring;  // KeptRows slots, allocated once
    int Head = 0;               // slot of the oldest event
    int Count = 0;              // events in the grid
    TLogRow EmptyRow;
    TLogUnitNames* Names = nullptr;
    TLogColors RowColors;
    TTimeText TimeText;
    std::array<std::string, LogColumns> TitleTexts;
};

// Time text of a row: FormatEventTime in the system's locale.
std::string LogTimeText(TDateTime time);

// 0x00BBGGRR as red, green and blue.
inline int ColorRed(int32_t c) { return c & 0xFF; }
inline int ColorGreen(int32_t c) { return (c >> 8) & 0xFF; }
inline int ColorBlue(int32_t c) { return (c >> 16) & 0xFF; }

}  // namespace kiv

#endif
