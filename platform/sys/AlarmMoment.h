// When an alarm's time of day comes: the moment it names on a given night,
// with the daylight-saving changes taken into account, and whether such a
// moment fell between two ticks.
#pragma once

#include <QDateTime>
#include <QTime>
#include <QTimeZone>

namespace sys {

// The first moment after `after` at which the alarm's time of day `alarm`
// comes in `zone`. On a night whose clock skips that time (the spring gap)
// it is the first second after the gap; on a night that passes it twice (the
// autumn overlap) it is the first of the two.
QDateTime NextAlarmMoment(const QDateTime &after, const QTime &alarm, const QTimeZone &zone);

// Whether the alarm's moment came after the previous tick and at or before
// this one. Nothing comes before the first tick (`previous` invalid) or when
// the clock went backwards.
bool AlarmMomentPassed(const QDateTime &previous, const QDateTime &now, const QTime &alarm,
                       const QTimeZone &zone);

// The same in the system's time zone, which is looked up only when the two
// ticks are more than a second apart or on different sides of a change of
// the zone's offset: the tick of every other second costs a comparison.
bool AlarmMomentPassedHere(const QDateTime &previous, const QDateTime &now, const QTime &alarm);

} // namespace sys
