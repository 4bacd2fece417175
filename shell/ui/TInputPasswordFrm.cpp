/*
 * Asks for one password in a modal dialog whose title bar has no close button, with OK as the only
 * button wired. Execute returns the box's text however the dialog ended.
 */
#include "TInputPasswordFrm.h"

#include "ui_TInputPasswordFrm.h"

namespace kiv {

TInputPasswordFrm::TInputPasswordFrm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      ui(std::make_unique<Ui::TInputPasswordFrm>())
{
    ui->setupUi(this);
    connect(ui->OkBtn, &QPushButton::clicked, this, &QDialog::accept);
}

TInputPasswordFrm::~TInputPasswordFrm() = default;

std::string TInputPasswordFrm::Execute()
{
    ui->Psw->clear();
    exec();
    return ui->Psw->text().toStdString();
}

void TInputPasswordFrm::Retranslate() { ui->retranslateUi(this); }

void TInputPasswordFrm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    ui->Psw->setFocus();
}

}  // namespace kiv
