/*
 * Fills the dialog from a signal record through AlarmDialogValues, runs it modally and writes the
 * edited type, level and line back through AlarmDialogResult. The hint dialog can replace type and
 * level from a chosen cause.
 */
#include "TEditAlarmSigFrm.h"

#include "Guarded.h"
#include "THintLevelsFrm.h"
#include "ui_TEditAlarmSigFrm.h"

namespace kiv {

TEditAlarmSigFrm::TEditAlarmSigFrm(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TEditAlarmSigFrm>()), Hints(new THintLevelsFrm(this))
{
    ui->setupUi(this);
    connect(ui->OkBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    // Through GuardedSlot an exception in the hint handler becomes the error box.
    connect(ui->HintBtn, &QPushButton::clicked, this, GuardedSlot(this, &TEditAlarmSigFrm::HintBtnClick));
}

TEditAlarmSigFrm::~TEditAlarmSigFrm() = default;

bool TEditAlarmSigFrm::Execute(TSignalRecord& signal, int highestLine)
{
    const TAlarmDialogValues values = AlarmDialogValues(signal, highestLine);
    ui->TipoCb->setCurrentIndex(values.TypeIndex);
    ui->LivelloSe->setValue(values.Level);
    // The range is set before the value, so the line is not clamped by an earlier range.
    ui->LineaSe->setRange(0, values.LineMax);
    ui->LineaSe->setValue(values.Line);
    ui->LineaSe->setFocus();
    if (exec() != QDialog::Accepted)
        return false;
    // Starting from the shown values keeps the fields the dialog does not edit.
    TAlarmDialogValues result = values;
    result.TypeIndex = ui->TipoCb->currentIndex();
    result.Level = ui->LivelloSe->value();
    result.Line = ui->LineaSe->value();
    AlarmDialogResult(result, signal);
    return true;
}

void TEditAlarmSigFrm::HintBtnClick()
{
    int cause = -1;
    // Cancelling the hint dialog leaves the controls as they were; the line is never touched here.
    if (!Hints->Execute(cause))
        return;
    TAlarmDialogValues values;
    values.TypeIndex = ui->TipoCb->currentIndex();
    values.Level = ui->LivelloSe->value();
    ApplySignalCause(values, cause);
    ui->TipoCb->setCurrentIndex(values.TypeIndex);
    ui->LivelloSe->setValue(values.Level);
}

void TEditAlarmSigFrm::Retranslate()
{
    // retranslateUi sets the combo texts again, so the chosen type is restored afterwards.
    const int type = ui->TipoCb->currentIndex();
    ui->retranslateUi(this);
    ui->TipoCb->setCurrentIndex(type);
}

}  // namespace kiv
