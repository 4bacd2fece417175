/*
 * Fills the program information dialog from version resources and shows it modally. Fill writes
 * every label and remembers the firmware number. Retranslate needs that number: retranslateUi
 * resets the form's texts, and Fill then runs again with the same firmware. Execute fills the
 * dialog and then runs it.
 */
#include "TAboutFrm.h"

#include <QApplication>

#include "NetData.h"
#include "VersionInfo.h"
#include "ui_TAboutFrm.h"

namespace kiv {

TAboutFrm::TAboutFrm(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TAboutFrm>())
{
    ui->setupUi(this);
    connect(ui->OKButton, &QPushButton::clicked, this, &QDialog::accept);
    // Filled once at construction, so the dialog has its texts even before the first Execute.
    Fill(0);
}

TAboutFrm::~TAboutFrm() = default;

void TAboutFrm::Fill(uint32_t firmwareVersion)
{
    Firmware = firmwareVersion;
    const auto text = [](const char* key) { return QString::fromStdString(GetVersionValue(key)); };
    ui->ProductName->setText(text("ProductName"));
    ui->Version->setText(text("FileVersion"));
    ui->Copyright->setText(text("LegalCopyright"));
    ui->CompanyName->setText(text("CompanyName"));
    const QIcon icon = QApplication::windowIcon();
    ui->ProgramIcon->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(48, 48));
    // The second picture has nothing of its own to show yet.
    ui->Image1->setVisible(!ui->Image1->pixmap().isNull());
    adjustSize();
    // Firmware 0 means none: the value label gets a single space and its caption is hidden. Any
    // other number is formatted and shown with its caption.
    if (firmwareVersion != 0) {
        ui->FirmwareLb->setText(QString::fromStdString(FormatFirmwareVersion(firmwareVersion)));
        ui->FirmwareLabelLb->setVisible(true);
    } else {
        ui->FirmwareLb->setText(QStringLiteral(" "));
        ui->FirmwareLabelLb->setVisible(false);
    }
}

void TAboutFrm::Execute(uint32_t firmwareVersion)
{
    Fill(firmwareVersion);
    exec();
}

void TAboutFrm::Retranslate()
{
    ui->retranslateUi(this);
    Fill(Firmware);
}

}  // namespace kiv
