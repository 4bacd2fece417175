// The telephone number to dial, with the recent numbers to pick from.
#ifndef KIV_TINPUTTELNUMFRM_H
#define KIV_TINPUTTELNUMFRM_H

#include <QDialog>
#include <memory>
#include <span>
#include <string>

#include "Orslocalize.h"

namespace Ui { class TInputTelNumFrm; }

namespace kiv {

class TInputTelNumFrm : public QDialog, public TTranslatable {
    Q_OBJECT
public:
    explicit TInputTelNumFrm(QWidget* parent = nullptr);
    ~TInputTelNumFrm() override;

    // The box starts empty and lists the non-empty history entries. True for
    // OK; number is then the text typed or picked, blanks around it removed.
    bool Execute(std::string& number, std::span<const std::string> history);
    void Retranslate() override;

private:
    std::unique_ptr<Ui::TInputTelNumFrm> ui;
};

}  // namespace kiv

#endif
