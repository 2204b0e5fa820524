#include "sys/LocaleTime.h"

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
        QTest::newRow("US midnight") << "en_US" << QTime(0, 0, 0) << "12:00:00 AM";
        QTest::newRow("US noon") << "en_US" << QTime(12, 0, 0) << "12:00:00 PM";
        QTest::newRow("US longest") << "en_US" << QTime(12, 59, 59) << "12:59:59 PM";
        QTest::newRow("German 24 hours") << "de_DE" << QTime(7, 5, 0) << "07:05:00";
        QTest::newRow("British 24 hours") << "en_GB" << QTime(19, 5, 9) << "19:05:09";
    }
    void format()
    {
        QFETCH(QString, locale);
        QFETCH(QTime, time);
        QFETCH(QString, text);
        QCOMPARE(sys::FormatTime(time, sys::ReadTimeFormat(QLocale(locale))), text);
    }

    void designatorBeforeTheTime()
    {
        sys::TimeFormat f;
        f.designatorFirst = true;
        f.am = QStringLiteral("AM");
        QCOMPARE(sys::FormatTime(QTime(9, 1, 2), f), QStringLiteral("AM 9:01:02"));
        f.separator = QLatin1Char('.');
        QCOMPARE(sys::FormatTime(QTime(9, 1, 2), f), QStringLiteral("AM 9.01.02"));
    }

    void defaultsWhenNothingCanBeRead()
    {
        const sys::TimeFormat f;
        QCOMPARE(sys::FormatTime(QTime(13, 0, 0), f), QStringLiteral("1:00:00 pm"));
    }
};

QTEST_GUILESS_MAIN(TestLocaleTime)
#include "tst_sys_localetime.moc"
