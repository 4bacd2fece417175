/*
 * Validates typed passwords and runs the password change dialog. TypedPasswordRefusal gives the
 * reason a password cannot be stored. CheckPasswordChange adds the length, current-password and
 * verification checks on top of it. TGetPasswordFrm::Execute feeds its three edit boxes into
 * CheckPasswordChange after OK.
 */
#include "TGetPasswordFrm.h"

#include "FieldText.h"
#include "MessageSink.h"
#include "ui_TGetPasswordFrm.h"

namespace kiv {

QString TypedPasswordRefusal(const std::string& password)
{
    // Settings files trim their values: such a password could never be typed again.
    if (HasOuterBlanks(password))
        return _("La password non può iniziare o finire con uno spazio.");
    if (!AcceptablePassword(password) || !FitsCodePage(password))
        return _("La password contiene caratteri non ammessi.");
    return {};
}

QString CheckPasswordChange(const std::string& current, const std::string& typedCurrent,
                            const std::string& newPassword, const std::string& verify, int maxLength,
                            int minLength)
{
    // Length counts bytes of the code page text, not of the UTF-8 input.
    const long long length = static_cast<long long>(Utf8ToCodePage(newPassword).size());
    // The checks run in a fixed order and only the first failure is reported: length, then
    // characters, then the current password, then the verification.
    if (length > maxLength)
        return _("Si e' inserita una password troppo lunga") + "\r" + _("sono ammessi max.") + " " +
               QString::number(maxLength) + " " + _("Caratteri.");
    if (length < minLength)
        return _("Si e' inserita una password troppo corta") + "\r" + _("sono ammessi min.") + " " +
               QString::number(minLength) + " " + _("Caratteri.");
    if (const QString refusal = TypedPasswordRefusal(newPassword); !refusal.isEmpty())
        return refusal;
    if (typedCurrent != current)
        return _("Si e' sbagliato a inserire la password ");
    if (verify != newPassword)
        return _("Si e' sbagliato a inserire la password nella verifica.");
    return {};
}

TGetPasswordFrm::TGetPasswordFrm(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TGetPasswordFrm>())
{
    ui->setupUi(this);
    connect(ui->OKbtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

TGetPasswordFrm::~TGetPasswordFrm() = default;

bool TGetPasswordFrm::Execute(std::string& password, int maxLength, int minLength)
{
    // All three boxes are emptied on every run, so nothing typed earlier is shown again.
    ui->PasswordEB->clear();
    ui->NewPasswordEB->clear();
    ui->VerificaEB->clear();
    if (exec() != QDialog::Accepted)
        return false;
    const std::string next = ui->NewPasswordEB->text().toStdString();
    // On entry, password is the current password; it is compared with what was typed in the first
    // box.
    const QString refusal = CheckPasswordChange(password, ui->PasswordEB->text().toStdString(), next,
                                                ui->VerificaEB->text().toStdString(), maxLength, minLength);
    if (!refusal.isEmpty()) {
        ShowErrorBox(refusal);
        return false;
    }
    password = next;
    return true;
}

void TGetPasswordFrm::Retranslate() { ui->retranslateUi(this); }

void TGetPasswordFrm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    ui->PasswordEB->setFocus();
}

}  // namespace kiv
