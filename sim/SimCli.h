// The kivnet-sim command line: options, help text, the ctl sub-command.
#ifndef KIVSIM_SIMCLI_H
#define KIVSIM_SIMCLI_H

#include <cstdint>
#include <string>
#include <vector>

#include "SimController.h"
#include "SimSerial.h"

namespace kivsim {

struct TListenSpec {
    // SerialLine and Modem: a new pseudo-terminal each; Port is not used.
    enum TKind { Tcp, BfTcp, BfUdp, SerialLine, Modem } Kind = Tcp;
    uint16_t Port = 3000;
};

struct TCliOptions {
    TSimOptions Sim;
    std::vector<TListenSpec> Listen;  // plain TCP on 3000 when empty
    std::string Bind = "127.0.0.1";
    std::string ControlPath;          // empty: STATE_DIR/control.sock, or none without a state directory
    bool NoControl = false;
    std::string KeyFile;              // empty: KivCoInt13.ini beside the program
    TModemBehaviour Modem;            // of every --modem endpoint
    bool Verbose = false;
};

enum class TCliAction { Run, Help, Error };

// args without the program name.
TCliAction ParseCommandLine(const std::vector<std::string>& args, TCliOptions& options, std::string& error);
std::string UsageText();

// The whole program; returns its exit status.
int SimMain(int argc, char** argv);

}  // namespace kivsim

#endif
