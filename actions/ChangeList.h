// The change list: what writing one configuration over another changes,
// item by item, for the question before a write (windows and kivnet-cli alike)
// and for the audit trail.
#ifndef KIV_CHANGELIST_H
#define KIV_CHANGELIST_H

#include <string>
#include <vector>

#include "ActionText.h"
#include "NetData.h"

namespace kiv {

class TBoardsInfoFile;

enum class TChangeKind {
    Header,         // fields of the controller's header
    DeviceAdded,
    DeviceRemoved,
    DeviceChanged,
    OutputAdded,
    OutputRemoved,
    OutputChanged,
    OtherBytes,     // nothing above, yet the bytes written differ (order, reserved bytes)
};

struct TFieldChange {
    enum TStyle { Value, Added, Removed, Flag } Style = Value;
    std::string Field;  // translated label
    std::string Old, New;
};

struct TChangeItem {
    TChangeKind Kind;
    int Index;            // device or relay index: in the new table, in the old one for removals; -1 else
    std::string Subject;  // the device or the output, as the program names it
    std::vector<TFieldChange> Fields;
};

// Devices are matched by serial number and outputs by owner and relay
// address, so entries that only moved are no change. version limits the
// comparison to what WriteConfig sends at that firmware (0: everything).
// Empty when the bytes written would be the same.
std::vector<TChangeItem> ListConfigChanges(const TNetConfig& current, const TNetConfig& next,
                                           FirmwareVersion version, const TBoardsInfoFile& boards,
                                           const TTranslate& tr = NoTranslation);

// The list as lines for a person: one per item, its fields indented below.
// "Nessuna modifica" when there are none. maxLines > 0 cuts the list there
// and says how many items were left out.
std::vector<std::string> ChangeListLines(const std::vector<TChangeItem>& items, const TTranslate& tr = NoTranslation,
                                         size_t maxLines = 0);

// The words the change list uses, for other listings of a configuration
// (kivnet-cli config show): an output with its address, owner and name; a
// signal with its source; a device's weather routing.
std::string OutputDescription(const TNetConfig& cfg, const TRelayEntry& relay, const TBoardsInfoFile& boards,
                              const TTranslate& tr = NoTranslation);
std::string SignalDescription(const TNetConfig& cfg, const TSignalSlot& slot, const TBoardsInfoFile& boards,
                              const TTranslate& tr = NoTranslation);
std::string WeatherDescription(const TNetConfig& cfg, int device, const TBoardsInfoFile& boards,
                               const TTranslate& tr = NoTranslation);

}  // namespace kiv

#endif
