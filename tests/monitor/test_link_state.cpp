// What the monitoring window says about its link, against the in-process
// simulator: a controller that falls silent is said lost at once (status
// panel counting down, grey state pictures) and back when it answers again;
// the connection window shows its seconds, keeps its needle moving and can be
// interrupted with its button or with Escape.
//
// Waits count the windows' timer ticks; the one figure of time checked is
// how soon the loss is said after the first request went unanswered.
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>

#include <functional>
#include <set>

#include "DeviceTree.h"
#include "LinkWatch.h"
#include "TKivNetController.h"
#include "TReqSuInfoFrm.h"
#include "TShowSigFrm.h"
#include "window_test_base.h"

using namespace kiv;

namespace {

// Ticks of the main window's 150 ms timer that a wait may take at most.
constexpr int MaxTicks = 200;
// The link's answer wait in the silence test, and how long its four attempts
// of one request last: waits of half of it, doubling, 140 ms apart.
constexpr int AnswerWaitMs = 300;
constexpr int RequestFailsMs = AnswerWaitMs / 2 * (1 + 2 + 4 + 8) + 4 * 140;

// The state picture of a node as drawn: grey when red, green and blue agree.
bool DrawnGrey(const QTreeWidgetItem* node)
{
    const QImage image = node->icon(0).pixmap(64, 64).toImage();
    int coloured = 0;
    int grey = 0;
    // The state picture is the left 16 pixels of the node's icon.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < 16 && x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) < 200)
                continue;
            (qRed(p) == qGreen(p) && qGreen(p) == qBlue(p) ? grey : coloured)++;
        }
    return grey > 0 && coloured == 0;
}

}  // namespace

class TestLinkState : public kiv::test::TWindowTestBase {
    Q_OBJECT
    TMainFrm* Frm = nullptr;

    bool Session(const std::function<void()>& body)
    {
        auto prompted = AnswerPassword(ControllerPassword);
        bool ran = false;
        const auto watching = connect(
            Frm, &TMainFrm::Watching, Frm,
            [&] {
                ran = true;
                body();
                if (Frm->isVisible())
                    Frm->close();
            },
            Qt::QueuedConnection);
        Frm->RunSession(Ctx->Pc(), TcpLink());
        disconnect(watching);
        return *prompted && ran;
    }
    // Waits, tick by tick of the main window, until done() holds.
    bool TicksUntil(const std::function<bool()>& done, int maxTicks = MaxTicks)
    {
        QSignalSpy ticks(Frm, &TMainFrm::Ticked);
        for (int n = 0; n < maxTicks && !done(); ++n)
            if (!ticks.wait(5000))
                return done();
        return done();
    }
    QString LinkPanel() { return Frm->findChild<QLabel*>("StatusPanel0")->text(); }
    QTreeWidgetItem* Root() { return Frm->findChild<QTreeWidget*>("DispositiviTv")->topLevelItem(0); }
    int LogRows(const std::string& text)
    {
        TEventLogModel& log = Frm->LogSigFrm().Model();
        int n = 0;
        for (int r = 1; r < log.CurrentRow(); ++r)
            for (const std::string& cell : log.GridRow(r).Cells)
                n += cell == text;
        return n;
    }
    // Every device node with a state picture is drawn grey (or none is).
    bool TreeGrey(bool grey)
    {
        QTreeWidgetItem* root = Root();
        int checked = 0;
        for (int i = 0; root && i < root->childCount(); ++i) {
            QTreeWidgetItem* node = root->child(i);
            if (!NodeState(node))
                continue;
            ++checked;
            if (NodeStateGrey(node) != grey || DrawnGrey(node) != grey)
                return false;
        }
        return checked > 0;
    }

private slots:
    void initTestCase()
    {
        StartContext();
        StartSimulator();
    }
    void cleanupTestCase() { StopAll(); }
    void init()
    {
        ClearBoxes();
        Ctl("faults clear");
        BuildWindows();
        Frm = Windows->MainFrm.get();
    }
    void cleanup()
    {
        kiv::test::CancelPendingModals();
        Ctl("faults clear");
        Frm = nullptr;
        Windows.reset();
    }

    void SilenceIsSaidAtOnceAndTheAnswerAgainIsLogged()
    {
        bool checked = false;
        QVERIFY(Session([&] {
            Frm->ConnectTimeout = 30;
            // The tree has its state pictures, in colour.
            QVERIFY(TicksUntil([&] { return TreeGrey(false); }));
            QCOMPARE(LinkPanel(), QString());
            // Short answer waits keep the link's four attempts quick.
            Frm->Engine()->SetTxTimeout(AnswerWaitMs);
            // Nothing is answered for five seconds: a request fails, the
            // engine's retry gets its answer once the silence is over.
            QElapsedTimer sinceSilence;
            sinceSilence.start();
            Ctl("fault silence secs=5");
            // The engine's states seen on the way, for a failure to tell.
            QStringList states;
            const bool lost = TicksUntil([&] {
                const QString state = QString::number(Frm->Engine()->GetState());
                if (states.isEmpty() || states.back() != state)
                    states << state;
                return Frm->LinkLost();
            });
            QVERIFY2(lost, qPrintable(QStringLiteral("states %1 in %2 ms; simulator: %3")
                                          .arg(states.join(' '))
                                          .arg(sinceSilence.elapsed())
                                          .arg(QString::fromStdString(Ctl("counters")).simplified())));
            // The first request after the fault failed at RequestFailsMs at
            // the earliest; the loss is said within 2 s of that.
            const qint64 said = sinceSilence.elapsed();
            qInfo("link lost said %lld ms after the silence began; a request fails after %d ms",
                  static_cast<long long>(said), RequestFailsMs);
            QVERIFY(said <= RequestFailsMs + 2000);
            QVERIFY(TreeGrey(true));
            QCOMPARE(LogRows(LinkLostLogText()), 1);
            // The panel counts down to the connect time-out.
            std::set<int> shown;
            QVERIFY(TicksUntil([&] {
                const QString text = LinkPanel();
                for (int s = 0; s <= 30; ++s)
                    if (text == QString::fromStdString(LinkLostPanelText(s)))
                        shown.insert(s);
                return shown.size() >= 2 || !Frm->LinkLost();
            }));
            QVERIFY2(shown.size() >= 2, "the panel did not count down");
            QVERIFY(*shown.rbegin() <= 30 && *shown.rbegin() >= 25);
            // A unit refresh while lost keeps the pictures grey.
            TicksUntil([] { return false; }, TMainFrm::StateRefreshTicks);
            if (Frm->LinkLost())
                QVERIFY(TreeGrey(true));
            // The controller answers again: the log says so, colours come back.
            QVERIFY(TicksUntil([&] { return !Frm->LinkLost(); }));
            QCOMPARE(LogRows(LinkBackLogText()), 1);
            QCOMPARE(LinkPanel(), QString());
            QVERIFY(TicksUntil([&] { return TreeGrey(false); }));
            QVERIFY(Frm->isVisible());
            checked = true;
        }));
        QVERIFY(checked);
        // Nothing was said as an error: the session went on.
        QVERIFY(ShownBoxes().empty());
    }

    // The rule alone: only an unanswered request (retry, failed) is a loss;
    // learning again on the controller's word is not; a firmware upload's
    // reconnection is not.
    void LinkWatchRule()
    {
        using S = TKivNetController;
        using C = TLinkWatch::TChange;
        TLinkWatch w;
        QCOMPARE(w.Update(S::stWatch, false, 0), C::None);
        QCOMPARE(w.Update(S::stRestart, false, 100), C::None);  // phase left: learning again
        QVERIFY(!w.Lost());
        QCOMPARE(w.Update(S::stWatch, false, 200), C::None);
        QCOMPARE(w.Update(S::stRetry, true, 300), C::None);  // firmware upload
        QCOMPARE(w.Update(S::stWatch, false, 400), C::None);
        QCOMPARE(w.Update(S::stRetry, false, 1000), C::Lost);
        QCOMPARE(w.SecondsLeft(1000, 30000), 30);
        QCOMPARE(w.Update(S::stRestart, false, 2500), C::None);  // still lost while it logs on again
        QVERIFY(w.Lost());
        QCOMPARE(w.SecondsLeft(2500, 30000), 29);  // 28.5 s left, rounded up
        QVERIFY(!w.TimedOut(31000, 30000));
        QVERIFY(w.TimedOut(31001, 30000));
        QCOMPARE(w.SecondsLeft(40000, 30000), 0);
        QCOMPARE(w.Update(S::stPaused, false, 3000), C::Back);
        QVERIFY(!w.Lost());
        QVERIFY(!w.TimedOut(99999, 30000));
        QCOMPARE(w.Update(S::stFailed, false, 4000), C::Lost);
    }

    // The connection window while the controller answers slowly: the seconds
    // waited, a visible "Interrompi", and a needle that moves at least once a
    // second (within ten of its 100 ms ticks, one more for a timer that fires early).
    void ConnectionWaitShowsSecondsAndMovesItsNeedle()
    {
        TReqSuInfoFrm& wait = Frm->ConnectionWindow();
        // Each of the first answers a good while late: the engine's steps take seconds.
        Ctl("fault delay ms=900 count=8");
        int ticks = 0;
        int sinceMove = 0;
        int longestStill = 0;
        int lastNeedle = -1;
        int moves = 0;
        bool buttonShown = false;
        std::set<QString> seconds;
        const auto tick = connect(&wait, &TReqSuInfoFrm::Ticked, this, [&] {
            ++ticks;
            const int needle = wait.NeedlePosition();
            if (needle != lastNeedle) {
                moves += lastNeedle >= 0;
                lastNeedle = needle;
                sinceMove = 0;
            } else {
                longestStill = std::max(longestStill, ++sinceMove);
            }
            seconds.insert(wait.findChild<QLabel*>("AttesaLb")->text());
            auto* button = wait.findChild<QPushButton*>("InterrompiBtn");
            buttonShown |= button->isVisible() && button->text() == "Interrompi";
        });
        QVERIFY(Session([] {}));
        disconnect(tick);
        qInfo("%d ticks of the connection window, needle moved %d times, still at most %d ticks", ticks, moves,
              longestStill);
        QVERIFY(ticks >= 30);
        QVERIFY(longestStill <= 10 + 1);
        QVERIFY(buttonShown);
        const int limit = static_cast<int>(wait.ConnectTimeout);
        for (int s : {1, 2, 3})
            QVERIFY2(seconds.count(QStringLiteral("Attesa: %1 s di %2 s").arg(s).arg(limit)) == 1,
                     qPrintable(QStringList(seconds.begin(), seconds.end()).join(" | ")));
    }

    // "Interrompi" and Escape both end the wait: the error box, no session.
    void ConnectionWaitIsInterrupted_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Interrompi") << false;
        QTest::newRow("Escape") << true;
    }
    void ConnectionWaitIsInterrupted()
    {
        QFETCH(bool, escape);
        TReqSuInfoFrm& wait = Frm->ConnectionWindow();
        Ctl("fault silence secs=30");
        const auto tick = connect(&wait, &TReqSuInfoFrm::Ticked, this, [&] {
            if (escape)
                QTest::keyClick(&wait, Qt::Key_Escape);
            else
                wait.findChild<QPushButton*>("InterrompiBtn")->click();
        });
        auto prompted = AnswerPassword(ControllerPassword);
        bool watched = false;
        connect(Frm, &TMainFrm::Watching, Frm, [&] { watched = true; });
        Frm->RunSession(Ctx->Pc(), TcpLink());
        disconnect(tick);
        QVERIFY(*prompted);
        QVERIFY(!watched);
        QVERIFY(!Frm->Engine());
        QVERIFY(!ShownBoxes().empty());
        QCOMPARE(ShownBoxes().front().Text, QString("Impossibile stabilire il collegamento"));
    }
};

QTEST_MAIN(TestLinkState)
#include "test_link_state.moc"
