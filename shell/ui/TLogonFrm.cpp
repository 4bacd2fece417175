/*
 * Asks for a user name and password in a modal dialog that has only an OK button and is centred on
 * the screen when shown. FitWindowTitle runs after the form is set up and after each
 * retranslation.
 */
#include "TLogonFrm.h"

#include <QShowEvent>

#include "UtWidgets.h"
#include "ui_TLogonFrm.h"

namespace kiv {

TLogonFrm::TLogonFrm(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TLogonFrm>())
{
    ui->setupUi(this);
    FitWindowTitle(this);
    ui->User->clear();
    ui->Password->clear();
    connect(ui->OkBtn, &QPushButton::clicked, this, &QDialog::accept);
}

TLogonFrm::~TLogonFrm() = default;

void TLogonFrm::Execute(std::string& user, std::string& password)
{
    ui->User->clear();
    ui->Password->clear();
    exec();
    user = ui->User->text().toStdString();
    password = ui->Password->text().toStdString();
}

void TLogonFrm::Retranslate()
{
    ui->retranslateUi(this);
    FitWindowTitle(this);
}

void TLogonFrm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Centred on the screen, wherever the window manager would put it.
    if (!event->spontaneous())
        CentreOnScreen(this);
    ui->User->setFocus();
}

}  // namespace kiv
