/*
 * Turns controller and device readings into plain values for the dashboard window: lamp states
 * from the I/O word, the network's bit-error figures from frame counts, the chart's bars in tree
 * order and the lines of the information text. RefreshBerChart recomputes the TNetFigures that
 * ControllerInfoLines later prints, so the caller keeps one TNetFigures and passes it to both.
 * Every number is written with the separator the caller passes, which SystemDecimalPoint reads
 * from the system locale. TInfoText joins the lines and compares them with the text it last took,
 * so the window redraws only when something changed.
 */
#include "Dashboard.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "FieldText.h"
#include "Orslocalize.h"

namespace kiv {


TDashboardLamps LampsFromIoState(uint32_t ioState)
{
    // A zeroed status holding only the I/O word lets TCtrlStatus's own bit tests decide each lamp.
    // The tests are called with numbers from 1, so array slot i asks for number i + 1.
    TCtrlStatus status{};
    status.IoState = ioState;
    TDashboardLamps lamps;
    for (int i = 0; i < 8; ++i)
        lamps.Inputs[static_cast<size_t>(i)] = status.InputActive(i + 1);
    for (int i = 0; i < 5; ++i)
        lamps.Relays[static_cast<size_t>(i)] = status.RelayOn(i + 1);
    for (int i = 0; i < 4; ++i)
        lamps.Outputs[static_cast<size_t>(i)] = status.OutputOn(i + 1);
    return lamps;
}

TNetFigures NetFigures(uint64_t good, uint64_t errors)
{
    // With no frames at all the total is forced to 1, so the ratio is 0 / 1 = 0 and not a division
    // by zero.
    uint64_t total = good + errors;
    if (total == 0)
        total = 1;
    // Reliability grows with the frame count: 1000 frames give log10(1000) + 3 = 6, and the count
    // is capped at 10,000,000, so the value is at most 10.
    TNetFigures f;
    f.NetBer = double(errors) / double(total);
    // Quality index: a ratio above 0.1 gives 0, below 1e-7 gives 10, otherwise 3 - log10(ratio).
    // For example, 1e-3 gives 3 - (-3) = 6, and exactly 0.1 gives 4.
    if (f.NetBer > 0.1)
        f.QualityIndex = 0;
    else if (f.NetBer < 0.0000001)
        f.QualityIndex = 10;
    else
        f.QualityIndex = 3 - std::log10(f.NetBer);
    // The rule gives 1 below 10 frames, so no traffic (T = 1) gives 1.
    f.Reliability = total < 10 ? 1 : std::log10(double(std::min<uint64_t>(total, 10000000))) + 3;
    return f;
}

TBerChart RefreshBerChart(FirmwareVersion version, uint64_t good, uint64_t errors,
                          const std::vector<TSerialNumber>& treeOrder, const TUnitStatusOf& statusOf,
                          const TUnitNameOf& nameOf, TNetFigures& figures)
{
    TBerChart chart;
    // Below FwBerChart the chart is returned hidden with no bars, and figures is not written, so
    // the caller's earlier values stay.
    if (!BerChartVisible(version))
        return chart;
    chart.Visible = true;
    figures = NetFigures(good, errors);
    chart.Bars.reserve(treeOrder.size());
    for (const TSerialNumber& serial : treeOrder) {
        // A serial with no known status still gets a bar, with value 0, so the bars match
        // treeOrder one for one.
        const std::optional<TUnitStatus> status = statusOf(serial);
        chart.Bars.push_back({nameOf(serial), status ? UnitBer(*status) : 0.0});
    }
    return chart;
}

std::string BerMarkText(const TBerBar& bar, int valueIndex, int hoveredIndex, const std::string& decimalPoint)
{
    if (valueIndex != hoveredIndex)
        return {};
    return bar.Label + " " + FormatBer(bar.Value, decimalPoint);
}

std::string FormatBer(double value, const std::string& decimalPoint)
{
    // "%.1E" gives text such as "1.2E-03". The exponent is parsed back as -3 and the mantissa's
    // '.' is swapped for the separator, so with "," the result is "1,2E-3": the leading zeros of
    // the exponent are dropped. A value of 0 gives "0.0E+0".
    char text[32];
    std::snprintf(text, sizeof text, "%.1E", value);  // e.g. 1.0E-03
    std::string s = text;
    const size_t e = s.find('E');
    if (e == std::string::npos)
        return s;  // inf or nan
    const int exponent = std::atoi(s.c_str() + e + 1);
    std::string mantissa = s.substr(0, e);
    const size_t dot = mantissa.find('.');
    if (dot != std::string::npos)
        mantissa.replace(dot, 1, decimalPoint);
    return mantissa + (exponent < 0 ? "E-" : "E+") + std::to_string(std::abs(exponent));
}

std::string SystemDecimalPoint()
{
    return QLocale::system().decimalPoint().toStdString();
}

namespace {

// Three decimals with the locale separator. For example, 1536 bytes / 1024 gives "1.500", which
// becomes "1,500" when the separator is ",".
std::string Fixed3(float value, const std::string& decimalPoint)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.3f", double(value));
    std::string s = text;
    const size_t dot = s.find('.');
    if (dot != std::string::npos)
        s.replace(dot, 1, decimalPoint);
    return s;
}

}  // namespace

std::vector<std::string> ControllerInfoLines(const TCtrlStatus& status, FirmwareVersion version,
                                             const TNetFigures& figures, const std::string& decimalPoint)
{
    std::vector<std::string> lines;
    // An empty line opens the text and another separates memory from the network figures.
    // QualityIndex and Reliability are cut to whole numbers by the cast, so 6.7 is shown as 6.
    lines.emplace_back();
    lines.push_back(_("Memoria occupata dagli eventi").toStdString() + ": " +
                    Fixed3(float(status.MemoryBytes) / 1024.0f, decimalPoint) + " KB");
    lines.push_back(_("Corrispondente al").toStdString() + " " + std::to_string(status.MemoryPercent) + "%");
    lines.emplace_back();
    if (ShowsBitErrors(version)) {
        lines.push_back("BER: " + FormatBer(figures.NetBer, decimalPoint));
        lines.push_back("KNQ: " + std::to_string(static_cast<long long>(figures.QualityIndex)));
        lines.push_back("Attendibilità: " + std::to_string(static_cast<long long>(figures.Reliability)));
    }
    return lines;
}

std::vector<std::string> UnitSummaryLines(TSummaryKind kind, uint32_t bits, const std::string& typeName)
{
    // The alarm texts are the defaults, and tamper and fault replace all three. They are
    // translated only when the lines are built.
    const char* heading = "Riepilogo Allarmi";
    const char* state = "in allarme";
    const char* none = "senza allarmi";
    if (kind == TSummaryKind::Tamper) {
        heading = "Riepilogo manomissioni";
        state = "in manomissione";
        none = "senza manomissioni";
    } else if (kind == TSummaryKind::Fault) {
        heading = "Riepilogo guasti";
        state = "in guasto";
        none = "senza guasti";
    }
    std::vector<std::string> lines{_(heading).toStdString() + ":"};
    // No bit set gives the heading and one "without" line that names the unit type.
    if (bits == 0) {
        lines.push_back("\t" + _("Unita'").toStdString() + " " + typeName + " " + _(none).toStdString());
        return lines;
    }
    // Only the base (bit 0) and lines 1 to 4 are shown.
    for (int bit = 0; bit <= 4; ++bit) {
        // Bits above 4 are ignored. For example, bits 0b10011 give the lines Base, Linea1 and
        // Linea4, each followed by the state text.
        if (!(bits & (1u << bit)))
            continue;
        const std::string what = bit == 0 ? _("Base").toStdString() : _("Linea").toStdString() + std::to_string(bit);
        lines.push_back("\t" + what + "\t" + _(state).toStdString());
    }
    return lines;
}

std::vector<std::string> DeviceInfoLines(const TDeviceEntry& entry, const TUnitStatus& status,
                                         FirmwareVersion version, const std::string& typeName,
                                         const std::string& decimalPoint)
{
    std::vector<std::string> lines;
    // The lines are: a blank line, BER when the firmware shows it, the name when it is not empty,
    // the type with the serial, then a blank line and a summary for each of alarm, tamper and
    // fault, and a final blank line.
    lines.emplace_back();
    if (ShowsBitErrors(version))
        lines.push_back("BER: " + FormatBer(UnitBer(status), decimalPoint));
    const std::string name = FieldToUtf8(entry.Name, sizeof entry.Name);
    if (!name.empty())
        lines.push_back(name);
    lines.push_back(typeName + " " + FormatSerialNumber(entry.SerialNumber));
    const std::pair<TSummaryKind, uint32_t> summaries[] = {
        {TSummaryKind::Alarm, status.AlarmBits},
        {TSummaryKind::Tamper, status.TamperBits},
        {TSummaryKind::Fault, status.FaultBits},
    };
    for (const auto& [kind, bits] : summaries) {
        lines.emplace_back();
        for (std::string& line : UnitSummaryLines(kind, bits, typeName))
            lines.push_back(std::move(line));
    }
    lines.emplace_back();
    return lines;
}

std::vector<std::string> InfoLines(const TDeviceEntry* entry, const TUnitStatus* unitStatus,
                                   const TCtrlStatus& ctrlStatus, FirmwareVersion version,
                                   const TNetFigures& figures, const std::string& typeName,
                                   const std::string& decimalPoint)
{
    // Both pointers are needed: if either is null, the controller's lines are shown, for instance
    // for a device whose status is not known yet.
    if (entry && unitStatus)
        return DeviceInfoLines(*entry, *unitStatus, version, typeName, decimalPoint);
    return ControllerInfoLines(ctrlStatus, version, figures, decimalPoint);
}

bool TInfoText::Update(const std::vector<std::string>& lines)
{
    std::string text;
    // The lines are joined with '\n' and no trailing newline. An empty vector gives an empty
    // string, which after Clear equals Shown, so Update returns false.
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i)
            text += '\n';
        text += lines[i];
    }
    if (text == Shown)
        return false;
    Shown = std::move(text);
    return true;
}

}  // namespace kiv
