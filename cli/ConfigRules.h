// The editor's rules for a configuration that did not come through the
// editor (kivnet-cli config import): the editor's own check of an imported
// configuration (CheckNetConfig), and the checks of the devices and the
// header it leaves out.
#ifndef KIV_CONFIGRULES_H
#define KIV_CONFIGRULES_H

#include <optional>
#include <string>
#include <vector>

#include "ActionText.h"
#include "NetData.h"

namespace kiv {

class TBoardsInfoFile;

struct TImportCheck {
    std::vector<std::string> Refusals;  // nothing may be written
    std::vector<std::string> Warnings;  // written, with the change the warning names
};

// Checks cfg and applies what the editor's check announces as done on import:
// a name that fills its 11 bytes (an output's, a device's, the controller's)
// is cut to 10, with a warning. Every message names the field as
// the JSON text names it ("outputs[3].owner: ...").
TImportCheck CheckImportedConfig(TNetConfig& cfg, const TBoardsInfoFile& boards, const TTranslate& tr);

// What CheckNetConfig leaves out: devices with a serial number of their own
// that is no pseudo number (controller, map unit, zero), a type of the
// catalogue other than the controller's, weather routed only from a device that produces weather
// events. The first rule broken, or none.
std::optional<std::string> CheckDevicesForImport(const TNetConfig& cfg, const TBoardsInfoFile& boards);

// A field as the editor's check names it ("Relays[7].Signals[3].Source"), as
// the JSON text of cfg names it ("outputs[2].signals[1].source").
std::string JsonFieldName(const TNetConfig& cfg, const std::string& field);

}  // namespace kiv

#endif
