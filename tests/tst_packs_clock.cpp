// The analog clock: the face with its transparent colour, the hands at fixed
// times, redraws only while shown, and its click.
#include "TestSupport.h"
#include "platform/packs/AMClock.h"
#include "platform/sys/Clock.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QtMath>

namespace {

const QColor Silver(192, 192, 192);
const QColor Grey(128, 128, 128);
const QColor Olive(128, 128, 0);
const QColor Black(0, 0, 0);
const QColor Red(255, 0, 0);

// A face like the window's: a white margin of 4 pixels, an olive square, a
// white dial with a grey rim from radius 50 outwards.
QImage makeFace()
{
    QImage img(106, 106, QImage::Format_RGB32);
    img.fill(Qt::white);
    for (int y = 4; y < 102; ++y)
        for (int x = 4; x < 102; ++x) {
            const double r = std::hypot(x - 53, y - 53);
            img.setPixelColor(x, y, r < 50 ? QColor(Qt::white) : r < 53 ? Grey : Olive);
        }
    return img;
}

// A shown clock on a silver group, its time fixed by the test.
struct ClockFixture
{
    QTemporaryDir dir;
    QWidget group;
    TAMClock *clock;
    QTime time;
    ClockFixture()
    {
        const QString path = dir.filePath(QStringLiteral("face.png"));
        makeFace().save(path);
        group.resize(250, 140);
        QPalette pal = group.palette();
        pal.setColor(QPalette::Window, Silver);
        group.setPalette(pal);
        group.setAutoFillBackground(true);
        clock = new TAMClock(&group);
        clock->move(125, 19);
        clock->SetPicture(path);
        clock->SetTransparentColor(Grey);
        clock->SetTimeSource([this] { return time; });
    }
    QImage render(const QTime &t)
    {
        time = t;
        return clock->grab().toImage();
    }
};

// Whether the pixel at p or a 4-neighbour has the colour (aliased lines
// round their points either way).
bool near(const QImage &img, QPointF p, const QColor &c)
{
    const QPoint q = p.toPoint();
    for (QPoint d : {QPoint(0, 0), QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)})
        if (img.valid(q + d) && img.pixel(q + d) == c.rgb())
            return true;
    return false;
}

QPointF along(QPoint centre, double degrees, double distance)
{
    const double a = qDegreesToRadians(degrees);
    return QPointF(centre) + QPointF(std::sin(a), -std::cos(a)) * distance;
}

} // namespace

class TestClock : public QObject
{
    Q_OBJECT
private slots:
    void faceWithTransparentColour()
    {
        ClockFixture f;
        const QImage img = f.render(QTime(3, 0, 30));
        QCOMPARE(img.size(), QSize(106, 109));
        QCOMPARE(img.pixel(1, 1), QColor(Qt::white).rgb());  // the margin stays
        QCOMPARE(img.pixel(6, 6), Olive.rgb());              // the olive corners stay
        QCOMPARE(img.pixel(53 + 36, 53 + 36), Silver.rgb()); // the grey rim turns silver
        QCOMPARE(img.pixel(53, 107), Silver.rgb());          // below the face: background
        QCOMPARE(img.pixel(53 - 30, 53 - 10), QColor(Qt::white).rgb());

        f.clock->SetTransparent(false);
        QCOMPARE(f.render(QTime(3, 0, 30)).pixel(53 + 36, 53 + 36), Grey.rgb());
    }

    void hands_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<double>("hour");
        QTest::addColumn<double>("minute");
        QTest::addColumn<double>("second");
        QTest::newRow("3:00:30") << QTime(3, 0, 30) << 90.0 << 0.0 << 180.0;
        QTest::newRow("9:30:45") << QTime(9, 30, 45) << 285.0 << 180.0 << 270.0;
        QTest::newRow("15:45:15 (afternoon)") << QTime(15, 45, 15) << 112.5 << 270.0 << 90.0;
        QTest::newRow("0:20:40 (midnight hour)") << QTime(0, 20, 40) << 10.0 << 120.0 << 240.0;
    }
    void hands()
    {
        QFETCH(QTime, time);
        QFETCH(double, hour);
        QFETCH(double, minute);
        QFETCH(double, second);

        ClockFixture f;
        const QImage img = f.render(time);
        const QPoint c(53, 53);
        // Each hand in its colour along its whole length, from clear of
        // the other hands near the centre up to its tip, and not beyond.
        for (int d = 14; d <= 31; ++d)
            QVERIFY2(near(img, along(c, hour, d), Black), qPrintable(QStringLiteral("hour at %1").arg(d)));
        QVERIFY(!near(img, along(c, hour, 37), Black));
        for (int d = 14; d <= 41; ++d)
            QVERIFY2(near(img, along(c, minute, d), Black),
                     qPrintable(QStringLiteral("minute at %1").arg(d)));
        QVERIFY(!near(img, along(c, minute, 47), Black));
        for (int d = 14; d <= 46; ++d)
            QVERIFY2(near(img, along(c, second, d), Red), qPrintable(QStringLiteral("second at %1").arg(d)));
        QVERIFY(!near(img, along(c, second, 51), Red));
        // The second hand's 10-pixel tail; the other hands have none.
        for (int d = 3; d <= 9; ++d)
            QVERIFY2(near(img, along(c, second + 180, d), Red),
                     qPrintable(QStringLiteral("tail at %1").arg(d)));
        QVERIFY(!near(img, along(c, second + 180, 14), Red));
        // (Looked for only where no other black hand lies.)
        auto apart = [](double a, double b) {
            const double d = std::fmod(std::abs(a - b), 360.0);
            return std::min(d, 360.0 - d) > 40.0;
        };
        if (apart(hour + 180, minute))
            QVERIFY(!near(img, along(c, hour + 180, 8), Black));
        if (apart(minute + 180, hour))
            QVERIFY(!near(img, along(c, minute + 180, 8), Black));
    }

    void centreAndAutoCenter()
    {
        ClockFixture f;
        f.clock->SetCenter(QPoint(40, 60));
        QImage img = f.render(QTime(3, 0, 30));
        QVERIFY(near(img, QPointF(40 + 20, 60), Black)); // hour hand to the right of 40,60
        QVERIFY(!near(img, QPointF(53 + 20, 53), Black));

        f.clock->SetAutoCenter(true); // the middle of the 106 x 109 control
        img = f.render(QTime(3, 0, 30));
        QVERIFY(near(img, QPointF(53 + 20, 54), Black));
        QVERIFY(!near(img, QPointF(40 + 20, 60), Black));
    }

    // The redraw timer runs only while the clock is shown, and a tick draws
    // only when the second on show has changed.
    void redrawsWhileShownOnly()
    {
        ClockFixture f;
        f.time = QTime(7, 5, 0);
        f.clock->SetInterval(20);
        QCOMPARE(f.clock->Interval(), 20);
        QVERIFY(!f.clock->TimerActive());

        int paints = 0;
        struct Counter : QObject
        {
            int *n;
            bool eventFilter(QObject *, QEvent *e) override
            {
                if (e->type() == QEvent::Paint)
                    ++*n;
                return false;
            }
        } counter;
        counter.n = &paints;
        f.clock->installEventFilter(&counter);

        f.group.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.group));
        QVERIFY(f.clock->TimerActive());
        QTRY_VERIFY(paints > 0);
        QTest::qWait(50);
        paints = 0;
        QTest::qWait(200); // ten ticks in the same second
        QCOMPARE(paints, 0);
        f.time = QTime(7, 5, 1);
        QTRY_VERIFY_WITH_TIMEOUT(paints > 0, 2000);

        // Hiding the window hides the clock with it: the timer stops.
        f.group.hide();
        QVERIFY(!f.clock->TimerActive());
        f.group.show();
        QVERIFY(f.clock->TimerActive());
        f.clock->hide();
        QVERIFY(!f.clock->TimerActive());
        f.clock->removeEventFilter(&counter);
    }

    void clicks()
    {
        ClockFixture f;
        f.group.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.group));
        int clicks = 0;
        f.clock->OnClick = [&](QObject *sender) {
            QCOMPARE(sender, f.clock);
            ++clicks;
        };
        QTest::mouseClick(f.clock, Qt::LeftButton, {}, QPoint(50, 50));
        QCOMPARE(clicks, 1);
        QTest::mouseClick(f.clock, Qt::RightButton, {}, QPoint(50, 50));
        QCOMPARE(clicks, 1);

        // An error in the handler is shown by the default handler.
        f.clock->OnClick = [](QObject *) { throw vcl::Exception(QStringLiteral("broken")); };
        const auto box =
            testsupport::expectBox([&] { QTest::mouseClick(f.clock, Qt::LeftButton, {}, QPoint(50, 50)); });
        QVERIFY(box.shown);
        QCOMPARE(box.text, QStringLiteral("broken."));
    }

    void missingPictureDrawsAPlainFace()
    {
        TAMClock clock;
        clock.SetPicture(QStringLiteral(":/no/such/face.png"));
        clock.SetTimeSource([] { return QTime(3, 0, 30); });
        const QImage img = clock.grab().toImage();
        QCOMPARE(img.pixel(53 - 20, 53), QColor(Qt::white).rgb()); // a white dial
        QVERIFY(near(img, QPointF(53 + 20, 53), Black));
    }

    // Without a source of its own the clock shows the program's wall clock,
    // the one the time field and the alarm read; a jump of it shows at once.
    void followsTheWallClock()
    {
        ClockFixture fixed;
        ClockFixture wall;
        wall.clock->SetTimeSource({});
        sys::SettableClock clock(QDateTime(QDate(2026, 3, 1), QTime(3, 0, 30)), false);
        sys::Clock::Install(&clock);
        const QImage at3 = wall.clock->grab().toImage();
        clock.Set(QDateTime(QDate(2026, 3, 1), QTime(9, 41, 7)));
        const QImage at941 = wall.clock->grab().toImage();
        sys::Clock::Install(nullptr);
        QCOMPARE(at3, fixed.render(QTime(3, 0, 30)));
        QCOMPARE(at941, fixed.render(QTime(9, 41, 7)));
        QVERIFY(at3 != at941);
    }
};

QTEST_MAIN(TestClock)
#include "tst_packs_clock.moc"
