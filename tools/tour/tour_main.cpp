// kiv_tour: the program's start-up (the same command line), then the
// screenshot tour instead of the user: --screenshots=DIR and, to picture a
// connection too, --tour-password-file=FILE. See tools/screenshots.sh.
#include <string>
#include <vector>

#include "ProgramStart.h"
#include "ScreenshotTour.h"

using namespace kiv;

int main(int argc, char* argv[])
{
    TTourOptions tour;
    for (const std::string& a : std::vector<std::string>(argv + 1, argv + argc)) {
        if (a.rfind("--screenshots=", 0) == 0)
            tour.Folder = QString::fromStdString(a.substr(14));
        else if (a.rfind("--tour-password-file=", 0) == 0)
            tour.PasswordFile = QString::fromStdString(a.substr(21));
    }
    if (tour.Folder.isEmpty())
        tour.Folder = QStringLiteral("screenshots");
    TMainEntryHooks hooks;
    hooks.LoggedOn = [&](TProgramWindows& windows, TProgramContext& context) {
        RunScreenshotTour(windows, context, tour);
    };
    return RunMainEntry(argc, argv, hooks);
}
