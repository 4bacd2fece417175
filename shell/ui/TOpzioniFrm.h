// Options: language, serial port, and the logged-on user's password.
#ifndef KIV_TOPZIONIFRM_H
#define KIV_TOPZIONIFRM_H

#include <QDialog>
#include <memory>
#include <vector>

#include "Orslocalize.h"

class QRadioButton;
namespace Ui { class TOpzioniFrm; }

namespace kiv {

class TPcConfig;

// The logged-on user's password: 8 to 10 characters.
constexpr int UserPasswordMaxLength = 10;
constexpr int UserPasswordMinLength = 8;

class TOpzioniFrm : public QDialog, public TTranslatable {
    Q_OBJECT
public:
    explicit TOpzioniFrm(QWidget* parent = nullptr);
    ~TOpzioniFrm() override;

    // Fills the language list, shows the dialog, saves the configuration.
    void Execute(TPcConfig* config);
    void Retranslate() override;

private:
    void FillLanguages();
    void LangRgClick(int item);
    void OpzioniSerialeBtnClick();
    void CambiaPasswordBtnClick();

    std::unique_ptr<Ui::TOpzioniFrm> ui;
    TPcConfig* Config = nullptr;
    TLanguageList Languages;
    std::vector<QRadioButton*> LangItems;
    bool LangSuppressed = false;
    bool LangRunning = false;
};

}  // namespace kiv

#endif
