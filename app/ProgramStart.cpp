/*
 * Runs the program from the command line to the end of the message loop, in the steps its comments
 * number. The command line fills the context's state. Then the Qt application and message sink are
 * set up, translation and the program files load, the windows are built, the user logs on and the
 * start window is shown. The context, the sink and the windows live on RunMainEntry's stack for
 * the whole loop. The hooks run only after the start window's first check has emitted Shown.
 * ConnectWithPasswordFile drives the start window's connect path from outside.
 */
#include "ProgramStart.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QTimer>

#include <string>
#include <vector>

#include "CmdLineOptions.h"
#include "Guarded.h"
#include "MessageSink.h"
#include "Orslocalize.h"
#include "ProgramContext.h"
#include "ProgramWindows.h"
#include "SecuritySettings.h"
#include "TranslateWindows.h"
#include "UtWidgets.h"
#include "VersionInfo.h"

namespace kiv {

void LoadProgramFiles(TProgramContext& context)
{
    // The security settings load first because the PC configuration is opened with their cipher.
    context.Security = LoadSecuritySettings();
    context.PcConfig = std::make_unique<TPcConfig>(DefaultConfigFileName(), context.Security.Cipher);
    // Loaded and written straight back, as the monitoring window's creation does.
    context.Options = TUsrOptions::ReadNormalised();
}

int RunMainEntry(int argc, char* argv[], const TMainEntryHooks& hooks)
{
    // Copied before QApplication is built, since Qt may remove the options it recognises from
    // argv.
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Outlives the windows, which keep references into it.
    TProgramContext context;

    // 1-2: identity and options from the command line.
    const TCommandLine commandLine = ParseCommandLine(args);
    context.State.CmdLineOptions = commandLine.Options;
    context.State.LogonUser = commandLine.LogonUser;
    context.State.LogonPassword = commandLine.LogonPassword;

    QApplication app(argc, argv);
    QApplication::setOrganizationName("KIV Security");
    QApplication::setApplicationName("KivNetController");
    QApplication::setApplicationVersion(QString::fromStdString(FileVersionText()));
    // Hiding the start window during a session therefore does not end the loop; quitting is tied
    // to its Closed signal below.
    QApplication::setQuitOnLastWindowClosed(false);
    TWidgetSink sink;
    context.Sink = &sink;
    SetMessageSink(&sink);
    int result = 0;
    std::unique_ptr<TProgramWindows> windows;
    try {
        // 3: the stored language.
        SetupTranslation();
        // 4-5: the files, then the windows in order.
        LoadProgramFiles(context);
        windows = std::make_unique<TProgramWindows>(context);
        TStartFrm* start = windows->StartFrm.get();
        // Queued, so quit arrives only after closeEvent has returned.
        QObject::connect(start, &TStartFrm::Closed, &app, &QApplication::quit, Qt::QueuedConnection);
        // 6
        TranslateAll();
        // 7
        TProgramState& state = context.State;
        // The logon dialog asks only when the command line lacked the user or the password.
        if (state.LogonUser.empty() || state.LogonPassword.empty())
            windows->LogonFrm->Execute(state.LogonUser, state.LogonPassword);
        QObject::connect(start, &TStartFrm::Shown, &app, [&] {
            // FormShow raises ShowCount before emitting Shown, so 1 means the first check has just
            // ended; later showings do nothing here.
            if (start->ShowCount != 1)
                return;
            if (hooks.FirstShown)
                Guarded([&] { hooks.FirstShown(*windows, context); });
            if (hooks.LoggedOn && state.SecurityLevel > 0)
                QTimer::singleShot(0, start, [&] { Guarded([&] { hooks.LoggedOn(*windows, context); }); });
        });
        // 8
        start->show();
        result = app.exec();
    } catch (const std::exception& e) {
        // 9: the last resort, through the sink like every other box.
        ShowException(e);
    } catch (...) {
        ShowUnknownException();
    }
    // The windows go before the sink is cleared, so messages raised while they are destroyed still
    // reach it, and before app ends.
    windows.reset();
    SetMessageSink(nullptr);
    return result;
}

bool ConnectWithPasswordFile(TProgramWindows& windows, const QString& passwordFile)
{
    QFile file(passwordFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Only the first line is read, trimmed of surrounding whitespace.
    const QString password = QString::fromUtf8(file.readLine()).trimmed();
    // Typed into the prompt once it is up.
    QTimer::singleShot(400, [password] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            if (auto* psw = d->findChild<QLineEdit*>("Psw")) {
                psw->setText(password);
                d->accept();
            }
    });
    windows.StartFrm->CollegaBtnClick();
    // True once the file has opened, whether or not the prompt was found.
    return true;
}

}  // namespace kiv
