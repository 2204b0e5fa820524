// The framework's timer: its rhythm, whole seconds in step with the wall
// clock, ticks that keep coming while a handler waits in a box, and ticks
// that don't pile up.
#include "TestSupport.h"
#include "platform/vcl/Timer.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

using vcl::TTimer;

class TestVclTimer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { vcl::Application()->SetTitle(QStringLiteral("Dawnreel 4.0")); }

    void delayToNextTick_data()
    {
        QTest::addColumn<qint64>("now");
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("delay");
        const qint64 s = 1700000000000; // a whole second
        const int off = TTimer::SecondOffset;
        QTest::newRow("just after a second") << s + off << 1000 << 1000;
        QTest::newRow("mid second") << s + 400 << 1000 << 600 + off;
        QTest::newRow("late tick keeps the seconds") << s + 940 << 1000 << 60 + off;
        QTest::newRow("a hair early counts as on time") << s + 990 << 1000 << 1010 + off;
        QTest::newRow("two seconds") << s + off << 2000 << 2000;
    }
    void delayToNextTick()
    {
        QFETCH(qint64, now);
        QFETCH(int, interval);
        QTEST(TTimer::DelayToNextTick(now, interval), "delay");
    }

    void wholeSecondTicksLandJustAfterTheSecond()
    {
        TTimer timer;
        QList<qint64> at;
        timer.OnTimer = [&](QObject *) { at << QDateTime::currentMSecsSinceEpoch(); };
        QTRY_VERIFY_WITH_TIMEOUT(at.size() >= 5, 8000);
        int prompt = 0;
        for (int i = 0; i < at.size(); ++i) {
            const qint64 into = at[i] % 1000;
            QVERIFY2(into >= TTimer::SecondOffset - 1 && into < 500, qPrintable(QString::number(into)));
            if (into < 100)
                ++prompt;
            if (i > 0) // one tick a second: none skipped, none twice
                QCOMPARE(at[i] / 1000 - at[i - 1] / 1000, qint64(1));
        }
        QVERIFY2(prompt * 2 >= at.size(), "most ticks come within 100 ms of the second");
    }

    void rhythmKeptWhenEnabledAgain()
    {
        // Enabling an enabled timer (or setting its interval anew) every 50 ms:
        // a restart each time would never let a 300 ms tick through.
        TTimer timer;
        timer.SetInterval(300);
        int ticks = 0;
        timer.OnTimer = [&](QObject *) { ++ticks; };
        QTimer poke;
        QObject::connect(&poke, &QTimer::timeout, &timer, [&] {
            timer.SetEnabled(true);
            timer.SetInterval(300);
        });
        poke.start(50);
        QTest::qWait(1300);
        poke.stop();
        QVERIFY2(ticks >= 2, qPrintable(QString::number(ticks)));

        // Disabling a disabled timer keeps it still; enabling starts it.
        timer.SetEnabled(false);
        timer.SetEnabled(false);
        const int before = ticks;
        QTest::qWait(700);
        QCOMPARE(ticks, before);
        timer.SetEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(ticks > before, 2000);

        // Interval 0: no ticks.
        timer.SetInterval(0);
        const int stopped = ticks;
        QTest::qWait(500);
        QCOMPARE(ticks, stopped);
    }

    void ticksGoOnWhileAHandlerWaitsInABox()
    {
        TTimer timer;
        timer.SetInterval(100);
        int ticks = 0;
        int ticksWhileOpen = 0;
        bool boxOpen = false;
        timer.OnTimer = [&](QObject *) {
            ++ticks;
            if (boxOpen) {
                // Re-entered while the first handler still waits in its box.
                if (++ticksWhileOpen == 3) {
                    if (auto *box = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                        box->accept();
                }
                return;
            }
            if (ticks == 1) {
                boxOpen = true;
                vcl::Application()->ShowException(QStringLiteral("Waiting"));
                boxOpen = false;
            }
        };
        // Should the ticks stop, the box would stay open: close it after a while.
        QTimer::singleShot(4000, [] {
            if (auto *box = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                box->reject();
        });
        QTRY_VERIFY_WITH_TIMEOUT(ticksWhileOpen >= 3 && !boxOpen, 5000);
        QVERIFY(!QApplication::activeModalWidget());
    }

    void errorInTheHandlerIsShownAndTheTicksGoOn()
    {
        TTimer timer;
        timer.SetInterval(100);
        int ticks = 0;
        timer.OnTimer = [&](QObject *) {
            ++ticks;
            if (ticks == 1)
                throw vcl::Exception(QStringLiteral("No MCI device open"));
        };
        const auto box = testsupport::expectBox([&] { QTRY_VERIFY_WITH_TIMEOUT(ticks >= 1, 2000); });
        QVERIFY(box.shown);
        QCOMPARE(box.text, QStringLiteral("No MCI device open."));
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 3, 2000);
    }

    void lateTicksArriveOnce_data()
    {
        QTest::addColumn<int>("interval");
        QTest::newRow("100 ms") << 100;
        QTest::newRow("whole second") << 1000;
    }
    void lateTicksArriveOnce()
    {
        QFETCH(int, interval);
        TTimer timer;
        timer.SetInterval(interval);
        QList<qint64> at;
        timer.OnTimer = [&](QObject *) { at << QDateTime::currentMSecsSinceEpoch(); };
        QThread::msleep(3 * interval + 200); // busy: several ticks fall due
        QElapsedTimer since;
        since.start();
        while (since.elapsed() < 40)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QVERIFY(!at.isEmpty()); // the late tick came at once
        if (interval % 1000) {
            QCOMPARE(at.size(), 1);
        } else {
            // A further tick in the window can only be the next second's.
            for (int i = 1; i < at.size(); ++i)
                QVERIFY(at[i] / 1000 > at[i - 1] / 1000);
        }
    }

    void disablingDropsAWaitingTick()
    {
        // Two timers fall due together while the thread is busy; each handler
        // disables the other, so the second tick, already waiting, must not run.
        TTimer a;
        TTimer b;
        a.SetInterval(50);
        b.SetInterval(50);
        int ticks = 0;
        a.OnTimer = [&](QObject *) {
            ++ticks;
            b.SetEnabled(false);
            a.SetEnabled(false);
        };
        b.OnTimer = [&](QObject *) {
            ++ticks;
            a.SetEnabled(false);
            b.SetEnabled(false);
        };
        QThread::msleep(120);
        QTest::qWait(200);
        QCOMPARE(ticks, 1);
    }
};

QTEST_MAIN(TestVclTimer)
#include "tst_vcl_timer.moc"
