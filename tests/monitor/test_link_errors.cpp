// A connection the link library could not create: what the error box says.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "LinkErrors.h"
#include "Orslocalize.h"

using namespace kiv;

namespace {

// Value-initialises every other field and fixes the port at 3, which is why the expected sentences
// read "COM3" while the device path "/dev/ttyS2" is passed separately.
SLinkParams Kind(uint8_t kind)
{
    SLinkParams p{};
    p.LinkKind = kind;
    p.ComPort = 3;
    return p;
}

}  // namespace

// Each row pairs the library's message and what the probe reports with the expected fault and a
// piece of the Italian sentence. An empty or "root" group still names the dialout group, while
// "uucp" is named as it is. A usable port, the event-handler message or "Bad codec" on an
// unenciphered link all fall back to the generic sentence.
TEST(LinkErrors, EachFailureSaysWhatToDo)
{
    // The sentences are checked in Italian, so the language is set before any text is built.
    UseLanguage(QStringLiteral("it"));
    const struct {
        const char* what;
        uint8_t kind;
        const char* library;
        TPortProbe probe;
        TLinkFault fault;
        const char* says;  // a piece of the sentence
    } rows[] = {
        {"port of the dialout group", lkCom, "CAN NOT OPEN THE COM PORT", {TPortAccess::NotPermitted, "dialout"},
         TLinkFault::SerialNotPermitted, "porta seriale COM3 (/dev/ttyS2): serve l'appartenenza al gruppo dialout (sudo adduser $USER dialout"},
        {"group unknown", lkCom, "CAN NOT OPEN THE COM PORT", {TPortAccess::NotPermitted, ""},
         TLinkFault::SerialNotPermitted, "gruppo dialout"},
        {"a port of root's", lkCom, "CAN NOT OPEN THE COM PORT", {TPortAccess::NotPermitted, "root"},
         TLinkFault::SerialNotPermitted, "gruppo dialout"},
        {"another group", lkModem, "CAN NOT OPEN THE COM PORT", {TPortAccess::NotPermitted, "uucp"},
         TLinkFault::SerialNotPermitted, "gruppo uucp"},
        {"no such port", lkCom, "CAN NOT OPEN THE COM PORT", {TPortAccess::Missing, ""}, TLinkFault::SerialMissing,
         "La porta seriale COM3 (/dev/ttyS2) non esiste"},
        {"port there and allowed (held by another program)", lkCom, "CAN NOT OPEN THE COM PORT",
         {TPortAccess::Usable, "dialout"}, TLinkFault::Other, "Impossibile stabilire il collegamento"},
        {"serial event handler", lkCom, "Invalid Handler for event", {TPortAccess::NotPermitted, "dialout"},
         TLinkFault::Other, "Impossibile stabilire il collegamento"},
        {"enciphered TCP without a key", lkBfTcp, "Bad codec", {}, TLinkFault::BadLinkKey, "KivCoInt13.ini"},
        {"enciphered UDP without a key", lkBfUdp, "Bad codec", {}, TLinkFault::BadLinkKey, "CriptKey"},
        {"plain TCP, Bad codec", lkTcp, "Bad codec", {}, TLinkFault::Other, "Impossibile stabilire il collegamento"},
        {"unknown kind", 9, "Bad device", {}, TLinkFault::Other, "Impossibile stabilire il collegamento"},
        {"no text at all", lkBfTcp, "", {}, TLinkFault::Other, "Impossibile stabilire il collegamento"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        int probed = 0;
        // The probe lambda counts its calls and checks that the path reaches it unchanged; the row
        // decides what it answers.
        const TLinkFailure f = ClassifyLinkFailure(Kind(r.kind), r.library, "/dev/ttyS2", [&](const std::string& path) {
            ++probed;
            EXPECT_EQ(path, "/dev/ttyS2");
            return r.probe;
        });
        EXPECT_EQ(f.Fault, r.fault);
        // The port is probed exactly once for the "cannot open" message and never for any other
        // message, even when the row's probe would say NotPermitted.
        EXPECT_EQ(probed, std::string(r.library) == "CAN NOT OPEN THE COM PORT" ? 1 : 0);
        const std::string text = LinkFailureText(f);
        EXPECT_NE(text.find(r.says), std::string::npos) << text;
        // A non-empty library message is appended after a blank line with its label; an empty one
        // leaves the label out altogether.
        if (*r.library)
            EXPECT_NE(text.find(std::string("\n\nMessaggio della libreria: ") + r.library), std::string::npos)
                << "the library's own text as the detail: " << text;
        else
            EXPECT_EQ(text.find("Messaggio della libreria"), std::string::npos) << text;
    }
}

// The sentence takes the language current when LinkFailureText runs; Italian is set again
// afterwards so the other tests keep their language.
TEST(LinkErrors, SentencesFollowTheLanguage)
{
    UseLanguage(QStringLiteral("en"));
    const TLinkFailure f = ClassifyLinkFailure(Kind(lkCom), "CAN NOT OPEN THE COM PORT", "/dev/ttyS2", [](const std::string&) {
        return TPortProbe{TPortAccess::NotPermitted, "dialout"};
    });
    const std::string text = LinkFailureText(f);
    UseLanguage(QStringLiteral("it"));
    EXPECT_EQ(text, "This user may not open the serial port COM3 (/dev/ttyS2): it needs membership of the group "
                    "dialout (sudo adduser $USER dialout, then log in again).\n\nMessage of the link library: CAN NOT "
                    "OPEN THE COM PORT");
}

// Probes a path that cannot exist, then a fresh temporary file before and after its permission
// bits are cleared.
TEST(LinkErrors, ProbeOfADeviceFile)
{
    EXPECT_EQ(ProbeSerialPort("/nonexistent/ttyS99").Access, TPortAccess::Missing);
    // mkstemp replaces the trailing XXXXXX in place, so the buffer must be writable.
    char path[] = "/tmp/kiv-port-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Only the path is probed, so the descriptor is closed at once.
    close(fd);
    EXPECT_EQ(ProbeSerialPort(path).Access, TPortAccess::Usable);
    EXPECT_FALSE(ProbeSerialPort(path).Group.empty()) << "the group that owns it";
    // Mode 0 removes every read and write bit, so only the superuser can still open the file.
    chmod(path, 0);
    // The superuser may open anything.
    EXPECT_EQ(ProbeSerialPort(path).Access, geteuid() == 0 ? TPortAccess::Usable : TPortAccess::NotPermitted);
    // Removes the temporary file whatever the checks found.
    std::remove(path);
}

int main(int argc, char** argv)
{
    // The Qt application object exists before any test runs and lives until the tests return.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
