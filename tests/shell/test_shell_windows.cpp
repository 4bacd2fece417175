// The program's windows, built alone or as the whole program's set, driven
// as a person would (offscreen), with their controls found by name.
#include <QApplication>
#include <QComboBox>
#include <QPainter>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

#include "FieldText.h"
#include "MessageSink.h"
#include "ProgramWindows.h"
#include "SecuritySettings.h"
#include "TAboutFrm.h"
#include "TBoardsInfoFile.h"
#include "TEditLinkFrm.h"
#include "TEditProgsPathFrm.h"
#include "TGetPasswordFrm.h"
#include "TLogonFrm.h"
#include "TOpzioniFrm.h"
#include "TOpzioniSerialeFrm.h"
#include "TPcConfig.h"
#include "TShowSigFrm.h"
#include "TStartFrm.h"
#include "TWaitPleaseFrm.h"
#include "UtWidgets.h"
#include "TDebLog.h"
#include "TInputPasswordFrm.h"
#include "TListBoxSelectFrm.h"
#include "TranslateWindows.h"
#include "WaitNotice.h"
#include "Worker.h"
#include "window_test_base.h"

using namespace kiv;
using kiv::test::WhenModal;

namespace {

// True when any recorded box, from the first to the last, contains text as a substring.
bool BoxShown(const QString& text)
{
    for (const TBoxRequest& r : ShownBoxes())
        if (r.Text.contains(text))
            return true;
    return false;
}

}  // namespace

class TestShellWindows : public kiv::test::TWindowTestBase {
    Q_OBJECT

    std::string ConfigPath() const { return Dir->filePath("KivNetController.cfg").toStdString(); }
    // Opens the PC configuration in the test's folder. init removes that file first, so each test
    // starts from its defaults.
    std::unique_ptr<TPcConfig> NewConfig() const
    {
        return std::make_unique<TPcConfig>(ConfigPath(), DefaultCipherConstants());
    }

    // A fresh context: state at its start, the PC configuration in the test's folder.
    void ResetContext()
    {
        // The windows are destroyed before the context is replaced.
        Windows.reset();
        Ctx = std::make_unique<TProgramContext>();
        Ctx->PcConfig = NewConfig();
    }
    // The whole program's windows over a fresh PC configuration.
    void StartProgram(std::unique_ptr<TPcConfig> config = {})
    {
        // Old boxes are cleared so only this test's boxes count. A given configuration replaces
        // the default before the windows are built, so they see it.
        ClearBoxes();
        if (config)
            Ctx->PcConfig = std::move(config);
        BuildWindows();
    }
    // Shows the start window and waits for its user check.
    void ShowStart()
    {
        QSignalSpy shown(Windows->StartFrm.get(), &TStartFrm::Shown);
        Windows->StartFrm.get()->show();
        QVERIFY(shown.wait(5000));
        // Lets the events queued while showing run before the caller checks anything.
        QCoreApplication::processEvents();
    }

private slots:
    void initTestCase()
    {
        // The language setting of the tests stays in the test's folder.
        StartContext();
        SetLocaleFolder(QCoreApplication::applicationDirPath() + "/locale");
    }
    void cleanupTestCase() { StopAll(); }
    void init()
    {
        QFile::remove(QString::fromStdString(ConfigPath()));
        ClearBoxes();
        ResetContext();
    }
    void cleanup()
    {
        kiv::test::CancelPendingModals();
        Windows.reset();
    }

    // Each of the three user slots gives its own level, 1 to 3, and the maintenance user gives 99;
    // no match gives 0. Names and passwords are case-sensitive. A failed catalogue shows its error
    // but the user check still runs.
    void LogonLevels_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("catalogueFailed");
        QTest::addColumn<int>("level");
        QTest::newRow("user 1") << "installatore" << "zum" << false << 1;
        QTest::newRow("user 2") << "service" << "93kd07wq" << false << 2;
        QTest::newRow("user 3") << "kiv" << "mirto:58" << false << 3;
        QTest::newRow("maintenance") << "MUQ" << "korvum" << false << 99;
        QTest::newRow("wrong password") << "installatore" << "ZUM" << false << 0;
        QTest::newRow("name in other case") << "Installatore" << "zum" << false << 0;
        QTest::newRow("nobody") << "" << "" << false << 0;
        QTest::newRow("failed catalogue still checks the user") << "installatore" << "zum" << true << 1;
        QTest::newRow("failed catalogue, wrong user") << "nobody" << "x" << true << 0;
    }
    void LogonLevels()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, catalogueFailed);
        QFETCH(int, level);
        StartProgram();
        // The catalogue beside the tests loads, so the flag starts cleared; the row then forces
        // it.
        QVERIFY(!Ctx->State.BoardCatalogueFailed);  // the built catalogue beside the tests
        Ctx->State.BoardCatalogueFailed = catalogueFailed;
        Ctx->State.LogonUser = user.toStdString();
        Ctx->State.LogonPassword = password.toStdString();
        // The spy is made before showing, so a close during the show is counted.
        QSignalSpy closed(Windows->StartFrm.get(), &TStartFrm::Closed);
        ShowStart();
        QCOMPARE(Ctx->State.SecurityLevel, level);
        QCOMPARE(BoxShown("FAIL TO LOAD BRD FILE.!!"), catalogueFailed);
        // Without a valid user the start window closes, which ends the program.
        QCOMPARE(Windows->StartFrm.get()->isVisible(), level > 0);
        QCOMPARE(closed.count(), level > 0 ? 0 : 1);
    }

    // Each row gives UserCount names and passwords, one per slot. In the first row the maintenance
    // pair is checked before the slots, so it gives 99 even from slot 2. In the second row the
    // same pair sits in slots 2 and 3, and the lower slot's level, 2, wins.
    void SameCredentialsTwice_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("passwords");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("level");
        QTest::newRow("maintenance wins over user 2")
            << QStringList{"a", "MUQ", "a"} << QStringList{"p", "korvum", "p"} << "MUQ" << "korvum" << 99;
        QTest::newRow("the lower position wins")
            << QStringList{"x", "a", "a"} << QStringList{"y", "p", "p"} << "a" << "p" << 2;
    }
    void SameCredentialsTwice()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, passwords);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(int, level);
        auto config = NewConfig();
        for (int i = 0; i < UserCount; ++i) {
            config->UserNames[i] = names[i].toStdString();
            config->UserPasswords[i] = passwords[i].toStdString();
        }
        StartProgram(std::move(config));
        Ctx->State.LogonUser = user.toStdString();
        Ctx->State.LogonPassword = password.toStdString();
        ShowStart();
        QCOMPARE(Ctx->State.SecurityLevel, level);
    }

    // The user check runs only at the first showing: a changed password afterwards keeps level 1.
    // The catalogue error box comes at every showing, so it appears twice.
    void CatalogueErrorAtEveryShowingCheckOnce()
    {
        StartProgram();
        Ctx->State.BoardCatalogueFailed = true;
        Ctx->State.LogonUser = "installatore";
        Ctx->State.LogonPassword = "zum";
        ShowStart();
        QCOMPARE(Ctx->State.SecurityLevel, 1);
        Windows->StartFrm.get()->hide();
        Ctx->State.LogonPassword = "changed";
        ShowStart();
        // Shown again after a connection: the error again, the level as it was.
        QCOMPARE(Windows->StartFrm.get()->ShowCount, 2);
        QCOMPARE(Ctx->State.SecurityLevel, 1);
        int errors = 0;
        for (const TBoxRequest& r : ShownBoxes())
            errors += r.Text == "FAIL TO LOAD BRD FILE.!!";
        QCOMPARE(errors, 2);
    }

    void WindowsTakeTheColoursOfTheContextsOptions()
    {
        // The colours are set before the windows are built, since the windows read them from the
        // context's options then.
        Ctx->Options.AlarmColor = 0x00AB12;
        Ctx->Options.ChangesColor = 0x123456;
        StartProgram();
        const TLogColors main = Windows->MainFrm->LogSigFrm().Model().Colors();
        const TLogColors viewer = Windows->HistoryFrm->LogHistFrm()->Model().Colors();
        QCOMPARE(main.AlarmColor, 0x00AB12);
        QCOMPARE(main.ChangesColor, 0x123456);
        QCOMPARE(viewer.AlarmColor, 0x00AB12);
        QCOMPARE(viewer.ChangesColor, 0x123456);
    }

    // The fields start empty whatever the strings held. Execute writes back what was typed even
    // when the dialog is closed with reject.
    void LogonWindowHandsOnWhatWasTyped()
    {
        TLogonFrm logon;
        std::string user = "old", password = "old";
        auto ran = WhenModal([](QDialog* d) {
            QVERIFY(Find<QLineEdit>(d, "User")->text().isEmpty());
            QCOMPARE(Find<QLineEdit>(d, "Password")->echoMode(), QLineEdit::Password);
            QTest::keyClicks(Find<QLineEdit>(d, "User"), "kiv");
            QTest::keyClicks(Find<QLineEdit>(d, "Password"), "mirto:58");
            d->reject();  // the title bar's close button
        });
        logon.Execute(user, password);
        QVERIFY(*ran);
        QCOMPARE(user, std::string("kiv"));
        QCOMPARE(password, std::string("mirto:58"));
    }

    void ConnectFromCommandLine()
    {
        StartProgram();
        Ctx->State.LogonUser = "installatore";
        Ctx->State.LogonPassword = "zum";
        ShowStart();
        int sessions = 0;
        SLinkParams seen{};
        bool hiddenDuringSession = false;
        // Replaces the real session with one that records the link record and whether the start
        // window was hidden while it ran.
        Windows->StartFrm.get()->SetRunSession([&](TPcConfig&, SLinkParams& p) {
            ++sessions;
            seen = p;
            hiddenDuringSession = !Windows->StartFrm.get()->isVisible();
        });
        // The serial port from the configuration is still copied into a network record, as 6
        // below, along with 38400 baud.
        Windows->StartFrm.get()->PcConfig().CommPort = 6;
        Ctx->State.CmdLineOptions.BfTcp = true;
        Ctx->State.CmdLineOptions.Address = "10.0.0.5:8888";
        Windows->StartFrm.get()->CollegaBtnClick();
        QCOMPARE(sessions, 1);
        QVERIFY(hiddenDuringSession);
        QVERIFY(Windows->StartFrm.get()->isVisible());
        QCOMPARE(int(seen.LinkKind), int(lkBfTcp));
        QCOMPARE(QByteArray(seen.HostName), QByteArray("10.0.0.5"));
        QCOMPARE(seen.HostPort, 8888);
        QCOMPARE(seen.ComPort, 6);
        QCOMPARE(seen.BaudRate, 38400);

        // -online: the number is asked for at every press.
        Ctx->State.CmdLineOptions = {};
        // With -online, the number dialog opens at every press. The number typed goes into the
        // record and to the front of TelephoneHistory.
        Ctx->State.CmdLineOptions.Online = true;
        auto ran = WhenModal([](QDialog* d) {
            QCOMPARE(d->objectName(), QString("TInputTelNumFrm"));
            Find<QComboBox>(d, "TelephoneCb")->setEditText("0039 02 1234");
            d->accept();
        });
        Windows->StartFrm.get()->CollegaBtnClick();
        QVERIFY(*ran);
        QCOMPARE(sessions, 2);
        QCOMPARE(int(seen.LinkKind), int(lkModem));
        QCOMPARE(QByteArray(seen.PhoneNumber), QByteArray("0039 02 1234"));
        QCOMPARE(seen.ModemUse, uint8_t(1));
        QCOMPARE(Windows->StartFrm.get()->PcConfig().TelephoneHistory[0], std::string("0039 02 1234"));
        // The recent number is offered next time; an empty number connects nothing.
        ran = WhenModal([](QDialog* d) {
            QCOMPARE(Find<QComboBox>(d, "TelephoneCb")->count(), 1);
            QCOMPARE(Find<QComboBox>(d, "TelephoneCb")->currentText(), QString());
            d->accept();
        });
        Windows->StartFrm.get()->CollegaBtnClick();
        QVERIFY(*ran);
        QCOMPARE(sessions, 2);

        // No link option: the connection dialog decides; Cancel connects nothing.
        Ctx->State.CmdLineOptions = {};
        ran = WhenModal([](QDialog* d) { d->reject(); });
        Windows->StartFrm.get()->CollegaBtnClick();
        QVERIFY(*ran);
        QCOMPARE(sessions, 2);
        ran = WhenModal([](QDialog* d) {
            Find<QRadioButton>(d, "TipoCollRg0")->setChecked(true);
            d->accept();
        });
        Windows->StartFrm.get()->CollegaBtnClick();
        QVERIFY(*ran);
        QCOMPARE(sessions, 3);
        QCOMPARE(int(seen.LinkKind), int(lkCom));
    }

    void StartWindowOpensTheEditorAsAFileEditor()
    {
        StartProgram();
        Ctx->State.LogonUser = "installatore";
        Ctx->State.LogonPassword = "zum";
        ShowStart();
        // "Conf. Controller": the editor on a default configuration, no controller.
        bool opened = false;
        // Conf. Controller opens the outputs editor modally on a default configuration. It shows
        // the Controller root, and the password button is disabled because there is no controller.
        auto ran = WhenModal([&](QDialog* d) {
            QCOMPARE(d->objectName(), QString("TEditOutputsFrm"));
            QCOMPARE(Find<QTreeWidget>(d, "DispositiviTv")->topLevelItem(0)->text(0), QString("Controller"));
            QVERIFY(!Find<QPushButton>(d, "PasswordBtn")->isEnabled());
            opened = true;
            Find<QPushButton>(d, "CancelBtn")->click();
        });
        Find<QPushButton>(Windows->StartFrm.get(), "ConfControllerBtn")->click();
        QVERIFY(*ran);
        QVERIFY(opened);
        QVERIFY(ShownBoxes().empty());
        // The history viewer is there: it asks for a history file first.
        ClearBoxes();
        // No answer is queued, so the file box is declined. It is the only box recorded, and
        // nothing opens after it.
        Find<QPushButton>(Windows->StartFrm.get(), "VisualizzaBtn")->click();
        QCOMPARE(ShownBoxes().size(), size_t(1));
        QCOMPARE(ShownBoxes()[0].Kind, TBoxRequest::OpenFile);
        QVERIFY(ShownBoxes()[0].Filter.startsWith("Kiv Data Logger|*.kdl"));
    }

    void SessionErrorIsLoggedAndStartComesBack()
    {
        StartProgram();
        Ctx->State.LogonUser = "installatore";
        Ctx->State.LogonPassword = "zum";
        ShowStart();
        // The session throws. The start window must catch the exception, write it to the debug log
        // instead of showing a box, and show itself again.
        Windows->StartFrm.get()->SetRunSession([](TPcConfig&, SLinkParams&) { throw std::runtime_error("Bad device"); });
        Ctx->State.CmdLineOptions.TcpIp = true;
        Ctx->State.CmdLineOptions.Address = "127.0.0.1";
        // The debug log is switched on for this test only.
        const QString logFile = Dir->filePath("deblog.txt");
        // The log is on only around the click and is turned off again with an empty path, so other
        // tests write nothing to it.
        TDebLog::Instance().Configure(logFile.toStdString(), true);
        Windows->StartFrm.get()->CollegaBtnClick();
        TDebLog::Instance().Configure({}, false);
        QVERIFY(Windows->StartFrm.get()->isVisible());
        // Logged, not shown: the lines of the connection in order, the error in place of "Main Return".
        QFile log(logFile);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QStringList lines;
        // Each line: the time, a tab, the text.
        for (const QByteArray& line : log.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                lines << QString::fromUtf8(line.mid(line.lastIndexOf('\t') + 1).trimmed());
        // Start and Show Main are logged before the session; the exception text takes the place of
        // Main Return, and StartWin show comes after.
        QCOMPARE(lines, QStringList({"Start", "Show Main", "Exception: Bad device", "StartWin show"}));
        QVERIFY(ShownBoxes().empty());
    }

    // The second radio button gives lkBfUdp. Execute returns false on Cancel and true on OK.
    void ConnectionDialogOkAndCancel()
    {
        TPcConfig config(ConfigPath(), DefaultCipherConstants());
        config.IpHistory[0] = "old";
        TListBoxSelectFrm picker;
        TEditLinkFrm dialog(picker);
        SLinkParams record{};
        record.LinkKind = lkCom;
        const auto fill = [](QDialog* d) {
            Find<QRadioButton>(d, "TipoCollRg1")->setChecked(true);
            QVERIFY(Find<QGroupBox>(d, "GruppoTcpIp")->isEnabled());
            Find<QLineEdit>(d, "HostNameEb")->setText("10.0.0.7");
            Find<QSpinBox>(d, "PortSe")->setValue(9000);
        };
        // Cancel: neither the record nor the history change.
        auto ran = WhenModal([&](QDialog* d) {
            fill(d);
            d->reject();
        });
        QVERIFY(!dialog.Execute(record, &config));
        QVERIFY(*ran);
        QCOMPARE(int(record.LinkKind), int(lkCom));
        QCOMPARE(record.HostName[0], '\0');
        QCOMPARE(config.IpHistory[0], std::string("old"));
        // The dialog keeps its last kind, host and port; OK applies them.
        ran = WhenModal([](QDialog* d) {
            QVERIFY(Find<QRadioButton>(d, "TipoCollRg1")->isChecked());
            QCOMPARE(Find<QLineEdit>(d, "HostNameEb")->text(), QString("10.0.0.7"));
            Find<QPushButton>(d, "OkBtn")->click();
        });
        QVERIFY(dialog.Execute(record, &config));
        QVERIFY(*ran);
        QCOMPARE(int(record.LinkKind), int(lkBfUdp));
        QCOMPARE(QByteArray(record.HostName), QByteArray("10.0.0.7"));
        QCOMPARE(record.HostPort, 9000);
        QCOMPARE(config.IpHistory[0], std::string("10.0.0.7"));
        QCOMPARE(config.IpHistory[1], std::string("old"));
    }

    // With a network kind and an empty host, OK leaves the dialog open and shows no box. Execute
    // with a null configuration then returns false on reject.
    void ConnectionDialogRefusesEmptyHost()
    {
        TListBoxSelectFrm picker;
        TEditLinkFrm dialog(picker);
        SLinkParams record{};
        auto ran = WhenModal([](QDialog* d) {
            Find<QRadioButton>(d, "TipoCollRg2")->setChecked(true);
            Find<QLineEdit>(d, "HostNameEb")->clear();
            Find<QPushButton>(d, "OkBtn")->click();
            // Refused without a message: still open.
            QVERIFY(d->isVisible());
            QVERIFY(ShownBoxes().empty());
            d->reject();
        });
        QVERIFY(!dialog.Execute(record, nullptr));
        QVERIFY(*ran);
        // The port box holds only 1 to 65535.
        QCOMPARE(dialog.findChild<QSpinBox*>("PortSe")->minimum(), 1);
        QCOMPARE(dialog.findChild<QSpinBox*>("PortSe")->maximum(), 65535);
    }

    // Empty history entries are skipped, so the list has two items with the first selected.
    // Choosing the second puts it in the host field, and OK moves it to the front of the history.
    void HistoryButtonPicksAHost()
    {
        TPcConfig config(ConfigPath(), DefaultCipherConstants());
        config.IpHistory = {"", "first", "", "second"};
        TListBoxSelectFrm picker;
        TEditLinkFrm dialog(picker);
        SLinkParams record{};
        auto ran = WhenModal([&](QDialog* d) {
            Find<QRadioButton>(d, "TipoCollRg2")->setChecked(true);
            // The inner handler is given the connection dialog d, so it waits for the list dialog
            // opened over it.
            auto inner = WhenModal(
                [](QDialog* list) {
                    auto* items = Find<QListWidget>(list, "ListaCb");
                    QCOMPARE(list->windowTitle(), QString("History"));
                    QCOMPARE(items->count(), 2);
                    QCOMPARE(items->currentRow(), 0);
                    items->setCurrentRow(1);
                    list->accept();
                },
                d);
            Find<QToolButton>(d, "MruBtn")->click();
            QVERIFY(*inner);
            QCOMPARE(Find<QLineEdit>(d, "HostNameEb")->text(), QString("second"));
            d->accept();
        });
        QVERIFY(dialog.Execute(record, &config));
        QVERIFY(*ran);
        QCOMPARE(config.IpHistory[0], std::string("second"));
    }

    void SerialPortDialog()
    {
        // The dialog takes its ports from this lister. Only two of the four entries get a button,
        // COM2 and COM3, each named CommRG_ plus the port name.
        const auto lister = [] {
            return std::vector<TSerialPortInfo>{
                {2, "COM2", "/dev/ttyS1"}, {3, "COM3", "/dev/ttyS2"}, {0, "", "/dev/ttyUSB0"}, {30, "COM30", "/x"}};
        };
        TOpzioniSerialeFrm dialog(nullptr, lister);
        int32_t port = 3;
        // The current port's button starts checked.
        auto ran = WhenModal([](QDialog* d) {
            const auto items = d->findChildren<QRadioButton*>();
            QCOMPARE(items.size(), 2);
            QVERIFY(Find<QRadioButton>(d, "CommRG_COM3")->isChecked());
            QVERIFY(!Find<QRadioButton>(d, "CommRG_COM2")->isChecked());
            d->accept();
        });
        QVERIFY(dialog.Execute(port));
        QVERIFY(*ran);
        QCOMPARE(port, 3);
        // Port 5 is not listed, so no button is checked, and accepting leaves the port at 5.
        port = 5;
        ran = WhenModal([](QDialog* d) {
            for (QRadioButton* b : d->findChildren<QRadioButton*>())
                QVERIFY(!b->isChecked());
            d->accept();
        });
        QVERIFY(dialog.Execute(port));
        QCOMPARE(port, 5);
        ran = WhenModal([](QDialog* d) {
            Find<QRadioButton>(d, "CommRG_COM2")->setChecked(true);
            d->accept();
        });
        QVERIFY(dialog.Execute(port));
        QCOMPARE(port, 2);
        // After a reject the port stays 2, although COM3 was checked.
        ran = WhenModal([](QDialog* d) {
            Find<QRadioButton>(d, "CommRG_COM3")->setChecked(true);
            d->reject();
        });
        QVERIFY(dialog.Execute(port));
        QVERIFY(*ran);
        QCOMPARE(port, 2);
    }

    void PasswordChecks_data()
    {
        QTest::addColumn<QString>("typedCurrent");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("verify");
        // The limits are passed below as a maximum of 10 and a minimum of 8 bytes. A refusal
        // message may hold a \r line break.
        QTest::addColumn<QString>("refusal");  // a piece of the message; empty: accepted
        QTest::newRow("accepted") << "zumzum12" << "nuova123" << "nuova123" << "";
        QTest::newRow("too long") << "zumzum12" << "12345678901" << "12345678901" << "troppo lunga\rsono ammessi max. 10";
        QTest::newRow("too short") << "zumzum12" << "1234567" << "1234567" << "troppo corta\rsono ammessi min. 8";
        QTest::newRow("wrong current") << "zumzum1" << "nuova123" << "nuova123" << "sbagliato a inserire la password ";
        QTest::newRow("wrong verify") << "zumzum12" << "nuova123" << "nuova124" << "nella verifica";
        QTest::newRow("leading blank") << "zumzum12" << " nuova12" << " nuova12" << "spazio";
        QTest::newRow("trailing blank") << "zumzum12" << "nuova12 " << "nuova12 " << "spazio";
        QTest::newRow("not in the code page") << "zumzum12" << "nuova\u4e2d12" << "nuova\u4e2d12" << "non ammessi";
        // Lengths count bytes of the 8-bit text: an accented letter is one.
        QTest::newRow("accented letters count once") << "zumzum12" << "citt\u00e0\u00e0\u00e0\u00e0\u00e0" << "citt\u00e0\u00e0\u00e0\u00e0\u00e0" << "";
    }
    void PasswordChecks()
    {
        QFETCH(QString, typedCurrent);
        QFETCH(QString, next);
        QFETCH(QString, verify);
        QFETCH(QString, refusal);
        // The arguments are the stored password, the typed current one, the new one, the verify
        // copy, then the maximum and minimum lengths. An empty result means the change is
        // accepted.
        const QString got = CheckPasswordChange("zumzum12", typedCurrent.toStdString(), next.toStdString(),
                                                verify.toStdString(), 10, 8);
        if (refusal.isEmpty())
            QCOMPARE(got, QString());
        else
            QVERIFY2(got.contains(refusal), qPrintable(got));
    }

    void PasswordDialogKeepsOldOnRefusal()
    {
        // The same dialog object is run three times. The handler's flag is dropped here and
        // Execute's result is checked instead.
        TGetPasswordFrm dialog;
        std::string password = "zumzum12";
        const auto type = [](const char* current, const char* next, const char* verify) {
            return [=](QDialog* d) {
                QTest::keyClicks(Find<QLineEdit>(d, "PasswordEB"), current);
                QTest::keyClicks(Find<QLineEdit>(d, "NewPasswordEB"), next);
                QTest::keyClicks(Find<QLineEdit>(d, "VerificaEB"), verify);
                Find<QPushButton>(d, "OKbtn")->click();
            };
        };
        WhenModal(type("zumzum12", "12345678901", "12345678901"));
        // A new password that is too long returns false and keeps the old one. It also shows one
        // box whose text holds the maximum length.
        QVERIFY(!dialog.Execute(password, 10, 8));
        QCOMPARE(password, std::string("zumzum12"));
        QCOMPARE(ShownBoxes().size(), size_t(1));
        QVERIFY(ShownBoxes()[0].Text.contains("10"));
        WhenModal(type("zumzum12", "nuova123", "nuova123"));
        QVERIFY(dialog.Execute(password, 10, 8));
        QCOMPARE(password, std::string("nuova123"));
        // The boxes start empty each time; Cancel changes nothing.
        WhenModal([](QDialog* d) {
            QVERIFY(Find<QLineEdit>(d, "PasswordEB")->text().isEmpty());
            d->reject();
        });
        QVERIFY(!dialog.Execute(password, 10, 8));
        QCOMPARE(password, std::string("nuova123"));
    }

    // At level 99 the password button has no effect, so the password dialog never opens and
    // nothing is saved. At level 2 the change reaches the user in slot index 1.
    void OptionsPasswordChange_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("changed");
        QTest::newRow("level 2, OK") << 2 << true << true;
        QTest::newRow("level 2, Cancel") << 2 << false << false;
        QTest::newRow("level 99: no effect") << 99 << true << false;
    }
    void OptionsPasswordChange()
    {
        QFETCH(int, level);
        QFETCH(bool, confirm);
        QFETCH(bool, changed);
        TPcConfig config(ConfigPath(), DefaultCipherConstants());
        Ctx->State.SecurityLevel = level;
        Ctx->State.LogonUser = "service";
        Ctx->State.LogonPassword = "93kd07wq";
        TOpzioniSerialeFrm serial;
        TGetPasswordFrm passwordDialog;
        TOpzioniFrm options(Ctx->State, serial, passwordDialog, &RetranslateAll);
        std::shared_ptr<bool> inner;
        // The inner handler is set up only once the options dialog is open, for a dialog opened
        // over it. *inner tells whether the password dialog ever appeared.
        auto ran = WhenModal([&](QDialog* d) {
            inner = WhenModal(
                [&](QDialog* p) {
                    QCOMPARE(p->objectName(), QString("TGetPasswordFrm"));
                    QTest::keyClicks(Find<QLineEdit>(p, "PasswordEB"), "93kd07wq");
                    QTest::keyClicks(Find<QLineEdit>(p, "NewPasswordEB"), "nuova123");
                    QTest::keyClicks(Find<QLineEdit>(p, "VerificaEB"), "nuova123");
                    confirm ? p->accept() : p->reject();
                },
                d, 1000);
            Find<QPushButton>(d, "CambiaPasswordBtn")->click();
            d->accept();
        });
        options.Execute(&config);
        QVERIFY(*ran);
        QCOMPARE(*inner, level != 99);
        const std::string expected = changed ? "nuova123" : "93kd07wq";
        QCOMPARE(Ctx->State.LogonPassword, expected);
        QCOMPARE(config.UserPasswords[1], expected);
        // Saved: the file read again holds it.
        TPcConfig again(ConfigPath(), DefaultCipherConstants());
        QCOMPARE(again.UserPasswords[1], expected);
    }

    // Only board types with the service flag get a row, here types 2 and 4. The columns are the
    // type name, the program path, the user and the password. The password shows one asterisk per
    // character.
    void ServiceProgramPaths()
    {
        TBoardsInfoFile boards;
        for (int code = 0; code <= 5; ++code) {
            SBoardInfoFileData d{};
            d.TypeCode = code;
            std::snprintf(d.Name, sizeof d.Name, "Type %d", code);
            d.CapFlags = code == 2 || code == 4 ? SBoardInfoFileData::HasServiceProgramFlag : 0;
            boards.Boards[code] = d;
        }
        TPcConfig config(ConfigPath(), DefaultCipherConstants());
        config.Services[4] = {"/opt/kiv/svc4", "tech", "abcdef"};
        TInputPasswordFrm prompt;
        TEditProgsPathFrm dialog(prompt);
        // Selects the password cell of the second row and releases F2, which opens the password
        // prompt over d. The prompt starts empty each time.
        const auto editPassword = [](QDialog* d, const char* typed) {
            auto* grid = Find<QTableWidget>(d, "Grid");
            grid->setCurrentCell(1, 3);
            auto inner = WhenModal(
                [typed](QDialog* prompt) {
                    QVERIFY(Find<QLineEdit>(prompt, "Psw")->text().isEmpty());
                    Find<QLineEdit>(prompt, "Psw")->setText(QString::fromUtf8(typed));
                    prompt->accept();
                },
                d);
            QTest::keyRelease(grid, Qt::Key_F2);
            QVERIFY(*inner);
        };
        // Cancel after changing a path and a password: nothing changes.
        auto ran = WhenModal([&](QDialog* d) {
            auto* grid = Find<QTableWidget>(d, "Grid");
            QCOMPARE(grid->rowCount(), 2);
            QCOMPARE(grid->horizontalHeaderItem(1)->text(), QString("Programma di service"));
            QCOMPARE(grid->item(0, 0)->text(), QString("Type 2"));
            QCOMPARE(grid->item(1, 0)->text(), QString("Type 4"));
            QCOMPARE(grid->item(1, 1)->text(), QString("/opt/kiv/svc4"));
            QCOMPARE(grid->item(1, 3)->text(), QString("******"));
            grid->item(1, 1)->setText("/changed");
            editPassword(d, "nuova");
            // Five asterisks for the five-letter password typed.
            QCOMPARE(grid->item(1, 3)->text(), QString("*****"));
            d->reject();
        });
        // Cancel drops both the edited path and the edited password from the configuration.
        QVERIFY(!dialog.Execute(&config, boards));
        QVERIFY(*ran);
        QCOMPARE(config.Services[4], (SServiceEntry{"/opt/kiv/svc4", "tech", "abcdef"}));
        // A password with a blank around it is refused where it is typed.
        ran = WhenModal([&](QDialog* d) {
            // A password with a leading blank is refused with a box at the prompt, and the cell
            // keeps its old mask.
            editPassword(d, " nuova");
            QVERIFY(BoxShown("spazio"));
            QCOMPARE(Find<QTableWidget>(d, "Grid")->item(1, 3)->text(), QString("******"));
            editPassword(d, "nuova");
            auto* grid = Find<QTableWidget>(d, "Grid");
            grid->item(0, 1)->setText("/opt/kiv/svc2");
            grid->item(0, 2)->setText("op");
            d->accept();
        });
        QVERIFY(dialog.Execute(&config, boards));
        QCOMPARE(config.Services[4], (SServiceEntry{"/opt/kiv/svc4", "tech", "nuova"}));
        // The type-2 row had no entry, so it gains the typed path and user and an empty password.
        // Reading the file again shows that accepting saved it.
        QCOMPARE(config.Services[2], (SServiceEntry{"/opt/kiv/svc2", "op", ""}));
        TPcConfig again(ConfigPath(), DefaultCipherConstants());
        QCOMPARE(again.Services[2].ProgramPath, std::string("/opt/kiv/svc2"));
        QCOMPARE(again.Services[4].Password, std::string("nuova"));
    }

    // Titles and type names are never cut, and every column is in view.
    void ServiceProgramPathsFitTheirTexts()
    {
        TBoardsInfoFile boards;
        SBoardInfoFileData d{};
        d.CapFlags = SBoardInfoFileData::HasServiceProgramFlag;
        std::snprintf(d.Name, sizeof d.Name, "KN-4L Concentratore 4 linee");
        boards.Boards[0] = d;
        TPcConfig config(ConfigPath(), DefaultCipherConstants());
        config.Services[0] = {"/opt/kiv/svc", "un nome utente lungo", "abc"};
        TInputPasswordFrm prompt;
        TEditProgsPathFrm dialog(prompt);
        auto ran = WhenModal([&](QDialog* dlg) {
            auto* grid = Find<QTableWidget>(dlg, "Grid");
            const QFontMetrics header(grid->horizontalHeader()->font());
            const QFontMetrics cells(grid->font());
            int total = 0;
            for (int c = 0; c < 4; ++c) {
                const QString title = grid->horizontalHeaderItem(c)->text();
                QVERIFY2(grid->columnWidth(c) > header.horizontalAdvance(title), qPrintable(title));
                if (c != 1) {
                    const QString text = grid->item(0, c)->text();
                    QVERIFY2(grid->columnWidth(c) > cells.horizontalAdvance(text), qPrintable(text));
                }
                total += grid->columnWidth(c);
            }
            QVERIFY(total <= grid->viewport()->width());
            dlg->reject();
        });
        QVERIFY(!dialog.Execute(&config, boards));
        QVERIFY(*ran);
    }

    void ServiceProgramFileDialog()
    {
        TBoardsInfoFile boards;
        SBoardInfoFileData d{};
        d.CapFlags = SBoardInfoFileData::HasServiceProgramFlag;
        boards.Boards[0] = d;
        TPcConfig config(ConfigPath(), DefaultCipherConstants());
        TInputPasswordFrm prompt;
        TEditProgsPathFrm dialog(prompt);
        QueueNextAnswer({true, "/usr/bin/kivsvc"});
        auto ran = WhenModal([&](QDialog* dlg) {
            // Editing the path cell opens a file box with this title. The queued answer becomes
            // the program path once the dialog is accepted.
            dialog.EditCell(0, 1);
            QCOMPARE(ShownBoxes().back().Kind, TBoxRequest::OpenFile);
            QCOMPARE(ShownBoxes().back().Title, QString("Seleziona applicazione"));
            dlg->accept();
        });
        QVERIFY(dialog.Execute(&config, boards));
        QCOMPARE(config.Services[0].ProgramPath, std::string("/usr/bin/kivsvc"));
    }

    void AboutWindow()
    {
        TAboutFrm about;
        // A firmware value of 0 hides the firmware caption and leaves a single blank. A non-zero
        // value shows its four bytes from high to low as dotted numbers, so 0x03000501 gives
        // 3.0.5.1.
        about.Fill(0);
        QVERIFY(about.findChild<QLabel*>("FirmwareLabelLb")->isHidden());
        QCOMPARE(about.findChild<QLabel*>("FirmwareLb")->text(), QString(" "));
        QCOMPARE(about.findChild<QLabel*>("Version")->text(), QString("4.0.1.8"));
        QCOMPARE(about.findChild<QLabel*>("ProductName")->text(), QString("KivNet Controller Service"));
        QCOMPARE(about.findChild<QLabel*>("CompanyName")->text(), QString("KIV Security"));
        about.Fill(0x03000501);
        QVERIFY(!about.findChild<QLabel*>("FirmwareLabelLb")->isHidden());
        QCOMPARE(about.findChild<QLabel*>("FirmwareLb")->text(), QString("3.0.5.1"));
    }

    void LanguageWalkRetranslatesLive()
    {
        // Italian is written before the program starts, so the windows come up in Italian.
        WriteLanguage("it");
        StartProgram();
        Ctx->State.LogonUser = "installatore";
        Ctx->State.LogonPassword = "zum";
        SetupTranslation();
        TranslateAll();
        ShowStart();
        auto* serial = Windows->OpzioniSerialeFrm.get();
        QCOMPARE(serial->windowTitle(), QString("Opzioni"));
        auto ran = WhenModal([&](QDialog* d) {
            QVERIFY(Find<QRadioButton>(d, "LangRg_it")->isChecked());
            QCOMPARE(Find<QGroupBox>(d, "LangRg")->title(), QString("Lingua"));
            // Picking English re-translates this dialog and every other window at once.
            Find<QRadioButton>(d, "LangRg_en")->click();
            QCOMPARE(Find<QGroupBox>(d, "LangRg")->title(), QString("Language"));
            QCOMPARE(d->windowTitle(), QString("Options"));
            QCOMPARE(serial->windowTitle(), QString("Options"));
            QCOMPARE(ReadLanguage(), QString("en"));
            // And back: the original texts were kept.
            Find<QRadioButton>(d, "LangRg_it")->click();
            QCOMPARE(Find<QGroupBox>(d, "LangRg")->title(), QString("Lingua"));
            QCOMPARE(serial->windowTitle(), QString("Opzioni"));
            d->accept();
        });
        Windows->OpzioniFrm.get()->Execute(&Windows->StartFrm.get()->PcConfig());
        QVERIFY(*ran);
        QCOMPARE(ReadLanguage(), QString("it"));
    }

    void SerialEditColours()
    {
        QLineEdit edit;
        TSerialNumber sn{};
        TSerialNumber known{};
        // A 14-digit number parses. Formatting it and checking the edit gives the same number back
        // and leaves the normal base colour.
        QVERIFY(ParseSerialNumber("0123456789abcd", known));
        edit.setText(QString::fromStdString(FormatSerialNumber(known)));
        QVERIFY(CheckSerialEdit(&edit, sn));
        QVERIFY(std::memcmp(&sn, &known, sizeof sn) == 0);
        QCOMPARE(edit.palette().color(QPalette::Base), QApplication::palette().color(QPalette::Base));
        // 13 digits: yellow, the number kept.
        edit.setText("0123456789abc");
        // With 13 digits the check fails, the base turns yellow and sn keeps its previous value.
        QVERIFY(!CheckSerialEdit(&edit, sn));
        QCOMPARE(edit.palette().color(QPalette::Base), QColor(255, 255, 0));
        QVERIFY(std::memcmp(&sn, &known, sizeof sn) == 0);
    }

    void NeedleIsDrawn()
    {
        QImage image(16, 16, QImage::Format_RGB32);
        QPainter painter(&image);
        // A value of 8 out of 32 is a quarter turn. The needle colour lies left of the centre (8,
        // 8), and below the centre, where a value of 0 would point, the background stays.
        DrawNeedle(painter, image.rect(), QColor(0, 0x80, 0), Qt::white, 8, 32);
        painter.end();
        // A quarter turn points left from the centre (8, 8).
        QCOMPARE(image.pixelColor(3, 8), QColor(0, 0x80, 0));
        QCOMPARE(image.pixelColor(8, 13), QColor(Qt::white));
    }

    void WaitNoticeShowsItsCaption()
    {
        StartProgram();
        // The notice is shown non-modal, with the caption as its window title.
        ShowWaitNotice(*Windows->WaitPleaseFrm, "Chiusura in corso");
        QVERIFY(Windows->WaitPleaseFrm.get()->isVisible());
        QVERIFY(!Windows->WaitPleaseFrm.get()->isModal());
        QCOMPARE(Windows->WaitPleaseFrm.get()->windowTitle(), QString("Chiusura in corso"));
        {
            // A TWaitNotice changes the caption while it lives and hides the notice when it goes
            // out of scope, even though ShowWaitNotice showed it before.
            TWaitNotice notice(*Windows->WaitPleaseFrm, "Forza aquisizione");
            QCOMPARE(Windows->WaitPleaseFrm.get()->windowTitle(), QString("Forza aquisizione"));
        }
        QVERIFY(!Windows->WaitPleaseFrm.get()->isVisible());
    }

    void WorkerRunsWhileTheWindowThreadPaints()
    {
        StartProgram();
        TWaitPleaseFrm& notice = *Windows->WaitPleaseFrm;
        // The window thread's timers run while the work does: the notice is up
        // meanwhile and gone at the end.
        int ticks = 0;
        bool noticeUp = false;
        QTimer tick;
        // Counts timer ticks on the window thread and notes whether the notice was up with its
        // caption while the work ran.
        connect(&tick, &QTimer::timeout, this, [&] {
            ++ticks;
            noticeUp |= notice.isVisible() && notice.windowTitle() == "Chiusura in corso";
        });
        tick.start(5);
        // Atomic because the worker thread writes it while the window thread reads it.
        std::atomic<bool> workDone{false};
        // RunBehindNotice returns only when the work ends, yet it keeps running window-thread
        // events meanwhile. 300 ms of work with a 5 ms timer must give at least 5 ticks.
        RunBehindNotice(&notice, "Chiusura in corso", [&] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            while (std::chrono::steady_clock::now() < end)
                std::this_thread::yield();
            workDone = true;
        });
        tick.stop();
        QVERIFY(workDone);
        QVERIFY2(ticks >= 5, "the window thread ran its timers while the work ran");
        QVERIFY(noticeUp);
        QVERIFY(!notice.isVisible());
    }

    void WorkerExceptionsReachTheWindowThread()
    {
        // Rethrown to the caller, after the notice is gone.
        StartProgram();
        TWaitPleaseFrm& notice = *Windows->WaitPleaseFrm;
        bool caught = false;
        try {
            // The exception thrown on the worker is thrown again in the caller, after the notice
            // is hidden.
            RunBehindNotice(&notice, "x", [] { throw std::runtime_error("CAN NOT OPEN THE COM PORT"); });
        } catch (const std::runtime_error& e) {
            caught = QString(e.what()) == "CAN NOT OPEN THE COM PORT";
        }
        QVERIFY(caught);
        QVERIFY(!notice.isVisible());
        // Started and left: the end is handed to the window thread with what was thrown.
        std::exception_ptr seen;
        bool done = false;
        const std::thread::id windowThread = std::this_thread::get_id();
        bool onWindowThread = false;
        // RunOnWorker returns at once. The done handler later runs on the window thread with the
        // exception, and the notice is gone by then.
        RunOnWorker(this, &notice, "y", [] { throw std::runtime_error("Bad device"); },
                    [&](std::exception_ptr error) {
                        done = true;
                        seen = error;
                        onWindowThread = std::this_thread::get_id() == windowThread;
                    });
        QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
        QVERIFY(onWindowThread);
        QVERIFY(seen);
        QVERIFY(!notice.isVisible());
        // Shown with the error box when the done handler does not take it.
        ClearBoxes();
        done = false;
        // A null notice with an empty caption is allowed. ShowException puts the exception's
        // message into an error box.
        RunOnWorker(this, nullptr, {}, [] { throw std::runtime_error("Bad codec"); },
                    [&](std::exception_ptr error) {
                        done = true;
                        ShowException(error);
                    });
        QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
        QVERIFY(BoxShown("Bad codec"));
    }

    void SlotExceptionsAreShown()
    {
        // Guarded catches what the call throws and shows it as an error box, so the exception goes
        // no further.
        Guarded([] { throw std::runtime_error("CAN NOT OPEN THE COM PORT"); });
        QVERIFY(BoxShown("CAN NOT OPEN THE COM PORT"));
        QCOMPARE(ShownBoxes().back().Kind, TBoxRequest::Error);
    }
};

// A full application is made because these tests build and show widgets.
QTEST_MAIN(TestShellWindows)
#include "test_shell_windows.moc"
