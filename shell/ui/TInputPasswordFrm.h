// The controller password prompt (also a service program's password).
#ifndef KIV_TINPUTPASSWORDFRM_H
#define KIV_TINPUTPASSWORDFRM_H

#include <QDialog>
#include <memory>
#include <string>

#include "Orslocalize.h"

namespace Ui { class TInputPasswordFrm; }

namespace kiv {

class TInputPasswordFrm : public QDialog, public TTranslatable {
    Q_OBJECT
public:
    explicit TInputPasswordFrm(QWidget* parent = nullptr);
    ~TInputPasswordFrm() override;

    // Empty box, shown modally; what it holds afterwards (empty: no password).
    std::string Execute();
    void Retranslate() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TInputPasswordFrm> ui;
};

}  // namespace kiv

#endif
