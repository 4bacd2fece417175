// Password change: current password, new one, and the new one again.
#ifndef KIV_TGETPASSWORDFRM_H
#define KIV_TGETPASSWORDFRM_H

#include <QDialog>
#include <memory>
#include <string>

#include "Orslocalize.h"

namespace Ui { class TGetPasswordFrm; }

namespace kiv {

class TGetPasswordFrm : public QDialog, public TTranslatable {
    Q_OBJECT
public:
    explicit TGetPasswordFrm(QWidget* parent = nullptr);
    ~TGetPasswordFrm() override;

    // True when password was changed; every refusal shows one error box and
    // leaves password as it was. Lengths count bytes of the 8-bit text.
    bool Execute(std::string& password, int maxLength, int minLength);
    void Retranslate() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TGetPasswordFrm> ui;
};

// Why a typed password cannot be stored and matched again (blanks around it,
// control characters, characters outside the 8-bit code page); empty when it can.
QString TypedPasswordRefusal(const std::string& password);

// The checks of a password change, without the window: empty when accepted,
// otherwise the message to show.
QString CheckPasswordChange(const std::string& current, const std::string& typedCurrent,
                            const std::string& newPassword, const std::string& verify, int maxLength,
                            int minLength);

}  // namespace kiv

#endif
