// The start window: checks the user at its first showing, then offers the
// program's top-level commands. Closing it ends the program.
#ifndef KIV_TSTARTFRM_H
#define KIV_TSTARTFRM_H

#include <QMainWindow>
#include <QPixmap>
#include <functional>
#include <memory>

#include "Orslocalize.h"
#include "kci.h"

namespace Ui { class TStartFrm; }

namespace kiv {

class TAboutFrm;
class TBoardsInfoFile;
class TEditLinkFrm;
class TEditOutputsFrm;
class TEditProgsPathFrm;
class THistoryFrm;
class TInputTelNumFrm;
class TOpzioniFrm;
class TPcConfig;
struct TProgramContext;

// The controller's picture of the board catalogue; empty when it has none.
QPixmap ControllerPicture(const TBoardsInfoFile& boards);

// The windows the start window opens; they outlive it.
struct TStartFrmDialogs {
    TOpzioniFrm& Options;
    TEditLinkFrm& Link;
    TInputTelNumFrm& TelephoneNumber;
    TEditProgsPathFrm& ServicePaths;
    THistoryFrm& History;
    TAboutFrm& About;
    TEditOutputsFrm& Editor;
};

class TStartFrm : public QMainWindow, public TTranslatable {
    Q_OBJECT
public:
    // Runs one connection with the record and returns when it has ended.
    using TRunSession = std::function<void(TPcConfig&, SLinkParams&)>;

    // The context's PC configuration (already loaded) is the program's:
    // saved when this window closes. runSession: the monitoring window's.
    TStartFrm(TProgramContext& context, const TStartFrmDialogs& dialogs, TRunSession runSession,
              QWidget* parent = nullptr);
    ~TStartFrm() override;

    TPcConfig& PcConfig();
    // The link of the last connection (the program state's).
    SLinkParams& LinkParams();
    int ShowCount = 0;

    // Tests put their own.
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

    TProgramContext& Ctx;
    TStartFrmDialogs Dialogs;
    std::unique_ptr<Ui::TStartFrm> ui;
    TRunSession RunSession;
    bool Saved = false;
};

}  // namespace kiv

#endif
