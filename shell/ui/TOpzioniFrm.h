// Options: language, serial port, and the logged-on user's password.
#ifndef KIV_TOPZIONIFRM_H
#define KIV_TOPZIONIFRM_H

#include <QDialog>
#include <functional>
#include <memory>
#include <vector>

#include "Orslocalize.h"

class QRadioButton;
namespace Ui { class TOpzioniFrm; }

namespace kiv {

class TPcConfig;
class TGetPasswordFrm;
class TOpzioniSerialeFrm;
struct TProgramState;

// The logged-on user's password: 8 to 10 characters.
constexpr int UserPasswordMaxLength = 10;
constexpr int UserPasswordMinLength = 8;

class TOpzioniFrm : public QDialog, public TTranslatable {
    Q_OBJECT
public:
    // state: the logged-on user, whose password the dialog changes.
    // retranslateAll: re-translates every open window after a language pick.
    TOpzioniFrm(TProgramState& state, TOpzioniSerialeFrm& serialDialog, TGetPasswordFrm& passwordDialog,
                std::function<void()> retranslateAll, QWidget* parent = nullptr);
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
    TProgramState& State;
    TOpzioniSerialeFrm& SerialDialog;
    TGetPasswordFrm& PasswordDialog;
    std::function<void()> RetranslateAllWindows;
    TPcConfig* Config = nullptr;
    TLanguageList Languages;
    std::vector<QRadioButton*> LangItems;
    bool LangSuppressed = false;
    bool LangRunning = false;
};

}  // namespace kiv

#endif
