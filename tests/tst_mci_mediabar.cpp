// The media bar: its ten operations as the device sees them, next and
// previous, auto-rewind, the refused open and "No MCI device open", and
// which buttons are usable after each kind of press, key and notice.
#include "MciFixture.h"
#include "TestSupport.h"
#include "platform/vcl/MPlayer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace mci;
using mcitest::Device;
using mcitest::DeviceEnv;
using vcl::TMediaPlayer;

namespace {

// A bar set up as the main window sets it up.
struct Bar
{
    // Sets the properties by name, through Qt's property system, and then records the commands the
    // bar reports. The connection holds a pointer to this object, so a Bar must stay where it was
    // built.
    Bar()
    {
        bar = std::make_unique<TMediaPlayer>();
        bar->setProperty("DeviceType", QVariant::fromValue(TMediaPlayer::dtCDAudio));
        bar->setProperty("Shareable", true);
        bar->setProperty("AutoOpen", true);
        // The record button is left out, so it has no place on the bar and the other eight share
        // the width.
        const QString eight = QStringLiteral("btPlay,btPause,btStop,btNext,btPrev,btStep,btBack,btEject");
        bar->setProperty("VisibleButtons", eight);
        bar->setProperty("EnabledButtons", eight);
        bar->setProperty("ColoredButtons", eight);
        bar->resize(555, 20);
        QObject::connect(bar.get(), &TMediaPlayer::commandSent, bar.get(),
                         [this](const QString &c) { trace << c; });
    }
    // The names of the usable buttons, joined by commas in the bar's order; an empty string means
    // that all are grey.
    QString usable() const { return testsupport::usableButtons(bar.get()); }
    // Sends a real mouse click to the middle of the button, so the press takes the bar's own path,
    // with its check for grey buttons and its change of the usable ones. Calling bar->Play()
    // directly skips both.
    void click(int kind) { QTest::mouseClick(bar.get(), Qt::LeftButton, {}, bar->ButtonRect(kind).center()); }
    QStringList trace; // outlives the bar, which reports its close while it goes
    std::unique_ptr<TMediaPlayer> bar;
};

} // namespace

// Apart from the test of the property defaults, each test builds a Bar on the shared disc image,
// opens it and acts on it by clicks, keys or direct calls. The checks look at the commands in
// trace, the usable buttons, and the mode and position read back. The drive keeps its position
// from one bar to the next, so tests set it after opening, and they clear trace just before the
// step whose commands they count.
class TestMciMediaBar : public QObject
{
    Q_OBJECT
private:
    std::optional<mcitest::SuiteDisc> m_disc;

private slots:
    void initTestCase()
    {
        // This title becomes the caption of the message box checked in
        // aRefusedOpenLeavesTheBarClosed.
        vcl::Application()->SetTitle(QStringLiteral("Dawnreel 4.0"));
        m_disc.emplace();
        QVERIFY(m_disc->ok());
    }
    void cleanup()
    {
        // Each test starts on a silent disc.
        Device d;
        // Sent through a handle of its own, since the test's bar is gone by now and destroying a
        // bar does not stop the disc. Qt Test runs this after each data row too.
        Stop(d.id);
    }
    void cleanupTestCase() { m_disc.reset(); }

    void propertiesKeepTheirValues()
    {
        // A plain player and not a Bar, whose constructor would already have changed some of the
        // defaults checked here.
        TMediaPlayer bar;
        QCOMPARE(bar.property("AutoEnable").toBool(), true);
        QCOMPARE(bar.property("AutoRewind").toBool(), true);
        // Blanks around a name are dropped and so is a name that is no button; what is read back
        // is the cleaned list.
        bar.setProperty("VisibleButtons", QStringLiteral("btPlay, btEject,btNoSuch"));
        QCOMPARE(bar.property("VisibleButtons").toString(), QStringLiteral("btPlay,btEject"));
        // An enum property also takes its value by name, as text.
        QVERIFY(bar.setProperty("DeviceType", QStringLiteral("dtCDAudio")));
        QCOMPARE(bar.DeviceType(), TMediaPlayer::dtCDAudio);
        QCOMPARE(bar.focusPolicy(), Qt::StrongFocus);
        // The tool tip also serves as the name a screen reader announces.
        bar.setToolTip(QStringLiteral("Cd Player Media Bar"));
        QCOMPARE(bar.accessibleName(), QStringLiteral("Cd Player Media Bar"));
    }

    void buttonsShareTheBarsWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("buttonWidth");
        // Neighbours overlap by one pixel, so eight buttons of 70 take 8 * 69 + 1 = 553 of the 555
        // pixels.
        QTest::newRow("as widened at start-up") << 555 << 70;
        // Eight buttons of 29 take 8 * 28 + 1 = 225 pixels, exactly the width.
        QTest::newRow("as described") << 225 << 29;
    }
    void buttonsShareTheBarsWidth()
    {
        QFETCH(int, width);
        QFETCH(int, buttonWidth);
        Bar b;
        b.bar->resize(width, 20);
        // A button that is not visible has an empty rectangle and takes no room.
        QVERIFY(b.bar->ButtonRect(TMediaPlayer::btRecord).isEmpty());
        const int order[] = {TMediaPlayer::btPlay, TMediaPlayer::btPause, TMediaPlayer::btStop,
                             TMediaPlayer::btNext, TMediaPlayer::btPrev,  TMediaPlayer::btStep,
                             TMediaPlayer::btBack, TMediaPlayer::btEject};
        int x = 0;
        for (int kind : order) {
            const QRect r = b.bar->ButtonRect(kind);
            QCOMPARE(r.width(), buttonWidth);
            QCOMPARE(r.height(), 20);
            QCOMPARE(r.left(), x);
            // QRect::right() is left + width - 1, so the second button is expected at 69 when the
            // first covers 0 to 69.
            x = r.right(); // neighbours share a border line
        }
        QVERIFY(x < width);
        // Less than one pixel a button may stay unused: at 555 the last border lies at 552, at 225
        // it lies at 224.
        QVERIFY(x >= width - 8);
    }

    void usableButtonsAfterOpenAndClose()
    {
        Bar b;
        QCOMPARE(b.usable(), QString());
        // AutoOpen is set, so this opens the device as a start of the program would; before it, no
        // button is usable.
        b.bar->Loaded();
        QVERIFY(b.bar->DeviceID() != 0);
        QVERIFY(!b.bar->CanEject());
        QCOMPARE(b.usable(), QStringLiteral("play,next,prev")); // step and back stay grey for a CD
        b.bar->Close();
        QCOMPARE(b.bar->DeviceID(), 0);
        QCOMPARE(b.usable(), QString());
    }

    void pressesChangeTheUsableButtons_data()
    {
        QTest::addColumn<QList<int>>("presses");
        QTest::addColumn<QString>("usable");
        using M = TMediaPlayer;
        QTest::newRow("play") << QList<int>{M::btPlay} << "pause,stop,next,prev";
        QTest::newRow("play, stop") << QList<int>{M::btPlay, M::btStop} << "play,next,prev";
        // Play stays grey while paused: a second press of pause is what resumes.
        QTest::newRow("play, pause") << QList<int>{M::btPlay, M::btPause} << "pause,stop,next,prev";
        // Moving to another track on a stopped disc leaves it stopped, so play stays usable.
        QTest::newRow("next") << QList<int>{M::btNext} << "play,next,prev";
        QTest::newRow("play, stop, prev") << QList<int>{M::btPlay, M::btStop, M::btPrev} << "play,next,prev";
        // Grey buttons ignore the press: nothing is sent.
        QTest::newRow("grey pause") << QList<int>{M::btPause} << "play,next,prev";
        QTest::newRow("grey eject") << QList<int>{M::btEject} << "play,next,prev";
        QTest::newRow("grey step and back") << QList<int>{M::btStep, M::btBack} << "play,next,prev";
    }
    void pressesChangeTheUsableButtons()
    {
        QFETCH(QList<int>, presses);
        QFETCH(QString, usable);
        Bar b;
        b.bar->Open();
        // Starts at track 2, so that next and previous both have a neighbour to go to, wherever
        // the last test left the drive.
        b.bar->SetPosition(2);
        b.trace.clear();
        for (int kind : presses) {
            // Read before the click, because the press itself can change which buttons are usable.
            const bool grey = !b.bar->ButtonUsable(kind);
            const int before = b.trace.size();
            b.click(kind);
            if (grey)
                QCOMPARE(b.trace.size(), before);
        }
        QCOMPARE(b.usable(), usable);
    }

    void nextWhilePlayingShowsTheStateAfterAPlay()
    {
        TESTSUPPORT_REQUIRE_AUDIO();
        Bar b;
        b.bar->Open();
        b.bar->SetPosition(3);
        b.click(TMediaPlayer::btPlay);
        QCOMPARE(b.bar->Mode(), TMediaPlayer::mpPlaying);
        // The press must seek and go on playing: track 4 is under way afterwards, and the buttons
        // stay as after a play.
        b.click(TMediaPlayer::btNext);
        QCOMPARE(b.bar->Mode(), TMediaPlayer::mpPlaying);
        QCOMPARE(TmsfTrack(quint32(b.bar->Position())), 4u);
        QCOMPARE(b.usable(), QStringLiteral("pause,stop,next,prev"));
    }

    void menuOperationsLeaveTheButtonsAsTheyWere()
    {
        Bar b;
        b.bar->Open();
        b.bar->SetPosition(2);
        // A direct call, as from a menu, runs the operation but does not touch the buttons: play
        // stays usable although it has been called.
        b.bar->Play();
        QCOMPARE(b.usable(), QStringLiteral("play,next,prev"));
        b.bar->Stop();
        b.bar->Next();
        b.bar->Previous();
        b.bar->Eject();
        QCOMPARE(b.usable(), QStringLiteral("play,next,prev"));
        // The other way round: the click moves the buttons to the playing state, and the direct
        // Stop after it leaves them there.
        b.click(TMediaPlayer::btPlay);
        b.bar->Stop();
        QCOMPARE(b.usable(), QStringLiteral("pause,stop,next,prev"));
    }

    void keysMoveTheFocusAndPress()
    {
        Bar b;
        b.bar->Open();
        b.bar->SetPosition(2);
        b.bar->show();
        // The bar has to be on screen before it is given the focus and sent keys.
        QVERIFY(QTest::qWaitForWindowExposed(b.bar.get()));
        b.bar->setFocus();
        QCOMPARE(b.bar->FocusedButton(), int(TMediaPlayer::btPlay));
        QTest::keyClick(b.bar.get(), Qt::Key_Right);
        QCOMPARE(b.bar->FocusedButton(), int(TMediaPlayer::btPause));
        b.trace.clear();
        QTest::keyClick(b.bar.get(), Qt::Key_Space); // pause is grey
        QVERIFY(b.trace.isEmpty());
        QTest::keyClick(b.bar.get(), Qt::Key_Left);
        // The first Left went from pause back to play; this one wraps from the first button to the
        // last.
        QTest::keyClick(b.bar.get(), Qt::Key_Left); // round to the last visible button
        QCOMPARE(b.bar->FocusedButton(), int(TMediaPlayer::btEject));
        QTest::keyClick(b.bar.get(), Qt::Key_Right);
        QCOMPARE(b.bar->FocusedButton(), int(TMediaPlayer::btPlay));
        QTest::keyClick(b.bar.get(), Qt::Key_Space);
        QVERIFY(b.trace.contains(QStringLiteral("play")));
        QCOMPARE(b.usable(), QStringLiteral("pause,stop,next,prev"));
        // A right click is not a press.
        b.trace.clear();
        // Stop is usable at this point, so a right click taken for a press would show up in trace.
        QTest::mouseClick(b.bar.get(), Qt::RightButton, {}, b.bar->ButtonRect(TMediaPlayer::btStop).center());
        QVERIFY(b.trace.isEmpty());
    }

    void operationsSendTheirCommandsInOrder_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("trace");
        // The commands of one open, in order. The time format is set to TMSF before any position
        // is asked for, and the mode is read last.
        const QStringList open = {"open",
                                  "status length",
                                  "devcaps can play",
                                  "devcaps can record",
                                  "devcaps can eject",
                                  "devcaps has video",
                                  "devcaps device type",
                                  "set time format tmsf",
                                  "status mode"};
        // The test body has already opened the bar, so opening it again first closes the old
        // handle.
        QTest::newRow("open closes first") << "open" << (QStringList{"close"} + open);
        // Position and length are compared before a play; being equal at the end, they add a seek
        // to the start. In the next row the position is track 2, and that seek is missing.
        QTest::newRow("play at the end rewinds")
            << "play at end" << QStringList{"status position", "status length", "seek start", "play"};
        QTest::newRow("play inside the disc")
            << "play" << QStringList{"status position", "status length", "play"};
        QTest::newRow("stop") << "stop" << QStringList{"stop"};
        // The mode is read twice, and being neither playing nor paused it leads to no further
        // command. On a paused disc the same two readings are followed by resume.
        QTest::newRow("pause while stopped") << "pause" << QStringList{"status mode", "status mode"};
        // From track 2 of ten the next is 3: its start is looked up, the mode is read, and since
        // the disc is stopped a seek is enough.
        QTest::newRow("next") << "next"
                              << QStringList{"status time format",      "status position", "status tracks",
                                             "status position track 3", "status mode",     "seek 3"};
        // At the very start of track 2 the position is less than a second into it, so the start of
        // track 1 is looked up as well and becomes the target.
        QTest::newRow("previous in its first second")
            << "previous"
            << QStringList{"status time format",      "status position", "status position track 2",
                           "status position track 1", "status mode",     "seek 1"};
        // The devcaps answer read at the open said there is no tray, so no command is sent.
        QTest::newRow("eject without a tray") << "eject" << QStringList{};
        QTest::newRow("seek to track") << "seek 5" << QStringList{"seek 5"};
        QTest::newRow("rewind") << "rewind" << QStringList{"seek start"};
        QTest::newRow("close") << "close" << QStringList{"close"};
    }
    void operationsSendTheirCommandsInOrder()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, trace);
        Bar b;
        b.bar->Open();
        b.bar->SetPosition(2);
        if (operation == QLatin1String("play at end"))
            b.bar->SetPosition(int(MakeTmsf(10, 0, 4, 0)));
        // Drops the commands of the open and the seeks above, so that trace holds just the
        // operation's own.
        b.trace.clear();
        // Turns the row's name into the call. The test for a leading "play" serves both play rows,
        // which differ only in the position set above.
        if (operation == QLatin1String("open"))
            b.bar->Open();
        else if (operation.startsWith(QLatin1String("play")))
            b.bar->Play();
        else if (operation == QLatin1String("stop"))
            b.bar->Stop();
        else if (operation == QLatin1String("pause"))
            b.bar->Pause();
        else if (operation == QLatin1String("next"))
            b.bar->Next();
        else if (operation == QLatin1String("previous"))
            b.bar->Previous();
        else if (operation == QLatin1String("eject"))
            b.bar->Eject();
        else if (operation == QLatin1String("seek 5"))
            b.bar->SetPosition(5);
        else if (operation == QLatin1String("rewind"))
            b.bar->Rewind();
        else if (operation == QLatin1String("close"))
            b.bar->Close();
        QCOMPARE(b.trace, trace);
    }

    void autoRewindPlaysFromTheStart()
    {
        Bar b;
        b.bar->Open();
        b.bar->SetPosition(int(MakeTmsf(10, 0, 4, 0)));
        // Both are in TMSF, where the disc's length is the position of its end: track 10, 4 s.
        QCOMPARE(b.bar->Position(), b.bar->Length());
        b.bar->Play();
        // Holds without sound too, since the rewind is sent before the play; just the mode below
        // needs a sound server.
        QCOMPARE(TmsfTrack(quint32(b.bar->Position())), 1u);
        if (mcitest::soundServerAnswers())
            QCOMPARE(b.bar->Mode(), TMediaPlayer::mpPlaying);
    }

    void nextAndPrevious_data()
    {
        QTest::addColumn<quint32>("from");
        QTest::addColumn<bool>("playing");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<quint32>("target");
        // No track follows the tenth, so next starts the last track again.
        QTest::newRow("next in the last track while playing")
            << MakeTmsf(10, 0, 1, 0) << true << "next" << 10u;
        QTest::newRow("next while playing track 3") << MakeTmsf(3, 0, 1, 0) << true << "next" << 4u;
        QTest::newRow("next stopped in track 2 of 10") << MakeTmsf(2, 0, 1, 0) << false << "next" << 3u;
        QTest::newRow("next stopped in the last track") << MakeTmsf(10, 0, 2, 0) << false << "next" << 10u;
        QTest::newRow("previous 10 s into track 5") << MakeTmsf(5, 0, 10, 0) << false << "previous" << 5u;
        QTest::newRow("previous 10 s into track 5 while playing")
            << MakeTmsf(5, 0, 10, 0) << true << "previous" << 5u;
        // 40 frames are 40 / 75, about 0.53 s: still within the first second, so previous goes
        // back a whole track.
        QTest::newRow("previous in the first second of track 5")
            << MakeTmsf(5, 0, 0, 40) << false << "previous" << 4u;
        QTest::newRow("previous at the start of track 5") << 5u << false << "previous" << 4u;
        // The boundary case: at exactly one second previous returns to the start of the same
        // track.
        QTest::newRow("previous one second into track 5")
            << MakeTmsf(5, 0, 1, 0) << false << "previous" << 5u;
        QTest::newRow("previous in track 1") << MakeTmsf(1, 0, 2, 0) << false << "previous" << 1u;
        // Within the first second but with no track before it, so it goes to the start of track 1.
        QTest::newRow("previous in the first second of track 1")
            << MakeTmsf(1, 0, 0, 30) << false << "previous" << 1u;
    }
    void nextAndPrevious()
    {
        QFETCH(quint32, from);
        QFETCH(bool, playing);
        QFETCH(QString, operation);
        QFETCH(quint32, target);
        // Only the rows that play need sound; the stopped ones run on any machine.
        if (playing)
            TESTSUPPORT_REQUIRE_AUDIO();
        Bar b;
        b.bar->Open();
        b.bar->SetPosition(int(from));
        if (playing) {
            b.bar->Play();
            QCOMPARE(b.bar->Mode(), TMediaPlayer::mpPlaying);
        }
        const quint32 before = quint32(b.bar->Position());
        // Makes sure that a playing row has not run into another track before the operation is
        // called.
        QCOMPARE(TmsfTrack(before), TmsfTrack(from));
        // Started before the call, so the measured time covers at least what can have been heard
        // of the new track.
        QElapsedTimer since;
        since.start();
        if (operation == QLatin1String("next"))
            b.bar->Next();
        else
            b.bar->Previous();
        const quint32 now = quint32(b.bar->Position());
        if (playing) {
            QCOMPARE(b.bar->Mode(), TMediaPlayer::mpPlaying);
            QCOMPARE(TmsfTrack(now), target);
            // Never more heard of the new track than the time since the
            // press, busy machine or not (a frame's rounding aside).
            QVERIFY2(mcitest::tmsfSeconds(now) <= since.elapsed() / 1000.0 + 1.0 / 75,
                     qPrintable(QStringLiteral("%1 s into the track after %2 ms")
                                    .arg(mcitest::tmsfSeconds(now))
                                    .arg(since.elapsed())));
        } else {
            QCOMPARE(b.bar->Mode(), TMediaPlayer::mpStopped);
            // A stopped disc must stand exactly at the track's start, and a bare track number is
            // that position in TMSF.
            QCOMPARE(now, target);
        }
    }

    void pauseTwicePausesThenResumesInPlace()
    {
        TESTSUPPORT_REQUIRE_AUDIO();
        Bar b;
        b.bar->Open();
        b.bar->SetPosition(5);
        b.bar->Play();
        // A busy sound server may take a while before the first sample is
        // heard: wait for it rather than for a fixed time.
        QTRY_VERIFY_WITH_TIMEOUT(mcitest::tmsfSeconds(quint32(b.bar->Position())) > 0.3, 10000);
        const double heard = mcitest::tmsfSeconds(quint32(b.bar->Position()));
        // The position read after this must not lie before the one read just ahead of it, and must
        // stay put for the 400 ms that follow.
        b.bar->Pause();
        QCOMPARE(b.bar->Mode(), TMediaPlayer::mpPaused);
        const quint32 at = quint32(b.bar->Position());
        QVERIFY2(mcitest::tmsfSeconds(at) >= heard, "the pause forgot what had been heard");
        QTest::qWait(400);
        QCOMPARE(quint32(b.bar->Position()), at);
        b.trace.clear();
        // The same call on a paused disc resumes it, as the trace shows.
        b.bar->Pause();
        QCOMPARE(b.trace, (QStringList{"status mode", "status mode", "resume"}));
        QCOMPARE(b.bar->Mode(), TMediaPlayer::mpPlaying);
        const double resumed = mcitest::tmsfSeconds(quint32(b.bar->Position()));
        // A play begun anew at track 5 would report a time near 0; the upper limit of 0.2 s beyond
        // the pause also rules out a jump ahead.
        QVERIFY(resumed >= mcitest::tmsfSeconds(at) && resumed < mcitest::tmsfSeconds(at) + 0.2);
        QCOMPARE(b.bar->Error(), 0);
    }

    // Without a sound output the bar's play is refused: the code is stored,
    // the bar does not claim to play, and the failure notice reaches it. The
    // server that appears later is used by the next press.
    void aPlayWithoutSoundIsNotClaimed()
    {
        // Declared before the bar, so it is destroyed after it: the bar never outlives the server
        // it plays to.
        mcitest::PrivateServer server; // not started yet
        Bar b;
        b.bar->Open();
        // Set up before the click, so that the failure notice can't slip past it.
        QSignalSpy notices(b.bar.get(), &TMediaPlayer::notified);
        b.click(TMediaPlayer::btPlay);
        QCOMPARE(b.bar->Error(), int(MCIERR_CD_NO_AUDIO_OUTPUT));
        QCOMPARE(b.usable(), QStringLiteral("play,next,prev"));
        // The notice arrives through the event loop, which this wait keeps running.
        QTRY_COMPARE(notices.size(), 1);
        QCOMPARE(notices.at(0).at(0).toInt(), int(MCI_NOTIFY_FAILURE));
        QCOMPARE(b.bar->Mode(), TMediaPlayer::mpStopped);

        QVERIFY(server.start());
        b.click(TMediaPlayer::btPlay);
        // A play that succeeds also clears the code left by the refused one.
        QCOMPARE(b.bar->Error(), 0);
        QCOMPARE(b.usable(), QStringLiteral("pause,stop,next,prev"));
        QCOMPARE(b.bar->Mode(), TMediaPlayer::mpPlaying);
        b.click(TMediaPlayer::btStop);
    }

    void theEndOfTheDiscMakesPlayUsable()
    {
        TESTSUPPORT_REQUIRE_AUDIO();
        Bar b;
        b.bar->Open();
        // Track 10 is 4 s long, so from 3 s and 20 frames there are 55 frames left, about 0.7 s to
        // the end.
        b.bar->SetPosition(int(MakeTmsf(10, 0, 3, 20)));
        b.click(TMediaPlayer::btPlay);
        QCOMPARE(b.usable(), QStringLiteral("pause,stop,next,prev"));
        // Nothing is pressed here: the buttons change on the notice that the play has ended.
        QTRY_COMPARE_WITH_TIMEOUT(b.usable(), QStringLiteral("play,next,prev"), 6000);
        QCOMPARE(b.bar->Mode(), TMediaPlayer::mpStopped);
        QCOMPARE(b.bar->Position(), b.bar->Length());
    }

    void openWhileTheDiscPlaysShowsTheStateAfterAPlay()
    {
        TESTSUPPORT_REQUIRE_AUDIO();
        Device other;
        // An earlier test may have left the drive at the end of the disc, where a play would have
        // nothing to run through.
        QCOMPARE(SeekToStart(other.id), 0);
        QCOMPARE(Play(other.id), 0);
        Bar b;
        // The bar did not start this play itself. It learns of it by reading the mode of the
        // shared drive while it opens.
        b.bar->Open();
        QCOMPARE(b.usable(), QStringLiteral("pause,stop,next,prev"));
    }

    void destroyingTheBarClosesWithoutStopping()
    {
        Bar b;
        b.bar->Open();
        b.bar->SetPosition(2);
        b.bar->Play();
        b.trace.clear();
        // Destroys the bar alone; trace lives on in Bar and receives the close. A "stop" before it
        // would fail the comparison.
        b.bar.reset();
        QCOMPARE(b.trace, QStringList{"close"});
        if (mcitest::soundServerAnswers()) {
            // A new handle shows that the disc still plays after the bar has gone. Without a sound
            // server the play would never have begun, hence the condition.
            Device d;
            QCOMPARE(d.modeNamed(), mcitest::Mode::Play);
        }
    }

    void aRefusedOpenLeavesTheBarClosed()
    {
        Bar b;
        b.bar->Open();
        // Set after the first open, so the bar holds a working handle when the second Open meets
        // the missing path.
        DeviceEnv missing(m_disc->path(QStringLiteral("nothere.cue")));
        try {
            b.bar->Open();
            QFAIL("the open was not refused");
        } catch (const vcl::EMCIDeviceError &e) {
            QCOMPARE(e.Message(), QStringLiteral("\"%1\", named by DAWNREEL_CD_DEVICE, does not exist")
                                      .arg(m_disc->path(QStringLiteral("nothere.cue"))));
            QCOMPARE(e.ClassName(), QStringLiteral("EMCIDeviceError"));
        }
        // The old handle was closed before the new open was tried, so the refusal leaves no device
        // at all.
        QCOMPARE(b.bar->DeviceID(), 0);
        QCOMPARE(GetErrorString(b.bar->Error()),
                 QStringLiteral("\"%1\", named by DAWNREEL_CD_DEVICE, does not exist")
                     .arg(m_disc->path(QStringLiteral("nothere.cue"))));
        QCOMPARE(b.usable(), QString());

        // Every operation now fails with "No MCI device open" and sends nothing.
        b.trace.clear();
        // Dispatch catches what the operation throws and shows it in a message box. The box adds a
        // full stop that the exception's own text, checked below, does not have.
        auto box = testsupport::expectBox([&] { vcl::Application()->Dispatch([&] { b.bar->Pause(); }); });
        QVERIFY(box.shown);
        QCOMPARE(box.text, QStringLiteral("No MCI device open."));
        QCOMPARE(box.caption, QStringLiteral("Dawnreel 4.0"));
        QVERIFY(b.trace.isEmpty());
        // Pointers to members let one loop call the operations that take no arguments; SetPosition
        // takes one and is checked on its own.
        for (auto op : {&TMediaPlayer::Play, &TMediaPlayer::Stop, &TMediaPlayer::Next,
                        &TMediaPlayer::Previous, &TMediaPlayer::Eject, &TMediaPlayer::Rewind}) {
            try {
                (b.bar.get()->*op)();
                QFAIL("no error without an open device");
            } catch (const vcl::EMCIDeviceError &e) {
                QCOMPARE(e.Message(), QStringLiteral("No MCI device open"));
            }
        }
        QVERIFY_THROWS_EXCEPTION(vcl::EMCIDeviceError, b.bar->SetPosition(3));
        b.bar->Close(); // does nothing while closed
        QVERIFY(b.trace.isEmpty());
    }

    void aRefusedOpenAtStartUpGoesToTheCaller()
    {
        DeviceEnv notACue(m_disc->path(QStringLiteral("tones.bin")));
        Bar b;
        // Loaded passes the refusal on as an exception, so the code that starts the program
        // decides what to do about it.
        QVERIFY_THROWS_EXCEPTION(vcl::EMCIDeviceError, b.bar->Loaded());
        b.bar->setProperty("AutoOpen", false);
        // The same unusable path is still set: that this does not throw shows that no open was
        // tried.
        b.bar->Loaded(); // without AutoOpen nothing is opened
        QCOMPARE(b.bar->DeviceID(), 0);
    }
};

// Creates the application object that the bar, a widget, needs before it is built, and then runs
// the private slots in the order they are declared.
QTEST_MAIN(TestMciMediaBar)
#include "tst_mci_mediabar.moc"
