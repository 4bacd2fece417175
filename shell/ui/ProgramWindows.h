// The program's windows: each created once at start-up, in this order, and
// held in a variable of its own name; all are destroyed before the
// application object ends. Windows that arrive with later versions of the
// program (editor, device actions, history, firmware) take their places in
// the order when they come.
#ifndef KIV_PROGRAMWINDOWS_H
#define KIV_PROGRAMWINDOWS_H

#include <memory>

namespace kiv {

class TPcConfig;
class TStartFrm;
class TAboutFrm;
class TGetPasswordFrm;
class TInputPasswordFrm;
class TMainFrm;
class TOpzioniFrm;
class TOpzioniSerialeFrm;
class TReqSuInfoFrm;
class TEditOutputsFrm;
class THistoryFrm;
class TFirmwareUploadFrm;
class TDownloadFrm;
class TWaitPleaseFrm;
class TInputTelNumFrm;
class TEditProgsPathFrm;
class TLogonFrm;
class TEditLinkFrm;
class TListBoxSelectFrm;
struct TSecuritySettings;

extern TStartFrm* StartFrm;
extern TAboutFrm* AboutFrm;
extern TGetPasswordFrm* GetPasswordFrm;
extern TInputPasswordFrm* InputPasswordFrm;
extern TMainFrm* MainFrm;
extern TOpzioniFrm* OpzioniFrm;
extern TOpzioniSerialeFrm* OpzioniSerialeFrm;
extern TReqSuInfoFrm* ReqSuInfoFrm;
extern TEditOutputsFrm* EditOutputsFrm;
extern THistoryFrm* HistoryFrm;
extern TFirmwareUploadFrm* FirmwareUploadFrm;
extern TDownloadFrm* DownloadFrm;
extern TWaitPleaseFrm* WaitPleaseFrm;
extern TInputTelNumFrm* InputTelNumFrm;
extern TEditProgsPathFrm* EditProgsPathFrm;
extern TLogonFrm* LogonFrm;
extern TEditLinkFrm* EditLinkFrm;
extern TListBoxSelectFrm* ListBoxSelectFrm;

// Creates every window in order. The start window takes the PC
// configuration; the monitoring window's place loads the board catalogue.
void CreateProgramWindows(std::unique_ptr<TPcConfig> config, const TSecuritySettings& security);
// Destroys them in the reverse order and clears the variables.
void DestroyProgramWindows();

}  // namespace kiv

#endif
