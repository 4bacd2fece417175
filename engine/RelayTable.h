// Rebuilding a configuration's relay table from the editor's ordered output list.
#ifndef KIV_RELAYTABLE_H
#define KIV_RELAYTABLE_H

#include <stdexcept>
#include <string>
#include <vector>

#include "NetData.h"

namespace kiv {

// One item of the output list: an output followed by the signals that drive it.
struct TOutputListItem {
    enum TKind { Output, Signal, Other };
    TKind Kind = Other;
    TSerialNumber Serial{};  // the output's owner, or the signal's source
    // Output items
    uint16_t RelayBits = 0;  // ReleIndex, ReleBoard, Polarity, Timed as in TRelayEntry
    uint8_t Time = 0;
    std::string Name;        // at most 10 characters are kept
    // Signal items
    uint8_t Line = 0;
    uint8_t SigFlags = 0;
    uint16_t InputMask = 0;
    uint16_t StateMask = 0;
};

// The build's failure. Text is the untranslated message, Detail the serial
// number text that follows it after Separator; what() is the whole message.
class ERelayTableError : public std::runtime_error {
public:
    ERelayTableError(std::string text, std::string separator, std::string detail);
    const std::string Text;
    const std::string Separator;
    const std::string Detail;
};

inline constexpr const char* MsgBadAddress = "Vi e' un indirizzo errato o NON presente nel sistema";
inline constexpr const char* MsgRelayConfig = "Errore di configurazione sul rele' di";
inline constexpr const char* MsgNoMemory = "Errore di alocazione memoria";

// Rewrites cfg.Relays from the list. ctrlSerial: the controller's serial number,
// null meaning ControllerSerial. Throws ERelayTableError and leaves cfg unchanged
// when the list does not fit.
void BuildRelayTable(TNetConfig& cfg, const TSerialNumber* ctrlSerial, const std::vector<TOutputListItem>& list);

}  // namespace kiv

#endif
