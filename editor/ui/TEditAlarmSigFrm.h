// The alarm signal dialog ("Edit segnalazione"): line, type and level of a
// signal of an alarm line.
#ifndef KIV_TEDITALARMSIGFRM_H
#define KIV_TEDITALARMSIGFRM_H

#include <QDialog>

#include <memory>

#include "EditorDialogs.h"
#include "Orslocalize.h"

namespace Ui { class TEditAlarmSigFrm; }

namespace kiv {

class THintLevelsFrm;

class TEditAlarmSigFrm : public QDialog, public TTranslatable {
    Q_OBJECT
public:
    explicit TEditAlarmSigFrm(QWidget* parent = nullptr);
    ~TEditAlarmSigFrm() override;

    // Clears the signal's I/O bit and lowers its line to highestLine before
    // showing; true on OK, with the dialog's values in signal.
    bool Execute(TSignalRecord& signal, int highestLine);
    void Retranslate() override;

    THintLevelsFrm& HintLevelsFrm() { return *Hints; }

private:
    void HintBtnClick();

    std::unique_ptr<Ui::TEditAlarmSigFrm> ui;
    THintLevelsFrm* Hints = nullptr;
};

}  // namespace kiv

#endif
