#include "ScreenshotTour.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <functional>

#include "Orslocalize.h"
#include "ProgramContext.h"
#include "ProgramStart.h"
#include "ProgramWindows.h"
#include "TKivNetController.h"
#include "TranslateWindows.h"
#include "kci.h"

namespace kiv {

namespace {

constexpr int SettleMs = 400;
constexpr int ConnectWaitMs = 60000;
// Time for the event log to fill before the monitoring window is pictured.
constexpr int LogFillMs = 6000;

void Settle(int ms = SettleMs)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void Save(QWidget* w, const TTourOptions& o, const QString& name, const QString& lang)
{
    const QString path = QDir(o.Folder).filePath(QStringLiteral("%1-%2.png").arg(name, lang));
    if (w && w->grab().save(path))
        std::printf("%s\n", QDir::cleanPath(QDir::current().absoluteFilePath(path)).toLocal8Bit().constData());
    else
        std::fprintf(stderr, "screenshot %s not saved\n", path.toLocal8Bit().constData());
    std::fflush(stdout);
}

// When the next modal window is up: prepare it, picture it, close it.
void WhenModal(const std::function<void(QDialog*)>& action)
{
    QTimer::singleShot(SettleMs, [action] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            action(d);
    });
}

void Pictures(TProgramWindows& w, TProgramContext& ctx, const TTourOptions& o, const QString& lang)
{
    TStartFrm* StartFrm = w.StartFrm.get();
    TLogonFrm* LogonFrm = w.LogonFrm.get();
    StartFrm->raise();
    Settle();
    Save(StartFrm, o, "start", lang);

    LogonFrm->show();
    Settle();
    Save(LogonFrm, o, "logon", lang);
    LogonFrm->hide();

    WhenModal([&](QDialog* d) {
        if (auto* tcp = d->findChild<QRadioButton*>("TipoCollRg2"))
            tcp->setChecked(true);
        if (auto* host = d->findChild<QLineEdit*>("HostNameEb"))
            host->setText("127.0.0.1");
        Settle(100);
        Save(d, o, "connection", lang);
        d->reject();
    });
    SLinkParams scratch{};
    w.EditLinkFrm->Execute(scratch, nullptr);

    WhenModal([&](QDialog* d) {
        Save(d, o, "options", lang);
        d->reject();
    });
    w.OpzioniFrm->Execute(&StartFrm->PcConfig());

    WhenModal([&](QDialog* d) {
        Save(d, o, "about", lang);
        d->reject();
    });
    w.AboutFrm->Execute(0);

    // The smaller dialogs, each closed with Cancel so nothing is changed.
    WhenModal([&](QDialog* d) {
        Save(d, o, "service-paths", lang);
        d->reject();
    });
    w.EditProgsPathFrm->Execute(&StartFrm->PcConfig(), ctx.Boards);

    WhenModal([&](QDialog* d) {
        Save(d, o, "serial-options", lang);
        d->reject();
    });
    int32_t port = StartFrm->PcConfig().CommPort;
    w.OpzioniSerialeFrm->Execute(port);

    WhenModal([&](QDialog* d) {
        Save(d, o, "password-change", lang);
        d->reject();
    });
    std::string password;
    w.GetPasswordFrm->Execute(password, UserPasswordMaxLength, UserPasswordMinLength);
}

// The monitoring window once it watches: the device tree and the event log,
// the dashboard page, and the chart with the mark of one bar, per language.
void MonitoringPictures(TMainFrm* MainFrm, const TTourOptions& o)
{
    Settle(LogFillMs);
    auto* pages = MainFrm->findChild<QTabWidget*>("PageControl1");
    auto* tree = MainFrm->findChild<QTreeWidget*>("DispositiviTv");
    for (const QString& lang : o.Languages) {
        WriteLanguage(lang);
        RetranslateAll();
        pages->setCurrentIndex(0);
        Settle(1000);
        Save(MainFrm, o, "main", lang);
        // The dashboard with the unit that has the most bit errors selected.
        pages->setCurrentIndex(1);
        const TBerChart& chart = MainFrm->Chart();
        int worst = 0;
        for (int i = 0; i < static_cast<int>(chart.Bars.size()); ++i)
            if (chart.Bars[static_cast<size_t>(i)].Value > chart.Bars[static_cast<size_t>(worst)].Value)
                worst = i;
        if (QTreeWidgetItem* root = tree->topLevelItem(0); root && worst < root->childCount()) {
            tree->setCurrentItem(root->child(worst));
            tree->scrollToItem(root->child(worst));
        }
        Settle(1000);
        MainFrm->SetHoveredBar(worst);
        Settle(300);
        Save(MainFrm, o, "dashboard", lang);
        Save(MainFrm->findChild<QWidget*>("GraphPanel"), o, "chart", lang);
        MainFrm->SetHoveredBar(-1);
    }
    pages->setCurrentIndex(0);
}

bool ReadPasswordFile(const QString& path, QString& password)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    password = QString::fromUtf8(file.readLine()).trimmed();
    return true;
}

// Answers the controller password prompt that the connect button opens next.
void AnswerPasswordPrompt(const QString& password)
{
    WhenModal([password](QDialog* d) {
        if (auto* psw = d->findChild<QLineEdit*>("Psw")) {
            psw->setText(password);
            d->accept();
        }
    });
}

void Connection(TProgramWindows& w, const TTourOptions& o)
{
    TMainFrm* MainFrm = w.MainFrm.get();
    QString password;
    if (!ReadPasswordFile(o.PasswordFile, password))
        return;
    // The password prompt, then the connection window once it watches (or gives up).
    AnswerPasswordPrompt(password);
    bool done = false;
    const auto picture = [&] {
        if (done || !MainFrm->isVisible())
            return;
        done = true;
        if (MainFrm->Engine() && MainFrm->Engine()->IsWatching())
            MonitoringPictures(MainFrm, o);
        else
            std::fprintf(stderr, "no connection: the monitoring window was not pictured\n");
        MainFrm->close();
    };
    const auto watching =
        QObject::connect(MainFrm, &TMainFrm::Watching, MainFrm, picture, Qt::QueuedConnection);
    QTimer::singleShot(ConnectWaitMs, MainFrm, picture);
    w.StartFrm->CollegaBtnClick();
    QObject::disconnect(watching);
}

}  // namespace

void RunScreenshotTour(TProgramWindows& w, TProgramContext& ctx, const TTourOptions& o)
{
    QDir().mkpath(o.Folder);
    const QString before = ReadLanguage();
    for (const QString& lang : o.Languages) {
        WriteLanguage(lang);
        RetranslateAll();
        Pictures(w, ctx, o, lang);
    }
    if (!o.PasswordFile.isEmpty())
        Connection(w, o);
    WriteLanguage(before);
    w.StartFrm->close();
}

}  // namespace kiv
