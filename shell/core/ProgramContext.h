// What every window of the program is handed: the files it works on, who is
// logged on, the message sink and the way to make an engine. The composition
// root (app/) builds one for the program; a test builds its own, so a window
// can be built alone.
#ifndef KIV_PROGRAMCONTEXT_H
#define KIV_PROGRAMCONTEXT_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "CmdLineOptions.h"
#include "SecuritySettings.h"
#include "TBoardsInfoFile.h"
#include "TPcConfig.h"
#include "TUsrOptions.h"
#include "kci.h"

namespace kiv {

class TKivNetController;
class TMessageSink;

// Program-wide state fixed at start-up and by the logon check. Read and
// written on the user-interface thread only.
struct TProgramState {
    TCmdLineOptions CmdLineOptions;
    std::string LogonUser;
    std::string LogonPassword;  // replaced when the user changes his password
    // 0 no valid user, 1..3 a user of the PC configuration,
    // MaintenanceSecurityLevel the maintenance user.
    int32_t SecurityLevel = 0;
    // Cleared once the board catalogue has loaded.
    bool BoardCatalogueFailed = true;
    // The board catalogue that start-up tried to load (for diagnostics).
    std::string BoardCataloguePath;
    // The link of the last connection; fields a path does not set keep
    // their values for the next one.
    SLinkParams LinkParams{};
};

// Makes the engine of one connection; tests hand in their own settings.
using TEngineFactory = std::function<std::unique_ptr<TKivNetController>(const SLinkParams&)>;
// The engine of the program: the board catalogue names unnamed devices.
TEngineFactory DefaultEngineFactory(const TBoardsInfoFile& boards);

// The user options' defaults, without a file.
TUsrOptions DefaultUsrOptions();

// Built empty (defaults, no file read); the program's start-up fills it from
// its files, a test from its own.
struct TProgramContext {
    TProgramContext() = default;
    // Windows and the engine factory keep references into it.
    TProgramContext(const TProgramContext&) = delete;
    TProgramContext& operator=(const TProgramContext&) = delete;

    // The PC configuration of the program: saved when the start window closes.
    std::unique_ptr<TPcConfig> PcConfig;
    TSecuritySettings Security = DefaultSecuritySettings();
    // Filled by LoadBoardCatalogue; read-only once windows exist.
    TBoardsInfoFile Boards;
    // Read once at start-up, as the monitoring window's creation does.
    TUsrOptions Options = DefaultUsrOptions();
    TProgramState State;
    // Where boxes and file dialogs go; the program installs it for the
    // shared box functions (ShowErrorBox and friends) while it runs.
    TMessageSink* Sink = nullptr;
    TEngineFactory MakeEngine = DefaultEngineFactory(Boards);

    // Seconds to reach watching: the modem's time-out for -online.
    float ConnectTimeout() const
    {
        return State.CmdLineOptions.Online ? Options.ConnectModemTimeout : Options.ConnectTimeout;
    }
    TPcConfig& Pc() { return *PcConfig; }
};

}  // namespace kiv

#endif
