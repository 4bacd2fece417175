/*
 * Lists the signalling causes of SignalCauses as translated rows and returns the row the user
 * picked. The list is refilled when the dialog is built and on every retranslation, so a row
 * number is always the cause's position in SignalCauses.
 */
#include "THintLevelsFrm.h"

#include "EditorDialogs.h"
#include "ui_THintLevelsFrm.h"

namespace kiv {

THintLevelsFrm::THintLevelsFrm(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::THintLevelsFrm>())
{
    ui->setupUi(this);
    // No close button: OK or Cancel.
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint) & ~Qt::WindowCloseButtonHint);
    connect(ui->OkBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->LevLb, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    FillCauses();
}

THintLevelsFrm::~THintLevelsFrm() = default;

void THintLevelsFrm::FillCauses()
{
    // The current row is read before clear() and put back afterwards, so a retranslation while a
    // cause is chosen keeps that choice.
    const int row = ui->LevLb->currentRow();
    ui->LevLb->clear();
    for (const TSignalCause& cause : SignalCauses)
        ui->LevLb->addItem(_(cause.Text));
    ui->LevLb->setCurrentRow(row);
}

bool THintLevelsFrm::Execute(int& cause)
{
    // With no current row and nothing selected, pressing OK without picking a cause returns false
    // instead of a cause from an earlier run.
    ui->LevLb->setCurrentRow(-1);
    ui->LevLb->clearSelection();
    if (exec() != QDialog::Accepted)
        return false;
    const QListWidgetItem* item = ui->LevLb->currentItem();
    if (!item || !item->isSelected())
        return false;
    cause = ui->LevLb->row(item);
    return true;
}

void THintLevelsFrm::Retranslate()
{
    ui->retranslateUi(this);
    FillCauses();
}

}  // namespace kiv
