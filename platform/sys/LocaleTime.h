// The current-time text in the user's long time format, and the alarm texts
// that are composed and read back in the same form.
#pragma once

#include <QLocale>
#include <QString>
#include <QTime>

#include <optional>

namespace sys {

// The parts of the long time format that the text is made of.
struct TimeFormat
{
    bool twelveHour = true;   // a designator is part of the text
    bool leadingZero = false; // the hour always has two digits
    bool designatorFirst = false;
    QChar separator = QLatin1Char(':');
    QString am = QStringLiteral("am");
    QString pm = QStringLiteral("pm");
};

// Reads the settings from the locale's long time format; a setting that can't
// be read keeps the value above. The separator is the one punctuation mark
// that stands between the hour and the minutes in the locale's picture; where
// something else stands there (a suffix such as Korean "시", a quoted word),
// the separator stays ":".
TimeFormat ReadTimeFormat(const QLocale &locale);
// The settings of the user's locale (the default locale, which is the
// system's unless the program sets another), read afresh.
TimeFormat SystemTimeFormat();

// [designator, blank] hour, separator, minutes, separator, seconds [blank, designator].
// Without the designator: the hour (12-hour form on a 12-hour clock), minutes
// and seconds only.
QString FormatTime(const QTime &time, const TimeFormat &format, bool withDesignator = true);

// The time of day that `text` names when it is exactly a text that FormatTime
// writes; nothing otherwise ("Wake Up", "7:05:00 am" under US English, a
// trailing blank).
std::optional<QTime> ParseTime(const QString &text, const TimeFormat &format);

// The length of the longest text FormatTime writes in this format.
int LongestTimeText(const TimeFormat &format);

// The hour of the day (0 to 23) of a 12-hour clock's hour (1 to 12) and its
// half: AM 12 is 0, PM 1 to 11 are 13 to 23, PM 12 stays 12.
int HourOfDay(int hour12, bool pm);

} // namespace sys
