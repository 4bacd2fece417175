// The program's command line: link choice, identity and switches.
#ifndef KIV_CMDLINEOPTIONS_H
#define KIV_CMDLINEOPTIONS_H

#include <string>
#include <vector>

namespace kiv {

struct TCmdLineOptions {
    bool Online = false;   // -online: AT modem on the PC's serial port
    bool BfTcp = false;    // -bftcpHOST:PORT
    bool BfUdp = false;    // -bfudpHOST:PORT
    bool TcpIp = false;    // -tcpipHOST
    bool Debug = false;    // -debug
    bool Connect = false;  // -connect: recorded, handed on to service programs
    std::string Address;   // value of the last link option given

    bool operator==(const TCmdLineOptions&) const = default;
};

struct TCommandLine {
    TCmdLineOptions Options;
    std::string LogonUser;      // -usrNAME
    std::string LogonPassword;  // -pwrPASSWORD: never logged

    bool operator==(const TCommandLine&) const = default;
};

// The arguments after the program name. Options are exact and case-sensitive;
// values follow their option without a blank; anything else is ignored.
TCommandLine ParseCommandLine(const std::vector<std::string>& args);

}  // namespace kiv

#endif
