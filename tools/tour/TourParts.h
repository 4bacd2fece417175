// The tour's parts, one file each: the shell's windows, the configuration
// editor, the history windows, the monitoring window.
#ifndef KIV_TOURPARTS_H
#define KIV_TOURPARTS_H

#include <QString>
#include <QStringList>

#include "ScreenshotTour.h"

class QWidget;

namespace kiv {

class TProgramWindows;
struct TProgramContext;

namespace tour {

// Lets the event loop run (layouts, timers, the engine's answers) for ms.
void Settle(int ms);
// Switches every open window to lang.
void UseTourLanguage(const QString& lang);

// What each part is handed: the windows, the options and where to report.
struct TWalk {
    TProgramWindows& Windows;
    TProgramContext& Context;
    const TTourOptions& Options;
    const TTourVisit& Visit;
    QStringList Missing;

    // Visits w as name in lang; a missing window is noted instead.
    void Show(QWidget* w, const QString& name, const QString& lang);
    void NotShown(const QString& name, const QString& lang, const char* why);
};

void ShellWindows(TWalk& walk, const QString& lang);
void EditorWindows(TWalk& walk);
void HistoryWindows(TWalk& walk);
void MonitoringWindows(TWalk& walk);

}  // namespace tour
}  // namespace kiv

#endif
