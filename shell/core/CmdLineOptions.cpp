/*
 * Turns the argument list into link flags, an address and the logon identity. Each argument is
 * matched on its own, and unmatched ones are dropped.
 */
#include "CmdLineOptions.h"

namespace kiv {

namespace {

// rest is written only on a match, so a failed test leaves it as it was.
bool StartsWith(const std::string& s, const char* prefix, std::string& rest)
{
    const std::string p(prefix);
    if (s.compare(0, p.size(), p) != 0)
        return false;
    rest = s.substr(p.size());
    return true;
}

}  // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& args)
{
    TCommandLine cl;
    TCmdLineOptions& o = cl.Options;
    // Link flags add up while Address keeps only the last value: "-tcpipA" then "-bfudpB:5000"
    // sets TcpIp and BfUdp with Address "B:5000".
    for (const std::string& a : args) {
        std::string rest;
        // The order of these tests decides which option an argument is.
        if (a == "-online")
            o.Online = true;
        else if (StartsWith(a, "-bftcp", rest))
            o.BfTcp = true, o.Address = rest;
        else if (StartsWith(a, "-bfudp", rest))
            o.BfUdp = true, o.Address = rest;
        else if (StartsWith(a, "-tcpip", rest))
            o.TcpIp = true, o.Address = rest;
        else if (StartsWith(a, "-pwr", rest))
            cl.LogonPassword = rest;
        else if (StartsWith(a, "-usr", rest))
            cl.LogonUser = rest;
        else if (a == "-debug")
            o.Debug = true;
        else if (a == "-connect")
            o.Connect = true;
    }
    return cl;
}

}  // namespace kiv
