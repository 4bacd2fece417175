/*
 * Runs the options dialog. Each time Execute runs, the language list is rebuilt as radio buttons.
 * Picking a language writes it and retranslates all windows, and two buttons open the serial port
 * and password dialogs. Config is set by Execute and read by the serial and password handlers,
 * each of which saves after its change. Execute saves the configuration again when the dialog
 * closes, whichever way it closed.
 */
#include "TOpzioniFrm.h"

#include <QRadioButton>
#include <optional>

#include "Guarded.h"
#include "ProgramContext.h"
#include "TGetPasswordFrm.h"
#include "TOpzioniSerialeFrm.h"
#include "TPcConfig.h"
#include "ui_TOpzioniFrm.h"

namespace kiv {

TOpzioniFrm::TOpzioniFrm(TProgramState& state, TOpzioniSerialeFrm& serialDialog, TGetPasswordFrm& passwordDialog,
                         std::function<void()> retranslateAll, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TOpzioniFrm>()), State(state), SerialDialog(serialDialog),
      PasswordDialog(passwordDialog), RetranslateAllWindows(std::move(retranslateAll))
{
    ui->setupUi(this);
    connect(ui->BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->OpzioniSerialeBtn, &QPushButton::clicked, this,
            [this] { Guarded([this] { OpzioniSerialeBtnClick(); }); });
    connect(ui->CambiaPasswordBtn, &QPushButton::clicked, this,
            [this] { Guarded([this] { CambiaPasswordBtnClick(); }); });
}

TOpzioniFrm::~TOpzioniFrm() = default;

void TOpzioniFrm::FillLanguages()
{
    // While the buttons are rebuilt, setChecked on the saved language fires toggled; this flag
    // makes LangRgClick ignore it.
    LangSuppressed = true;
    for (QRadioButton* b : LangItems)
        delete b;
    LangItems.clear();
    FillLanguageList(Languages);
    const int selected = IndexOfLanguage(Languages, ReadLanguage());
    for (int i = 0; i < Languages.size(); ++i) {
        auto* b = new QRadioButton(Languages[i].Text, ui->LangRg);
        b->setObjectName(QStringLiteral("LangRg_%1").arg(LanguageCodeOf(Languages, i)));
        b->setChecked(i == selected);
        // Before the closing stretch.
        auto* layout = static_cast<QVBoxLayout*>(ui->LangRg->layout());
        layout->insertWidget(layout->count() - 1, b);
        connect(b, &QRadioButton::toggled, this, [this, i](bool on) {
            if (on)
                Guarded([this, i] { LangRgClick(i); });
        });
        LangItems.push_back(b);
    }
    LangSuppressed = false;
}

void TOpzioniFrm::Execute(TPcConfig* config)
{
    if (!config)
        return;
    Config = config;
    FillLanguages();
    exec();
    Config->SaveConfig();
}

void TOpzioniFrm::LangRgClick(int item)
{
    if (LangSuppressed || LangRunning)
        return;
    LangRunning = true;
    struct TClear {
        bool& Flag;
        ~TClear() { Flag = false; }
    } clear{LangRunning};
    WriteLanguage(LanguageCodeOf(Languages, item));
    if (RetranslateAllWindows)
        RetranslateAllWindows();
}

void TOpzioniFrm::OpzioniSerialeBtnClick()
{
    if (!Config)
        return;
    int32_t port = Config->CommPort;
    SerialDialog.Execute(port);
    // Execute leaves port unchanged when nothing was chosen, so this save can write back the same
    // value.
    Config->CommPort = port;
    Config->SaveConfig();
}

void TOpzioniFrm::CambiaPasswordBtnClick()
{
    if (!Config || State.SecurityLevel < 1 || State.SecurityLevel > 3)
        return;
    std::string password = State.LogonPassword;
    // Only a password actually changed reaches the users table.
    if (!PasswordDialog.Execute(password, UserPasswordMaxLength, UserPasswordMinLength))
        return;
    State.LogonPassword = password;
    // Security levels 1 to 3 map to UserPasswords entries 0 to 2; any other level returned above.
    Config->UserPasswords[State.SecurityLevel - 1] = password;
    Config->SaveConfig();
}

void TOpzioniFrm::Retranslate()
{
    ui->retranslateUi(this);
    // The language names are translations too.
    TLanguageList fresh;
    FillLanguageList(fresh);
    // Only the button texts are updated, and the loop is bounded by both lists in case the
    // language list changed size.
    for (size_t i = 0; i < LangItems.size() && i < static_cast<size_t>(fresh.size()); ++i)
        LangItems[i]->setText(fresh[static_cast<int>(i)].Text);
}

}  // namespace kiv
