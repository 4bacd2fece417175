// User identification at start-up.
#ifndef KIV_TLOGONFRM_H
#define KIV_TLOGONFRM_H

#include <QDialog>
#include <memory>
#include <string>

#include "Orslocalize.h"

namespace Ui { class TLogonFrm; }

namespace kiv {

class TLogonFrm : public QDialog, public TTranslatable {
    Q_OBJECT
public:
    explicit TLogonFrm(QWidget* parent = nullptr);
    ~TLogonFrm() override;

    // Both boxes emptied and shown modally; what was typed comes back
    // however the window was closed (there is no cancel).
    void Execute(std::string& user, std::string& password);
    void Retranslate() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TLogonFrm> ui;
};

}  // namespace kiv

#endif
