// The editor's rules for a configuration that did not come through the
// editor (kivnet-cli config import). One function, so that the editor's own
// validation can take its place once it offers one.
#ifndef KIV_CONFIGRULES_H
#define KIV_CONFIGRULES_H

#include <optional>
#include <string>

#include "NetData.h"

namespace kiv {

class TBoardsInfoFile;

// None when cfg keeps the rules; otherwise the first rule broken, naming the
// field as the JSON text of the configuration names it ("outputs[3].owner: ...").
// Rules: at most 200 devices, each with a serial number of its own that is no
// pseudo number (controller, map unit, zero) and a type of the catalogue other
// than the controller's; names of at most 10 bytes in the controller's code
// page (the telephone number 14); at most 256 outputs, each owned by a device
// in use or the controller, no two on the same relay, with at most 16
// signals whose sources are devices in use, the controller or the map unit;
// weather routed only from a device that produces weather events.
std::optional<std::string> CheckEditorRules(const TNetConfig& cfg, const TBoardsInfoFile& boards);

}  // namespace kiv

#endif
