/*
 * The dialog that picks a relay or input number, its expansion and a state, then encodes the
 * choice into the caller's TSignalEvent. Execute picks relay or input wording from the record's
 * Kind and reuses the same widgets for both. FillRecord does the byte layout on its own and can be
 * called without the dialog.
 */
#include "TSetIoFrm.h"

#include "ui_TSetIoFrm.h"

namespace kiv {

TSetIoFrm::TSetIoFrm(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TSetIoFrm>())
{
    ui->setupUi(this);
    connect(ui->OkBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

TSetIoFrm::~TSetIoFrm() = default;

void TSetIoFrm::FillRecord(TSignalEvent& record, int number, int expansion, bool on)
{
    // One bit per number, lowest bit first: number 3 gives 0x0004, so Data[0]=0x04 and Data[1]=0;
    // number 12 gives 0x0800, so Data[0]=0 and Data[1]=0x08. A number outside 1..16 gives mask 0,
    // and all four data bytes are 0.
    const uint16_t mask = number >= 1 && number <= 16 ? static_cast<uint16_t>(1u << (number - 1)) : 0;
    record.Line = static_cast<uint8_t>(expansion);
    record.EvFlags = 0x0A;  // outputs, DataEvent
    record.Data[0] = static_cast<uint8_t>(mask & 0xFF);
    record.Data[1] = static_cast<uint8_t>(mask >> 8);
    // The same bit in the state bytes means on; zero there means off.
    record.Data[2] = on ? record.Data[0] : 0;
    record.Data[3] = on ? record.Data[1] : 0;
}

void TSetIoFrm::ShowMode()
{
    ui->StatoRg->setTitle(RelayMode ? _("Il relè deve essere") : _("L'ingresso deve essere"));
    ui->ReleLb->setText(RelayMode ? _("Relè:") : _("Ingresso:"));
    // The expansion's row goes with its label and leaves no gap.
    ui->NumbersLayout->setRowVisible(ui->ExpReleSe, RelayMode);
}

bool TSetIoFrm::Execute(TSignalEvent& record, int unitIndex)
{
    (void)unitIndex;  // the same numbers for every unit
    RelayMode = record.Kind() == KindOutputs;
    // The expansion restarts at 0 on every run rather than keeping the last choice.
    ui->ExpReleSe->setValue(0);
    ui->ReleSe->setRange(1, 8);
    ShowMode();
    // Resized after ShowMode, so a hidden expansion row leaves no empty space.
    adjustSize();
    if (exec() != QDialog::Accepted || ui->ReleSe->value() < 1)
        return false;
    FillRecord(record, ui->ReleSe->value(), ui->ExpReleSe->value(), ui->StatoRg1->isChecked());
    return true;
}

void TSetIoFrm::Retranslate()
{
    ui->retranslateUi(this);
    // retranslateUi restores the designer texts, so the mode wording has to be applied again.
    ShowMode();
}

}  // namespace kiv
