// When an alarm's time of day comes, across midnight and the two changes of
// daylight-saving time, under Europe/Berlin and America/New_York: the moment
// the wake timer is set for, and the tick that catches up a passed moment.
// No window and no sound server.
#include "platform/sys/AlarmMoment.h"

#include <QTest>
#include <QTimeZone>

#include <ctime>

namespace {

// The text names no zone, so it is parsed as local time. setTimeSpec() then relabels the value as
// UTC and keeps the date and time as written, where toUTC() would shift them by the local offset.
QDateTime utc(const char *text)
{
    QDateTime t = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    t.setTimeSpec(Qt::UTC);
    return t;
}

// The time zone of the process for the life of the guard, as the tick's
// local clock reads it.
class TzGuard
{
public:
    // Both members are read before the body overwrites TZ. qgetenv() gives an empty array for an
    // unset variable as well as for an empty one, so m_had keeps the two apart. tzset() makes the
    // C library take up the new value.
    explicit TzGuard(const QByteArray &zone) : m_old(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~TzGuard()
    {
        // A TZ that was unset has to be removed again, because the C library does not treat an
        // empty value as an unset one.
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_old;
    bool m_had;
};

} // namespace

class TestAlarmMoment : public QObject
{
    Q_OBJECT
private slots:
    // Berlin: 2024-03-31 02:00 CET -> 03:00 CEST (01:00 UTC); 2024-10-27
    // 03:00 CEST -> 02:00 CET (01:00 UTC). New York: 2024-03-10 02:00 EST ->
    // 03:00 EDT (07:00 UTC); 2024-11-03 02:00 EDT -> 01:00 EST (06:00 UTC).
    void nextMoment_data()
    {
        // The columns after and moment are UTC, while alarm is the wall-clock time in the row's
        // zone. Berlin's 07:05 in June is therefore 05:05 UTC.
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("after");
        QTest::addColumn<QTime>("alarm");
        QTest::addColumn<QDateTime>("moment");
        QTest::newRow("Berlin, later today") << QByteArray("Europe/Berlin") << utc("2024-06-01T04:00:00")
                                             << QTime(7, 5) << utc("2024-06-01T05:05:00");
        QTest::newRow("Berlin, passed today: tomorrow")
            << QByteArray("Europe/Berlin") << utc("2024-06-01T10:00:00") << QTime(7, 5)
            << utc("2024-06-02T05:05:00");
        // The search starts strictly after the given moment: 05:05:00 UTC is 07:05:00 in Berlin,
        // the alarm itself, so the answer is a day later.
        QTest::newRow("Berlin, this second: tomorrow")
            << QByteArray("Europe/Berlin") << utc("2024-06-01T05:05:00") << QTime(7, 5)
            << utc("2024-06-02T05:05:00");
        // It is 23:30 in Berlin, and 00:15 belongs to 2 June there although the UTC date is still
        // 1 June. The day has to be counted in the zone, not in UTC.
        QTest::newRow("Berlin, across midnight") << QByteArray("Europe/Berlin") << utc("2024-06-01T21:30:00")
                                                 << QTime(0, 15) << utc("2024-06-01T22:15:00");
        // From 21:00 CET to 07:00 CEST the wall clock moves ten hours but only nine pass. Adding
        // ten hours to 20:00 UTC would give 06:00, an hour late.
        QTest::newRow("Berlin, across spring's change")
            << QByteArray("Europe/Berlin") << utc("2024-03-30T20:00:00") << QTime(7, 0)
            << utc("2024-03-31T05:00:00");
        QTest::newRow("Berlin, across autumn's change")
            << QByteArray("Europe/Berlin") << utc("2024-10-26T20:00:00") << QTime(7, 0)
            << utc("2024-10-27T06:00:00");
        // No clock shows 02:30 that night, so the alarm comes at 03:00 CEST, which is 01:00 UTC.
        // The day is not skipped.
        QTest::newRow("Berlin, in the gap: its end")
            << QByteArray("Europe/Berlin") << utc("2024-03-30T20:00:00") << QTime(2, 30)
            << utc("2024-03-31T01:00:00");
        QTest::newRow("Berlin, the gap's first second")
            << QByteArray("Europe/Berlin") << utc("2024-03-30T20:00:00") << QTime(2, 0)
            << utc("2024-03-31T01:00:00");
        // 03:00 does exist, and it is the same moment that 02:00 and 02:30 are moved to in the two
        // rows above.
        QTest::newRow("Berlin, the gap's end itself")
            << QByteArray("Europe/Berlin") << utc("2024-03-30T20:00:00") << QTime(3, 0)
            << utc("2024-03-31T01:00:00");
        // 02:30 comes twice, at 00:30 UTC in CEST and at 01:30 UTC in CET; the earlier one counts.
        QTest::newRow("Berlin, in the overlap: the first")
            << QByteArray("Europe/Berlin") << utc("2024-10-26T20:00:00") << QTime(2, 30)
            << utc("2024-10-27T00:30:00");
        // At 01:00 UTC the first 02:30 has passed and the second is half an hour ahead. It is
        // passed over, so that the alarm comes once a night, and the answer is 02:30 CET on 28
        // October.
        QTest::newRow("Berlin, between the two: next night")
            << QByteArray("Europe/Berlin") << utc("2024-10-27T01:00:00") << QTime(2, 30)
            << utc("2024-10-28T01:30:00");
        QTest::newRow("New York, in the gap: its end")
            << QByteArray("America/New_York") << utc("2024-03-09T23:00:00") << QTime(2, 30)
            << utc("2024-03-10T07:00:00");
        QTest::newRow("New York, in the overlap: the first")
            << QByteArray("America/New_York") << utc("2024-11-02T23:00:00") << QTime(1, 30)
            << utc("2024-11-03T05:30:00");
        QTest::newRow("New York, across midnight")
            << QByteArray("America/New_York") << utc("2024-07-04T03:30:00") << QTime(0, 0, 5)
            << utc("2024-07-04T04:00:05");
    }
    void nextMoment()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, after);
        QFETCH(QTime, alarm);
        QFETCH(QDateTime, moment);
        const QTimeZone tz(zone);
        // A zone that the system's time zone data lacks makes the object invalid; the row then
        // fails here and not with a puzzling moment.
        QVERIFY(tz.isValid());
        const QDateTime got = sys::NextAlarmMoment(after, alarm, tz);
        QCOMPARE(got.toUTC(), moment);
    }

    // The tick's catch-up: did the alarm's moment come after the previous
    // tick and at or before this one?
    void passed_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("previous");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QTime>("alarm");
        QTest::addColumn<bool>("passed");
        const QByteArray berlin("Europe/Berlin"), ny("America/New_York");
        // Berlin skips 02:30 in spring and has it twice in autumn, so one time serves both
        // changes. New York's repeated hour runs from 01:00 to 02:00, which is why its overlap
        // rows use 01:30.
        const QTime gap(2, 30);
        QTest::newRow("its own second")
            << berlin << utc("2024-06-01T04:59:59") << utc("2024-06-01T05:00:00") << QTime(7, 0) << true;
        QTest::newRow("held up over it")
            << berlin << utc("2024-06-01T04:59:58") << utc("2024-06-01T05:00:03") << QTime(7, 0) << true;
        // The previous tick stood exactly on the alarm and has already rung it; leaving that end
        // out of the span prevents a second ring.
        QTest::newRow("rung in the previous tick")
            << berlin << utc("2024-06-01T05:00:00") << utc("2024-06-01T05:00:02") << QTime(7, 0) << false;
        QTest::newRow("across midnight")
            << berlin << utc("2024-06-01T21:59:58") << utc("2024-06-01T22:00:02") << QTime(0, 0) << true;
        // The span runs from 08:00 on 1 June to 06:00 on 3 June in Berlin, so the only 07:00
        // inside it is that of 2 June. Testing just the days of the two ticks would miss it.
        QTest::newRow("asleep two days")
            << berlin << utc("2024-06-01T06:00:00") << utc("2024-06-03T04:00:00") << QTime(7, 0) << true;
        // This tick lies before the previous one, so the span is empty, although 07:00:00 is
        // between the two readings.
        QTest::newRow("clock set back")
            << berlin << utc("2024-06-01T05:00:05") << utc("2024-06-01T04:59:58") << QTime(7, 0) << false;
        // An invalid previous time means that there is no span yet, so an alarm three seconds old
        // does not ring at the first tick.
        QTest::newRow("first tick") << berlin << QDateTime() << utc("2024-06-01T05:00:03") << QTime(7, 0)
                                    << false;
        // The clock goes from 01:59:59 to 03:00:00 at this tick, which counts as the moment of the
        // skipped 02:30.
        QTest::newRow("Berlin gap: the second after it")
            << berlin << utc("2024-03-31T00:59:59") << utc("2024-03-31T01:00:00") << gap << true;
        QTest::newRow("Berlin gap: the second before its end")
            << berlin << utc("2024-03-31T00:59:58") << utc("2024-03-31T00:59:59") << gap << false;
        QTest::newRow("Berlin gap: not again a second later")
            << berlin << utc("2024-03-31T01:00:00") << utc("2024-03-31T01:00:01") << gap << false;
        QTest::newRow("Berlin gap: asleep over it")
            << berlin << utc("2024-03-30T22:00:00") << utc("2024-03-31T05:00:00") << gap << true;
        QTest::newRow("Berlin overlap: the first")
            << berlin << utc("2024-10-27T00:29:59") << utc("2024-10-27T00:30:00") << gap << true;
        QTest::newRow("Berlin overlap: not the second")
            << berlin << utc("2024-10-27T01:29:59") << utc("2024-10-27T01:30:00") << gap << false;
        QTest::newRow("Berlin overlap: asleep over both")
            << berlin << utc("2024-10-27T00:00:00") << utc("2024-10-27T02:00:00") << gap << true;
        // Both ends read 02:45 on the wall clock, first in CEST and then in CET. The 02:30 between
        // them is the second one, which does not count.
        QTest::newRow("Berlin overlap: asleep over the second only")
            << berlin << utc("2024-10-27T00:45:00") << utc("2024-10-27T01:45:00") << gap << false;
        QTest::newRow("New York gap: the second after it")
            << ny << utc("2024-03-10T06:59:59") << utc("2024-03-10T07:00:00") << gap << true;
        QTest::newRow("New York gap: an hour on")
            << ny << utc("2024-03-10T07:59:59") << utc("2024-03-10T08:00:00") << gap << false;
        QTest::newRow("New York overlap: the first")
            << ny << utc("2024-11-03T05:29:59") << utc("2024-11-03T05:30:00") << QTime(1, 30) << true;
        QTest::newRow("New York overlap: not the second")
            << ny << utc("2024-11-03T06:29:59") << utc("2024-11-03T06:30:00") << QTime(1, 30) << false;
    }
    void passed()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, previous);
        QFETCH(QDateTime, now);
        QFETCH(QTime, alarm);
        QFETCH(bool, passed);
        QCOMPARE(sys::AlarmMomentPassed(previous, now, alarm, QTimeZone(zone)), passed);
        // The tick's own form: local times in the process's time zone.
        TzGuard tz(zone);
        // The conversion reads the process's zone, so it has to come after the guard is built. An
        // invalid previous time stays a default QDateTime, which keeps the first tick's case
        // intact.
        const QDateTime localPrevious = previous.isValid() ? previous.toLocalTime() : QDateTime();
        QCOMPARE(sys::AlarmMomentPassedHere(localPrevious, now.toLocalTime(), alarm), passed);
    }
};

QTEST_GUILESS_MAIN(TestAlarmMoment)
#include "tst_sys_alarmmoment.moc"
