// A connection that the link library could not create, said as what the
// user can do about it, with the library's own text as the detail.
#ifndef KIV_LINKERRORS_H
#define KIV_LINKERRORS_H

#include <functional>
#include <string>
#include <string_view>

#include "kci.h"

namespace kiv {

// What this user may do with a serial device file.
enum class TPortAccess { Usable, Missing, NotPermitted };
struct TPortProbe {
    TPortAccess Access = TPortAccess::Usable;
    std::string Group;  // the group that owns the device; empty when unknown
};
TPortProbe ProbeSerialPort(const std::string& devicePath);
using TPortProber = std::function<TPortProbe(const std::string& devicePath)>;

enum class TLinkFault {
    SerialNotPermitted,  // the port's device exists and this user may not open it
    SerialMissing,       // the port's device does not exist
    BadLinkKey,          // an enciphered kind without a usable cipher key
    Other,
};
struct TLinkFailure {
    TLinkFault Fault = TLinkFault::Other;
    std::string Port;    // "COM3" for the serial kinds
    std::string Device;  // its device file
    std::string Group;   // the group to join, for SerialNotPermitted
    std::string Detail;  // the library's own text
};

// Sorts the library's error of kciCreateNewConnection. devicePath is the
// device behind the serial port of params; probe looks at it.
TLinkFailure ClassifyLinkFailure(const SLinkParams& params, std::string_view libraryText,
                                 const std::string& devicePath, const TPortProber& probe);
// The translated sentence alone.
std::string LinkFailureSentence(const TLinkFailure& failure);
// The text of the error box: the sentence, then the library's text.
std::string LinkFailureText(const TLinkFailure& failure);
// All of it for the real machine: the port's device as the port map names
// it, probed as it is now.
std::string LinkFailureText(const SLinkParams& params, std::string_view libraryText);

}  // namespace kiv

#endif
