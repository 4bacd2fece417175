// A walk through the program's windows that shows each in turn, in Italian
// and in English: the start window and the shell's dialogs, the
// configuration editor on a full network (its three pages, the outputs tree
// opened down to the signals, the board, board selection, relay and signal
// dialogs), and the history download, viewer and firmware upload against a
// simulator served inside this process. With a controller password it also
// connects as the user would and shows the monitoring window: tree and event
// log, dashboard, bit-error chart.
//
// RunScreenshotTour saves a picture of each for a person to look at
// (tools/screenshots.sh); a test hands WalkTourWindows its own visitor to
// look at every window the same way.
#ifndef KIV_SCREENSHOTTOUR_H
#define KIV_SCREENSHOTTOUR_H

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace kiv {

class TProgramWindows;
struct TProgramContext;

struct TTourOptions {
    QString Folder;        // where the PNG files go (RunScreenshotTour)
    QString PasswordFile;  // controller password for the connection; none: no connection
    QStringList Languages{QStringLiteral("it"), QStringLiteral("en")};
};

// One window of the walk, up, laid out and translated into Language. A
// dialog is cancelled after the visit; a window is left as it was.
struct TTourWindow {
    QString Name;      // the picture's name, "editor-board"
    QString Language;  // "it", "en"
    QWidget* Window = nullptr;
};
using TTourVisit = std::function<void(const TTourWindow&)>;

// Shows every window of the tour in turn and calls visit with each (inside
// the event loop; a dialog is modal then). The windows must exist; the start
// window is shown if it is not. The language in use is restored afterwards.
// Returns the names of the windows that could not be shown (each also said
// on stderr); empty when the walk was whole.
QStringList WalkTourWindows(TProgramWindows& windows, TProgramContext& context, const TTourOptions& options,
                            const TTourVisit& visit);

// The walk with a PNG file per window, "NAME-LANG.png" in options.Folder
// (each path printed), then closes the start window.
void RunScreenshotTour(TProgramWindows& windows, TProgramContext& context, const TTourOptions& options);

}  // namespace kiv

#endif
