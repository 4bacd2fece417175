// KivNetController: reads the command line, sets up translation, creates the
// windows, asks who is there when the command line did not say, and runs the
// start window (app/ProgramStart).
//
// Besides the program's own options, two for developers are read here and
// ignored by the option table: --measure-startup (print the milliseconds
// from process start to the start window's first check and the catalogues
// it found, then end) and
// --demo-password-file=FILE (connect at once, as ./run.sh does). The
// pictures of the windows are taken by a tool of their own (tools/tour).
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Orslocalize.h"
#include "ProgramContext.h"
#include "ProgramHelp.h"
#include "ProgramStart.h"
#include "ProgramWindows.h"
#include "TStartFrm.h"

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
    QString DemoPasswordFile;
};

TDeveloperFlags ReadDeveloperFlags(const std::vector<std::string>& args)
{
    TDeveloperFlags f;
    for (const std::string& a : args) {
        if (a == "--measure-startup")
            f.MeasureStartup = true;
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
    const TDeveloperFlags dev = ReadDeveloperFlags(args);
    TMainEntryHooks hooks;
    if (dev.MeasureStartup) {
        hooks.FirstShown = [&](TProgramWindows& windows, TProgramContext& context) {
            std::printf("startup-ms %.0f (from main: %lld)\n", MsSinceProcessStart(),
                        static_cast<long long>(sinceMain.elapsed()));
            std::printf("board-catalogue %s%s\nmessages %s\n", context.State.BoardCataloguePath.c_str(),
                        context.State.BoardCatalogueFailed ? " (failed)" : "",
                        qPrintable(LoadedCatalogues().join(' ')));
            std::fflush(stdout);
            QTimer::singleShot(0, windows.StartFrm.get(), &QWidget::close);
        };
    } else if (!dev.DemoPasswordFile.isEmpty()) {
        hooks.LoggedOn = [&](TProgramWindows& windows, TProgramContext&) {
            if (!ConnectWithPasswordFile(windows, dev.DemoPasswordFile))
                std::fprintf(stderr, "cannot read %s\n", qPrintable(dev.DemoPasswordFile));
        };
    }
    return RunMainEntry(argc, argv, hooks);
}
