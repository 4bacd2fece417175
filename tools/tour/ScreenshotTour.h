// A walk through the program's windows that saves a picture of each, in
// Italian and in English, for a person to look at (tools/screenshots.sh).
// With a controller password it also connects and pictures the monitoring
// window: tree and event log, dashboard, bit-error chart.
#ifndef KIV_SCREENSHOTTOUR_H
#define KIV_SCREENSHOTTOUR_H

#include <QString>
#include <QStringList>

namespace kiv {

class TProgramWindows;
struct TProgramContext;

struct TTourOptions {
    QString Folder;        // where the PNG files go
    QString PasswordFile;  // controller password for the connection; none: no connection
    QStringList Languages{QStringLiteral("it"), QStringLiteral("en")};
};

// Runs the walk over the program's windows (they must exist and the start
// window be shown), then closes the start window. Prints each file saved.
void RunScreenshotTour(TProgramWindows& windows, TProgramContext& context, const TTourOptions& options);

}  // namespace kiv

#endif
