/*
 * Holds the program's help text and answers --help and --version from the arguments, handing both
 * to the shared AnswerHelpOrVersion with the program's name.
 */
#include "ProgramHelp.h"

#include "InfoOptions.h"

namespace kiv {

// The text is printed as it stands for --help; its option list should match what the command-line
// parser accepts, since nothing here checks the two against each other.
const char* const ProgramHelpText = R"(Usage: KivNetController [OPTION]...
The desktop program of KivNet Controller Service: connects to a KivNet
security controller, watches its network, downloads its event history and
uploads firmware.

Options are taken as the original program takes them: exact, case-sensitive,
the value right after the option without a blank; anything else is ignored.
  -usrNAME            log on as NAME
  -pwrPASSWORD        with PASSWORD (other users of the machine can read the
                      command line: prefer the identification window, which
                      asks when -usr or -pwr is missing)
  -bftcpHOST:PORT     connect with the enciphered protocol over TCP
  -bfudpHOST:PORT     connect with the enciphered protocol over UDP
  -tcpipHOST          connect over plain TCP to HOST, port 3000
  -online             call through the AT modem on the PC's serial port
  -debug              show diagnostic values in the monitoring window
  -connect            recorded and handed on to service programs
      --help          display this help and exit
      --version       output version information and exit

Without a link option "Collega alla scheda" opens the connection dialog.
Serial and modem links need read and write access to the serial device,
usually membership of the group dialout (sudo adduser $USER dialout, then
log in again).

An installed program keeps the user's files in $XDG_CONFIG_HOME/KivNetController
(~/.config/KivNetController); a copy in a writable folder of its own keeps
them beside itself. See KivNetController(1).
)";

int AnswerInfoOptions(const std::vector<std::string>& args)
{
    // The result, an exit status or -1, goes back to the caller unchanged.
    return AnswerHelpOrVersion(args, "KivNetController", ProgramHelpText);
}

}  // namespace kiv
