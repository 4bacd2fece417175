// A walk through the program's windows that saves a picture of each, in
// Italian and in English, for a person to look at (tools/screenshots.sh).
// With a controller password it also connects and pictures the monitoring
// window: tree and event log, dashboard, bit-error chart.
#ifndef KIV_SCREENSHOTTOUR_H
#define KIV_SCREENSHOTTOUR_H

#include <QString>
#include <QStringList>

namespace kiv {

struct TTourOptions {
    QString Folder;        // where the PNG files go
    QString PasswordFile;  // controller password for the connection; none: no connection
    QStringList Languages{QStringLiteral("it"), QStringLiteral("en")};
};

// Runs the walk over the program's windows (they must exist and the start
// window be shown), then closes the start window. Prints each file saved.
void RunScreenshotTour(const TTourOptions& options);

// For the demonstration: presses the start window's connect button and types
// the controller password read from the file's first line into the prompt.
// The session then runs as if the user had done it; false when the file
// cannot be read.
bool ConnectWithPasswordFile(const QString& passwordFile);

}  // namespace kiv

#endif
