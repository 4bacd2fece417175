/*
 * Shows one device entry in the board dialog and writes the edits back. BoardDialogValues fills
 * the controls, and BoardDialogResult turns the edited name, serial, part number and disabled flag
 * into a new entry. The serial field is recoloured on every text change, starting from a palette
 * captured at construction, so removing the highlight just means restoring that copy.
 */
#include "TEditBoardFrm.h"

#include "Guarded.h"
#include "ui_TEditBoardFrm.h"

namespace kiv {

TEditBoardFrm::TEditBoardFrm(const TEditorEnv& env, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TEditBoardFrm>()), Env(env)
{
    ui->setupUi(this);
    // Captured before any recolouring. SnEbChange starts from this copy each time, so a valid
    // serial loses the yellow again.
    NormalPalette = ui->SnEb->palette();
    connect(ui->OkBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->SnEb, &QLineEdit::textChanged, this, GuardedSlot(this, &TEditBoardFrm::SnEbChange));
}

TEditBoardFrm::~TEditBoardFrm() = default;

void TEditBoardFrm::SnEbChange()
{
    QPalette palette = NormalPalette;
    if (!SerialTextValid(ui->SnEb->text().toStdString()))
        palette.setColor(QPalette::Base, Qt::yellow);
    ui->SnEb->setPalette(palette);
}

bool TEditBoardFrm::Execute(TDeviceEntry& entry)
{
    TBoardDialogValues values = BoardDialogValues(Env, entry);
    ui->PnCb->clear();
    for (const TPartNumberItem& item : values.PartNumbers)
        ui->PnCb->addItem(QString::fromStdString(item.Text), item.Code);
    // Selected indexes the PartNumbers list just added, so the combo box items must be added in
    // that order.
    ui->PnCb->setCurrentIndex(values.Selected);
    ui->NomeEb->setText(QString::fromStdString(values.Name));
    ui->SnEb->setText(QString::fromStdString(values.Serial));
    // Applies the highlight for the filled-in serial whether or not setText raised textChanged.
    SnEbChange();
    ui->DisableBrdCb->setChecked(values.Disabled);
    ui->NomeEb->setFocus();
    if (exec() != QDialog::Accepted)
        return false;
    values.Name = ui->NomeEb->text().toStdString();
    values.Serial = ui->SnEb->text().toStdString();
    values.Disabled = ui->DisableBrdCb->isChecked();
    values.Selected = ui->PnCb->currentIndex();
    // If there is no result, entry keeps its old contents and false is returned, even though OK
    // was pressed.
    const std::optional<TDeviceEntry> result = BoardDialogResult(entry, values);
    if (!result)
        return false;
    entry = *result;
    return true;
}

void TEditBoardFrm::Retranslate() { ui->retranslateUi(this); }

}  // namespace kiv
