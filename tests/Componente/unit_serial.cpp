// The serial line, the serial device and the COM port mapping, on pseudo-terminals.
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "test_util.h"
#include "LinkSettings.h"
#include "SerialPorts.h"
#include "TKivComCodec.h"
#include "TKivComDevice.h"
#include "TKivLink.h"
#include "TSerialLine.h"
#include "serial_pty.h"

using kiv::TKivComDevice;
using kiv::TSerialLine;
using kivtest::PortMapScope;
using kivtest::PtyPair;
using kivtest::SerialParams;
using kivtest::SerialPeer;

namespace {

using kivtest::Clock;
using kivtest::MsSince;

// Runs fn and returns the what() text of any std::exception it throws, or the fixed marker "(no
// error)" when it returns normally, so tests can compare one string for both outcomes; an
// exception not derived from std::exception is not caught and leaves the test.
std::string ErrorOf(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

// Views the string's characters as bytes in place, so the pointer is valid only while that string
// lives unchanged.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string ReadText(kiv::TKivDev& d)
{
    uint8_t buffer[256];
    // At most 256 bytes are taken per call; larger arrivals need further calls, which is why the
    // tests below loop on ReadText.
    const int got = d.Read(buffer, sizeof buffer);
    // A zero or negative result becomes an empty string, so a failed read and a read that found
    // nothing look the same to the caller.
    return std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(got > 0 ? got : 0));
}

// A folder of its own under the test temp folder, removed with what it holds.
class TempFolder {
public:
    TempFolder()
    {
        // The counter together with the process id gives each folder a distinct name within one
        // run and across test processes sharing the temp folder.
        static int serial = 0;
        Path = ::testing::TempDir() + "kivserial_" + std::to_string(getpid()) + "_" + std::to_string(serial++);
        // The result of mkdir is not checked; a failure shows up later when File cannot write.
        mkdir(Path.c_str(), 0700);
    }
    ~TempFolder()
    {
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::filesystem::remove_all(Path, ignored);
    }
    std::string File(const std::string& name, const std::string& text = "") const
    {
        const std::string path = Path + "/" + name;
        // Creating the parent folders lets names such as "sys/ttyS0/type" build a small tree in
        // one call.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // The temporary stream creates or truncates the file and writes text; the default empty
        // text gives an empty file that still exists.
        std::ofstream(path) << text;
        return path;
    }
    std::string Path;
};

// A line on a fresh pseudo-terminal, reached as COM201.
class SerialLineTest : public ::testing::Test {
protected:
    static constexpr int Com = 201;
    // Every test of this fixture opens the line as COM201, so it must reach the fresh
    // pseudo-terminal's slave side rather than the default /dev/ttyS200.
    void SetUp() override { Ports.Map(Com, Pty.SlavePath()); }
    termios Settings() const
    {
        termios t{};
        // Reads the settings through the test's own slave descriptor, so what the line under test
        // applied is seen from outside it; on failure the zeroed struct is returned.
        tcgetattr(Pty.HeldSlave(), &t);
        return t;
    }
    PortMapScope Ports;
    PtyPair Pty;
};

}  // namespace

// ---- port mapping and listing ----

TEST(PortMap, LinesParseAsDocumented)
{
    // Comment and blank lines are skipped, names match in any letter case, spaces and a trailing
    // CR are trimmed, and each malformed line is dropped on its own without stopping the parse.
    const auto map = kiv::ParsePortMap(
        "# comment\n"
        "; another\n"
        "\n"
        "COM5=/dev/ttyUSB0\n"
        "  com7 = /dev/ttyACM1  \r\n"
        "Com12=/dev/pts/3\n"
        "COM0=/dev/zero\n"          // no port 0
        "COMx=/dev/null\n"          // not a number
        "COM9\n"                    // no '='
        "COM8=\n"                   // no path
        "=/dev/ttyS1\n"             // no name
        "LPT1=/dev/lp0\n"           // not a COM name
        "COM99999999999=/dev/x\n"   // too large
        "COM5=/dev/ttyUSB9\n");     // the later line of a file wins
    // Only three ports survive; COM5 holds the path of the last line because a repeated number
    // overwrites the earlier entry.
    const kiv::TPortMap expected{{5, "/dev/ttyUSB9"}, {7, "/dev/ttyACM1"}, {12, "/dev/pts/3"}};
    EXPECT_EQ(map, expected);
}

TEST(PortMap, DefaultIsTtySOneBelowAndMappingOverrides)
{
    const kiv::TPortMap map{{3, "/dev/ttyUSB0"}};
    // Unmapped numbers fall back to /dev/ttyS with one subtracted, e.g. COM25 gives ttyS24; only
    // COM3 takes its path from the map.
    EXPECT_EQ(kiv::SerialPortPath(1, map), "/dev/ttyS0");
    EXPECT_EQ(kiv::SerialPortPath(2, map), "/dev/ttyS1");
    EXPECT_EQ(kiv::SerialPortPath(3, map), "/dev/ttyUSB0");
    EXPECT_EQ(kiv::SerialPortPath(25, map), "/dev/ttyS24");
}

TEST(PortMap, UserFileComesFirstThenTheOneBesideTheLibrary)
{
    PortMapScope scope;  // sets XDG_CONFIG_HOME
    // The list holds two files in order of precedence: the user's file, then ports.conf in the
    // library's own folder.
    const auto files = kiv::PortMapFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], scope.File());
    EXPECT_EQ(files[1], kiv::ModuleFolder() + "/ports.conf");

    TempFolder dir;
    const std::string user = dir.File("user.conf", "COM1=/dev/user1\nCOM2=/dev/user2\n");
    const std::string beside = dir.File("beside.conf", "COM2=/dev/beside2\nCOM3=/dev/beside3\n");
    const kiv::TPortMap expected{{1, "/dev/user1"}, {2, "/dev/user2"}, {3, "/dev/beside3"}};
    // Earlier files take precedence: COM2 keeps /dev/user2 from the first file, COM3 comes only
    // from the last, and the missing file in between is skipped without error.
    EXPECT_EQ(kiv::LoadPortMap({user, dir.Path + "/missing.conf", beside}), expected);
}

TEST(PortMap, WithoutXdgTheHomeConfigFolderIsUsed)
{
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // The value is copied because the pointer from getenv may no longer be valid after unsetenv.
    const std::string saved = old ? old : "";
    unsetenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    const auto files = kiv::PortMapFiles();
    // The variable is restored before any assertion, so a failing ASSERT cannot leave it unset for
    // later tests.
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    ASSERT_NE(home, nullptr);
    // Without XDG_CONFIG_HOME the user file lives under $HOME/.config.
    EXPECT_EQ(files.front(), std::string(home) + "/.config/KivNetController/ports.conf");
}

TEST(PortList, ListsMappedAndPresentPortsLeavingOutTtySWithoutUart)
{
    TempFolder dir;
    const std::string dev = dir.Path + "/dev";
    const std::string sys = dir.Path + "/sys";
    // ttyX9 is never listed, and pts9 appears only because COM6 maps to it; the other names are
    // listed from the folder itself.
    for (const char* name : {"ttyS0", "ttyS1", "ttyS2", "ttyS10", "ttyUSB0", "ttyUSB1", "ttyACM0", "ttyX9", "pts9"})
        dir.File(std::string("dev/") + name);
    dir.File("sys/ttyS0/type", "4\n");   // a 16550A
    dir.File("sys/ttyS1/type", "0\n");   // no UART: left out
    dir.File("sys/ttyS2/type", "4\n");   // its default port number is mapped elsewhere
    dir.File("sys/ttyS10/type", "4\n");
    // COM4 points at a missing file and is left out; ttyS2 would be COM3 by the default rule, but
    // COM3 is mapped to ttyUSB0, so ttyS2 is listed without a number.
    const kiv::TPortMap map{{3, dev + "/ttyUSB0"}, {4, dev + "/missing"}, {6, dev + "/pts9"}};

    // The two folders stand in for the device folder and the folder holding each ttyS port's type
    // file.
    const auto ports = kiv::ListSerialPorts(map, {dev, sys});
    std::vector<std::tuple<int, std::string, std::string>> got;
    for (const auto& p : ports)
        got.emplace_back(p.ComPort, p.Name, p.Path);
    // Numbered ports come first in ascending COM order, ttyS10 taking COM11 by default; unnumbered
    // ports follow sorted by path.
    const decltype(got) expected{
        {1, "COM1", dev + "/ttyS0"},  {3, "COM3", dev + "/ttyUSB0"}, {6, "COM6", dev + "/pts9"},
        {11, "COM11", dev + "/ttyS10"}, {0, "", dev + "/ttyACM0"},   {0, "", dev + "/ttyS2"},
        {0, "", dev + "/ttyUSB1"},
    };
    EXPECT_EQ(got, expected);
}

TEST(PortList, APseudoTerminalMappedInTheUserFileIsListed)
{
    PortMapScope scope;
    PtyPair pty;
    scope.Map(17, pty.SlavePath());
    bool found = false;
    // The no-argument form reads the user's map file and the real device folders, so the
    // pseudo-terminal is found only through its mapping.
    for (const auto& p : kiv::ListSerialPorts())
        found |= p.ComPort == 17 && p.Name == "COM17" && p.Path == pty.SlavePath();
    EXPECT_TRUE(found);
}

// The program explains "CAN NOT OPEN THE COM PORT" when the user may not open
// the device (the group dialout); a missing or openable device needs no word.
TEST(PortAccess, ADeviceTheUserMayNotOpenIsNamed)
{
    TempFolder dir;
    // The folder must be searchable by others so that a second user can reach the file at all.
    chmod(dir.Path.c_str(), 0755);
    const std::string device = dir.File("ttyS9");
    chmod(device.c_str(), 0660);  // like /dev/ttyS*: owner and group only
    EXPECT_EQ(kiv::DeniedSerialDevice(dir.Path + "/missing"), "");
    EXPECT_EQ(kiv::DeniedSerialDevice(""), "");
    EXPECT_EQ(kiv::DeniedSerialDevice(device), "");  // its owner may
    // Without root, mode 0 shuts out even the owner, which is enough to see the path named.
    if (geteuid() != 0) {
        chmod(device.c_str(), 0);
        EXPECT_EQ(kiv::DeniedSerialDevice(device), device);
        return;
    }
    // Root may open anything: ask as a user outside the file's group.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Groups are cleared and the gid set before the uid, because once setuid gives up root the
        // process can no longer change its groups.
        const bool asNobody = setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
        // _exit ends the child without running the parent's exit handlers or test framework
        // teardown; the exit code carries the outcome to the parent.
        _exit(!asNobody ? 2 : kiv::DeniedSerialDevice(device) == device ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not named as denied, 2: could not become another user";
}

// ---- line settings ----

TEST(LineSettings, ParityDataBitsAndSpeedTable)
{
    // A canonical terminal with every option LineSettings must clear or keep; its speed of 1200
    // and size of CS7 are also the codes the out-of-range cases below expect.
    termios cooked{};
    cooked.c_iflag = ICRNL | IXON | INPCK | ISTRIP;
    cooked.c_oflag = OPOST | ONLCR;
    cooked.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    cooked.c_cflag = CS7 | CSTOPB | CRTSCTS | HUPCL | PARENB | PARODD;
    cfsetispeed(&cooked, B1200);
    cfsetospeed(&cooked, B1200);

    struct Case {
        int Parity;
        tcflag_t Bits;  // PARENB | PARODD | CMSPAR as they must be
    } parities[] = {
        {0, 0}, {1, PARENB | PARODD}, {2, PARENB}, {3, PARENB | PARODD | CMSPAR}, {4, PARENB | CMSPAR},
        {5, PARENB | PARODD},  // unknown code: parity as it was
    };
    for (const auto& c : parities) {
        const termios t = TSerialLine::LineSettings(cooked, 9600, 8, static_cast<uint8_t>(c.Parity));
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.Bits) << "parity " << c.Parity;
    }
    struct Size {
        int Bits;
        tcflag_t Flag;
    } sizes[] = {{5, CS5}, {6, CS6}, {7, CS7}, {8, CS8}, {4, CS7}, {9, CS7}, {0, CS7}};
    for (const auto& s : sizes)
        EXPECT_EQ(TSerialLine::LineSettings(cooked, 9600, s.Bits, 0).c_cflag & CSIZE, s.Flag) << s.Bits;
    struct Speed {
        int Rate;
        speed_t Code;
    } speeds[] = {{9600, B9600}, {38400, B38400}, {115200, B115200}, {300, B300}, {12345, B1200}, {0, B1200}};
    for (const auto& s : speeds) {
        const termios t = TSerialLine::LineSettings(cooked, s.Rate, 8, 0);
        EXPECT_EQ(cfgetospeed(&t), s.Code) << s.Rate;
        EXPECT_EQ(cfgetispeed(&t), s.Code) << s.Rate;
    }

    // The remaining checks describe raw mode: no echo, no line editing, no translation of CR or NL
    // and no software flow control, so every byte passes unchanged.
    const termios t = TSerialLine::LineSettings(cooked, 9600, 8, 0);
    EXPECT_EQ(t.c_cflag & (CSTOPB | CRTSCTS | HUPCL), 0u) << "one stop bit, no RTS/CTS, DTR left up on close";
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF | ISTRIP), 0u);
    EXPECT_EQ(t.c_iflag & INPCK, tcflag_t(INPCK)) << "parity checking keeps its value";
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    // With VMIN and VTIME both zero a read returns at once with whatever is queued, possibly
    // nothing.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

// A pseudo-terminal keeps the parity kind bits (odd, mark/space) and the
// speed, but always reports 8 bits and no parity enable; those two are
// checked on the computed settings above.
TEST_F(SerialLineTest, SettingsReadBackFromThePort)
{
    struct Case {
        int Parity;
        tcflag_t Kept;  // PARODD | CMSPAR
    } cases[] = {{0, 0}, {1, PARODD}, {2, 0}, {3, PARODD | CMSPAR}, {4, CMSPAR}};
    for (const auto& c : cases) {
        // Each line is closed at the end of its iteration, since the port cannot be opened a
        // second time while held.
        TSerialLine line(Com, 19200, 8, static_cast<uint8_t>(c.Parity));
        const termios t = Settings();
        EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), c.Kept) << "parity " << c.Parity;
        EXPECT_EQ(cfgetospeed(&t), B19200);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        // Of these four flags only CLOCAL may be set.
        EXPECT_EQ(t.c_cflag & (CLOCAL | CRTSCTS | CSTOPB | HUPCL), tcflag_t(CLOCAL));
        EXPECT_EQ(line.Path(), Pty.SlavePath());
    }
}

// ---- opening ----

TEST_F(SerialLineTest, PortsThatCannotBeOpenedRaiseTheMessage)
{
    TempFolder dir;
    Ports.Map(202, dir.Path + "/no-such-tty");
    Ports.Map(203, dir.File("plain-file"));  // exists, but is no terminal
    // A missing device, a plain file and an unused port number all give the same message text.
    for (int port : {202, 203, Ports.UnusedPort()})
        EXPECT_EQ(ErrorOf([&] { TSerialLine line(port, 9600, 8, 0); }), "CAN NOT OPEN THE COM PORT") << port;
}

TEST_F(SerialLineTest, APortIsNotShared)
{
    // While the first line holds the port a second open fails; once it is destroyed the same port
    // opens again.
    auto first = std::make_unique<TSerialLine>(Com, 9600, 8, 0);
    EXPECT_EQ(ErrorOf([&] { TSerialLine second(Com, 9600, 8, 0); }), "CAN NOT OPEN THE COM PORT");
    first.reset();
    EXPECT_EQ(ErrorOf([&] { TSerialLine again(Com, 9600, 8, 0); }), "(no error)");
}

// ---- reading, waiting, writing ----

TEST_F(SerialLineTest, ReadsWhatArrivesAndPurgeDropsIt)
{
    TSerialLine line(Com, 9600, 8, 0);
    ASSERT_TRUE(Pty.Send("hello"));
    // WaitRx returns 0 once data is waiting.
    EXPECT_EQ(line.WaitRx(1000), 0);
    // Bytes may arrive in pieces, so InQueue is polled for up to 50 × 5 ms = 250 ms until all five
    // are counted.
    for (int i = 0; i < 50 && line.InQueue() < 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(line.InQueue(), 5);
    uint8_t buf[16];
    // Read takes what is queued up to the size asked: 2 bytes here, then only the remaining 2 of a
    // 16-byte request.
    EXPECT_EQ(line.Read(buf, 2), 2);
    EXPECT_EQ(line.ReadByte(), 'l');
    EXPECT_EQ(line.Read(buf, sizeof buf), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), "lo");

    ASSERT_TRUE(Pty.Send("junk"));
    EXPECT_EQ(line.WaitRx(1000), 0);
    // The pause lets all of "junk" reach the queue first; bytes arriving after Purge would survive
    // it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    line.Purge();
    EXPECT_EQ(line.InQueue(), 0);
    EXPECT_EQ(line.ReadByte(), -1);
}

TEST_F(SerialLineTest, WaitsEndOnTimeCharacterOrCancel)
{
    TSerialLine line(Com, 9600, 8, 0);
    auto start = Clock::now();
    EXPECT_EQ(line.WaitRx(150), TSerialLine::WaitTimedOut);
    EXPECT_GE(MsSince(start), 140);
    EXPECT_LT(MsSince(start), 1000);

    // SetRxWait sets how long ReadByte waits for a byte before returning -1.
    line.SetRxWait(120);
    start = Clock::now();
    EXPECT_EQ(line.ReadByte(), -1);
    EXPECT_GE(MsSince(start), 110);

    // The byte is sent after 50 ms, so a wait that returns early proves arrival ends it.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Pty.Send("x");
    });
    start = Clock::now();
    EXPECT_EQ(line.WaitRx(5000), 0);
    EXPECT_LT(MsSince(start), 2000);
    later.join();
    EXPECT_EQ(line.ReadByte(), 'x');

    std::thread cancel([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        line.Cancel();
    });
    start = Clock::now();
    // A cancel from another thread ends the wait early and reports it as a timeout.
    EXPECT_EQ(line.WaitRx(5000), TSerialLine::WaitTimedOut);
    EXPECT_LT(MsSince(start), 2000);
    cancel.join();
    // The cancel is used up: the next wait takes its time again.
    start = Clock::now();
    EXPECT_EQ(line.WaitRx(100), TSerialLine::WaitTimedOut);
    EXPECT_GE(MsSince(start), 90);
}

// A port whose far end has gone reports an error, but only after the wait,
// so that a caller retrying at once does not spin.
TEST_F(SerialLineTest, AVanishedFarEndIsAnErrorThatStillTakesItsTime)
{
    TSerialLine line(Com, 9600, 8, 0);
    Pty.Vanish();
    auto start = Clock::now();
    // The error (-1) comes only after the full 100 ms wait, and LastError then holds a non-zero
    // code.
    EXPECT_EQ(line.WaitRx(100), -1);
    EXPECT_GE(MsSince(start), 90);
    EXPECT_NE(line.LastError(), 0);
    line.SetRxWait(50);
    start = Clock::now();
    int calls = 0;
    while (MsSince(start) < 500) {
        EXPECT_EQ(line.ReadByte(), -1);
        ++calls;
    }
    // With a 50 ms wait, 500 ms allows about 10 calls; at most 12 shows each failing ReadByte
    // still waits instead of returning at once.
    EXPECT_LE(calls, 12);
    // Writing to the vanished end reports 0 bytes written.
    EXPECT_EQ(line.Write(Bytes("x"), 1), 0);
}

TEST_F(SerialLineTest, WriteReachesTheFarEndWhole)
{
    TSerialLine line(Com, 115200, 8, 0);
    std::string big(3000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    EXPECT_EQ(line.Write(Bytes(big), static_cast<int>(big.size())), static_cast<int>(big.size()));
    // Flush comes before reading the far end so all 3000 bytes have been handed over.
    line.Flush();
    EXPECT_EQ(Pty.Receive(big.size(), 2000), big);
}

// Nobody reads the far end: the write gives up after the time the bytes take
// at the line speed plus its margin, and says how much went out.
TEST_F(SerialLineTest, AWriteThatCannotFinishIsBounded)
{
    // At this high speed the bytes' own time is short, so the bound ends the test quickly.
    TSerialLine line(Com, 4000000, 8, 0);
    std::string big(64 * 1024, 'z');
    const auto start = Clock::now();
    const int written = line.Write(Bytes(big), static_cast<int>(big.size()));
    EXPECT_GT(written, 0);
    EXPECT_LT(written, static_cast<int>(big.size()));
    EXPECT_LT(MsSince(start), 5000);
}

// One thread waits and reads while another writes, as the modem thread and
// the caller do; the far end echoes everything.
TEST_F(SerialLineTest, ReadingAndWritingRunTogether)
{
    TSerialLine line(Com, 115200, 8, 0);
    // A short receive wait keeps the reader thread turning over while the writer runs.
    line.SetRxWait(50);
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        // The echo runs until stop, which is set only after the reader has joined, so no bytes go
        // unechoed while the reader still waits for them.
        while (!stop) {
            const std::string got = Pty.Receive(512, 20);
            if (!got.empty())
                Pty.Send(got);
        }
    });
    std::string sent;
    for (int i = 0; i < 4000; ++i)
        sent += static_cast<char>('A' + i % 26);
    std::string received;
    std::thread reader([&] {
        const auto start = Clock::now();
        while (received.size() < sent.size() && MsSince(start) < 10000) {
            // A timeout or error just loops again; the 10 s limit ends a reader that never gets
            // all the bytes.
            if (line.WaitRx(100) != 0)
                continue;
            uint8_t buf[300];
            const int n = line.Read(buf, sizeof buf);
            received.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
        }
    });
    // Forty writes of 100 bytes each, made while the reader thread is waiting and reading.
    for (size_t at = 0; at < sent.size(); at += 100)
        ASSERT_EQ(line.Write(Bytes(sent) + at, 100), 100);
    reader.join();
    stop = true;
    echo.join();
    EXPECT_EQ(received, sent);
}

// ---- the serial device ----

TEST(ComDevice, OtherKindsAreRefused)
{
    for (uint8_t kind : {0, 2, 3, 5}) {
        const SLinkParams p = SerialParams(kind, 1);
        // rfind at position 0 checks that the message starts with the prefix, whatever follows it.
        EXPECT_EQ(ErrorOf([&] { TKivComDevice d(p); }).rfind("Invalid Device - ", 0), 0u) << int(kind);
    }
}

TEST_F(SerialLineTest, DeviceReadWaitsItsTimeAndTakesWhatCame)
{
    TKivComDevice dev(SerialParams(lkCom, Com));
    EXPECT_TRUE(dev.IsValid());
    EXPECT_TRUE(dev.IsConnected());
    auto start = Clock::now();
    EXPECT_EQ(ReadText(dev), "");
    // An empty read still waits its time, between 90 ms and 1 s here, rather than returning at
    // once.
    EXPECT_GE(MsSince(start), 90);
    EXPECT_LT(MsSince(start), 1000);

    Pty.Send("abc");
    start = Clock::now();
    std::string got;
    // Data may come back in pieces, so reads repeat until three bytes arrive or 1 s passes.
    while (got.size() < 3 && MsSince(start) < 1000)
        got += ReadText(dev);
    EXPECT_EQ(got, "abc");

    EXPECT_EQ(dev.Write(Bytes("xyz"), 3), 3);
    dev.Flush();
    EXPECT_EQ(Pty.Receive(3, 1000), "xyz");
}

TEST_F(SerialLineTest, DeviceSuspendReleasesThePortAndResumeTakesItBack)
{
    TKivComDevice dev(SerialParams(lkCom, Com));
    dev.Suspend();
    dev.Suspend();  // a second time does nothing
    EXPECT_FALSE(dev.IsValid());
    EXPECT_FALSE(dev.IsConnected());
    // Reads still take their time, so that an exchange does not spin.
    const auto start = Clock::now();
    EXPECT_EQ(ReadText(dev), "");
    EXPECT_EQ(dev.ReadByte(), -1);
    // Two empty reads totalling at least 180 ms shows each one still waited while suspended.
    EXPECT_GE(MsSince(start), 180);
    EXPECT_EQ(dev.Write(Bytes("x"), 1), 0);
    dev.Purge();
    dev.Flush();
    {
        // The suspended device no longer holds the port, so another line can open it.
        TSerialLine other(Com, 9600, 8, 0);  // another program may use the port now
        // ...and while it does, taking it back fails and the device stays suspended.
        EXPECT_EQ(ErrorOf([&] { dev.Resume(); }), "CAN NOT OPEN THE COM PORT");
        EXPECT_FALSE(dev.IsValid());
    }
    // Once the other line is destroyed at the end of the block, Resume succeeds and reads work
    // again.
    dev.Resume();
    EXPECT_TRUE(dev.IsValid());
    Pty.Send("back");
    std::string got;
    for (int i = 0; i < 10 && got.size() < 4; ++i)
        got += ReadText(dev);
    EXPECT_EQ(got, "back");
}

TEST_F(SerialLineTest, LinkExchangesRequestsOverTheDevice)
{
    // The peer answers framed requests on the pseudo-terminal's far end and counts them.
    SerialPeer peer(Pty);
    const SLinkParams p = SerialParams(lkCom, Com, 38400);
    kiv::TKivLink link(p);
    link.TxTimeout = 400;
    // The same request is sent once with each flags value, and each must be answered.
    for (uint8_t flags : {2, 0, 1}) {
        SLinkMsg req{}, ans{};
        req.Cmd = 0x41;
        req.Flags = flags;
        req.Prot = 0x80;
        req.Len = 3;
        req.Data[0] = 0x02;  // bytes that the frame must stuff
        req.Data[1] = 0x10;
        req.Data[2] = 0x03;
        ASSERT_TRUE(link.ConnectedRequest(req, ans)) << "mode " << int(flags);
        EXPECT_EQ(ans.Cmd, 0x41);
        ASSERT_EQ(ans.Len, 3);
        // The middle byte, one of the bytes that must be stuffed, has to come back intact in the
        // answer.
        EXPECT_EQ(ans.Data[1], 0x10);
    }
    EXPECT_EQ(peer.RequestCount(), 3u);
}
