/*
 * Creates the program's windows at start-up into the global pointers and deletes them at shutdown.
 * CreateProgramWindows builds the start window first because the later windows take it as parent,
 * except the user information dialog, which takes the monitoring window. Partway through, it loads
 * the board catalogue and sets the application icon, before the monitoring window is built.
 * DestroyProgramWindows deletes the windows in reverse order and nulls each pointer, so code that
 * checks a pointer sees the window gone.
 */
#include "ProgramWindows.h"

#include <QApplication>

#include "BoardCatalogue.h"
#include "TAboutFrm.h"
#include "TEditLinkFrm.h"
#include "TEditOutputsFrm.h"
#include "TDownloadFrm.h"
#include "TEditProgsPathFrm.h"
#include "TFirmwareUploadFrm.h"
#include "THistoryFrm.h"
#include "TGetPasswordFrm.h"
#include "TInputPasswordFrm.h"
#include "TInputTelNumFrm.h"
#include "TListBoxSelectFrm.h"
#include "TLogonFrm.h"
#include "TMainFrm.h"
#include "TOpzioniFrm.h"
#include "TOpzioniSerialeFrm.h"
#include "TPcConfig.h"
#include "TReqSuInfoFrm.h"
#include "TStartFrm.h"
#include "TWaitPleaseFrm.h"

namespace kiv {

// Each pointer is null until CreateProgramWindows and again after DestroyProgramWindows.
TStartFrm* StartFrm = nullptr;
TAboutFrm* AboutFrm = nullptr;
TGetPasswordFrm* GetPasswordFrm = nullptr;
TInputPasswordFrm* InputPasswordFrm = nullptr;
TMainFrm* MainFrm = nullptr;
TOpzioniFrm* OpzioniFrm = nullptr;
TOpzioniSerialeFrm* OpzioniSerialeFrm = nullptr;
TReqSuInfoFrm* ReqSuInfoFrm = nullptr;
TEditOutputsFrm* EditOutputsFrm = nullptr;
THistoryFrm* HistoryFrm = nullptr;
TFirmwareUploadFrm* FirmwareUploadFrm = nullptr;
TDownloadFrm* DownloadFrm = nullptr;
TWaitPleaseFrm* WaitPleaseFrm = nullptr;
TInputTelNumFrm* InputTelNumFrm = nullptr;
TEditProgsPathFrm* EditProgsPathFrm = nullptr;
TLogonFrm* LogonFrm = nullptr;
TEditLinkFrm* EditLinkFrm = nullptr;
TListBoxSelectFrm* ListBoxSelectFrm = nullptr;

void CreateProgramWindows(std::unique_ptr<TPcConfig> config, const TSecuritySettings& security)
{
    // The start window is the program's main window; the dialogs are owned
    // by it so that they open over it.
    StartFrm = new TStartFrm(std::move(config), security);
    AboutFrm = new TAboutFrm(StartFrm);
    GetPasswordFrm = new TGetPasswordFrm(StartFrm);
    InputPasswordFrm = new TInputPasswordFrm(StartFrm);
    // The monitoring window loads the catalogue while it is created.
    LoadBoardCatalogue(BoardsInfo());
    // A null picture leaves the application icon as it was.
    if (const QPixmap icon = ControllerPicture(); !icon.isNull())
        QApplication::setWindowIcon(icon);
    MainFrm = new TMainFrm(StartFrm);
    OpzioniFrm = new TOpzioniFrm(StartFrm);
    OpzioniSerialeFrm = new TOpzioniSerialeFrm(StartFrm);
    // Parented to the monitoring window rather than the start window.
    ReqSuInfoFrm = new TReqSuInfoFrm(MainFrm);
    // The configuration editor holds its own dialogs; the controller
    // password is changed in the program's password dialog.
    EditOutputsFrm = new TEditOutputsFrm(
        BoardsInfo(),
        [](std::string& password, int longest, int shortest) {
            // Reads the global at call time, so the editor gets false instead of a null
            // dereference once the password dialog has been destroyed.
            return GetPasswordFrm && GetPasswordFrm->Execute(password, longest, shortest);
        },
        StartFrm);
    HistoryFrm = new THistoryFrm(StartFrm);
    FirmwareUploadFrm = new TFirmwareUploadFrm(StartFrm);
    DownloadFrm = new TDownloadFrm(StartFrm);
    WaitPleaseFrm = new TWaitPleaseFrm(StartFrm);
    InputTelNumFrm = new TInputTelNumFrm(StartFrm);
    EditProgsPathFrm = new TEditProgsPathFrm(StartFrm);
    LogonFrm = new TLogonFrm(StartFrm);
    EditLinkFrm = new TEditLinkFrm(StartFrm);
    ListBoxSelectFrm = new TListBoxSelectFrm(StartFrm);
}

namespace {

template <class T>
void Destroy(T*& window)
{
    // Qt removes a deleted child from its parent's list, so deleting StartFrm last does not delete
    // any of these a second time.
    delete window;
    window = nullptr;
}

}  // namespace

void DestroyProgramWindows()
{
    // Reverse of creation: dialogs first, then MainFrm after its child ReqSuInfoFrm is gone, then
    // StartFrm.
    Destroy(ListBoxSelectFrm);
    Destroy(EditLinkFrm);
    Destroy(LogonFrm);
    Destroy(EditProgsPathFrm);
    Destroy(InputTelNumFrm);
    Destroy(WaitPleaseFrm);
    Destroy(DownloadFrm);
    Destroy(FirmwareUploadFrm);
    Destroy(HistoryFrm);
    Destroy(EditOutputsFrm);
    Destroy(ReqSuInfoFrm);
    Destroy(OpzioniSerialeFrm);
    Destroy(OpzioniFrm);
    Destroy(MainFrm);
    Destroy(InputPasswordFrm);
    Destroy(GetPasswordFrm);
    Destroy(AboutFrm);
    Destroy(StartFrm);
}

}  // namespace kiv
