// KivNetController: reads the command line, sets up translation, creates the
// windows, asks who is there when the command line did not say, and runs the
// start window.
//
// Besides the program's own options, two for developers are read here and
// ignored by the option table: --measure-startup (print the milliseconds
// from process start to the start window's first check and the catalogues
// it found, then end),
// --screenshots=DIR [--tour-password-file=FILE] (see tools/screenshots.sh) and
// --demo-password-file=FILE (connect at once, as ./run.sh does).
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "CmdLineOptions.h"
#include "Orslocalize.h"
#include "ProgramHelp.h"
#include "ProgramState.h"
#include "ProgramWindows.h"
#include "ScreenshotTour.h"
#include "SecuritySettings.h"
#include "TLogonFrm.h"
#include "TPcConfig.h"
#include "TStartFrm.h"
#include "UtWidgets.h"
#include "VersionInfo.h"

using namespace kiv;

namespace {

// Milliseconds since this process started (the kernel's clock-tick resolution).
double MsSinceProcessStart()
{
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // Field 22 (starttime) is the 20th after the command name.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return (now.tv_sec + now.tv_nsec / 1e9 - std::stod(field) / ticks) * 1000.0;
}

struct TDeveloperFlags {
    bool MeasureStartup = false;
    QString ScreenshotFolder;
    QString TourPasswordFile;
    QString DemoPasswordFile;
};

TDeveloperFlags ReadDeveloperFlags(const std::vector<std::string>& args)
{
    TDeveloperFlags f;
    for (const std::string& a : args) {
        if (a == "--measure-startup")
            f.MeasureStartup = true;
        else if (a.rfind("--screenshots=", 0) == 0)
            f.ScreenshotFolder = QString::fromStdString(a.substr(14));
        else if (a.rfind("--tour-password-file=", 0) == 0)
            f.TourPasswordFile = QString::fromStdString(a.substr(21));
        else if (a.rfind("--demo-password-file=", 0) == 0)
            f.DemoPasswordFile = QString::fromStdString(a.substr(21));
    }
    return f;
}

}  // namespace

int main(int argc, char* argv[])
{
    QElapsedTimer sinceMain;
    sinceMain.start();
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (const int status = AnswerInfoOptions(args); status >= 0)
        return status;

    // 1-2: identity and options from the command line.
    ResetProgramState();
    const TCommandLine commandLine = ParseCommandLine(args);
    CmdLineOptions = commandLine.Options;
    LogonUser = commandLine.LogonUser;
    LogonPassword = commandLine.LogonPassword;
    const TDeveloperFlags dev = ReadDeveloperFlags(args);

    QApplication app(argc, argv);
    QApplication::setOrganizationName("KIV Security");
    QApplication::setApplicationName("KivNetController");
    QApplication::setApplicationVersion(QString::fromStdString(FileVersionText()));
    QApplication::setQuitOnLastWindowClosed(false);
    TWidgetSink sink;
    SetMessageSink(&sink);
    int result = 0;
    try {
        // 3: the stored language.
        SetupTranslation();
        // 4-5: the windows, in order.
        CreateProgramWindows(std::make_unique<TPcConfig>(), LoadSecuritySettings());
        QObject::connect(StartFrm, &TStartFrm::Closed, &app, &QApplication::quit, Qt::QueuedConnection);
        // 6
        TranslateAll();
        // 7
        if (LogonUser.empty() || LogonPassword.empty())
            LogonFrm->Execute(LogonUser, LogonPassword);
        if (dev.MeasureStartup) {
            QObject::connect(StartFrm, &TStartFrm::Shown, &app, [&] {
                std::printf("startup-ms %.0f (from main: %lld)\n", MsSinceProcessStart(),
                            static_cast<long long>(sinceMain.elapsed()));
                std::printf("board-catalogue %s%s\nmessages %s\n", BoardCataloguePath.c_str(),
                            BoardCatalogueFailed ? " (failed)" : "", qPrintable(LoadedCatalogues().join(' ')));
                std::fflush(stdout);
                QTimer::singleShot(0, StartFrm, &QWidget::close);
            });
        } else if (!dev.ScreenshotFolder.isEmpty()) {
            QObject::connect(
                StartFrm, &TStartFrm::Shown, &app,
                [&] {
                    if (SecurityLevel > 0 && StartFrm->ShowCount == 1)
                        QTimer::singleShot(0, [&] { Guarded([&] {
                            RunScreenshotTour({dev.ScreenshotFolder, dev.TourPasswordFile});
                        }); });
                },
                Qt::QueuedConnection);
        } else if (!dev.DemoPasswordFile.isEmpty()) {
            QObject::connect(
                StartFrm, &TStartFrm::Shown, &app,
                [&] {
                    if (SecurityLevel > 0 && StartFrm->ShowCount == 1)
                        QTimer::singleShot(0, [&] { Guarded([&] {
                            if (!ConnectWithPasswordFile(dev.DemoPasswordFile))
                                std::fprintf(stderr, "cannot read %s\n", qPrintable(dev.DemoPasswordFile));
                        }); });
                },
                Qt::QueuedConnection);
        }
        // 8
        StartFrm->show();
        result = app.exec();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, "Kiv-Net Controller Service", QString::fromUtf8(e.what()));
    } catch (...) {
        QMessageBox::critical(nullptr, "Kiv-Net Controller Service", "?");
    }
    DestroyProgramWindows();
    SetMessageSink(nullptr);
    return result;
}
