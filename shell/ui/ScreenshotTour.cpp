/*
 * Drives the program's own windows through a scripted walk and saves a PNG of each. For each
 * language, RunScreenshotTour writes the language setting, retranslates every window and calls
 * Pictures. Pictures opens each dialog through its usual Execute; a timer armed just before by
 * WhenModal fires inside the dialog's modal loop, fills fields where needed, saves the picture and
 * rejects the dialog so that Execute returns. Connection optionally logs in with a password file
 * and pictures the monitoring window, and the stored language setting is put back at the end.
 */
#include "ScreenshotTour.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "Orslocalize.h"
#include "TBoardsInfoFile.h"
#include "TPcConfig.h"
#include "ProgramWindows.h"
#include "TAboutFrm.h"
#include "TEditLinkFrm.h"
#include "TEditProgsPathFrm.h"
#include "TGetPasswordFrm.h"
#include "TLogonFrm.h"
#include "TOpzioniFrm.h"
#include "TOpzioniSerialeFrm.h"
#include "TMainFrm.h"
#include "TStartFrm.h"
#include "kci.h"

namespace kiv {

namespace {

// Gives a window time to lay out and paint before it is grabbed; also WhenModal's delay.
constexpr int SettleMs = 400;
// Longest wait for the monitoring window to start watching before it is pictured anyway.
constexpr int ConnectWaitMs = 30000;

void Settle(int ms = SettleMs)
{
    // A local event loop keeps painting and timers running during the wait, which sleeping would
    // stop.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void Save(QWidget* w, const TTourOptions& o, const QString& name, const QString& lang)
{
    // For example, name "start" and lang "en" give Folder/start-en.png.
    const QString path = QDir(o.Folder).filePath(QStringLiteral("%1-%2.png").arg(name, lang));
    // Success prints a cleaned absolute path on stdout, one per line; a failure goes to stderr and
    // the tour goes on.
    if (w && w->grab().save(path))
        std::printf("%s\n", QDir::cleanPath(QDir::current().absoluteFilePath(path)).toLocal8Bit().constData());
    else
        std::fprintf(stderr, "screenshot %s not saved\n", path.toLocal8Bit().constData());
    std::fflush(stdout);
}

// When the next modal window is up: prepare it, picture it, close it.
void WhenModal(const std::function<void(QDialog*)>& action)
{
    // Must be armed before the Execute that opens the dialog, so that it fires inside that
    // dialog's modal loop; if no modal QDialog is active then, it does nothing.
    QTimer::singleShot(SettleMs, [action] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            action(d);
    });
}

void Pictures(const TTourOptions& o, const QString& lang)
{
    StartFrm->raise();
    Settle();
    Save(StartFrm, o, "start", lang);

    LogonFrm->show();
    Settle();
    Save(LogonFrm, o, "logon", lang);
    LogonFrm->hide();

    // Fields are found by object name; a missing one is skipped and the picture is still taken.
    WhenModal([&](QDialog* d) {
        if (auto* tcp = d->findChild<QRadioButton*>("TipoCollRg2"))
            tcp->setChecked(true);
        if (auto* host = d->findChild<QLineEdit*>("HostNameEb"))
            host->setText("127.0.0.1");
        Settle(100);
        Save(d, o, "connection", lang);
        d->reject();
    });
    // A zeroed local link for the dialog to work on.
    SLinkParams scratch{};
    EditLinkFrm->Execute(scratch, nullptr);

    WhenModal([&](QDialog* d) {
        Save(d, o, "options", lang);
        d->reject();
    });
    OpzioniFrm->Execute(&StartFrm->PcConfig());

    WhenModal([&](QDialog* d) {
        Save(d, o, "about", lang);
        d->reject();
    });
    AboutFrm->Execute(0);

    // The smaller dialogs, each closed with Cancel so nothing is changed.
    WhenModal([&](QDialog* d) {
        Save(d, o, "service-paths", lang);
        d->reject();
    });
    EditProgsPathFrm->Execute(&StartFrm->PcConfig(), BoardsInfo());

    WhenModal([&](QDialog* d) {
        Save(d, o, "serial-options", lang);
        d->reject();
    });
    int32_t port = StartFrm->PcConfig().CommPort;
    OpzioniSerialeFrm->Execute(port);

    WhenModal([&](QDialog* d) {
        Save(d, o, "password-change", lang);
        d->reject();
    });
    std::string password;
    GetPasswordFrm->Execute(password, UserPasswordMaxLength, UserPasswordMinLength);
}

void Connection(const TTourOptions& o, const QString& lang)
{
    QFile file(o.PasswordFile);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Only the first line is used, trimmed of surrounding white space.
    const QString password = QString::fromUtf8(file.readLine()).trimmed();
    // The password prompt, then the connection window once it watches (or gives up).
    WhenModal([password](QDialog* d) {
        if (auto* psw = d->findChild<QLineEdit*>("Psw")) {
            psw->setText(password);
            d->accept();
        }
    });
    bool done = false;
    // The first trigger, either the Watching signal or the timeout, takes the picture; done stops
    // the other from taking it again. While MainFrm is hidden, nothing happens.
    const auto picture = [&] {
        if (done || !MainFrm->isVisible())
            return;
        done = true;
        Settle(1500);
        Save(MainFrm, o, "session", lang);
        MainFrm->close();
    };
    const auto watching =
        QObject::connect(MainFrm, &TMainFrm::Watching, MainFrm, picture, Qt::QueuedConnection);
    QTimer::singleShot(ConnectWaitMs, MainFrm, picture);
    StartFrm->CollegaBtnClick();
    // Dropped once the button's work returns, so a later Watching signal takes no picture.
    QObject::disconnect(watching);
}

}  // namespace

void RunScreenshotTour(const TTourOptions& o)
{
    // mkpath also creates missing parent folders and succeeds when the folder already exists.
    QDir().mkpath(o.Folder);
    const QString before = ReadLanguage();
    // The setting is written and every window retranslated before the pictures, so each file name
    // carries the language it shows.
    for (const QString& lang : o.Languages) {
        WriteLanguage(lang);
        RetranslateAll();
        Pictures(o, lang);
    }
    if (!o.PasswordFile.isEmpty())
        Connection(o, o.Languages.isEmpty() ? QStringLiteral("it") : o.Languages.back());
    // Only the stored setting is restored; the windows are not retranslated, since the start
    // window closes next.
    WriteLanguage(before);
    StartFrm->close();
}

}  // namespace kiv
