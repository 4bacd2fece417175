// The dashboard's rules: lamps of the controller's inputs and outputs, the
// network's bit-error figures, the bars of the bit-error chart and the
// information text of the selected unit. The window only binds them.
#ifndef KIV_DASHBOARD_H
#define KIV_DASHBOARD_H

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "NetData.h"

namespace kiv {

struct TDashboardLamps {
    std::array<bool, 8> Inputs{};   // Ing1Led .. Ing8Led: lit when the input's bit is clear
    std::array<bool, 5> Relays{};   // Rele1Led .. Rele5Led
    std::array<bool, 4> Outputs{};  // Oc1Led .. Oc4Led
};
TDashboardLamps LampsFromIoState(uint32_t ioState);

// Network figures kept by the main window, 0 at the start of a connection.
struct TNetFigures {
    double NetBer = 0;
    double QualityIndex = 0;
    double Reliability = 0;
};
// From the sums of good and erroneous frames over the devices.
TNetFigures NetFigures(uint64_t good, uint64_t errors);

// The chart and the "BER: " lines appear from firmware 3.0.7.1.
constexpr FirmwareVersion FwBerChart = 0x03000701;
inline bool BerChartVisible(FirmwareVersion version) { return version >= FwBerChart; }

struct TBerBar {
    std::string Label;
    double Value = 0;
};
struct TBerChart {
    bool Visible = false;
    std::vector<TBerBar> Bars;  // one per device, in tree order
};
using TUnitStatusOf = std::function<std::optional<TUnitStatus>(const TSerialNumber&)>;
using TUnitNameOf = std::function<std::string(const TSerialNumber&)>;
// The chart after the lights: hidden below 3.0.7.1 (the figures then keep
// their values); otherwise the figures are recomputed and one bar is made
// per device serial of `treeOrder`.
TBerChart RefreshBerChart(FirmwareVersion version, uint64_t good, uint64_t errors,
                          const std::vector<TSerialNumber>& treeOrder, const TUnitStatusOf& statusOf,
                          const TUnitNameOf& nameOf, TNetFigures& figures);

// BerBsGetMarkText: only the bar under the pointer shows its label and
// value; every other mark is empty.
std::string BerMarkText(const TBerBar& bar, int valueIndex, int hoveredIndex, const std::string& decimalPoint);

// "0.0E+0": one digit, the decimal separator, one digit, E, sign, exponent.
std::string FormatBer(double value, const std::string& decimalPoint);
// The decimal separator of the system's locale.
std::string SystemDecimalPoint();

// Lines of the information text. The controller's: event memory and the
// network figures; a device's: identity, error ratio and its summaries.
std::vector<std::string> ControllerInfoLines(const TCtrlStatus& status, FirmwareVersion version,
                                             const TNetFigures& figures, const std::string& decimalPoint);
std::vector<std::string> DeviceInfoLines(const TDeviceEntry& entry, const TUnitStatus& status,
                                         FirmwareVersion version, const std::string& typeName,
                                         const std::string& decimalPoint);

// RefreshInfoText: a device's text when both its entry and its status are
// given, otherwise the controller's.
std::vector<std::string> InfoLines(const TDeviceEntry* entry, const TUnitStatus* unitStatus,
                                   const TCtrlStatus& ctrlStatus, FirmwareVersion version,
                                   const TNetFigures& figures, const std::string& typeName,
                                   const std::string& decimalPoint);

enum class TSummaryKind { Alarm, Tamper, Fault };
// The heading and one line per set bit 0..4, or the "without" line.
std::vector<std::string> UnitSummaryLines(TSummaryKind kind, uint32_t bits, const std::string& typeName);

// The information text as last shown; replaced only when it changed.
class TInfoText {
public:
    // True when the lines differ from the text shown: the text is then taken.
    bool Update(const std::vector<std::string>& lines);
    const std::string& Text() const { return Shown; }
    void Clear() { Shown.clear(); }

private:
    std::string Shown;
};

}  // namespace kiv

#endif
