// The history viewer: a downloaded history file shown as an event log, with
// when and from which controller it was taken and the note typed then. Rows
// can be narrowed by unit, kind, time range and text, saved as text and
// exported as CSV.
#ifndef KIV_THISTORYFRM_H
#define KIV_THISTORYFRM_H

#include <QDialog>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "HistoryFile.h"
#include "HistoryFilter.h"
#include "Orslocalize.h"

namespace Ui {
class THistoryFrm;
}

namespace kiv {

class TKivNetController;
class TShowSigFrm;
class TWaitPleaseFrm;
struct TLogColors;

class THistoryFrm : public QDialog, public TTranslatable {
    Q_OBJECT
public:
    // colors: the rows' colours (the user options'); wait: the notice shown
    // while a file is read and while a filter runs.
    THistoryFrm(const TLogColors& colors, TWaitPleaseFrm& wait, QWidget* parent = nullptr);
    ~THistoryFrm() override;

    // Shows the file modally; engine names the units (none from the start
    // window). A file that cannot be read is reported and the window does
    // not open: false then.
    bool Execute(TKivNetController* engine, const QString& fileName);
    // Execute up to the modal loop: the frame cleared and the file in memory,
    // to be read at the first showing.
    bool Open(TKivNetController* engine, const QString& fileName);
    // The file has been read (or found broken) and its rows are in the grid;
    // rows reach the grid in batches after the file is read.
    bool Loaded() const { return !LoadPending && !Busy && !Loading && !FilterTimer.isActive(); }

    void Retranslate() override;

    TShowSigFrm* LogHistFrm() const;
    // The filter the controls set now.
    THistoryFilter Filter() const;
    // Rows of the file and rows the filter keeps.
    size_t RowCount() const { return Rows.size(); }
    size_t ShownCount() const { return Kept.size(); }
    // Reads the file now if the window has not yet (as its first showing does).
    void LoadIfPending();
    // Applies the controls' filter at once instead of after the typing pause.
    void ApplyFilter();

    void SaveTxtBtnClick();
    void EsportaCsvBtnClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void LoadFile();
    // Starts handing the kept rows to the grid, a batch per turn of the event loop.
    void ShowRows();
    void ShowBatch();
    void RowsShown();
    void FillUnits();
    void FitColumns();
    void ResetFilter();
    void FilterChanged();
    void UpdateInfo();
    void UpdateCount();

    std::unique_ptr<Ui::THistoryFrm> ui;
    TWaitPleaseFrm& Wait;
    TKivNetController* Engine = nullptr;
    bool LoadPending = false;
    bool Loading = false;  // rows going into the grid
    bool Busy = false;     // a worker reads the file or filters its rows
    std::vector<uint8_t> FileData;
    TKdlFile Kdl;
    bool HeaderRead = false;
    std::vector<THistoryRow> Rows;
    std::vector<uint32_t> Kept;
    std::unique_ptr<THistoryRowTexts> Texts;
    QTimer FilterTimer;
    QTimer BatchTimer;
    size_t NextRow = 0;
    bool TruncatedNotice = false;
};

}  // namespace kiv

#endif
