/*
 * Tests three things: how a service program's command line is built from the service table, how
 * the service log file is written, and how two text reports come out byte for byte. The command
 * test is table driven. Each row passes BuildServiceCommand a service table indexed by board type,
 * a device, link parameters, an argument and a file-exists probe. It then compares the status, the
 * real line, the logged line and the argument vector. The report tests fill a configuration with
 * AddDevice and compare the joined lines. TempFolder gives each filesystem test its own directory,
 * which is removed when the test ends.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "DeviceActions.h"
#include "SecuritySettings.h"
#include "actions_test_util.h"

using namespace kiv;
using namespace kivtest;
namespace fs = std::filesystem;

namespace {

// The struct starts zeroed and strncpy copies at most one byte less than the field, so HostName
// stays terminated even for a host as long as the field. ComPort is set to 1 for every kind.
SLinkParams Link(uint8_t kind, const char* host = "", int port = 0)
{
    SLinkParams p{};
    p.LinkKind = kind;
    std::strncpy(p.HostName, host, sizeof p.HostName - 1);
    p.HostPort = port;
    p.ComPort = 1;
    return p;
}

// Binary mode keeps "\r\n" endings unchanged, so the log test can compare them literally.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Owns a unique directory under /tmp for one test and deletes it, with everything inside, in the
// destructor.
struct TempFolder {
    TempFolder()
    {
        // mkdtemp writes the unique characters into this array, so it must be writable. Path
        // copies the result before the array goes out of scope.
        char name[] = "/tmp/kiv-actions-XXXXXX";
        Path = mkdtemp(name);
    }
    ~TempFolder() { fs::remove_all(Path); }
    std::string Path;
};

}  // namespace

TEST(ServiceCommand, CommandLines)
{
    // The device's BoardType indexes this table directly. Types 1, 2 and 6 pick the entries set
    // here, while entry 4 stays value-initialized.
    std::array<SServiceEntry, ServiceCount> services{};
    services[1] = {"/opt/kiv/svc4l", "mario", "pw:1"};
    services[2] = {"/opt/kiv/missing", "x", "y"};
    services[6] = {"/opt/kiv/meteo tool", "Mario Rossi", "a b"};
    TDeviceEntry lines{}, missing{}, none{}, meteo{}, high{};
    lines.BoardType = 1;
    missing.BoardType = 2;
    none.BoardType = 4;  // no program configured
    meteo.BoardType = 6;
    high.BoardType = 40;
    // Reports every path as present except "/opt/kiv/missing", so the type-2 row gives NotFound
    // without touching the filesystem.
    const TFileExists exists = [](const std::string& p) { return p != "/opt/kiv/missing"; };
    using V = std::vector<std::string>;
    // Taken together, the rows show the line's layout: program, -usr, -pwr, an optional link
    // option, then the argument. After an enciphered or plain TCP option come two blanks; a serial
    // link adds none and leaves one blank. Plain TCP drops the port: host plant.local, port 3000
    // gives "-tcpipplant.local". The logged line replaces the password with ****. The argument
    // vector keeps blanks inside each element.
    struct Case {
        const char* name;
        const TDeviceEntry* device;
        SLinkParams link;
        std::string argument;
        TServiceStatus status;
        std::string line, logged;
        V argv;
    } cases[] = {
        {"enciphered TCP: two blanks before the argument", &lines, Link(lkBfTcp, "10.0.0.5", 4000), "-connect",
         TServiceStatus::Ready, "/opt/kiv/svc4l -usrmario -pwrpw:1 -bftcp10.0.0.5:4000  -connect",
         "/opt/kiv/svc4l -usrmario -pwr**** -bftcp10.0.0.5:4000  -connect",
         V{"/opt/kiv/svc4l", "-usrmario", "-pwrpw:1", "-bftcp10.0.0.5:4000", "-connect"}},
        {"serial line: one blank", &lines, Link(lkCom), "-connect", TServiceStatus::Ready,
         "/opt/kiv/svc4l -usrmario -pwrpw:1 -connect", "/opt/kiv/svc4l -usrmario -pwr**** -connect",
         V{"/opt/kiv/svc4l", "-usrmario", "-pwrpw:1", "-connect"}},
        {"modem: no link option", &lines, Link(lkModem), "", TServiceStatus::Ready, "/opt/kiv/svc4l -usrmario -pwrpw:1",
         "/opt/kiv/svc4l -usrmario -pwr****", V{"/opt/kiv/svc4l", "-usrmario", "-pwrpw:1"}},
        {"plain TCP: the host without its port", &lines, Link(lkTcp, "plant.local", 3000), "-connect",
         TServiceStatus::Ready, "/opt/kiv/svc4l -usrmario -pwrpw:1 -tcpipplant.local  -connect",
         "/opt/kiv/svc4l -usrmario -pwr**** -tcpipplant.local  -connect",
         V{"/opt/kiv/svc4l", "-usrmario", "-pwrpw:1", "-tcpipplant.local", "-connect"}},
        {"enciphered UDP", &lines, Link(lkBfUdp, "10.0.0.5", 3001), "---TEST---", TServiceStatus::Ready,
         "/opt/kiv/svc4l -usrmario -pwrpw:1 -bfudp10.0.0.5:3001  ---TEST---",
         "/opt/kiv/svc4l -usrmario -pwr**** -bfudp10.0.0.5:3001  ---TEST---",
         V{"/opt/kiv/svc4l", "-usrmario", "-pwrpw:1", "-bfudp10.0.0.5:3001", "---TEST---"}},
        {"blanks stay inside their argument", &meteo, Link(lkBfTcp, "h", 4000), "-connect", TServiceStatus::Ready,
         "/opt/kiv/meteo tool -usrMario Rossi -pwra b -bftcph:4000  -connect",
         "/opt/kiv/meteo tool -usrMario Rossi -pwr**** -bftcph:4000  -connect",
         V{"/opt/kiv/meteo tool", "-usrMario Rossi", "-pwra b", "-bftcph:4000", "-connect"}},
        {"type 40 or more: the line names no program", &high, Link(lkBfTcp, "10.0.0.5", 4000), "-connect",
         TServiceStatus::NotDefined, " -bftcp10.0.0.5:4000  -connect", " -bftcp10.0.0.5:4000  -connect", V{}},
        {"no program for the type", &none, Link(lkBfTcp, "10.0.0.5", 4000), "-connect", TServiceStatus::NotDefined,
         "", "", V{}},
        {"the program is not there", &missing, Link(lkBfTcp, "10.0.0.5", 4000), "-connect", TServiceStatus::NotFound,
         "", "", V{}},
        {"nothing selected", nullptr, Link(lkBfTcp, "10.0.0.5", 4000), "-connect", TServiceStatus::NoDevice, "", "",
         V{}},
    };
    // Each check streams the row's name, so a failure points to its case.
    for (const Case& c : cases) {
        const TServiceCommand cmd = BuildServiceCommand(services, c.device, c.link, c.argument, exists);
        EXPECT_EQ(cmd.Status, c.status) << c.name;
        EXPECT_EQ(cmd.Line, c.line) << c.name;
        EXPECT_EQ(cmd.LoggedLine, c.logged) << c.name;
        EXPECT_EQ(cmd.Argv, c.argv) << c.name;
    }
    // Each status other than Ready has a fixed Italian message.
    EXPECT_STREQ(ServiceStatusMessage(TServiceStatus::NotDefined), "Azione NON definita per questa scheda");
    EXPECT_STREQ(ServiceStatusMessage(TServiceStatus::NotFound), "Il programma di service non e' stato trovato.");
    EXPECT_STREQ(ServiceStatusMessage(TServiceStatus::NoDevice), "Impossibile eseguire l'operazione richiesta");
}

// The configuration path does not exist in a new folder, so every service entry must come out with
// no program.
TEST(ServiceCommand, AFreshPcConfigurationNamesNoProgram)
{
    TempFolder dir;
    const TPcConfig fresh(dir.Path + "/none.cfg", DefaultCipherConstants());
    for (const SServiceEntry& e : fresh.Services)
        EXPECT_TRUE(e.ProgramPath.empty());
}

TEST(ServiceCommand, LogFileIsOwnerOnlyAndHoldsNoPassword)
{
    TempFolder dir;
    const std::string path = dir.Path + "/" + ServiceLogFileName;
    // Starting from a longer file with mode 0644 checks that writing truncates the old text and
    // resets the permissions.
    std::ofstream(path) << "older text that is longer than the new line\n";
    chmod(path.c_str(), 0644);
    std::array<SServiceEntry, ServiceCount> services{};
    services[1] = {"/bin/true", "u", "s3cret"};
    TDeviceEntry d{};
    d.BoardType = 1;
    const auto cmd = BuildServiceCommand(services, &d, Link(lkTcp, "h", 3000), ServiceArgConnect);
    ASSERT_TRUE(WriteServiceLog(path, cmd.LoggedLine));
    // The logged line is written with "\r\n" and with the password hidden. Plain TCP gives
    // "-tcpiph" with no port, followed by two blanks.
    EXPECT_EQ(ReadAll(path), "/bin/true -usru -pwr**** -tcpiph  -connect\r\n");
    struct stat st {};
    stat(path.c_str(), &st);
    // Masking with 0777 keeps only the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string link = dir.Path + "/link.txt";
    // A symbolic link to the log stands in its place. WriteServiceLog must refuse it rather than
    // write through it.
    symlink(path.c_str(), link.c_str());
    EXPECT_FALSE(WriteServiceLog(link, "x")) << "a link put in its place is not followed";
}

// Each device gets a block of 16 lines, numbered on from the previous block. Lines past the type's
// relay count read "INVALID". A named device shows "name - serial", while an unnamed one shows its
// type name before the serial.
TEST(DeviceReports, IoCodesByteForByte)
{
    const TBoardsInfoFile boards = TestCatalogue();
    auto cfg = DefaultConfig();
    AddDevice(*cfg, 5, 3, "Relays");  // 5 relays
    AddDevice(*cfg, 7, 4, "");         // 2 relays
    AddDevice(*cfg, 1, 5, "Door");     // none
    const auto lines = IoCodeLines(*cfg, boards);
    ASSERT_EQ(lines.size(), 48u);
    const std::string first16 = JoinTextLines({lines.begin(), lines.begin() + 16});
    EXPECT_EQ(first16,
              "0 Relays - 01.000.000.000.003 Rele': 1\r\n"
              "1 Relays - 01.000.000.000.003 Rele': 2\r\n"
              "2 Relays - 01.000.000.000.003 Rele': 3\r\n"
              "3 Relays - 01.000.000.000.003 Rele': 4\r\n"
              "4 Relays - 01.000.000.000.003 Rele': 5\r\n"
              "5 INVALID\r\n6 INVALID\r\n7 INVALID\r\n8 INVALID\r\n9 INVALID\r\n10 INVALID\r\n"
              "11 INVALID\r\n12 INVALID\r\n13 INVALID\r\n14 INVALID\r\n15 INVALID\r\n");
    // The first device has 5 relays, so 16 - 5 = 11 lines of its block are invalid.
    int invalid = 0;
    for (int j = 0; j < 16; ++j)
        invalid += lines[j].ends_with(" INVALID");
    EXPECT_EQ(invalid, 11) << "a type with 5 relays";
    EXPECT_EQ(lines[16], "16 KN-2RX 01.000.000.000.004 Rele': 1");
    EXPECT_EQ(lines[18], "18 INVALID");
    EXPECT_EQ(lines[32], "32 INVALID");
    EXPECT_EQ(lines[47], "47 INVALID");
}

TEST(DeviceReports, BoardReportByteForByte)
{
    const TBoardsInfoFile boards = TestCatalogue();
    auto cfg = DefaultConfig();
    // The controller's name appears on row 0 of the report.
    SetFixedText(cfg->Name, sizeof cfg->Name, "Site", 10);
    AddDevice(*cfg, 1, 1, "Door");  // 4 lines
    AddDevice(*cfg, 4, 2, "");      // 2 lines
    TBoardReportInput in;
    in.Config = cfg.get();
    in.ControllerSerial = Sn(3, 0, 0x1001);
    in.Firmware = 0x03000701;
    in.ProgramVersion = "4.0.1.8";
    in.DateTimeText = "03/05/2024 14:02:11";
    // Index 0 is the controller. Each device then gets a "Scheda" row followed by one row per
    // line, numbered from 1. The KN-4L's 4 lines take indices 2 to 5, and the KN-2L starts at 6.
    const std::string text = JoinTextLines(BoardReportLines(in, boards));
    EXPECT_EQ(text,
              "KIV Security\r\n"
              "Lista delle schede collegate al Kiv-Net Controller 03.000.000.001.001\r\n"
              "03/05/2024 14:02:11\r\n"
              "\r\n"
              "Firmware KNC: 3.0.7.1\r\n"
              " Service KNC: 4.0.1.8\r\n"
              "\r\n"
              "\r\n"
              " Indice -   Linea -      Serial Number -    Tipo Dispositivo - Nome\r\n"
              "      0 -  Scheda - 03.000.000.001.001 -  KIV-NET Controller - Site\r\n"
              "      1 -  Scheda - 01.000.000.000.001 -               KN-4L - Door\r\n"
              "      2 -       1 - 01.000.000.000.001 -               KN-4L - Door\r\n"
              "      3 -       2 - 01.000.000.000.001 -               KN-4L - Door\r\n"
              "      4 -       3 - 01.000.000.000.001 -               KN-4L - Door\r\n"
              "      5 -       4 - 01.000.000.000.001 -               KN-4L - Door\r\n"
              "      6 -  Scheda - 01.000.000.000.002 -               KN-2L - \r\n"
              "      7 -       1 - 01.000.000.000.002 -               KN-2L - \r\n"
              "      8 -       2 - 01.000.000.000.002 -               KN-2L - \r\n");

    // The translator maps only two words and returns any other text unchanged. The rest of the
    // header therefore stays Italian, while the columns keep their width.
    const std::map<std::string, std::string> english = {{"Scheda", "Board"}, {"Indice", "Index"}};
    const auto lines = BoardReportLines(in, boards, [&](const char* t) {
        auto it = english.find(t);
        return it == english.end() ? std::string(t) : it->second;
    });
    EXPECT_EQ(lines[8], "  Index -   Linea -      Serial Number -    Tipo Dispositivo - Nome");
    EXPECT_EQ(lines[10], "      1 -   Board - 01.000.000.000.001 -               KN-4L - Door");
}
