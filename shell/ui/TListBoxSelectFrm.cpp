/*
 * Lets the user pick one line of a list in a modal dialog. Execute loads the items, preselects the
 * caller's index and reports the row that was selected when the dialog closed. Caption is kept so
 * Retranslate can restore the title after the form's retranslation.
 */
#include "TListBoxSelectFrm.h"

#include "ui_TListBoxSelectFrm.h"

namespace kiv {

TListBoxSelectFrm::TListBoxSelectFrm(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TListBoxSelectFrm>())
{
    ui->setupUi(this);
    connect(ui->OkBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    // ListaCbDblClick: a double click is OK.
    connect(ui->ListaCb, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
}

TListBoxSelectFrm::~TListBoxSelectFrm() = default;

bool TListBoxSelectFrm::Execute(const QString& caption, const QStringList& items, int& index)
{
    Caption = caption;
    setWindowTitle(caption);
    ui->ListaCb->clear();
    ui->ListaCb->addItems(items);
    ui->ListaCb->setCurrentRow(index >= 0 && index < items.size() ? index : -1);
    const bool ok = exec() == QDialog::Accepted;
    const QListWidgetItem* item = ui->ListaCb->currentItem();
    // The current item counts only while it is selected, so a list with nothing selected gives -1.
    index = item && item->isSelected() ? ui->ListaCb->row(item) : -1;
    return ok;
}

void TListBoxSelectFrm::Retranslate()
{
    ui->retranslateUi(this);
    if (!Caption.isEmpty())
        setWindowTitle(Caption);
}

}  // namespace kiv
