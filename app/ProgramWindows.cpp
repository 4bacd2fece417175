/*
 * Builds every window of the program in one constructor. Members are initialised in declaration
 * order, so each dialog handed by reference to a later window already exists. Destruction runs the
 * other way, StartFrm first. The board catalogue is loaded into the context as a side effect while
 * EditOutputsFrm's arguments are evaluated, so windows built earlier run before it is there.
 */
#include "ProgramWindows.h"

#include <QApplication>

#include "BoardCatalogue.h"
#include "ProgramContext.h"
#include "TranslateWindows.h"

namespace kiv {

namespace {

// The monitoring window's creation loads the catalogue first.
TProgramContext& WithCatalogue(TProgramContext& context)
{
    // The window icon is set only when the catalogue holds a controller picture; otherwise the
    // default icon stays.
    LoadBoardCatalogue(context.Boards, context.State);
    if (const QPixmap icon = ControllerPicture(context.Boards); !icon.isNull())
        QApplication::setWindowIcon(icon);
    return context;
}

}  // namespace

TProgramWindows::TProgramWindows(TProgramContext& context)
    : WaitPleaseFrm(std::make_unique<TWaitPleaseFrm>()),
      AboutFrm(std::make_unique<TAboutFrm>()),
      GetPasswordFrm(std::make_unique<TGetPasswordFrm>()),
      InputPasswordFrm(std::make_unique<TInputPasswordFrm>()),
      HistoryFrm(std::make_unique<THistoryFrm>(TLogColors::FromOptions(context.Options), *WaitPleaseFrm)),
      FirmwareUploadFrm(std::make_unique<TFirmwareUploadFrm>()),
      DownloadFrm(std::make_unique<TDownloadFrm>(*WaitPleaseFrm)),
      EditOutputsFrm(std::make_unique<TEditOutputsFrm>(
          WithCatalogue(context).Boards,
          [password = GetPasswordFrm.get()](std::string& value, int longest, int shortest) {
              // GetPasswordFrm is initialised before EditOutputsFrm, so the captured pointer is
              // valid. It also outlives the editor, because members are destroyed in reverse
              // order.
              return password->Execute(value, longest, shortest);
          })),
      EditProgsPathFrm(std::make_unique<TEditProgsPathFrm>(*InputPasswordFrm)),
      SetIoFrm(std::make_unique<TSetIoFrm>()),
      MainFrm(std::make_unique<TMainFrm>(context, TMainFrmDialogs{*InputPasswordFrm, *AboutFrm, *HistoryFrm,
                                                                  *DownloadFrm, *FirmwareUploadFrm,
                                                                  *WaitPleaseFrm, *EditOutputsFrm, *SetIoFrm,
                                                                  *EditProgsPathFrm})),
      OpzioniSerialeFrm(std::make_unique<TOpzioniSerialeFrm>()),
      OpzioniFrm(std::make_unique<TOpzioniFrm>(context.State, *OpzioniSerialeFrm, *GetPasswordFrm, &RetranslateAll)),
      InputTelNumFrm(std::make_unique<TInputTelNumFrm>()),
      LogonFrm(std::make_unique<TLogonFrm>()),
      ListBoxSelectFrm(std::make_unique<TListBoxSelectFrm>()),
      EditLinkFrm(std::make_unique<TEditLinkFrm>(*ListBoxSelectFrm)),
      StartFrm(std::make_unique<TStartFrm>(
          context, TStartFrmDialogs{*OpzioniFrm, *EditLinkFrm, *InputTelNumFrm, *EditProgsPathFrm, *HistoryFrm,
                                    *AboutFrm, *EditOutputsFrm},
          [main = MainFrm.get()](TPcConfig& config, SLinkParams& params) { main->RunSession(config, params); }))
{
}

// Destroys the members in reverse declaration order: StartFrm goes first, while the windows its
// lambda and references point at still exist.
TProgramWindows::~TProgramWindows() = default;

}  // namespace kiv
