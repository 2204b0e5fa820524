/*
 * Checks how a time of day becomes text in a locale's own form and how that text is read back.
 * ReadTimeFormat() turns a QLocale into a TimeFormat, which FormatTime(), ParseTime() and
 * LongestTimeText() then take, so the tests can also fill in a TimeFormat by hand. ParseTime() has
 * to accept what FormatTime() writes and to refuse near misses with nullopt. The last test alone
 * touches shared state: it installs a clock for the whole process and has to remove it again.
 */
#include "platform/sys/Clock.h"
#include "platform/sys/LocaleTime.h"

#include <QTest>

class TestLocaleTime : public QObject
{
    Q_OBJECT
private slots:
    void format_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("text");
        QTest::newRow("US morning") << "en_US" << QTime(7, 5, 0) << "7:05:00 AM";
        QTest::newRow("US evening") << "en_US" << QTime(19, 5, 0) << "7:05:00 PM";
        // On a 12-hour clock hour 0 is written as 12 with the morning designator and hour 12 as 12
        // with the afternoon one; neither shows a 0.
        QTest::newRow("US midnight") << "en_US" << QTime(0, 0, 0) << "12:00:00 AM";
        QTest::newRow("US noon") << "en_US" << QTime(12, 0, 0) << "12:00:00 PM";
        QTest::newRow("US longest") << "en_US" << QTime(12, 59, 59) << "12:59:59 PM";
        QTest::newRow("German 24 hours") << "de_DE" << QTime(7, 5, 0) << "07:05:00";
        QTest::newRow("British 24 hours") << "en_GB" << QTime(19, 5, 9) << "19:05:09";
        QTest::newRow("Canadian p.m.") << "en_CA" << QTime(19, 0, 0) << "7:00:00 p.m.";
        // The picture "AP h시 m분 s초": designator first, and the hour's suffix is
        // no separator.
        QTest::newRow("Korean afternoon") << "ko_KR" << QTime(16, 5, 12) << QString::fromUtf8("오후 4:05:12");
        // The separator comes from the locale too, here a full stop in both places.
        QTest::newRow("Finnish full stops") << "fi_FI" << QTime(7, 5, 0) << "7.05.00";
        QTest::newRow("Japanese suffixes") << "ja_JP" << QTime(7, 5, 0) << "7:05:00";
        // The expected text has none of the quoted words, only colons and a padded hour.
        QTest::newRow("Quebec quoted words") << "fr_CA" << QTime(7, 5, 0) << "07:05:00";
    }
    void format()
    {
        QFETCH(QString, locale);
        QFETCH(QTime, time);
        QFETCH(QString, text);
        const sys::TimeFormat f = sys::ReadTimeFormat(QLocale(locale));
        QCOMPARE(sys::FormatTime(time, f), text);
        // Read back to the same time of day.
        QCOMPARE(sys::ParseTime(text, f), std::optional<QTime>(time));
    }

    void designatorBeforeTheTime()
    {
        // Starts from the built-in defaults and changes just the fields under test. The time is in
        // the morning, so setting am is enough.
        sys::TimeFormat f;
        f.designatorFirst = true;
        f.am = QStringLiteral("AM");
        QCOMPARE(sys::FormatTime(QTime(9, 1, 2), f), QStringLiteral("AM 9:01:02"));
        // Passing false leaves out the designator together with its blank.
        QCOMPARE(sys::FormatTime(QTime(9, 1, 2), f, false), QStringLiteral("9:01:02"));
        f.separator = QLatin1Char('.');
        QCOMPARE(sys::FormatTime(QTime(9, 1, 2), f), QStringLiteral("AM 9.01.02"));
    }

    void defaultsWhenNothingCanBeRead()
    {
        // An untouched TimeFormat means a 12-hour clock, colons, no leading zero and "pm" after
        // the time.
        const sys::TimeFormat f;
        QCOMPARE(sys::FormatTime(QTime(13, 0, 0), f), QStringLiteral("1:00:00 pm"));
    }

    // Only the exact form of a current-time text names a time.
    void textsThatNameNoTime_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::newRow("spent") << "en_US"
                               << "Wake Up";
        QTest::newRow("start-up") << "en_US"
                                  << "Not Set Yet";
        // Case matters: the accepted US text is "7:05:00 AM", and the US rows below stray from
        // that form too.
        QTest::newRow("lower-case designator") << "en_US"
                                               << "7:05:00 am";
        QTest::newRow("leading zero") << "en_US"
                                      << "07:05:00 AM";
        QTest::newRow("trailing blank") << "en_US"
                                        << "7:05:00 AM ";
        QTest::newRow("no designator") << "en_US"
                                       << "7:05:00";
        // An hour above 12 is refused when there is a designator, although 13:05 is a time of day.
        QTest::newRow("hour 13") << "en_US"
                                 << "13:05:00 PM";
        QTest::newRow("one-digit minute") << "en_US"
                                          << "7:5:00 AM";
        QTest::newRow("minute 60") << "en_US"
                                   << "7:60:00 AM";
        QTest::newRow("US text under German") << "de_DE"
                                              << "7:05:00 AM";
        // Padding is strict both ways: German needs the zero that the US form refuses.
        QTest::newRow("no leading zero under German") << "de_DE"
                                                      << "7:05:00";
        QTest::newRow("designator after, Korean") << "ko_KR" << QString::fromUtf8("4:05:12 오후");
    }
    void textsThatNameNoTime()
    {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        QCOMPARE(sys::ParseTime(text, sys::ReadTimeFormat(QLocale(locale))), std::nullopt);
    }

    void longestText_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("length");
        // The length counts characters: eight for the digits and separators, one for the blank,
        // and then the designator. That is 8 + 1 + 2 = 11 for AM and 8 + 1 + 4 = 13 for "p.m.".
        QTest::newRow("US") << "en_US" << 11;       // 12:59:59 PM
        QTest::newRow("German") << "de_DE" << 8;    // 23:59:59
        QTest::newRow("Canadian") << "en_CA" << 13; // 12:59:59 p.m.
        QTest::newRow("Korean") << "ko_KR" << 11;   // 오후 12:59:59
    }
    void longestText()
    {
        QFETCH(QString, locale);
        QFETCH(int, length);
        QCOMPARE(sys::LongestTimeText(sys::ReadTimeFormat(QLocale(locale))), length);
    }

    void hourOfDay()
    {
        // 12 stands for 0 before the afternoon offset is added, so 12 a.m. gives 0, 12 p.m. gives
        // 12 and 11 p.m. gives 23.
        QCOMPARE(sys::HourOfDay(12, false), 0);
        QCOMPARE(sys::HourOfDay(1, false), 1);
        QCOMPARE(sys::HourOfDay(11, false), 11);
        QCOMPARE(sys::HourOfDay(12, true), 12);
        QCOMPARE(sys::HourOfDay(1, true), 13);
        QCOMPARE(sys::HourOfDay(11, true), 23);
    }

    // The time of day follows the clock in use: set, held, jumped back.
    void currentTimeFollowsTheClock()
    {
        sys::SettableClock clock(QDateTime(QDate(2024, 3, 1), QTime(6, 59, 59, 400)), false);
        sys::Clock::Install(&clock);
        const sys::TimeFormat f = sys::SystemTimeFormat();
        QCOMPARE(sys::FormatTime(sys::Clock::Now().time(), f), sys::FormatTime(QTime(6, 59, 59), f));
        // Had the clock been running, 700 ms from 06:59:59.400 would have taken it past 07:00:00,
        // so an unchanged text proves that it is held.
        QTest::qWait(700);
        QCOMPARE(sys::FormatTime(sys::Clock::Now().time(), f), sys::FormatTime(QTime(6, 59, 59), f)); // held
        clock.Run();
        // Running on from .400, the clock reaches about 07:00:00.100. The text then stays the same
        // for another 900 ms, which leaves room for a late wake-up.
        QTest::qWait(700);
        QCOMPARE(sys::FormatTime(sys::Clock::Now().time(), f), sys::FormatTime(QTime(7, 0, 0), f)); // runs on
        clock.Jump(-3600 * 1000);
        QCOMPARE(sys::Clock::Now().time().hour(), 6);
        // Goes back to the real time while the local clock still exists, so that no pointer to it
        // is left behind.
        sys::Clock::Install(nullptr);
        QVERIFY(qAbs(sys::Clock::NowMSecs() - QDateTime::currentMSecsSinceEpoch()) < 1000);
    }
};

QTEST_GUILESS_MAIN(TestLocaleTime)
#include "tst_sys_localetime.moc"
