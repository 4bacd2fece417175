// The program's start-up as main() runs it: the command line, the
// translation, the context filled from the program's files, the windows, the
// logon, the message loop. Tools that drive the program (the screenshot
// tour) run the same start-up with hooks of their own.
#ifndef KIV_PROGRAMSTART_H
#define KIV_PROGRAMSTART_H

#include <QString>

#include <functional>

namespace kiv {

class TProgramWindows;
struct TProgramContext;

// The security settings, the PC configuration and the user options from
// the program's files.
void LoadProgramFiles(TProgramContext& context);

struct TMainEntryHooks {
    // After the start window's first check, whatever it found.
    std::function<void(TProgramWindows&, TProgramContext&)> FirstShown;
    // After the first check, when it logged a user on (queued; inside Guarded).
    std::function<void(TProgramWindows&, TProgramContext&)> LoggedOn;
};

// The whole run; returns the program's exit code. An error raised during
// start-up is shown through the message sink and ends the run.
int RunMainEntry(int argc, char* argv[], const TMainEntryHooks& hooks = {});

// For the demonstration: presses the start window's connect button and types
// the controller password read from the file's first line into the prompt.
// The session then runs as if the user had done it; false when the file
// cannot be read.
bool ConnectWithPasswordFile(TProgramWindows& windows, const QString& passwordFile);

}  // namespace kiv

#endif
