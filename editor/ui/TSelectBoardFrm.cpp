/*
 * Lists the units that SelectBoardItems offers for a configuration and a capability mask, each row
 * storing its unit value under Qt::UserRole. The value of the selected row is returned when the
 * dialog is accepted, and -1 otherwise.
 */
#include "TSelectBoardFrm.h"

#include "Guarded.h"
#include "ui_TSelectBoardFrm.h"

namespace kiv {

TSelectBoardFrm::TSelectBoardFrm(const TEditorEnv& env, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TSelectBoardFrm>()), Env(env)
{
    ui->setupUi(this);
    connect(ui->OkBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    // ListaLbDblClick: a double click on a selected item is OK.
    connect(ui->ListaLb, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        // Guarded keeps anything thrown while accepting from escaping into the Qt event loop.
        Guarded([&] {
            if (item && item->isSelected())
                accept();
        });
    });
}

TSelectBoardFrm::~TSelectBoardFrm() = default;

int TSelectBoardFrm::Execute(const TNetConfig& cfg, int mask)
{
    // The list is rebuilt on every call, so entries from an earlier configuration or mask never
    // remain.
    ui->ListaLb->clear();
    for (const TSelectItem& item : SelectBoardItems(cfg, Env, mask)) {
        auto* row = new QListWidgetItem(QString::fromStdString(item.Text), ui->ListaLb);
        row->setData(Qt::UserRole, item.Value);
    }
    // Nothing is preselected, so OK without a choice returns -1.
    ui->ListaLb->setCurrentRow(-1);
    if (exec() != QDialog::Accepted)
        return -1;
    const QListWidgetItem* chosen = ui->ListaLb->currentItem();
    if (!chosen || !chosen->isSelected())
        return -1;
    // The stored value is returned rather than the row, because it names the controller, the map
    // or a device index whatever rows the mask left.
    return chosen->data(Qt::UserRole).toInt();
}

void TSelectBoardFrm::Retranslate() { ui->retranslateUi(this); }

}  // namespace kiv
