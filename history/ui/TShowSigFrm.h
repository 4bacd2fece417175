// The event log frame: the grid LogGr over the event log model, its rows
// painted in the colour of their code. Placed in the main window and in the
// history viewer.
#ifndef KIV_TSHOWSIGFRM_H
#define KIV_TSHOWSIGFRM_H

#include <QWidget>

#include <memory>
#include <span>
#include <string>

#include "Orslocalize.h"
#include "TControllerUnitNames.h"
#include "TEventLogModel.h"

namespace Ui {
class TShowSigFrm;
}

namespace kiv {

class TKivNetController;

class TShowSigFrm : public QWidget, public TTranslatable {
    Q_OBJECT
public:
    // The user options' default colours until its window sets the user's (SetColors).
    explicit TShowSigFrm(QWidget* parent = nullptr);
    TShowSigFrm(const TLogColors& colors, QWidget* parent);
    ~TShowSigFrm() override;

    // The engine whose configuration names the units, or none.
    void SetController(TKivNetController* engine);
    TKivNetController* Controller() const { return Engine; }

    void AddEvent(const TSignalEvent& event) { Log->AddEvent(event); }
    void AddEventAt(const TSignalEvent& event, TDateTime time) { Log->AddEventAt(event, time); }
    void AddIoSignal(const TSignalEvent& event, TDateTime time) { Log->AddIoSignal(event, time); }
    void AddControllerEvent(const TChangesMsg& msg, TDateTime time) { Log->AddControllerEvent(msg, time); }
    void AddTextRow(const std::string& text, TDateTime time) { Log->AddTextRow(text, time); }
    void AddHistoryRecord(const THistoryHeader& header, std::span<const uint8_t> body)
    {
        Log->AddHistoryRecord(header, body);
    }
    void SetColors(const TLogColors& colors) { Log->SetColors(colors); }
    void ClearLog();
    void ShowCurrentRow();
    void SetColumnTitles() { Log->SetColumnTitles(); }
    // Throws std::runtime_error when the file cannot be written.
    void SaveAsText(const std::string& fileName) const { Log->SaveAsText(fileName); }

    void Retranslate() override;

    TEventLogModel& Model() { return *Log; }
    int CurrentRow() const { return Log->CurrentRow(); }
    // Column widths of the grid; the history viewer sets its own.
    // Minimum widths; each column also fits its title and its widest text.
    void SetColumnWidths(const std::array<int, LogColumns>& widths);

private:
    void Setup(const TLogColors& colors);
    void FitColumns(bool keepWider);

    std::unique_ptr<Ui::TShowSigFrm> ui;
    TEventLogModel* Log = nullptr;
    TKivNetController* Engine = nullptr;
    std::unique_ptr<TControllerUnitNames> Names;
    std::array<int, LogColumns> Widths{};
};

}  // namespace kiv

#endif
