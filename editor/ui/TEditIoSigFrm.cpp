/*
 * Edits one signal record in the I/O dialog. Execute fills the input list and the two state
 * buttons from IoDialogValues. OkBtnClick checks the controls' values with IoDialogResult before
 * writing them back. Signal points at the caller's record only while exec() runs, which gives the
 * OK handler its target.
 */
#include "TEditIoSigFrm.h"

#include "Guarded.h"
#include "MessageSink.h"
#include "ui_TEditIoSigFrm.h"

namespace kiv {

TEditIoSigFrm::TEditIoSigFrm(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TEditIoSigFrm>())
{
    ui->setupUi(this);
    connect(ui->OkBtn, &QPushButton::clicked, this, GuardedSlot(this, &TEditIoSigFrm::OkBtnClick));
    connect(ui->CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

TEditIoSigFrm::~TEditIoSigFrm() = default;

TIoDialogValues TEditIoSigFrm::Read() const
{
    // Starts from the values stored by Execute, so fields without a control survive; only the
    // input index and the state come from the widgets.
    TIoDialogValues v = Values;
    v.Selected = ui->InputCb->currentIndex();
    v.No = ui->StatoIngRg1->isChecked();
    return v;
}

bool TEditIoSigFrm::Execute(TSignalRecord& signal, int inputs)
{
    Values = IoDialogValues(signal, inputs);
    ui->InputCb->clear();
    for (const std::string& item : IoInputItems(Values.Inputs))
        ui->InputCb->addItem(QString::fromStdString(item));
    ui->InputCb->setCurrentIndex(Values.Selected);
    ui->StatoIngRg1->setChecked(Values.No);
    ui->StatoIngRg0->setChecked(!Values.No);
    ui->InputCb->setFocus();
    Signal = &signal;
    const bool ok = exec() == QDialog::Accepted;
    Signal = nullptr;
    return ok;
}

void TEditIoSigFrm::OkBtnClick()
{
    // Outside Execute there is no record, so a click does nothing.
    if (!Signal)
        return;
    // Works on a copy, so a refused result leaves the caller's record untouched and the dialog
    // open.
    TSignalRecord result = *Signal;
    const TEditOutcome outcome = IoDialogResult(Read(), result);
    if (!outcome.Done) {
        ShowErrorBox(_(outcome.Message));
        return;
    }
    *Signal = result;
    accept();
}

void TEditIoSigFrm::Retranslate() { ui->retranslateUi(this); }

}  // namespace kiv
