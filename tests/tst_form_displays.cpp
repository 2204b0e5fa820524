// The commands that switch the title label, the status light, the analog
// clock and the calendar directly: the four stop-blinking copies, the clock
// and calendar clicks and the four hide commands, plus the wake-up look of
// the title.
#include "FormTestBase.h"
#include "TestSupport.h"

#include "Unit1/Unit1.h"
#include "platform/mci/Mci.h"
#include "platform/packs/AMAdvLed.h"
#include "platform/packs/AMClock.h"
#include "platform/packs/DRLabel.h"
#include "platform/packs/GradBtn.h"
#include "platform/vcl/Calendar.h"
#include "platform/vcl/MPlayer.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/Timer.h"
#include "platform/vcl/Vcl.h"

#include <QAction>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QColor kNavy(0, 0, 128);
const QColor kBlue(0, 0, 255);
const QString kWaiting = QStringLiteral("Waiting to Ring...");
const QString kAlarm = QStringLiteral("7:05:00 AM");

using testsupport::run;

// The widget that a click at the centre of `w` reaches.
QWidget *topmostAtCentreOf(TForm1 *form, QWidget *w)
{
    return form->childAt(w->mapTo(form, w->rect().center()));
}

} // namespace

class TestFormDisplays : public testsupport::FormTestBase
{
    Q_OBJECT

    // The look that Set Alarm leaves: the title blinks, the light is on, the
    // clock shows and the alarm text waits.
    static void arm(TForm1 *form, bool blinking)
    {
        form->Edit1->SetText(kAlarm);
        form->DRLabel1->SetCaption(kWaiting);
        if (blinking)
            form->DRLabel1->SetBlink(TDRLabel::blBlink);
        form->AMAdvLed2->SetLedOn(true);
        form->AMClock1->setVisible(true);
        form->SetCaption(kWaiting);
    }

private slots:
    void initTestCase()
    {
        vcl::Application()->SetTitle(QStringLiteral("Dawnreel 4.0"));
        QVERIFY(makeDisc(2, 1));
    }

    void stopBlinking_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("setsCaption");
        QTest::addColumn<bool>("blinking");
        QTest::newRow("Stop Blinking button") << "GradBtn2" << true << true;
        QTest::newRow("bitmap Stop Blinking") << "BitBtn5" << true << true;
        QTest::newRow("Turn Blink Off") << "TurnBlinkOff1" << false << true;
        QTest::newRow("Blink Turn Off") << "BlinkTurnOff1" << false << true;
        QTest::newRow("Stop Blinking button, steady title") << "GradBtn2" << true << false;
        QTest::newRow("bitmap Stop Blinking, steady title") << "BitBtn5" << true << false;
        QTest::newRow("Turn Blink Off, steady title") << "TurnBlinkOff1" << false << false;
    }
    void stopBlinking()
    {
        QFETCH(QString, command);
        QFETCH(bool, setsCaption);
        QFETCH(bool, blinking);
        auto form = makeForm();
        TDRLabel *title = form->DRLabel1;
        arm(form.get(), blinking);
        if (blinking) // in the half-period in which the text is hidden
            QVERIFY(QTest::qWaitFor([&] { return title->FontColor() == title->Color(); }, 5000));

        testsupport::CommandTrace trace(form->MediaPlayer1);
        run(form.get(), command);
        trace.end();
        QCOMPARE(title->Blink(), TDRLabel::blNone);
        QVERIFY(!title->BlinkTimer().isActive());
        QCOMPARE(title->FontColor(), kNavy); // back at once
        QCOMPARE(form->Caption(), setsCaption ? QStringLiteral("Dawnreel 4.0 by Quellmore") : kWaiting);
        // Nothing else changes: the title's text, the light, the clock, the
        // alarm and the device.
        QCOMPARE(title->Caption(), kWaiting);
        QVERIFY(form->AMAdvLed2->LedOn());
        QVERIFY(!form->AMClock1->isHidden());
        QCOMPARE(form->Edit1->Text(), kAlarm);
        QVERIFY2(trace.all.isEmpty(), qPrintable(trace.all.join(QLatin1String(", "))));
    }

    void clockClickShowsTheCalendarOverIt()
    {
        auto form = makeForm(Show::Exposed);
        QVERIFY(form);
        arm(form.get(), false);
        QVERIFY(form->Calendar1->isHidden());
        QCOMPARE(topmostAtCentreOf(form.get(), form->AMClock1), form->AMClock1);

        QTest::mouseClick(form->AMClock1, Qt::LeftButton, {}, form->AMClock1->rect().center());
        QVERIFY(!form->Calendar1->isHidden());
        QVERIFY(!form->AMClock1->isHidden());
        QWidget *top = topmostAtCentreOf(form.get(), form->AMClock1);
        QVERIFY2(top == form->Calendar1 || form->Calendar1->isAncestorOf(top),
                 qPrintable(top ? top->objectName() : QStringLiteral("nothing")));
    }

    // A click in the calendar runs Calendar1Change for the click and again
    // for a change of date; the first run hides the calendar.
    void calendarClick_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("runs");
        QTest::addColumn<bool>("closes");
        QTest::newRow("another day") << "other" << 2 << true;
        QTest::newRow("the selected day") << "selected" << 1 << true;
        QTest::newRow("a blank cell") << "blank" << 1 << true;
        QTest::newRow("the row of day names") << "names" << 0 << false;
    }
    void calendarClick()
    {
        QFETCH(QString, where);
        QFETCH(int, runs);
        QFETCH(bool, closes);
        auto form = makeForm(Show::Exposed);
        QVERIFY(form);
        vcl::TCalendar *calendar = form->Calendar1;
        arm(form.get(), false);
        form->AMClock1Click(form.get());
        QVERIFY(!calendar->isHidden());

        int ran = 0;
        for (vcl::TNotifyEvent *event : {&calendar->OnClick, &calendar->OnChange}) {
            QVERIFY(*event);
            *event = [&ran, bound = *event](QObject *sender) {
                ++ran;
                bound(sender);
            };
        }

        const QDate date = calendar->Date();
        const int other = date.day() == 1 ? 2 : 1;
        QPoint cell;
        if (where == QLatin1String("other"))
            cell = calendar->CellOfDay(other);
        else if (where == QLatin1String("selected"))
            cell = calendar->CellOfDay(date.day());
        else if (where == QLatin1String("blank"))
            cell = QPoint(6, 6); // six week rows hold at most 37 places in use
        else
            cell = QPoint(0, 0);
        if (where == QLatin1String("blank"))
            QCOMPARE(calendar->DayAt(cell.x(), cell.y()), 0);

        QTest::mouseClick(calendar, Qt::LeftButton, {}, calendar->CellRect(cell.x(), cell.y()).center());
        QCOMPARE(ran, runs);
        QCOMPARE(calendar->isHidden(), closes);
        QVERIFY(!form->AMClock1->isHidden());
        if (closes)
            QCOMPARE(topmostAtCentreOf(form.get(), form->AMClock1), form->AMClock1);

        const QDate expected =
            where == QLatin1String("other") ? QDate(date.year(), date.month(), other) : date;
        QCOMPARE(calendar->Date(), expected);
        if (where == QLatin1String("other")) {
            // The next time it opens, the clicked day is still selected.
            QTest::mouseClick(form->AMClock1, Qt::LeftButton, {}, form->AMClock1->rect().center());
            QVERIFY(!calendar->isHidden());
            QCOMPARE(calendar->Date(), expected);
        }
    }

    void hideCalendarAndClock_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("calendarShown");
        QTest::newRow("Calendar / Clock button") << "GradBtn8" << true;
        QTest::newRow("bitmap Calendar / Clock") << "BitBtn6" << true;
        QTest::newRow("main menu Hide Cal / Clock") << "HideCalClock2" << true;
        QTest::newRow("pop-up Hide Cal / Clock") << "HideCalClock1" << true;
        QTest::newRow("Calendar / Clock button, clock alone") << "GradBtn8" << false;
    }
    void hideCalendarAndClock()
    {
        QFETCH(QString, command);
        QFETCH(bool, calendarShown);
        auto form = makeForm();
        arm(form.get(), true);
        form->Calendar1->setVisible(calendarShown);

        testsupport::CommandTrace trace(form->MediaPlayer1);
        run(form.get(), command);
        trace.end();
        QVERIFY(form->Calendar1->isHidden());
        QVERIFY(form->AMClock1->isHidden());
        QCOMPARE(form->DRLabel1->Blink(), TDRLabel::blBlink);
        QVERIFY(form->AMAdvLed2->LedOn());
        QCOMPARE(form->Caption(), kWaiting);
        QVERIFY(trace.all.isEmpty());
    }

    // The wake-up switches a blinking title to blHiLo: the text is navy at
    // once, even in the hidden half-period, and the running rhythm goes on.
    void wakeUpLookKeepsTheRhythm()
    {
        auto form = makeForm();
        TDRLabel *title = form->DRLabel1;
        QCOMPARE(title->BlinkInterval(), 500);
        title->SetBlink(TDRLabel::blBlink);
        QVERIFY(QTest::qWaitFor([&] { return title->FontColor() == title->Color(); }, 5000));
        QTest::qWait(200); // into the period: a restarted timer would be due later

        const int dueBefore = title->BlinkTimer().remainingTime();
        title->SetBlink(TDRLabel::blHiLo);
        const int dueAfter = title->BlinkTimer().remainingTime();
        QCOMPARE(title->FontColor(), kNavy);
        QVERIFY(title->BlinkTimer().isActive());
        QVERIFY2(
            dueAfter <= dueBefore,
            qPrintable(QStringLiteral("next tick due in %1 ms, was %2 ms").arg(dueAfter).arg(dueBefore)));
        QVERIFY(QTest::qWaitFor([&] { return title->FontColor() == kBlue; }, 5000));
        QVERIFY(QTest::qWaitFor([&] { return title->FontColor() == kNavy; }, 5000));
    }
};

QTEST_MAIN(TestFormDisplays)
#include "tst_form_displays.moc"
