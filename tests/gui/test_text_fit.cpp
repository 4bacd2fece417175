// Every text of every window has room: the screenshot tour's walk (logon,
// start, connection, options, information, service paths, serial port,
// password change, the configuration editor and its dialogs, the history
// windows, and the monitoring window on the simulator's network) in Italian
// and in English, each label, button, group, column header and
// window title measured with its font against the widget that shows it.
// The exceptions are in one table, each with its reason.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QTextEdit>
#include <QTreeView>
#include <QtTest>

#include <set>
#include <vector>

#include "Orslocalize.h"
#include "ScreenshotTour.h"
#include "TranslateWindows.h"
#include "UtWidgets.h"
#include "window_test_base.h"

using namespace kiv;

namespace {

// Texts that may be wider than their widget, and why.
struct TFitException {
    const char* Window;  // the tour's picture name
    const char* Widget;  // object name
    // Kept for the reader; Excepted matches only Window and Widget.
    const char* Reason;
};
// None at present: every text of the walk has its room.
const std::vector<TFitException> Exceptions = {};

// Linear search on both the picture name and the object name; with the table empty it always
// returns false.
bool Excepted(const QString& window, const QWidget* w)
{
    for (const TFitException& e : Exceptions)
        if (window == QLatin1String(e.Window) && w->objectName() == QLatin1String(e.Widget))
            return true;
    return false;
}

// The widest line of a text as shown (a mnemonic's & takes no room).
int TextWidth(const QFontMetrics& fm, QString text, bool mnemonic)
{
    // "&&" shows as one '&', and a single '&' marks a mnemonic and draws nothing. \x01 holds the
    // doubled ones while the singles are removed, so "Save && &Quit" is measured as "Save & Quit".
    if (mnemonic)
        text.replace(QLatin1String("&&"), QLatin1String("\x01"))
            .remove(QLatin1Char('&'))
            .replace(QLatin1Char('\x01'), QLatin1Char('&'));
    int widest = 0;
    // Multi-line text needs only the width of its widest line.
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, fm.horizontalAdvance(line));
    return widest;
}

QString Where(const QString& window, const QString& language, const QWidget* w)
{
    // Yields "name-language objectName (ClassName)" to identify the widget in a failure line.
    return QStringLiteral("%1-%2 %3 (%4)")
        .arg(window, language, w->objectName(), QString::fromLatin1(w->metaObject()->className()));
}

// What does not fit in window, one line each.
QStringList Misfits(QWidget* window, const QString& name, const QString& language)
{
    QStringList out;
    const auto complain = [&](const QWidget* w, const QString& text, int need, int room) {
        // Equal need and room counts as fitting.
        if (!Excepted(name, w) && need > room)
            out << QStringLiteral("%1: \"%2\" needs %3 px, has %4")
                       .arg(Where(name, language, w), text)
                       .arg(need)
                       .arg(room);
    };
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    // The window itself is checked too, so a window that is itself a label or a button is
    // measured.
    widgets.prepend(window);
    for (QWidget* w : widgets) {
        // Visibility is judged relative to the window, so a child counts if it would show together
        // with the window.
        if (w != window && !w->isVisibleTo(window))
            continue;
        const QFontMetrics fm = w->fontMetrics();
        QStyle* style = w->style();
        if (auto* label = qobject_cast<QLabel*>(w)) {
            // Word-wrapped labels can grow taller instead, and rich text is laid out differently
            // from plain metrics, so both are skipped.
            if (label->wordWrap() || label->text().isEmpty() || label->textFormat() == Qt::RichText ||
                Qt::mightBeRichText(label->text()))
                continue;
            // The margin applies on both sides and the indent on one; a negative indent counts as
            // 0.
            const int margins = 2 * label->margin() + std::max(0, label->indent());
            complain(label, label->text(), TextWidth(fm, label->text(), true), label->contentsRect().width() - margins);
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (button->text().isEmpty())
                continue;
            // Room taken by the button itself: the indicator plus its spacing for check and radio
            // buttons, and the frame on both sides plus 4 px for push buttons.
            int decoration = 0;
            if (qobject_cast<QCheckBox*>(button))
                decoration = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, button) +
                             style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, button);
            else if (qobject_cast<QRadioButton*>(button))
                decoration = style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, button) +
                             style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, button);
            else if (qobject_cast<QPushButton*>(button))
                // The inside of the frame, with a little air on each side.
                decoration = 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button) + 4;
            if (!button->icon().isNull())
                decoration += button->iconSize().width() + 4;
            complain(button, button->text(), TextWidth(fm, button->text(), true) + decoration, button->width());
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            if (group->title().isEmpty())
                continue;
            // A checkable group also needs its indicator plus 6 px; the 8 px leaves space around
            // the title.
            const int indicator =
                group->isCheckable() ? style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, group) + 6 : 0;
            complain(group, group->title(), TextWidth(fm, group->title(), true) + indicator + 8, group->width());
        } else if (auto* grid = qobject_cast<QTableView*>(w); grid && grid->objectName() == "LogGr") {
            // The event log's cells: the rows on the screen.
            const QAbstractItemModel* model = grid->model();
            // rowAt gives -1 for an empty grid, hence the clamp to 0. It also gives -1 when the
            // viewport's bottom lies below the last row, and then every row up to the model's last
            // is measured.
            const int first = std::max(0, grid->rowAt(0));
            const int last = grid->rowAt(grid->viewport()->height() - 1);
            for (int r = first; model && r <= (last < 0 ? model->rowCount() - 1 : last); ++r)
                for (int c = 0; c < model->columnCount(); ++c) {
                    const QString text = model->data(model->index(r, c)).toString();
                    if (!text.isEmpty())
                        complain(grid, text, fm.horizontalAdvance(text) + 6, grid->columnWidth(c));
                }
        } else if (auto* header = qobject_cast<QHeaderView*>(w)) {
            if (header->orientation() != Qt::Horizontal || !header->model())
                continue;
            const int margin = 2 * style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
            for (int c = 0; c < header->count(); ++c) {
                // A stretched last section takes whatever width the view has left, so its header
                // is not measured.
                if (header->isSectionHidden(c) || (c == header->count() - 1 && header->stretchLastSection()))
                    continue;
                const QString text = header->model()->headerData(c, Qt::Horizontal).toString();
                complain(header, text, fm.horizontalAdvance(text) + margin, header->sectionSize(c));
            }
        }
    }
    // The title bar, on windows that have one.
    if (window->isWindow() && !(window->windowFlags() & Qt::FramelessWindowHint) && !window->windowTitle().isEmpty())
        complain(window, window->windowTitle(), TitleWidth(window->windowTitle()), window->width());
    return out;
}

}  // namespace

class TestTextFit : public kiv::test::TWindowTestBase {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The context, the simulator and the windows must all exist before the test slot runs.
        StartContext();
        StartSimulator();
        BuildWindows();
    }
    void cleanupTestCase() { StopAll(); }

    void EveryTextHasRoomInBothLanguages()
    {
        TStartFrm* start = Windows->StartFrm.get();
        TMainFrm* main = Windows->MainFrm.get();
        Ctx->State.LogonUser = "installatore";
        Ctx->State.LogonPassword = "zum";
        // The connect button goes to the simulator.
        Ctx->State.CmdLineOptions.TcpIp = true;
        Ctx->State.CmdLineOptions.Address = "127.0.0.1";
        // The start window's connect action runs the main window's session over the test's TCP
        // link to the simulator at 127.0.0.1.
        start->SetRunSession([this, main](TPcConfig& config, SLinkParams&) { main->RunSession(config, TcpLink()); });
        // The controller password is written to a file that the tour is given through
        // PasswordFile.
        const QString passwordFile = Dir->filePath("password.txt");
        QFile file(passwordFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ControllerPassword);
        file.close();
        // Rows of every kind waiting for the log: an alarm, inputs, a weather event.
        for (const char* line : {"event alarm 1 line=2", "io 2 mask=3", "weather 4 rain+wind", "event fault 5"})
            QCOMPARE(QString::fromStdString(Ctl(line)).trimmed(), QString("OK"));
        // Translation is set up before the first window is shown, so both languages can be
        // measured.
        SetupTranslation();
        TranslateAll();
        // The spy is created before show so the Shown signal cannot be missed; it waits up to 5 s.
        QSignalSpy shown(start, &TStartFrm::Shown);
        start->show();
        QVERIFY(shown.wait(5000));

        QStringList misfits;
        std::set<QString> visited;
        bool infoWhole = false;
        TTourOptions tour;
        tour.PasswordFile = passwordFile;
        // The callback runs for each window the walk shows in each language; the walk returns the
        // windows it could not reach.
        const QStringList missing = WalkTourWindows(*Windows, *Ctx, tour, [&](const TTourWindow& shown) {
            const QString& name = shown.Name;
            const QString& language = shown.Language;
            QWidget* window = shown.Window;
            visited.insert(name + "-" + language);
            misfits << Misfits(window, name, language);
            if (name == "dashboard") {
                // The selected board's information, summaries included, without scrolling.
                auto* info = window->findChild<QTextEdit*>("InfoTextRe");
                // Polls until the text holds at least 12 line breaks, since it fills as the
                // board's data arrives.
                QTRY_VERIFY(info->toPlainText().count('\n') >= 12);
                // A scrollbar maximum of 0 means the whole text fits without scrolling.
                infoWhole = info->verticalScrollBar()->maximum() == 0;
                if (!infoWhole)
                    misfits << QStringLiteral("dashboard-%1 InfoTextRe: the board's information scrolls (%2 lines)")
                                   .arg(language)
                                   .arg(info->toPlainText().count('\n') + 1);
            }
        });
        qInfo("%d windows walked", static_cast<int>(visited.size()));
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(", ")));
        // Each of the 21 windows must have been seen in both Italian and English.
        for (const char* window :
             {"start", "logon", "connection", "options", "about", "service-paths", "serial-options", "password-change",
              "editor-general", "editor-outputs", "editor-weather", "editor-board", "editor-select-board",
              "editor-relay", "editor-alarm-signal", "editor-io-signal", "history-download", "history-viewer",
              "firmware-upload", "main", "dashboard"})
            for (const char* language : {"it", "en"})
                QVERIFY2(visited.count(QStringLiteral("%1-%2").arg(window, language)),
                         qPrintable(QStringLiteral("%1-%2 not walked").arg(window, language)));
        // One misfit per line, so the report lists each one.
        QVERIFY2(misfits.isEmpty(), qPrintable("\n" + misfits.join("\n")));
        QVERIFY(infoWhole);
        // Italian is written back as the language once the walk is over.
        WriteLanguage("it");
    }
};

QTEST_MAIN(TestTextFit)
#include "test_text_fit.moc"
