// The program shell's cores without windows: command line, link set-up,
// utilities, service program types, the message sink.
#include <QCoreApplication>
#include <QLocale>
#include <QtTest>

#include "BoardCatalogue.h"
#include "CmdLineOptions.h"
#include "EventTime.h"
#include "FieldText.h"
#include "LinkSetup.h"
#include "MessageSink.h"
#include "Needle.h"
#include "ProgramContext.h"
#include "RunProgram.h"
#include "VersionInfo.h"

using namespace kiv;

// Registers TCommandLine with Qt's meta-type system so that a QTest data column of that type can
// hold it and QFETCH can read it back.
Q_DECLARE_METATYPE(kiv::TCommandLine)

namespace {

// Builds the expected result from options plus a logon user and password, both empty by default,
// so each row names only the values it expects to be set.
TCommandLine Expect(TCmdLineOptions o, std::string user = {}, std::string password = {})
{
    return {o, std::move(user), std::move(password)};
}

}  // namespace

class TestShellCore : public QObject {
    Q_OBJECT
private slots:
    // The rows share one options value: it carries over from row to row until `o = {}` resets it
    // to defaults. A row therefore expects whatever the rows above it left set.
    void CommandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<TCommandLine>("expected");
        TCmdLineOptions o;
        QTest::newRow("nothing") << QStringList{} << Expect(o);
        QTest::newRow("user and password") << QStringList{"-usrinstallatore", "-pwrzum"}
                                           << Expect(o, "installatore", "zum");
        // Prefixes are matched case-sensitively: upper-case forms of known options set nothing.
        QTest::newRow("capitals are not options") << QStringList{"-USRkiv", "-Online", "-DEBUG"} << Expect(o);
        // Arguments that start with no known prefix are skipped without any error.
        QTest::newRow("unknown ignored") << QStringList{"foo", "--measure-startup", "-x"} << Expect(o);
        o = {};
        o.BfTcp = true;
        o.Address = "10.0.0.5:8888";
        QTest::newRow("bftcp") << QStringList{"-bftcp10.0.0.5:8888"} << Expect(o);
        // BfTcp is still set from the row above. With both flags given, each flag stays on and
        // only the address of the later option is kept.
        o.BfUdp = true;
        o.Address = "10.0.0.9:7000";
        QTest::newRow("last address stands, both flags")
            << QStringList{"-bftcp10.0.0.5:8888", "-bfudp10.0.0.9:7000"} << Expect(o);
        o = {};
        o.TcpIp = true;
        // An option given with no value still sets its flag, and the address is left empty.
        o.Address = "";
        QTest::newRow("tcpip without value") << QStringList{"-tcpip"} << Expect(o);
        o = {};
        o.Online = true;
        o.Debug = true;
        o.Connect = true;
        QTest::newRow("switches") << QStringList{"-online", "-debug", "-connect"} << Expect(o);
        o = {};
        // -online, -debug and -connect must be the whole argument: with any suffix they set
        // nothing at all.
        QTest::newRow("whole-argument switches take no suffix")
            << QStringList{"-online1", "-debugx", "-connect=1"} << Expect(o);
        // The value after -pwr is kept byte for byte, leading and trailing blanks included. The
        // bare "-usr" sets the user to empty.
        QTest::newRow("password keeps blanks and colons")
            << QStringList{"-pwr mirto:58 ", "-usr"} << Expect(o, "", " mirto:58 ");
        // Repeating an option replaces the earlier value rather than appending to it: the user
        // ends as "b".
        QTest::newRow("later value replaces") << QStringList{"-usra", "-usrb"} << Expect(o, "b");
        // "-pwr" is tested before "-usr": a password that starts like an option is still a password.
        QTest::newRow("prefix order") << QStringList{"-pwr-usrx"} << Expect(o, "", "-usrx");
    }
    // ParseCommandLine takes std::string arguments, so the Qt list is converted first. Each field
    // is compared on its own so that a failure names the field that differs.
    void CommandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(TCommandLine, expected);
        std::vector<std::string> a;
        for (const QString& s : args)
            a.push_back(s.toStdString());
        const TCommandLine got = ParseCommandLine(a);
        QCOMPARE(got.Options.Online, expected.Options.Online);
        QCOMPARE(got.Options.BfTcp, expected.Options.BfTcp);
        QCOMPARE(got.Options.BfUdp, expected.Options.BfUdp);
        QCOMPARE(got.Options.TcpIp, expected.Options.TcpIp);
        QCOMPARE(got.Options.Debug, expected.Options.Debug);
        QCOMPARE(got.Options.Connect, expected.Options.Connect);
        QCOMPARE(got.Options.Address, expected.Options.Address);
        QCOMPARE(got.LogonUser, expected.LogonUser);
        QCOMPARE(got.LogonPassword, expected.LogonPassword);
    }

    // The link kind goes into a plain int column, so each lk value is cast. For rows that end in
    // serial, the host and port columns are placeholders and are never compared.
    void LinkFromCommandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("enciphered TCP") << QStringList{"-bftcp10.0.0.5:8888"} << int(lkBfTcp) << "10.0.0.5" << 8888;
        QTest::newRow("enciphered UDP") << QStringList{"-bfudp10.0.0.7:9000"} << int(lkBfUdp) << "10.0.0.7" << 9000;
        // When both enciphered flags are set, TCP is chosen, and the address is the one given
        // last, here the TCP one.
        QTest::newRow("both: TCP wins, second address")
            << QStringList{"-bfudp1.1.1.1:1", "-bftcp2.2.2.2:2"} << int(lkBfTcp) << "2.2.2.2" << 2;
        // Without a colon there is no host:port pair, so the network apply falls back to a serial
        // link.
        QTest::newRow("no colon: serial") << QStringList{"-bftcpcontroller"} << int(lkCom) << "" << 0;
        QTest::newRow("port not a number: serial") << QStringList{"-bftcph:80x"} << int(lkCom) << "" << 0;
        // The port must lie in 1 to 65535. Both 0 and 65536 fall back to serial, while 65535 is
        // accepted.
        QTest::newRow("port 0 refused") << QStringList{"-bftcph:0"} << int(lkCom) << "" << 0;
        QTest::newRow("port 65536 refused") << QStringList{"-bfudph:65536"} << int(lkCom) << "" << 0;
        QTest::newRow("port 65535") << QStringList{"-bfudph:65535"} << int(lkBfUdp) << "h" << 65535;
        // The split is at the first colon, so "a:1:2" leaves the port text "1:2". That is not a
        // number, so the link falls back to serial.
        QTest::newRow("first colon splits") << QStringList{"-bftcpa:1:2"} << int(lkCom) << "" << 0;
        // Plain TCP takes the whole address as the host, even with a colon in it, and always uses
        // port 3000.
        QTest::newRow("plain TCP, port 3000") << QStringList{"-tcpip10.0.0.5"} << int(lkTcp) << "10.0.0.5" << 3000;
        QTest::newRow("plain TCP keeps the colon")
            << QStringList{"-tcpip10.0.0.5:4000"} << int(lkTcp) << "10.0.0.5:4000" << 3000;
        // -tcpip takes precedence over -online.
        QTest::newRow("online with tcpip: TCP")
            << QStringList{"-online", "-tcpip10.0.0.5"} << int(lkTcp) << "10.0.0.5" << 3000;
    }
    // Converts the arguments, parses them, and applies the chosen network path to a link record
    // that already holds serial fields. Rows that pick the dialog or modem path fail.
    void LinkFromCommandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(int, kind);
        QFETCH(QString, host);
        QFETCH(int, port);
        std::vector<std::string> a;
        for (const QString& s : args)
            a.push_back(s.toStdString());
        const TCmdLineOptions o = ParseCommandLine(a).Options;
        SLinkParams p{};
        // Reserved2 is filled with a non-zero pattern. Network kinds must then leave its first
        // byte zeroed, which is checked below.
        std::memset(p.Reserved2, 0x55, sizeof p.Reserved2);
        // Serial fields are filled in first: port 4, 38400 baud, 8 data bits, no parity. They must
        // survive the network apply, and this holds even when it falls back to serial.
        PrepareSerialFields(p, 4);
        if (ChooseLinkPath(o) == TLinkPath::Network)
            ApplyNetworkAddress(p, o);
        else if (ChooseLinkPath(o) == TLinkPath::PlainTcp)
            ApplyPlainTcp(p, o.Address);
        else
            QFAIL("not a network path");
        QCOMPARE(int(p.LinkKind), kind);
        QCOMPARE(p.ComPort, 4);
        QCOMPARE(p.BaudRate, 38400);
        QCOMPARE(p.DataBits, 8);
        QCOMPARE(p.Parity, 0);
        if (kind != lkCom) {
            QCOMPARE(QString::fromStdString(FieldToUtf8(p.HostName, sizeof p.HostName)), host);
            QCOMPARE(p.HostPort, port);
            QCOMPARE(p.Reserved2[0], uint8_t(0));
        }
    }

    // Each flag is added on top of the ones before, so the order of results shows the priority.
    // BfUdp wins over TcpIp, TcpIp over Online, and Online over no flag at all, which leaves the
    // choice to the dialog.
    void LinkPathOrder()
    {
        TCmdLineOptions o;
        QCOMPARE(ChooseLinkPath(o), TLinkPath::Dialog);
        o.Online = true;
        QCOMPARE(ChooseLinkPath(o), TLinkPath::Modem);
        o.TcpIp = true;
        QCOMPARE(ChooseLinkPath(o), TLinkPath::PlainTcp);
        o.BfUdp = true;
        QCOMPARE(ChooseLinkPath(o), TLinkPath::Network);
    }

    // Checks how ApplyPlainTcp cuts a long host name to the 100-byte field and where it writes the
    // terminator.
    void HostCutToTheField()
    {
        // Up to 100 bytes: HostName is full and HostNameEnd ends it.
        const struct {
            size_t typed, stored;
        } rows[] = {{0, 0}, {1, 1}, {99, 99}, {100, 100}, {101, 100}, {150, 100}};
        for (const auto& r : rows) {
            SLinkParams p{};
            // The whole record is filled with 'x', so any byte not written keeps 'x'. Reserved1
            // after HostNameEnd shows that nothing overran the field.
            std::memset(&p, 'x', sizeof p);
            ApplyPlainTcp(p, std::string(r.typed, 'h'));
            QCOMPARE(FieldToUtf8(p.HostName, sizeof p.HostName), std::string(r.stored, 'h'));
            QCOMPARE(p.HostNameEnd, uint8_t(0));
            QCOMPARE(p.Reserved1[0], uint8_t('x'));  // nothing written past it
        }
        // There are 101 two-byte UTF-8 letters, so 202 bytes in, which become 101 code-page bytes
        // and are cut to 100 of 0xE0. This shows the cut counts converted bytes, not input bytes.
        SLinkParams p{};
        // 100 accented letters are 100 bytes of the code page.
        std::string accented;
        for (int i = 0; i < 101; ++i)
            accented += "\xc3\xa0";
        ApplyPlainTcp(p, accented);
        QCOMPARE(std::string(p.HostName, sizeof p.HostName), std::string(100, '\xe0'));
        QCOMPARE(p.HostNameEnd, uint8_t(0));
        // An accented host is stored in the 8-bit code page.
        ApplyPlainTcp(p, "citt\xc3\xa0");
        QCOMPARE(QByteArray(p.HostName), QByteArray("citt\xe0"));
    }

    // An empty number returns false but still sets the link kind to modem, with ModemUse 0. A
    // number sets the phone field, the init string, a ConnectWait of 119, ModemUse 1 and no pulse
    // dialling.
    void ModemCall()
    {
        SLinkParams p{};
        QVERIFY(!ApplyModemCall(p, ""));
        QCOMPARE(int(p.LinkKind), int(lkModem));
        QCOMPARE(p.ModemUse, uint8_t(0));
        QVERIFY(ApplyModemCall(p, "0123456"));
        QCOMPARE(QByteArray(p.PhoneNumber), QByteArray("0123456"));
        QCOMPARE(QByteArray(p.InitString), QByteArray("AT&D0&K0X3S7=120"));
        QCOMPARE(p.ConnectWait, uint8_t(119));
        QCOMPARE(p.ModemUse, uint8_t(1));
        QCOMPARE(p.PulseDial, uint8_t(0));
    }

    // The needle turns by value/maximum of a full circle, starting from straight down and going
    // clockwise on screen: down, then left at a quarter, then up at a half. A maximum of 0 gives
    // the same tip as a value of 0.
    void Needle_data()
    {
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QPoint>("tip");
        // Centre (8, 8), radius 8.
        QTest::newRow("zero points down") << QRect(0, 0, 16, 16) << 0 << 32 << QPoint(8, 16);
        QTest::newRow("a quarter points left") << QRect(0, 0, 16, 16) << 8 << 32 << QPoint(0, 8);
        QTest::newRow("half points up") << QRect(0, 0, 16, 16) << 16 << 32 << QPoint(8, 0);
        QTest::newRow("maximum 0") << QRect(0, 0, 16, 16) << 5 << 0 << QPoint(8, 16);
        // The radius comes from the smaller side. The 40×10 rect has its centre at (30, 25) and a
        // radius of 5, so pointing down puts the tip at (30, 30).
        QTest::newRow("offset, smaller side") << QRect(10, 20, 40, 10) << 0 << 32 << QPoint(30, 30);
    }
    void Needle()
    {
        QFETCH(QRect, rect);
        QFETCH(int, value);
        QFETCH(int, maximum);
        QFETCH(QPoint, tip);
        // A one-pixel slack on each axis allows for rounding of the tip; the failure message
        // prints the tip that was computed.
        const TNeedle n = NeedleGeometry(rect, value, maximum);
        QVERIFY2(std::abs(n.Tip.x() - tip.x()) <= 1 && std::abs(n.Tip.y() - tip.y()) <= 1,
                 qPrintable(QStringLiteral("tip %1,%2").arg(n.Tip.x()).arg(n.Tip.y())));
    }

    void EventTime()
    {
        const QLocale locale(QLocale::Italian, QLocale::Italy);
        // The date part follows the locale's short format, so the expected text is built with the
        // same call instead of being written out.
        const QString date = locale.toString(QDate(2009, 5, 5), QLocale::ShortFormat);
        // The time is appended as hours-minutes-seconds, then a colon and three-digit
        // milliseconds.
        QCOMPARE(FormatEventTime(EncodeDateTime(2009, 5, 5, 14, 3, 7, 45), locale), date + " 14-03-07:045");
        QCOMPARE(FormatEventTime(EncodeDateTime(2009, 5, 5), locale), date);
        // Only an exactly zero time of day drops the time part: one millisecond past midnight
        // still prints it.
        QCOMPARE(FormatEventTime(EncodeDateTime(2009, 5, 5, 0, 0, 0, 1), locale), date + " 00-00-00:001");
    }

    void Version()
    {
        QCOMPARE(GetVersionValue("ProductName"), std::string("KivNet Controller Service"));
        QCOMPARE(GetVersionValue("FileVersion"), std::string("4.0.1.8"));
        QCOMPARE(GetVersionValue("CompanyName"), std::string("KIV Security"));
        QVERIFY(!GetVersionValue("LegalCopyright").empty());
        // An unknown key gives an empty string rather than an error.
        QCOMPARE(GetVersionValue("Nothing"), std::string());
        QCOMPARE(FileVersionText(), std::string("4.0.1.8"));
    }

    void RunProgramResults()
    {
        // code is not reset between calls; each check reads what the call just before it left.
        uint32_t code = 0;
        // A program that cannot start, or an empty argument list, returns false. The code stays at
        // NoExitCode.
        QVERIFY(!RunProgram({"/nonexistent/program"}, true, code));
        QCOMPARE(code, NoExitCode);
        QVERIFY(!RunProgram({}, true, code));
        QVERIFY(RunProgram({"/bin/sh", "-c", "exit 7"}, true, code));
        QCOMPARE(code, 7u);
        // Arguments reach the program as they are: no shell splits or expands them.
        QVERIFY(RunProgram({"/usr/bin/test", "a;b $HOME", "=", "a;b $HOME"}, true, code));
        QCOMPARE(code, 0u);
        // With the wait flag false, the call returns true once the program starts, and no exit
        // code is reported.
        QVERIFY(RunProgram({"/bin/true"}, false, code));
        QCOMPARE(code, NoExitCode);
        // A program killed by a signal has no exit code of its own.
        QVERIFY(!RunProgram({"/bin/sh", "-c", "kill -9 $$"}, true, code));
        QCOMPARE(code, NoExitCode);
    }

    // ServiceProgramTypes scans type codes upward from 0 and stops at the first code with no
    // board. It returns the codes whose board has the service flag.
    void ServiceTypes()
    {
        TBoardsInfoFile boards;
        // Each call replaces any board already stored under that code.
        const auto add = [&](int code, bool service) {
            SBoardInfoFileData d{};
            d.TypeCode = code;
            d.CapFlags = service ? SBoardInfoFileData::HasServiceProgramFlag : 0;
            boards.Boards[code] = d;
        };
        // Codes 0 to 5 exist and only 2 and 4 have the flag, so the result is {2, 4}.
        for (int code = 0; code <= 5; ++code)
            add(code, code == 2 || code == 4);
        add(7, true);  // after the gap at 6: not reached
        QCOMPARE(ServiceProgramTypes(boards), (std::vector<int>{2, 4}));
        // Codes of 40 and more have no row in the service table.
        for (int code = 6; code <= 42; ++code)
            add(code, true);
        // With every code up to 42 now present, the result is 2 and 4 plus 6 to 39. That is 2 + 34
        // codes, and 40 to 42 are left out.
        const std::vector<int> codes = ServiceProgramTypes(boards);
        QCOMPARE(codes.back(), 39);
        QCOMPARE(codes.size(), size_t(2 + 34));
    }

    // LoadBoardCatalogue sets BoardCatalogueFailed on failure and clears it on success. The
    // success case relies on a KivBoards.brd beside the test program that describes type 3.
    void CatalogueOutcome()
    {
        TBoardsInfoFile boards;
        TProgramState state;
        state.BoardCatalogueFailed = false;
        QVERIFY(!LoadBoardCatalogue(boards, state, "/nonexistent/KivBoards.brd"));
        QVERIFY(state.BoardCatalogueFailed);
        const QString built = QCoreApplication::applicationDirPath() + "/KivBoards.brd";
        QVERIFY(LoadBoardCatalogue(boards, state, built.toStdString()));
        QVERIFY(!state.BoardCatalogueFailed);
        QVERIFY(boards.Contains(3));
        // FindBoardCatalogue returns the KivBoards.brd path in the first listed folder that has
        // one. When no folder has it, it returns the second argument unchanged.
        QCOMPARE(FindBoardCatalogue({"/nonexistent", QCoreApplication::applicationDirPath().toStdString()}, "x"),
                 built.toStdString());
        QCOMPARE(FindBoardCatalogue({"/nonexistent"}, "fallback.brd"), std::string("fallback.brd"));
    }

    void SinkAnswersAndRecords()
    {
        // ClearBoxes empties both the record of requests and any queued answers, so the counts
        // below start from zero.
        ClearBoxes();
        // The queued answer is used by the next box. The request is recorded all the same.
        QueueNextAnswer({true, "/tmp/x.kdl"});
        QCOMPARE(OpenFileName("t", "Kiv Data Logger|*.kdl|All files|*.*", "kdl"), QString("/tmp/x.kdl"));
        // No sink and nothing queued: recorded, answered "no".
        QVERIFY(!AskYesNo("sure?"));
        ShowErrorBox("boom");
        // Three boxes were recorded, in call order: the file dialog, the question and the error.
        QCOMPARE(ShownBoxes().size(), size_t(3));
        QCOMPARE(ShownBoxes()[0].Kind, TBoxRequest::OpenFile);
        QCOMPARE(ShownBoxes()[0].DefaultSuffix, QString("kdl"));
        QCOMPARE(ShownBoxes()[2].Kind, TBoxRequest::Error);
        QCOMPARE(ShownBoxes()[2].Text, QString("boom"));
        // Filters come in "name|pattern" pairs. Each pair becomes "name (pattern)", and "*.*"
        // becomes "*".
        QCOMPARE(DialogFilters("Kiv Data Logger|*.kdl|All files|*.*"),
                 (QStringList{"Kiv Data Logger (*.kdl)", "All files (*)"}));
        ClearBoxes();
    }
};

// A core application with no widgets is enough, since nothing here opens a window.
QTEST_GUILESS_MAIN(TestShellCore)
#include "test_shell_core.moc"
