/*
 * Reduces a locale's long time pattern to a few settings, writes times with them and reads such
 * texts back. The same TimeFormat has to be given for writing and for reading, because ParseTime
 * accepts a text only if FormatTime would write it again character for character. No settings are
 * cached here, so a caller that wants to follow a change of locale asks again.
 */
#include "platform/sys/LocaleTime.h"


#include <algorithm>

namespace sys {

TimeFormat ReadTimeFormat(const QLocale &locale)
{
    TimeFormat f;
    const QString picture = locale.timeFormat(QLocale::LongFormat);
    // Skip quoted literals when looking for the pattern letters.
    QString letters;
    bool quoted = false;
    for (QChar c : picture) {
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
            letters += QLatin1Char(' ');
            continue;
        }
        // Quoted characters and the quotes themselves become blanks one for one, so an index into
        // letters is also valid in picture; the separator check below compares the two at the same
        // place.
        letters += quoted ? QChar(QLatin1Char(' ')) : c;
    }
    // Plain loops: the tick reads the format every second.
    auto firstOf = [&letters](char lower) {
        for (qsizetype i = 0; i < letters.size(); ++i)
            if (letters.at(i).toLower() == QLatin1Char(lower))
                return i;
        return qsizetype(-1);
    };
    const qsizetype hourAt = firstOf('h');
    const qsizetype markAt = firstOf('a');
    // Without an hour letter the layout settings keep their defaults, while the am and pm texts
    // are still taken from the locale.
    if (hourAt >= 0) {
        f.twelveHour = markAt >= 0;
        // A doubled hour letter means padding: "hh" writes 07 where "h" writes 7.
        f.leadingZero = hourAt + 1 < letters.size() && letters.at(hourAt + 1) == letters.at(hourAt);
        // Steps over the run of hour letters. In "HH:mm:ss" it stops at index 2, where ':' stands
        // with 'm' right after it, so ':' becomes the separator.
        qsizetype after = hourAt;
        while (after < letters.size()
               && (letters.at(after) == QLatin1Char('h') || letters.at(after) == QLatin1Char('H')))
            ++after;
        // Exactly one punctuation mark, unquoted, then the minutes.
        if (after + 1 < picture.size() && letters.at(after + 1) == QLatin1Char('m')
            && letters.at(after) == picture.at(after) && picture.at(after).isPunct())
            f.separator = picture.at(after);
        if (markAt >= 0)
            f.designatorFirst = markAt < hourAt;
    }
    f.am = locale.amText();
    f.pm = locale.pmText();
    return f;
}

TimeFormat SystemTimeFormat()
{
    return ReadTimeFormat(QLocale());
}

QString FormatTime(const QTime &time, const TimeFormat &f, bool withDesignator)
{
    int hour = time.hour();
    QString designator;
    if (f.twelveHour) {
        designator = hour < 12 ? f.am : f.pm;
        // Midnight and noon both reduce to 0 and are then written as 12: hour 0 gives 12 am, 12
        // gives 12 pm and 13 gives 1 pm.
        hour %= 12;
        if (hour == 0)
            hour = 12;
    }
    QString text =
        f.leadingZero ? QStringLiteral("%1").arg(hour, 2, 10, QLatin1Char('0')) : QString::number(hour);
    text += f.separator + QStringLiteral("%1").arg(time.minute(), 2, 10, QLatin1Char('0'));
    text += f.separator + QStringLiteral("%1").arg(time.second(), 2, 10, QLatin1Char('0'));
    if (f.twelveHour && withDesignator)
        text =
            f.designatorFirst ? designator + QLatin1Char(' ') + text : text + QLatin1Char(' ') + designator;
    return text;
}

namespace {

// Reads "h<sep>mm<sep>ss" with plain decimal digits.
bool readClockPart(const QString &part, QChar separator, int *h, int *m, int *s)
{
    const QStringList fields = part.split(separator);
    if (fields.size() != 3)
        return false;
    int values[3];
    for (int i = 0; i < 3; ++i) {
        const QString &field = fields.at(i);
        // Two digits at most, so toInt() can't overflow. A single digit passes even where two are
        // written; ParseTime's comparison turns that down later.
        if (field.isEmpty() || field.size() > 2)
            return false;
        for (QChar c : field)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        values[i] = field.toInt();
    }
    *h = values[0];
    *m = values[1];
    *s = values[2];
    return true;
}

} // namespace

// Collects the possible splits into clock part and designator, then tests each by formatting it
// again. In the default format "12:05:00 am" becomes 00:05:00, which formats back to the same
// text, while "07:05:00 am" is read as 7 but formats without the zero and is rejected.
std::optional<QTime> ParseTime(const QString &text, const TimeFormat &f)
{
    struct Reading
    {
        QString clock;
        bool pm;
    };
    QList<Reading> readings;
    if (!f.twelveHour) {
        readings.append({text, false});
    } else {
        for (bool pm : {false, true}) {
            const QString &designator = pm ? f.pm : f.am;
            if (f.designatorFirst && text.startsWith(designator + QLatin1Char(' ')))
                readings.append({text.mid(designator.size() + 1), pm});
            else if (!f.designatorFirst && text.endsWith(QLatin1Char(' ') + designator))
                readings.append({text.left(text.size() - designator.size() - 1), pm});
        }
    }
    for (const Reading &r : readings) {
        int h = 0, m = 0, s = 0;
        if (!readClockPart(r.clock, f.separator, &h, &m, &s))
            continue;
        if (f.twelveHour) {
            if (h < 1 || h > 12)
                continue;
            h = HourOfDay(h, r.pm);
        }
        const QTime time(h, m, s);
        // Only the exact form that the current-time text takes.
        if (time.isValid() && FormatTime(time, f) == text)
            return time;
    }
    return std::nullopt;
}

// Minutes and seconds take two digits at any time, so only the hour and the designator change the
// length, and one sample per hour is enough. The default format gives 11, as for "10:59:59 am".
int LongestTimeText(const TimeFormat &f)
{
    int longest = 0;
    for (int hour = 0; hour < 24; ++hour)
        longest = std::max(longest, int(FormatTime(QTime(hour, 59, 59), f).size()));
    return longest;
}

int HourOfDay(int hour12, bool pm)
{
    const int h = hour12 % 12;
    return pm ? h + 12 : h;
}

} // namespace sys
