#include "sys/LocaleTime.h"

#include <QRegularExpression>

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
        letters += quoted ? QChar(QLatin1Char(' ')) : c;
    }
    const qsizetype hourAt = letters.indexOf(QRegularExpression(QStringLiteral("[hH]")));
    const qsizetype markAt = letters.indexOf(QRegularExpression(QStringLiteral("[aA]")));
    if (hourAt >= 0) {
        f.twelveHour = markAt >= 0;
        f.leadingZero = hourAt + 1 < letters.size() && letters.at(hourAt + 1) == letters.at(hourAt);
        qsizetype after = hourAt;
        while (after < letters.size() && (letters.at(after) == QLatin1Char('h') || letters.at(after) == QLatin1Char('H')))
            ++after;
        if (after < picture.size() && letters.at(after) != QLatin1Char('m'))
            f.separator = picture.at(after);
        if (markAt >= 0)
            f.designatorFirst = markAt < hourAt;
    }
    f.am = locale.amText();
    f.pm = locale.pmText();
    return f;
}

QString FormatTime(const QTime &time, const TimeFormat &f)
{
    int hour = time.hour();
    QString designator;
    if (f.twelveHour) {
        designator = hour < 12 ? f.am : f.pm;
        hour %= 12;
        if (hour == 0)
            hour = 12;
    }
    QString text = f.leadingZero ? QStringLiteral("%1").arg(hour, 2, 10, QLatin1Char('0')) : QString::number(hour);
    text += f.separator + QStringLiteral("%1").arg(time.minute(), 2, 10, QLatin1Char('0'));
    text += f.separator + QStringLiteral("%1").arg(time.second(), 2, 10, QLatin1Char('0'));
    if (f.twelveHour)
        text = f.designatorFirst ? designator + QLatin1Char(' ') + text : text + QLatin1Char(' ') + designator;
    return text;
}

QString CurrentTimeText()
{
    return FormatTime(QTime::currentTime(), ReadTimeFormat(QLocale::system()));
}

} // namespace sys
