#include "platform/sys/AlarmMoment.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

namespace sys {

namespace {

QDateTime utcSecs(qint64 secs)
{
    return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
}

// The seconds since the epoch of the alarm's moment on the local date `day`:
// the first second of that date whose local time of day is the alarm's, or,
// when the clock skips it, the change of offset that skips it.
std::optional<qint64> momentOn(const QDate &day, const QTime &alarm, const QTimeZone &zone)
{
    // The date and time read as if they were UTC; the moment lies one offset
    // away from it, an offset that is in force within a day of it.
    const qint64 naive = QDateTime(day, alarm, Qt::UTC).toSecsSinceEpoch();
    const std::array<int, 3> offsets = {zone.offsetFromUtc(utcSecs(naive - 86400)),
                                        zone.offsetFromUtc(utcSecs(naive)),
                                        zone.offsetFromUtc(utcSecs(naive + 86400))};
    std::optional<qint64> first;
    for (int offset : offsets) {
        const qint64 at = naive - offset;
        if (zone.offsetFromUtc(utcSecs(at)) == offset && (!first || at < *first))
            first = at; // of two (the autumn overlap), the earlier
    }
    if (first)
        return first;
    // The spring gap: the time of day does not exist that night; the first
    // second after the gap is the moment the offset changes.
    const auto [lowest, highest] = std::minmax_element(offsets.begin(), offsets.end());
    const QTimeZone::OffsetData change = zone.nextTransition(utcSecs(naive - *highest - 1));
    if (change.atUtc.isValid() && change.atUtc.toSecsSinceEpoch() <= naive - *lowest)
        return change.atUtc.toSecsSinceEpoch();
    return std::nullopt;
}

} // namespace

QDateTime NextAlarmMoment(const QDateTime &after, const QTime &alarm, const QTimeZone &zone)
{
    if (!after.isValid() || !alarm.isValid() || !zone.isValid())
        return {};
    const qint64 afterSecs = after.toSecsSinceEpoch();
    const QDate day = after.toTimeZone(zone).date();
    const QTime whole(alarm.hour(), alarm.minute(), alarm.second());
    for (int i = -1; i <= 2; ++i) {
        const std::optional<qint64> at = momentOn(day.addDays(i), whole, zone);
        if (at && *at > afterSecs)
            return QDateTime::fromSecsSinceEpoch(*at, zone);
    }
    return {};
}

bool AlarmMomentPassed(const QDateTime &previous, const QDateTime &now, const QTime &alarm,
                       const QTimeZone &zone)
{
    if (!previous.isValid() || !now.isValid() || now <= previous)
        return false;
    const QDateTime moment = NextAlarmMoment(previous, alarm, zone);
    return moment.isValid() && moment <= now;
}

bool AlarmMomentPassedHere(const QDateTime &previous, const QDateTime &now, const QTime &alarm)
{
    if (!previous.isValid() || !now.isValid())
        return false;
    const qint64 elapsed = previous.msecsTo(now);
    if (elapsed <= 0)
        return false;
    if (elapsed <= 1000) {
        // The next second, and the local clock moved as much as the real one
        // (no change of offset between): only its own time of day came.
        const qint64 wall =
            previous.date().daysTo(now.date()) * 86400000 + previous.time().msecsTo(now.time());
        if (wall == elapsed && now.time().addMSecs(-now.time().msec()) != alarm)
            return false;
    }
    return AlarmMomentPassed(previous, now, alarm, QTimeZone::systemTimeZone());
}

} // namespace sys
