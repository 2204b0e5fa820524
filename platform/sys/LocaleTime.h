// The current-time text in the user's long time format.
#pragma once

#include <QLocale>
#include <QString>
#include <QTime>

namespace sys {

// The parts of the long time format that the text is made of.
struct TimeFormat {
    bool twelveHour = true;      // a designator is part of the text
    bool leadingZero = false;    // the hour always has two digits
    bool designatorFirst = false;
    QChar separator = QLatin1Char(':');
    QString am = QStringLiteral("am");
    QString pm = QStringLiteral("pm");
};

// Reads the settings from the locale's long time format; a setting that can't
// be read keeps the value above.
TimeFormat ReadTimeFormat(const QLocale &locale);

// [designator, blank] hour, separator, minutes, separator, seconds [blank, designator]
QString FormatTime(const QTime &time, const TimeFormat &format);

// The local time of day in whole seconds, in the system locale's format.
QString CurrentTimeText();

} // namespace sys
