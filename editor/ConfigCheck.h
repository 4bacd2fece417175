// Checks of a configuration brought in from outside (kivnet-cli's import):
// the limits the editor keeps, each problem naming the field it is in.
#ifndef KIV_CONFIGCHECK_H
#define KIV_CONFIGCHECK_H

#include <string>
#include <vector>

#include "EditorEnv.h"
#include "NetData.h"
#include "RelayTable.h"

namespace kiv {

struct TConfigProblem {
    std::string Field;            // "Relays[3].Signals[2].Source", "outputs[4].name", ...
    const char* Message = nullptr;  // the Italian text (translate before showing)
    std::string Detail;           // follows the message (a serial number text, ...)
    bool Fatal = true;            // false: the import goes on and changes the value (a name cut)
};

inline constexpr const char* MsgTooManyDevices = N_("Vi sono piu' di 200 dispositivi");
inline constexpr const char* MsgNameCut = N_("Il nome supera i 10 caratteri e viene troncato");
inline constexpr const char* MsgPhoneTooLong = N_("Il numero di telefono supera i 14 caratteri");

// A whole configuration image: the device count, relay owners and signal
// sources among the devices in use, one relay per unit and address, the
// terminating zeros of the relay names and of the phone number.
std::vector<TConfigProblem> CheckNetConfig(const TNetConfig& cfg);

// An output list in the editor's order (an output item, then its signals)
// against the devices of cfg: at most `relayBudget` outputs, 16 signals per
// output, one output per unit and address, owners and sources known, names
// of at most 10 bytes in the 8-bit code page (a longer one is cut: not fatal).
// Names in the list are UTF-8 here.
std::vector<TConfigProblem> CheckOutputList(const TNetConfig& cfg, const std::vector<TOutputListItem>& list,
                                            int relayBudget = MaxRelays);

// "Field: message detail", the message through translate (none: Italian).
std::string DescribeProblem(const TConfigProblem& problem, const TTranslate& translate = {});
bool HasFatalProblem(const std::vector<TConfigProblem>& problems);

}  // namespace kiv

#endif
