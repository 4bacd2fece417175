// The tour's walk as a test sees it (WalkTourWindows with its own visitor):
// each window of the tour comes once per language, shown, in that language,
// and the walk leaves the language as it found it.
#include <QMap>
#include <QSignalSpy>
#include <QtTest>

#include "Orslocalize.h"
#include "ScreenshotTour.h"
#include "TEditOutputsFrm.h"
#include "window_test_base.h"

using namespace kiv;

class TestTourWalk : public kiv::test::TWindowTestBase {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        StartContext();
        SetLocaleFolder(QCoreApplication::applicationDirPath() + "/locale");
        WriteLanguage("it");
        BuildWindows();
        // Logged on, so that the start window's first showing keeps it open.
        Ctx->State.LogonUser = "installatore";
        Ctx->State.LogonPassword = "zum";
        QSignalSpy shown(Windows->StartFrm.get(), &TStartFrm::Shown);
        Windows->StartFrm->show();
        QVERIFY(shown.wait(5000));
    }
    void cleanupTestCase() { StopAll(); }

    void everyWindowOfTheTourComesOncePerLanguage()
    {
        const QStringList names{"start", "logon", "connection", "options", "about", "service-paths",
                                "serial-options", "password-change", "editor-general", "editor-outputs",
                                "editor-weather", "editor-board", "editor-select-board", "editor-relay",
                                "editor-alarm-signal", "editor-io-signal", "history-download",
                                "history-viewer", "firmware-upload"};
        QStringList seen, hidden, elsewhere;
        QMap<QString, QString> titles;
        TTourOptions options;  // no controller password: no monitoring window
        const QStringList missing = WalkTourWindows(*Windows, *Ctx, options, [&](const TTourWindow& shown) {
            const QString id = shown.Name + "-" + shown.Language;
            seen << id;
            if (!shown.Window->isVisible())
                hidden << id;
            if (ReadLanguage() != shown.Language)
                elsewhere << id;
            titles[id] = shown.Window->windowTitle();
        });
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(", ")));
        QVERIFY2(hidden.isEmpty(), qPrintable(hidden.join(", ")));
        QVERIFY2(elsewhere.isEmpty(), qPrintable(elsewhere.join(", ")));
        QStringList expected;
        for (const QString& lang : {QStringLiteral("it"), QStringLiteral("en")})
            for (const QString& name : names)
                expected << name + "-" + lang;
        seen.sort();
        expected.sort();
        QCOMPARE(seen, expected);
        // Each picture in its own language.
        QCOMPARE(titles["editor-general-it"], QString("Configurazione[*]"));
        QCOMPARE(titles["editor-general-en"], QString("Configuration[*]"));
        QCOMPARE(ReadLanguage(), QString("it"));
        QVERIFY(!Windows->EditOutputsFrm->isVisible());
    }
};

QTEST_MAIN(TestTourWalk)
#include "test_tour_walk.moc"
