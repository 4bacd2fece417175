/*
 * Walks the program's windows in each configured language and hands every window it shows to a
 * visitor, which RunScreenshotTour turns into PNG files. WalkTourWindows installs a quiet message
 * sink and remembers the language. It runs the shell windows once per language, then the editor
 * and history parts, and the monitoring part only when a password file is named. Afterwards it
 * restores the language and the context's sink. A modal dialog is caught by a single-shot timer
 * armed just before the blocking Execute call: it fires inside that dialog's own event loop,
 * visits the dialog and rejects it so Execute returns. TWalk gathers the windows that could not be
 * shown into Missing, which is what the walk returns.
 */
#include "ScreenshotTour.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <functional>

#include "ActionsTour.h"
#include "MessageSink.h"
#include "Orslocalize.h"
#include "ProgramContext.h"
#include "ProgramWindows.h"
#include "TKivNetController.h"
#include "TourParts.h"
#include "TranslateWindows.h"
#include "kci.h"

namespace kiv {
namespace tour {

namespace {

// Delay before a modal timer looks for the dialog; if no modal QDialog is up by then, nothing is
// done and the dialog stays open.
constexpr int SettleMs = 400;
// After this long the picture step runs anyway; if the engine is not watching by then, the three
// monitoring pictures are noted as missing per language.
constexpr int ConnectWaitMs = 60000;
// Time for the event log to fill before the monitoring window is shown.
constexpr int LogFillMs = 6000;

// When the next modal window is up: prepare it, show it, close it.
void WhenModal(const std::function<void(QDialog*)>& action)
{
    // Armed before the caller enters the dialog's blocking Execute, so it fires from inside that
    // dialog's event loop.
    QTimer::singleShot(SettleMs, [action] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            action(d);
    });
}

bool ReadPasswordFile(const QString& path, QString& password)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Only the first line counts, trimmed of whitespace; an empty file still succeeds with an
    // empty password.
    password = QString::fromUtf8(file.readLine()).trimmed();
    return true;
}

// Answers the controller password prompt that the connect button opens next.
void AnswerPasswordPrompt(const QString& password)
{
    // Accepts only when the dialog has a "Psw" field; otherwise the prompt is left as it is.
    WhenModal([password](QDialog* d) {
        if (auto* psw = d->findChild<QLineEdit*>("Psw")) {
            psw->setText(password);
            d->accept();
        }
    });
}

// The monitoring window once it watches: the device tree and the event log,
// the dashboard page, and the chart with the mark of one bar, per language.
void Monitoring(TWalk& walk, TMainFrm* MainFrm)
{
    Settle(LogFillMs);
    auto* pages = MainFrm->findChild<QTabWidget*>("PageControl1");
    auto* tree = MainFrm->findChild<QTreeWidget*>("DispositiviTv");
    // Everything below repeats per language, the action pictures included.
    for (const QString& lang : walk.Options.Languages) {
        UseTourLanguage(lang);
        pages->setCurrentIndex(0);
        Settle(1000);
        walk.Show(MainFrm, "main", lang);
        // The dashboard with the unit that has the most bit errors selected.
        pages->setCurrentIndex(1);
        const TBerChart& chart = MainFrm->Chart();
        // Index of the largest bar Value; ties keep the earlier bar, and with no bars it stays 0.
        // Example: values 3, 9, 9 give worst = 1.
        int worst = 0;
        for (int i = 0; i < static_cast<int>(chart.Bars.size()); ++i)
            if (chart.Bars[static_cast<size_t>(i)].Value > chart.Bars[static_cast<size_t>(worst)].Value)
                worst = i;
        // The bar index is used as a child index of the tree's first root; when the root has fewer
        // children, the selection is left as it was.
        if (QTreeWidgetItem* root = tree->topLevelItem(0); root && worst < root->childCount()) {
            tree->setCurrentItem(root->child(worst));
            tree->scrollToItem(root->child(worst));
        }
        Settle(1000);
        MainFrm->SetHoveredBar(worst);
        Settle(300);
        walk.Show(MainFrm, "dashboard", lang);
        walk.Show(MainFrm->findChild<QWidget*>("GraphPanel"), "chart", lang);
        // Clears the bar mark so the next language's pictures start without it.
        MainFrm->SetHoveredBar(-1);
        pages->setCurrentIndex(0);
        // The actions' questions and boxes are pictured: the program's own
        // sink shows them for this part.
        TMessageSink* quiet = SetMessageSink(walk.Context.Sink);
        // The program's own sink is put in place for this step so its boxes really appear and can
        // be pictured; the sink it replaces is restored right after.
        ActionPictures(*MainFrm, *walk.Windows.SetIoFrm, walk.Options.Folder,
                       [&](QWidget* shown, const QString& name) { walk.Show(shown, name, lang); });
        SetMessageSink(quiet);
    }
    pages->setCurrentIndex(0);
}

// The walk's boxes and file dialogs: none is shown (a cancelled download
// would ask where to save, and wait for a person); each is said on stderr
// and answered with Cancel.
class TQuietSink : public TMessageSink {
public:
    // Logs title and text to stderr and returns a default-constructed answer without showing
    // anything.
    TBoxAnswer Show(const TBoxRequest& request) override
    {
        std::fprintf(stderr, "box left unanswered: %s %s\n", request.Title.toLocal8Bit().constData(),
                     request.Text.toLocal8Bit().constData());
        return {};
    }
};

}  // namespace

// A nested local event loop that a single-shot timer quits, so timers, layouts and modal dialogs
// keep running while the caller waits.
void Settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Used both for each language of the walk and at the end to put back the language read before it.
void UseTourLanguage(const QString& lang)
{
    WriteLanguage(lang);
    RetranslateAll();
}

void TWalk::Show(QWidget* w, const QString& name, const QString& lang)
{
    // A null window is recorded as missing with the reason "no window" instead of being visited.
    if (!w)
        return NotShown(name, lang, "no window");
    Visit(TTourWindow{name, lang, w});
}

void TWalk::NotShown(const QString& name, const QString& lang, const char* why)
{
    // For example "chart-en", the same base name the PNG file gets.
    const QString id = QStringLiteral("%1-%2").arg(name, lang);
    Missing << id;
    std::fprintf(stderr, "%s not shown: %s\n", id.toLocal8Bit().constData(), why);
}

void ShellWindows(TWalk& walk, const QString& lang)
{
    TProgramWindows& w = walk.Windows;
    TStartFrm* StartFrm = w.StartFrm.get();
    TLogonFrm* LogonFrm = w.LogonFrm.get();
    StartFrm->show();
    // Raised so the start window is in front when it is pictured.
    StartFrm->raise();
    Settle(SettleMs);
    walk.Show(StartFrm, "start", lang);

    LogonFrm->show();
    Settle(SettleMs);
    walk.Show(LogonFrm, "logon", lang);
    LogonFrm->hide();

    // Each dialog closed with Cancel so nothing is changed.
    const auto next = [&](const QString& name, std::function<void(QDialog*)> prepare = {}) {
        // walk is captured by reference; name, lang and prepare are captured by value because the
        // timer runs after next has returned.
        WhenModal([&walk, name, lang, prepare](QDialog* d) {
            if (prepare)
                prepare(d);
            walk.Show(d, name, lang);
            d->reject();
        });
    };
    // TCP and a host are set first so the picture shows the fields filled; Settle(100) lets the
    // dialog react to the change.
    next("connection", [](QDialog* d) {
        if (auto* tcp = d->findChild<QRadioButton*>("TipoCollRg2"))
            tcp->setChecked(true);
        if (auto* host = d->findChild<QLineEdit*>("HostNameEb"))
            host->setText("127.0.0.1");
        Settle(100);
    });
    // A scratch record: the dialog is rejected, so nothing reaches the program's settings.
    SLinkParams scratch{};
    w.EditLinkFrm->Execute(scratch, nullptr);

    next("options");
    w.OpzioniFrm->Execute(&StartFrm->PcConfig());

    next("about");
    w.AboutFrm->Execute(0);

    next("service-paths");
    w.EditProgsPathFrm->Execute(&StartFrm->PcConfig(), walk.Context.Boards);

    next("serial-options");
    int32_t port = StartFrm->PcConfig().CommPort;
    w.OpzioniSerialeFrm->Execute(port);

    next("password-change");
    std::string password;
    w.GetPasswordFrm->Execute(password, UserPasswordMaxLength, UserPasswordMinLength);
}

void MonitoringWindows(TWalk& walk)
{
    TMainFrm* MainFrm = walk.Windows.MainFrm.get();
    QString password;
    // Without a readable password file, no connection is tried and the monitoring pictures are
    // noted as missing.
    if (!ReadPasswordFile(walk.Options.PasswordFile, password)) {
        for (const QString& lang : walk.Options.Languages)
            for (const char* name : {"main", "dashboard", "chart"})
                walk.NotShown(name, lang, "the controller password file cannot be read");
        return;
    }
    // The password prompt, then the connection window once it watches (or gives up).
    AnswerPasswordPrompt(password);
    bool done = false;
    // Both the Watching signal and the timeout call this. done makes only the first call act, and
    // only once MainFrm is visible; an earlier call returns and leaves it to the other trigger.
    const auto picture = [&] {
        if (done || !MainFrm->isVisible())
            return;
        done = true;
        if (MainFrm->Engine() && MainFrm->Engine()->IsWatching()) {
            Monitoring(walk, MainFrm);
        } else {
            for (const QString& lang : walk.Options.Languages)
                for (const char* name : {"main", "dashboard", "chart"})
                    walk.NotShown(name, lang, "no connection");
        }
        MainFrm->close();
    };
    const auto watching =
        QObject::connect(MainFrm, &TMainFrm::Watching, MainFrm, picture, Qt::QueuedConnection);
    QTimer::singleShot(ConnectWaitMs, MainFrm, picture);
    walk.Windows.StartFrm->CollegaBtnClick();
    // Disconnected once the click returns, so later Watching signals do not reach picture.
    QObject::disconnect(watching);
}

}  // namespace tour

QStringList WalkTourWindows(TProgramWindows& w, TProgramContext& ctx, const TTourOptions& o, const TTourVisit& visit)
{
    tour::TWalk walk{w, ctx, o, visit, {}};
    const QString before = ReadLanguage();
    tour::TQuietSink quiet;
    // The quiet sink is local to this function, so the context's sink is put back before it is
    // destroyed.
    SetMessageSink(&quiet);
    for (const QString& lang : o.Languages) {
        tour::UseTourLanguage(lang);
        tour::ShellWindows(walk, lang);
    }
    tour::EditorWindows(walk);
    tour::HistoryWindows(walk);
    // An empty path skips the monitoring part without noting anything as missing.
    if (!o.PasswordFile.isEmpty())
        tour::MonitoringWindows(walk);
    tour::UseTourLanguage(before);
    SetMessageSink(ctx.Sink);
    return walk.Missing;
}

void RunScreenshotTour(TProgramWindows& w, TProgramContext& ctx, const TTourOptions& o)
{
    // Creates the folder and its parents; a failure is not checked here, and each save that then
    // fails is reported on stderr.
    QDir().mkpath(o.Folder);
    WalkTourWindows(w, ctx, o, [&o](const TTourWindow& shown) {
        const QString path =
            QDir(o.Folder).filePath(QStringLiteral("%1-%2.png").arg(shown.Name, shown.Language));
        if (shown.Window->grab().save(path))
            std::printf("%s\n", QDir::cleanPath(QDir::current().absoluteFilePath(path)).toLocal8Bit().constData());
        else
            std::fprintf(stderr, "screenshot %s not saved\n", path.toLocal8Bit().constData());
        // Flushed after each window, so a reader of stdout sees each path at once.
        std::fflush(stdout);
    });
    w.StartFrm->close();
}

}  // namespace kiv
