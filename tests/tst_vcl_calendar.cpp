// The month calendar: its grid, clicks on its cells and its events.
#include "TestSupport.h"
#include "platform/sys/Clock.h"
#include "platform/vcl/Calendar.h"

#include <QLocale>
#include <QTest>

namespace {

// February 2024 begins on a Thursday and has 29 days.
const QDate Feb14(2024, 2, 14);

// A calendar on a shown panel, with a list of the events it raises in their order. The panel is
// the calendar's parent and deletes it. Both handlers capture this, so a fixture must not be
// copied or moved.
struct CalendarFixture
{
    QWidget panel;
    vcl::TCalendar *calendar;
    QStringList events;
    CalendarFixture()
    {
        panel.resize(250, 140);
        calendar = new vcl::TCalendar(&panel);
        calendar->setGeometry(132, 23, 108, 109);
        // The date is set before the handlers are attached, so the change it makes is not recorded
        // and each test starts with an empty list.
        calendar->SetDate(Feb14);
        calendar->OnClick = [this](QObject *) { events << QStringLiteral("click"); };
        calendar->OnChange = [this](QObject *) { events << QStringLiteral("change"); };
        panel.show();
    }
    // Clicks the middle of a cell in the calendar's own coordinates; blank cells and the day-name
    // row can be hit in the same way.
    void clickCell(int column, int row)
    {
        QTest::mouseClick(calendar, Qt::LeftButton, {}, calendar->CellRect(column, row).center());
    }
};

} // namespace

class TestCalendar : public QObject
{
    Q_OBJECT
private slots:
    void builtWithToday()
    {
        vcl::TCalendar calendar;
        QCOMPARE(calendar.Date(), QDate::currentDate());
        QVERIFY(calendar.UseCurrentDate());
        QCOMPARE(calendar.size(), QSize(108, 109));
        QCOMPARE(calendar.focusPolicy(), Qt::StrongFocus);
    }

    // Today is the program's wall clock's day, as for the time field.
    void todayIsTheWallClocksDay()
    {
        // The clock is held one second before midnight, so the day changes only when the test sets
        // it.
        sys::SettableClock clock(QDateTime(QDate(2031, 5, 17), QTime(23, 59, 59)), false);
        sys::Clock::Install(&clock);
        vcl::TCalendar calendar;
        const QDate built = calendar.Date();
        calendar.SetUseCurrentDate(false);
        clock.Set(QDateTime(QDate(2031, 5, 18), QTime(0, 0, 1)));
        // Switching the property on again takes the day from the clock anew, which moves the date
        // from the 17th to the 18th.
        calendar.SetUseCurrentDate(true);
        const QDate switchedOn = calendar.Date();
        // The clock is removed before the comparisons, because a failing QCOMPARE returns at once
        // and would leave a pointer to a destroyed clock installed.
        sys::Clock::Install(nullptr);
        QCOMPARE(built, QDate(2031, 5, 17));
        QCOMPARE(switchedOn, QDate(2031, 5, 18));
    }

    void gridStartsOnSunday()
    {
        CalendarFixture f;
        // Weekdays are numbered as in QDate, from Monday as 1 to Sunday as 7.
        QCOMPARE(f.calendar->WeekdayOfColumn(0), 7);
        QCOMPARE(f.calendar->WeekdayOfColumn(6), 6);
        // Day 1 is a Thursday: row 1, column 4; Sundays fill column 0.
        QCOMPARE(f.calendar->CellOfDay(1), QPoint(4, 1));
        QCOMPARE(f.calendar->DayAt(0, 1), 0);
        QCOMPARE(f.calendar->DayAt(3, 1), 0);
        QCOMPARE(f.calendar->DayAt(4, 1), 1);
        // With the 1st in column 4 of row 1, a cell's day is (row - 1) * 7 + column - 3. Column 0
        // therefore holds 4, 11, 18 and 25, and column 4 of row 5 holds 29.
        for (int row = 2; row <= 5; ++row)
            QCOMPARE(QDate(2024, 2, f.calendar->DayAt(0, row)).dayOfWeek(), 7);
        QCOMPARE(f.calendar->DayAt(4, 5), 29);
        QCOMPARE(f.calendar->DayAt(5, 5), 0);
        QCOMPARE(f.calendar->DayAt(0, 0), 0); // the day-name row holds no day

        // With Monday first, Thursday moves one column to the left, from 4 to 3.
        f.calendar->SetStartOfWeek(1);
        QCOMPARE(f.calendar->WeekdayOfColumn(0), 1);
        QCOMPARE(f.calendar->CellOfDay(1), QPoint(3, 1));
    }

    void dayNamesAreDrawnInTheFirstRow()
    {
        // The names follow the locale: English and German differ only in
        // the first row; the week rows are equal.
        CalendarFixture f;
        // The default locale has to be set before the grab, since the names are looked up when the
        // calendar is painted.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        f.calendar->update();
        const QImage withNames = f.calendar->grab().toImage();
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        f.calendar->update();
        const QImage german = f.calendar->grab().toImage();
        QLocale::setDefault(QLocale::system());
        const int headerBottom = f.calendar->CellRect(0, 0).bottom();
        // bottom() is the last pixel line inside the row. The first copy ends one line above it
        // and the second starts one line below, so that line is in neither comparison.
        QVERIFY(withNames.copy(0, 0, 108, headerBottom) != german.copy(0, 0, 108, headerBottom));
        QCOMPARE(withNames.copy(0, headerBottom + 1, 108, 109 - headerBottom - 1),
                 german.copy(0, headerBottom + 1, 108, 109 - headerBottom - 1));
    }

    void clicks_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("row");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QDate>("date");
        const QStringList clickOnly{QStringLiteral("click")};
        // The order matters: the click is reported before the change.
        const QStringList both{QStringLiteral("click"), QStringLiteral("change")};
        QTest::newRow("another day") << 2 << 4 << both << QDate(2024, 2, 20);
        QTest::newRow("the first day") << 4 << 1 << both << QDate(2024, 2, 1);
        QTest::newRow("the selected day") << 3 << 3 << clickOnly << Feb14;
        QTest::newRow("blank cell before the 1st") << 0 << 1 << clickOnly << Feb14;
        // By the grid's count this cell would be day 31, past the month's 29, so the click is
        // reported but the date stays.
        QTest::newRow("blank cell after the 29th") << 6 << 5 << clickOnly << Feb14;
        QTest::newRow("blank last row") << 3 << 6 << clickOnly << Feb14;
        // The day names are not cells for days, and a click there does not even raise OnClick.
        QTest::newRow("day-name row") << 2 << 0 << QStringList() << Feb14;
    }
    void clicks()
    {
        QFETCH(int, column);
        QFETCH(int, row);
        QFETCH(QStringList, events);
        QFETCH(QDate, date);

        CalendarFixture f;
        // The rows' cells rest on this layout, so a shifted grid fails here first.
        QCOMPARE(f.calendar->DayAt(3, 3), 14);
        f.clickCell(column, row);
        QCOMPARE(f.events, events);
        QCOMPARE(f.calendar->Date(), date);
    }

    void rightClickAndDragDoNothing()
    {
        CalendarFixture f;
        // The cell holds the 20th, so a right click taken for a left one would show in both the
        // events and the date.
        QTest::mouseClick(f.calendar, Qt::RightButton, {}, f.calendar->CellRect(2, 4).center());
        // A press on one day and a release on another is no click.
        QTest::mousePress(f.calendar, Qt::LeftButton, {}, f.calendar->CellRect(2, 4).center());
        QTest::mouseRelease(f.calendar, Qt::LeftButton, {}, f.calendar->CellRect(3, 4).center());
        QVERIFY(f.events.isEmpty());
        QCOMPARE(f.calendar->Date(), Feb14);
    }

    // The window binds both events to one handler that hides the calendar:
    // a click on another day runs it twice and the day stays selected.
    void oneHandlerForClickAndChange()
    {
        CalendarFixture f;
        int runs = 0;
        vcl::TNotifyEvent handler = [&](QObject *) {
            ++runs;
            f.calendar->hide();
        };
        f.calendar->OnClick = handler;
        f.calendar->OnChange = handler;
        f.clickCell(2, 4);
        // The first run hides the calendar, and that must not keep the change from following.
        QCOMPARE(runs, 2);
        QVERIFY(f.calendar->isHidden());
        f.calendar->show();
        QCOMPARE(f.calendar->Date(), QDate(2024, 2, 20));
    }

    void errorInClickHandlerIsShownAndChangeFollows()
    {
        CalendarFixture f;
        f.calendar->OnClick = [](QObject *) { throw vcl::Exception(QStringLiteral("click failed")); };
        // The handler's exception does not reach the test: it ends in a message box, whose text
        // gains a full stop, and the click goes on to select the day.
        const auto box = testsupport::expectBox([&] { f.clickCell(2, 4); });
        QVERIFY(box.shown);
        QCOMPARE(box.text, QStringLiteral("click failed."));
        // OnClick was replaced by the throwing handler, so only the change is left to be recorded.
        QCOMPARE(f.events, QStringList{QStringLiteral("change")});
        QCOMPARE(f.calendar->Date(), QDate(2024, 2, 20));
    }

    void setDateFromCode()
    {
        CalendarFixture f;
        f.calendar->SetDate(Feb14);   // equal: nothing
        f.calendar->SetDate(QDate()); // invalid: nothing
        QVERIFY(f.events.isEmpty());
        QCOMPARE(f.calendar->Date(), Feb14);
        // A different date raises OnChange inside the setting step; an error
        // there goes on to the caller.
        f.calendar->OnChange = [](QObject *) { throw vcl::Exception(QStringLiteral("x")); };
        QVERIFY_THROWS_EXCEPTION(vcl::Exception, f.calendar->SetDate(QDate(2024, 3, 1)));
        // The new date is in place before OnChange runs, so it stays although the handler threw.
        QCOMPARE(f.calendar->Date(), QDate(2024, 3, 1));
    }

    void arrowKeysMoveWithinTheMonth_data()
    {
        QTest::addColumn<QDate>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<QDate>("end");
        QTest::newRow("right") << Feb14 << int(Qt::Key_Right) << QDate(2024, 2, 15);
        QTest::newRow("up a week") << Feb14 << int(Qt::Key_Up) << QDate(2024, 2, 7);
        QTest::newRow("left at the 1st stays") << QDate(2024, 2, 1) << int(Qt::Key_Left) << QDate(2024, 2, 1);
        // 25 + 7 = 32 is past the 29th. The key does not go on into March, nor does it stop at the
        // last day.
        QTest::newRow("down past the end stays")
            << QDate(2024, 2, 25) << int(Qt::Key_Down) << QDate(2024, 2, 25);
    }
    void arrowKeysMoveWithinTheMonth()
    {
        QFETCH(QDate, start);
        QFETCH(int, key);
        QFETCH(QDate, end);
        CalendarFixture f;
        f.calendar->SetDate(start);
        // Setting a start other than 14 February raises a change of its own, which must not be
        // counted with the key's.
        f.events.clear();
        QTest::keyClick(f.calendar, Qt::Key(key));
        QCOMPARE(f.calendar->Date(), end);
        // A key that moves the date raises one event; a key that leaves it in place raises none.
        QCOMPARE(f.events.size(), start == end ? 0 : 1);
    }
};

QTEST_MAIN(TestCalendar)
#include "tst_vcl_calendar.moc"
