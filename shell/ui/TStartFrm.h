// The start window: checks the user at its first showing, then offers the
// program's top-level commands. Closing it ends the program.
#ifndef KIV_TSTARTFRM_H
#define KIV_TSTARTFRM_H

#include <QMainWindow>
#include <QPixmap>
#include <functional>
#include <memory>

#include "Orslocalize.h"
#include "SecuritySettings.h"
#include "kci.h"

namespace Ui { class TStartFrm; }

namespace kiv {

class TPcConfig;

// The controller's picture of the board catalogue; empty when it has none.
QPixmap ControllerPicture();

class TStartFrm : public QMainWindow, public TTranslatable {
    Q_OBJECT
public:
    // Runs one connection with the record and returns when it has ended.
    using TRunSession = std::function<void(TPcConfig&, SLinkParams&)>;

    // Takes the program's PC configuration (already loaded).
    TStartFrm(std::unique_ptr<TPcConfig> config, const TSecuritySettings& security, QWidget* parent = nullptr);
    ~TStartFrm() override;

    TPcConfig& PcConfig() { return *Config; }
    SLinkParams LinkParams{};
    int ShowCount = 0;

    // The monitoring window's RunSession by default; tests put their own.
    void SetRunSession(TRunSession run) { RunSession = std::move(run); }

    void CollegaBtnClick();
    void OpzioniBtnClick();
    void ConfControllerBtnClick();
    void Storico1Click();
    void Percorsideiprogrammidiservice1Click();
    void About1Click();
    // The user check of the first showing (and the catalogue error of every showing).
    void FormShow();

    void Retranslate() override;

signals:
    // The check after a showing is done (tests and start-up timing wait for it).
    void Shown();
    // The window has closed: the program ends.
    void Closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void RefreshStatus();
    void ShowPicture();

    std::unique_ptr<Ui::TStartFrm> ui;
    std::unique_ptr<TPcConfig> Config;
    TSecuritySettings Security;
    TRunSession RunSession;
    bool Saved = false;
};

}  // namespace kiv

#endif
