// kivnet-service-demo: a sample service program. KivNetController starts a
// board's service program with the controller's link handed over to it:
//
//   kivnet-service-demo -usrNAME -pwrPASSWORD -bftcpHOST:PORT -connect
//
// It opens that link through the link library, as the program's engine
// does, checks that the controller relays a board, asks the board who it is
// (the simulator's boards answer an identify request), prints what it did and
// ends. Set it for a board type in "Percorsi dei programmi di service".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "CtrlProtocol.h"
#include "FieldText.h"
#include "LinkSettings.h"
#include "LittleEndian.h"
#include "RelayedBoardProtocol.h"
#include "TBoardsInfoFile.h"
#include "TKivNetCtrlComm.h"
#include "kci.h"

using namespace kiv;

namespace {

// ExitNotRelaying and ExitNoAnswer are returned only after the controller has answered a status
// read.
enum Exit { ExitOk = 0, ExitUsage = 1, ExitNoLink = 2, ExitNotRelaying = 3, ExitNoAnswer = 4 };

const char* Usage =
    "usage: kivnet-service-demo -usrNAME -pwrPASSWORD LINK [-connect]\n"
    "  LINK: -tcpipHOST[:PORT] (3000 unless given), -bftcpHOST:PORT or -bfudpHOST:PORT,\n"
    "        the controller link that KivNetController hands over\n"
    "  Reads the identity of the board the controller relays, prints it and ends.\n"
    "  exit codes: 0 done, 1 usage, 2 no link, 3 the controller relays no board,\n"
    "              4 the board did not answer\n";

// Link stays empty when no link option is given; a link option that cannot be read makes Parse
// fail instead. Of the password, only whether one was given is kept.
struct TOptions {
    std::string User;
    bool HasPassword = false;
    std::optional<SLinkParams> Link;
    std::string LinkText;
    std::string Argument;
};

// Matches prefix only at the very start of arg and returns the rest, which may be empty; for
// example, "-usr" alone gives an empty User.
bool TakePrefix(const std::string& arg, const char* prefix, std::string& value)
{
    const size_t n = std::strlen(prefix);
    if (arg.compare(0, n, prefix) != 0)
        return false;
    value = arg.substr(n);
    return true;
}

// Splits at the last colon, so "host:4000" gives host "host" and port 4000; without a colon the
// port stays 3000, unless portNeeded, as for the enciphered links, makes that an error. Returns
// nullopt for an unreadable or out-of-range port or for a bad host length.
std::optional<SLinkParams> LinkOf(uint8_t kind, const std::string& value, bool portNeeded)
{
    SLinkParams p{};
    p.LinkKind = kind;
    std::string host = value;
    long port = 3000;
    if (const auto colon = value.rfind(':'); colon != std::string::npos) {
        host = value.substr(0, colon);
        char* end = nullptr;
        port = std::strtol(value.c_str() + colon + 1, &end, 10);
        // *end catches text after the digits ("4000x" stops at "x"), and an empty port, as in
        // "host:", reads as 0 and fails the range check.
        if (*end || port < 1 || port > 65535)
            return std::nullopt;
    } else if (portNeeded) {
        return std::nullopt;
    }
    // Using >= leaves at least one byte of the zeroed HostName after the name as its terminator,
    // and an empty host, as in ":4000", is rejected.
    if (host.empty() || host.size() >= sizeof p.HostName)
        return std::nullopt;
    std::memcpy(p.HostName, host.data(), host.size());
    p.HostPort = static_cast<int32_t>(port);
    return p;
}

std::optional<TOptions> Parse(int argc, char** argv)
{
    TOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        std::string v;
        // Each link option replaces Link and sets LinkText even when LinkOf fails; the first plain
        // argument becomes the action, and a second one or --help anywhere makes Parse fail so
        // that main prints the usage.
        if (TakePrefix(a, "-usr", v))
            o.User = v;
        else if (TakePrefix(a, "-pwr", v))
            o.HasPassword = !v.empty();  // a board's password: used by a real tool, never shown
        else if (TakePrefix(a, "-tcpip", v))
            o.Link = LinkOf(lkTcp, v, false), o.LinkText = "TCP " + v;
        else if (TakePrefix(a, "-bftcp", v))
            o.Link = LinkOf(lkBfTcp, v, true), o.LinkText = "enciphered TCP " + v;
        else if (TakePrefix(a, "-bfudp", v))
            o.Link = LinkOf(lkBfUdp, v, true), o.LinkText = "enciphered UDP " + v;
        else if (o.Argument.empty() && a != "--help")
            o.Argument = a;
        else
            return std::nullopt;
        // A link option that LinkOf rejected leaves Link empty and is reported here, which also
        // drops any earlier valid link option.
        if ((a.rfind("-tcpip", 0) == 0 || a.rfind("-bf", 0) == 0) && !o.Link) {
            std::fprintf(stderr, "kivnet-service-demo: cannot read the link %s\n", a.c_str());
            return std::nullopt;
        }
    }
    return o;
}

// The enciphered TCP link gets 6000 ms, the enciphered UDP link 1200 ms and every other kind 1000
// ms.
int32_t TxTimeoutMs(uint8_t kind) { return kind == lkBfTcp ? 6000 : kind == lkBfUdp ? 1200 : 1000; }

}  // namespace

int main(int argc, char** argv)
{
    const auto options = Parse(argc, argv);
    if (!options) {
        std::fputs(Usage, stderr);
        return ExitUsage;
    }
    const TOptions& o = *options;
    // An empty action and "-connect" both mean connecting.
    if (o.Argument != "" && o.Argument != "-connect") {
        std::fprintf(stderr, "kivnet-service-demo: unknown action %s\n%s", o.Argument.c_str(), Usage);
        return ExitUsage;
    }
    std::printf("kivnet-service-demo: user \"%s\" (%s), action %s\n", o.User.c_str(),
                o.HasPassword ? "with a password" : "without a password",
                o.Argument.empty() ? "-connect (default)" : o.Argument.c_str());
    // Link is filled only by the three link options; with none of them, the program ends here
    // without using the library.
    if (!o.Link) {
        std::printf("no link was handed over (a serial line or a modem stays with KivNetController)\n");
        return ExitNoLink;
    }
    std::printf("link: %s\n", o.LinkText.c_str());

    try {
        // Constructing comm opens the handed-over link; the kci calls that follow act on that
        // connection, and a constructor failure reaches the catch below.
        TKivNetCtrlComm comm(*o.Link);
        kciSetProtocol(8);
        kciSetTxTimeout(TxTimeoutMs(o.Link->LinkKind));
        if (!kciIsValid() || !kciWaitToConnect(10000)) {
            std::printf("the controller cannot be reached\n");
            return ExitNoLink;
        }
        TCtrlStatus status{};
        if (!comm.ReadStatus(status)) {
            std::printf("the controller does not answer\n");
            return ExitNoLink;
        }
        std::printf("controller %s, phase %d\n", FormatSerialNumber(status.CtrlSerial).c_str(), status.Phase);
        if (status.Phase != phRelaying) {
            std::printf("the controller relays no board\n");
            return ExitNotRelaying;
        }
        SLinkMsg m{};
        m.Cmd = BoardIdentify;
        // The answer must keep the request's code and be exactly BoardIdentitySize bytes long
        // before any field is read.
        if (!comm.Exchange(m) || m.Cmd != BoardIdentify || m.Len != BoardIdentitySize) {
            std::printf("the relayed board did not tell who it is\n");
            return ExitNoAnswer;
        }
        TSerialNumber serial{};
        // As read here, the answer holds the board type in byte 0, the serial number from byte 1,
        // an 11-byte name field from byte 8 and a little-endian 32-bit firmware version from byte
        // 19.
        std::memcpy(&serial, m.Data + 1, sizeof serial);
        const std::string name = FieldToUtf8(reinterpret_cast<const char*>(m.Data + 8), 11);
        TBoardsInfoFile boards;
        // The board catalogue beside the program supplies the type name for the type byte.
        boards.LoadFromFile(ModuleFolder() + "/" + BoardFileName);
        std::printf("board %s, type %d (%s), name \"%s\", firmware %s\n", FormatSerialNumber(serial).c_str(),
                    m.Data[0], FileTextToUtf8(boards.TypeName(m.Data[0])).c_str(), name.c_str(),
                    FormatFirmwareVersion(GetLe32(m.Data + 19)).c_str());
        std::printf("done; the link goes back to KivNetController\n");
    } catch (const std::exception& e) {
        // Any std::exception from opening or using the link ends the program with ExitNoLink.
        std::printf("the link cannot be opened: %s\n", e.what());
        return ExitNoLink;
    }
    return ExitOk;
}
