/*
 * Asks for a telephone number in an editable combo box filled from the caller's history. Execute
 * returns the trimmed text only after OK.
 */
#include "TInputTelNumFrm.h"

#include "ui_TInputTelNumFrm.h"

namespace kiv {

TInputTelNumFrm::TInputTelNumFrm(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TInputTelNumFrm>())
{
    ui->setupUi(this);
    connect(ui->OkBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

TInputTelNumFrm::~TInputTelNumFrm() = default;

bool TInputTelNumFrm::Execute(std::string& number, std::span<const std::string> history)
{
    ui->TelephoneCb->clear();
    for (const std::string& h : history)
        if (!h.empty())
            ui->TelephoneCb->addItem(QString::fromStdString(h));
    // No entry is preselected and the edit text is cleared, so pressing OK without typing gives an
    // empty number.
    ui->TelephoneCb->setCurrentIndex(-1);
    ui->TelephoneCb->setEditText(QString());
    ui->TelephoneCb->setFocus();
    if (exec() != QDialog::Accepted)
        return false;
    number = ui->TelephoneCb->currentText().trimmed().toStdString();
    return true;
}

void TInputTelNumFrm::Retranslate() { ui->retranslateUi(this); }

}  // namespace kiv
