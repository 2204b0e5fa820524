// The CD commands of the main menu and the pop-up menu, run through their menu
// items on a real disc image: the device commands each sends, in order, where
// it leaves the disc, what the stop commands do to the displays, that the
// media bar's buttons stay as they were, and the refused open.
#include "FormTestBase.h"
#include "TestSupport.h"

#include "Unit1/Unit1.h"
#include "platform/mci/Mci.h"
#include "platform/packs/AMAdvLed.h"
#include "platform/packs/DRLabel.h"
#include "platform/vcl/Calendar.h"
#include "platform/vcl/MPlayer.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/Timer.h"
#include "platform/vcl/Vcl.h"

#include <QAction>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using vcl::TMediaPlayer;

namespace {

const QString kMissingImage = QStringLiteral("/nonexistent/dawnreel-missing.cue");
const QString kMissingText =
    QStringLiteral("\"/nonexistent/dawnreel-missing.cue\", named by DAWNREEL_CD_DEVICE, does not exist.");
const QString kNotOpenText = QStringLiteral("No MCI device open.");
const QColor kNavy(0, 0, 128);

// Frames (1/75 s) from the start of the track of a TMSF position.
int framesInTrack(int tmsf)
{
    const auto v = quint32(tmsf);
    return int((mci::TmsfMinute(v) * 60 + mci::TmsfSecond(v)) * 75 + mci::TmsfFrame(v));
}
int trackOf(int tmsf)
{
    return int(mci::TmsfTrack(quint32(tmsf)));
}

using testsupport::usableButtons;
using Trace = testsupport::CommandTrace;

// Chooses a menu item as the user would: its handler runs under the default
// error handler.
void choose(TForm1 *form, const QString &item)
{
    auto *action = form->findChild<QAction *>(item);
    QVERIFY2(action, qPrintable(item));
    action->trigger();
}

} // namespace

class TestFormCd : public testsupport::FormTestBase
{
    Q_OBJECT

    // Makes the next open fail: the device variable names a missing image.
    // "StopCd" opens first, so it meets the refusal at once and ends there.
    void refuseOpen(TForm1 *form)
    {
        m_device.set(kMissingImage);
        const QString caption = form->Caption();
        const auto box = testsupport::expectBox([&] { choose(form, QStringLiteral("StopCd2")); });
        QVERIFY(box.shown);
        QCOMPARE(box.caption, QStringLiteral("Dawnreel 4.0"));
        QCOMPARE(box.text, kMissingText);
        QCOMPARE(form->MediaPlayer1->DeviceID(), 0);
        QCOMPARE(form->Caption(), caption); // the displays' steps did not run
    }

    static bool waitForPosition(TMediaPlayer *bar, int track, int frames)
    {
        return QTest::qWaitFor(
            [&] {
                const int p = bar->Position();
                return trackOf(p) > track || (trackOf(p) == track && framesInTrack(p) >= frames);
            },
            10000);
    }

private slots:
    void initTestCase()
    {
        vcl::Application()->SetTitle(QStringLiteral("Dawnreel 4.0"));
        QVERIFY(makeDisc(5, 3));
    }

    void cleanup()
    {
        // Each test starts on a silent disc at its start.
        stopDrive(m_cue);
    }

    void playCdOpensThenPlays_data()
    {
        QTest::addColumn<QString>("item");
        QTest::newRow("Play Cd") << "PlayCd1";
        QTest::newRow("PlayCd") << "PlayCd2";
    }
    void playCdOpensThenPlays()
    {
        TESTSUPPORT_REQUIRE_AUDIO();
        QFETCH(QString, item);
        auto form = makeForm();
        TMediaPlayer *bar = form->MediaPlayer1;
        QCOMPARE(bar->Mode(), TMediaPlayer::mpStopped);
        const QString buttons = usableButtons(bar);
        QCOMPARE(buttons, QStringLiteral("play,next,prev")); // an image can't eject
        Trace trace(bar);
        choose(form.get(), item);
        trace.end();
        QCOMPARE(trace.ops(), (QStringList{"close", "open", "play"}));
        QCOMPARE(bar->Mode(), TMediaPlayer::mpPlaying);
        QVERIFY(waitForPosition(bar, 1, 40));
        // The menu's play leaves the bar's buttons alone: play stays usable,
        // pause and stop stay grey while the music plays.
        QCOMPARE(usableButtons(bar), buttons);
    }

    void pauseTwiceResumesInPlace_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("Pause Cd twice") << "PauseCd1"
                                        << "PauseCd1";
        QTest::newRow("PauseCd twice") << "PauseCd2"
                                       << "PauseCd2";
    }
    void pauseTwiceResumesInPlace()
    {
        TESTSUPPORT_REQUIRE_AUDIO();
        QFETCH(QString, first);
        QFETCH(QString, second);
        auto form = makeForm();
        TMediaPlayer *bar = form->MediaPlayer1;
        choose(form.get(), QStringLiteral("PlayCd1"));
        QVERIFY(waitForPosition(bar, 1, 40));
        const QString buttons = usableButtons(bar);

        Trace trace(bar);
        choose(form.get(), first);
        QCOMPARE(bar->Mode(), TMediaPlayer::mpPaused);
        const int paused = bar->Position();
        QTest::qWait(600);
        QCOMPARE(bar->Position(), paused);

        choose(form.get(), second);
        QCOMPARE(bar->Mode(), TMediaPlayer::mpPlaying);
        const int resumed = bar->Position();
        trace.end();
        QCOMPARE(trace.ops(), (QStringList{"pause", "resume"}));
        QCOMPARE(trackOf(resumed), trackOf(paused));
        QVERIFY2(framesInTrack(resumed) >= framesInTrack(paused)
                     && framesInTrack(resumed) - framesInTrack(paused) < 75,
                 qPrintable(QStringLiteral("paused at %1, resumed at %2").arg(paused).arg(resumed)));
        QVERIFY(waitForPosition(bar, trackOf(paused), framesInTrack(paused) + 20)); // and it goes on
        QCOMPARE(usableButtons(bar), buttons);
    }

    // One row each through the menus while the disc stands still; the
    // device's own tests cover every case of the track rules.
    void nextAndPrevious_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("track");
        QTest::newRow("Next Track from track 2") << "NextTrack1" << int(mci::MakeTmsf(2, 0, 0, 0)) << 3;
        QTest::newRow("NextTrack in the last track") << "NextTrack2" << int(mci::MakeTmsf(5, 0, 1, 0)) << 5;
        QTest::newRow("Previous Track 1 s into track 3")
            << "PreviousTrack1" << int(mci::MakeTmsf(3, 0, 1, 0)) << 3;
        QTest::newRow("PrevTrack in track 3's first second")
            << "RevTrack1" << int(mci::MakeTmsf(3, 0, 0, 30)) << 2;
    }
    void nextAndPrevious()
    {
        QFETCH(QString, item);
        QFETCH(int, start);
        QFETCH(int, track);
        auto form = makeForm();
        TMediaPlayer *bar = form->MediaPlayer1;
        bar->SetPosition(start);
        QCOMPARE(bar->Position(), start);
        const QString buttons = usableButtons(bar);
        const int target = bar->TrackPosition(track);
        QCOMPARE(target, int(mci::MakeTmsf(quint32(track), 0, 0, 0)));

        Trace trace(bar);
        choose(form.get(), item);
        trace.end();
        QCOMPARE(trace.ops(), QStringList{QStringLiteral("seek %1").arg(target)});
        QCOMPARE(bar->Position(), target);
        QCOMPARE(bar->Mode(), TMediaPlayer::mpStopped);
        QCOMPARE(usableButtons(bar), buttons);
    }

    void ejectOnAnImageDoesNothing_data()
    {
        QTest::addColumn<QString>("item");
        QTest::newRow("Eject Cd") << "EjectCd1";
        QTest::newRow("EjectCd") << "EjectCd2";
    }
    void ejectOnAnImageDoesNothing()
    {
        QFETCH(QString, item);
        auto form = makeForm();
        TMediaPlayer *bar = form->MediaPlayer1;
        QVERIFY(!bar->CanEject());
        bar->SetPosition(int(mci::MakeTmsf(2, 0, 0, 0)));
        const QString buttons = usableButtons(bar);
        const int device = bar->DeviceID();

        Trace trace(bar);
        const auto box = testsupport::expectBox([&] { choose(form.get(), item); }, 1000);
        trace.end();
        QVERIFY(!box.shown);
        QVERIFY2(trace.all.isEmpty(), qPrintable(trace.all.join(QLatin1String(", "))));
        QCOMPARE(bar->DeviceID(), device);
        QCOMPARE(bar->Position(), int(mci::MakeTmsf(2, 0, 0, 0)));
        QCOMPARE(bar->Mode(), TMediaPlayer::mpStopped);
        QCOMPARE(usableButtons(bar), buttons);
    }

    // The two stop commands, each stopping music that plays in track 2, with
    // an armed look on the displays.
    void stopCommands_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QStringList>("ops");
        QTest::addColumn<bool>("rewinds");
        QTest::newRow("Stop Cd") << "StopCd1" << QStringList{"stop", "close", "open"} << false;
        QTest::newRow("StopCd") << "StopCd2"
                                << QStringList{"close", "open", "seek start", "stop", "close", "open"}
                                << true;
    }
    void stopCommands()
    {
        TESTSUPPORT_REQUIRE_AUDIO();
        QFETCH(QString, item);
        QFETCH(QStringList, ops);
        QFETCH(bool, rewinds);
        auto form = makeForm();
        TMediaPlayer *bar = form->MediaPlayer1;

        const QString alarm = QStringLiteral("7:05:00 AM");
        form->Edit1->SetText(alarm);
        form->AMClock1->setVisible(true);
        form->Calendar1->setVisible(true);
        form->DRLabel1->SetCaption(QStringLiteral("Waiting to Ring..."));
        form->DRLabel1->SetBlink(TDRLabel::blBlink);
        form->AMAdvLed2->SetLedOn(true);
        form->SetCaption(QStringLiteral("Waiting to Ring..."));

        bar->SetPosition(2);
        choose(form.get(), QStringLiteral("PlayCd1"));
        QVERIFY(waitForPosition(bar, 2, 40));
        const QString buttons = usableButtons(bar);
        const int before = bar->Position();

        Trace trace(bar);
        choose(form.get(), item);
        trace.end();
        QCOMPARE(trace.ops(), ops);
        QCOMPARE(bar->Mode(), TMediaPlayer::mpStopped);
        QVERIFY(bar->DeviceID() != 0);
        const int after = bar->Position();
        if (rewinds) {
            QCOMPARE(after, int(mci::MakeTmsf(1, 0, 0, 0)));
        } else {
            // Where the stop left it: in track 2, no earlier than just before.
            QCOMPARE(trackOf(after), 2);
            QVERIFY2(framesInTrack(after) >= framesInTrack(before),
                     qPrintable(QStringLiteral("before %1, after %2").arg(before).arg(after)));
        }
        QTest::qWait(300);
        QCOMPARE(bar->Position(), after);
        QCOMPARE(usableButtons(bar), buttons);

        QVERIFY(form->Calendar1->isHidden());
        QVERIFY(form->AMClock1->isHidden());
        QCOMPARE(form->DRLabel1->Caption(), QStringLiteral("Dawnreel 4.0"));
        QCOMPARE(form->DRLabel1->Blink(), TDRLabel::blNone);
        QVERIFY(!form->DRLabel1->BlinkTimer().isActive());
        QCOMPARE(form->DRLabel1->FontColor(), kNavy);
        QCOMPARE(form->Caption(), QStringLiteral("Dawnreel 4.0 by Quellmore"));
        QVERIFY(!form->AMAdvLed2->LedOn());
        QCOMPARE(form->Edit1->Text(), alarm);
    }

    // After a refused open the bar holds no device: the commands that need
    // one report it and send nothing; the main menu's "Stop Cd" first runs
    // its display steps.
    void commandsWithoutAnOpenDevice_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("displaysFirst");
        QTest::newRow("Pause Cd") << "PauseCd1" << false;
        QTest::newRow("PauseCd") << "PauseCd2" << false;
        QTest::newRow("Next Track") << "NextTrack1" << false;
        QTest::newRow("PrevTrack") << "RevTrack1" << false;
        QTest::newRow("EjectCd") << "EjectCd2" << false;
        QTest::newRow("Stop Cd") << "StopCd1" << true;
    }
    void commandsWithoutAnOpenDevice()
    {
        QFETCH(QString, item);
        QFETCH(bool, displaysFirst);
        auto form = makeForm();
        refuseOpen(form.get());
        if (QTest::currentTestFailed())
            return;
        form->Calendar1->setVisible(true);
        form->SetCaption(QStringLiteral("Waiting to Ring..."));

        Trace trace(form->MediaPlayer1);
        const auto box = testsupport::expectBox([&] { choose(form.get(), item); });
        trace.end();
        QVERIFY(box.shown);
        QCOMPARE(box.caption, QStringLiteral("Dawnreel 4.0"));
        QCOMPARE(box.text, kNotOpenText);
        QVERIFY2(trace.all.isEmpty(), qPrintable(trace.all.join(QLatin1String(", "))));
        QCOMPARE(form->Caption(), displaysFirst ? QStringLiteral("Dawnreel 4.0 by Quellmore")
                                                : QStringLiteral("Waiting to Ring..."));
        QCOMPARE(form->Calendar1->isHidden(), displaysFirst);
    }

    void playCdRetriesTheOpen()
    {
        TESTSUPPORT_REQUIRE_AUDIO();
        auto form = makeForm();
        TMediaPlayer *bar = form->MediaPlayer1;
        refuseOpen(form.get());
        if (QTest::currentTestFailed())
            return;

        {
            // Still refused: the open is tried again and reported again.
            Trace trace(bar);
            const auto box = testsupport::expectBox([&] { choose(form.get(), QStringLiteral("PlayCd1")); });
            trace.end();
            QVERIFY(box.shown);
            QCOMPARE(box.text, kMissingText);
            QCOMPARE(trace.ops(), QStringList{QStringLiteral("open")});
            QCOMPARE(bar->DeviceID(), 0);
        }

        m_device.set(m_cue);
        Trace trace(bar);
        const auto box = testsupport::expectBox([&] { choose(form.get(), QStringLiteral("PlayCd1")); }, 1000);
        trace.end();
        QVERIFY(!box.shown);
        QCOMPARE(trace.ops(), (QStringList{"open", "play"}));
        QVERIFY(bar->DeviceID() != 0);
        QCOMPARE(bar->Mode(), TMediaPlayer::mpPlaying);
        QCOMPARE(usableButtons(bar), QStringLiteral("play,next,prev"));
    }
};

QTEST_MAIN(TestFormCd)
#include "tst_form_cd.moc"
