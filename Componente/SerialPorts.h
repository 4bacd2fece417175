// Which device file stands behind a port number COMn, and which serial ports
// the machine has.
//
// COMn is /dev/ttyS(n-1) unless a mapping file names another device for it.
// Mapping files, first match wins:
//   $XDG_CONFIG_HOME/KivNetController/ports.conf (~/.config/... when unset)
//   ports.conf beside the library (ModuleFolder())
// One mapping a line, "COM5=/dev/ttyUSB0"; blank lines and lines starting
// with # or ; are skipped, as are lines that do not parse.
#ifndef KIV_SERIALPORTS_H
#define KIV_SERIALPORTS_H

#include <map>
#include <string>
#include <vector>

namespace kiv {

using TPortMap = std::map<int, std::string>;  // port number -> device path

// The mappings of one file's text.
TPortMap ParsePortMap(const std::string& text);
// The mapping files in the order in which they are consulted.
std::vector<std::string> PortMapFiles();
// The mappings of the given files merged; an earlier file wins.
TPortMap LoadPortMap(const std::vector<std::string>& files);
inline TPortMap LoadPortMap() { return LoadPortMap(PortMapFiles()); }

// Device path of COMn under the given mappings.
std::string SerialPortPath(int comPort, const TPortMap& map);
inline std::string SerialPortPath(int comPort) { return SerialPortPath(comPort, LoadPortMap()); }

// path when the device exists and this process may not read and write it
// (the user lacks its group, usually dialout), so that "CAN NOT OPEN THE COM
// PORT" can be explained; "" when it is missing or may be opened.
std::string DeniedSerialDevice(const std::string& path);
inline std::string DeniedSerialDevice(int comPort) { return DeniedSerialDevice(SerialPortPath(comPort)); }

struct TSerialPortInfo {
    int ComPort = 0;   // n of COMn; 0 when no port number reaches this device
    std::string Name;  // "COM5", or empty with ComPort 0
    std::string Path;  // device file
};

// Where ListSerialPorts looks; tests point both at folders of their own.
struct TPortRoots {
    std::string Dev = "/dev";             // the tty device files
    std::string SysTty = "/sys/class/tty";  // <name>/type: the UART type, 0 for none
};

// Serial ports present: the mapped devices that exist, /dev/ttyS* that have a
// UART, /dev/ttyUSB* and /dev/ttyACM*. A device that no port number reaches
// (a USB adapter without a mapping line) is listed with ComPort 0, so a
// window can show it and suggest a mapping. Sorted by port number, then path.
std::vector<TSerialPortInfo> ListSerialPorts(const TPortMap& map, const TPortRoots& roots = {});
inline std::vector<TSerialPortInfo> ListSerialPorts() { return ListSerialPorts(LoadPortMap()); }

}  // namespace kiv

#endif
