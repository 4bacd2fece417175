// The program's windows: each created once at start-up and held here; the
// language destroys them in the reverse order, before the application object
// ends. Every window is handed the context, or the parts of it and the
// dialogs it uses, through its constructor. A dialog is created before the
// windows that open it.
#ifndef KIV_PROGRAMWINDOWS_H
#define KIV_PROGRAMWINDOWS_H

#include <memory>

#include "TAboutFrm.h"
#include "TDownloadFrm.h"
#include "TEditLinkFrm.h"
#include "TEditOutputsFrm.h"
#include "TEditProgsPathFrm.h"
#include "TFirmwareUploadFrm.h"
#include "TGetPasswordFrm.h"
#include "THistoryFrm.h"
#include "TInputPasswordFrm.h"
#include "TInputTelNumFrm.h"
#include "TListBoxSelectFrm.h"
#include "TLogonFrm.h"
#include "TMainFrm.h"
#include "TOpzioniFrm.h"
#include "TOpzioniSerialeFrm.h"
#include "TSetIoFrm.h"
#include "TStartFrm.h"
#include "TWaitPleaseFrm.h"

namespace kiv {

struct TProgramContext;

class TProgramWindows {
public:
    // Loads the board catalogue into the context where the monitoring
    // window's creation does, and sets the application's icon from it.
    explicit TProgramWindows(TProgramContext& context);
    ~TProgramWindows();
    TProgramWindows(const TProgramWindows&) = delete;
    TProgramWindows& operator=(const TProgramWindows&) = delete;

    // In the order of creation.
    const std::unique_ptr<TWaitPleaseFrm> WaitPleaseFrm;
    const std::unique_ptr<TAboutFrm> AboutFrm;
    const std::unique_ptr<TGetPasswordFrm> GetPasswordFrm;
    const std::unique_ptr<TInputPasswordFrm> InputPasswordFrm;
    const std::unique_ptr<THistoryFrm> HistoryFrm;
    const std::unique_ptr<TFirmwareUploadFrm> FirmwareUploadFrm;
    const std::unique_ptr<TDownloadFrm> DownloadFrm;
    // The configuration editor; the controller password is changed in the
    // program's password dialog.
    const std::unique_ptr<TEditOutputsFrm> EditOutputsFrm;
    // Opened by the monitoring window's menus as well as the start window's.
    const std::unique_ptr<TEditProgsPathFrm> EditProgsPathFrm;
    const std::unique_ptr<TSetIoFrm> SetIoFrm;
    // Holds the connection window (ReqSuInfoFrm) as its own.
    const std::unique_ptr<TMainFrm> MainFrm;
    const std::unique_ptr<TOpzioniSerialeFrm> OpzioniSerialeFrm;
    const std::unique_ptr<TOpzioniFrm> OpzioniFrm;
    const std::unique_ptr<TInputTelNumFrm> InputTelNumFrm;
    const std::unique_ptr<TLogonFrm> LogonFrm;
    const std::unique_ptr<TListBoxSelectFrm> ListBoxSelectFrm;
    const std::unique_ptr<TEditLinkFrm> EditLinkFrm;
    // The program's main window: closing it ends the program.
    const std::unique_ptr<TStartFrm> StartFrm;
};

}  // namespace kiv

#endif
