// The status light, the gradient strip, the gradient button, and the
// accessible roles and names of the display components.
#include "TestSupport.h"
#include "platform/packs/AMAdvLed.h"
#include "platform/packs/AMClock.h"
#include "platform/packs/DRLabel.h"
#include "platform/packs/GradBtn.h"
#include "platform/packs/NetGradient.h"
#include "platform/packs/PackSupport.h"
#include "platform/vcl/Calendar.h"

#include <QAccessible>
#include <QLineEdit>
#include <QPainter>
#include <QTest>

namespace {

// Opaque colours, so a pixel read from a grabbed image can be compared directly with their rgb()
// value.
const QColor Silver(192, 192, 192);
const QColor Red(255, 0, 0);
const QColor Lime(0, 255, 0);
const QColor Gray(128, 128, 128);

// Gives the widget a silver background and returns the same pointer, so the caller can chain a
// resize onto it.
QWidget *silverParent(QWidget *w)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, Silver);
    w->setPalette(pal);
    // Has Qt fill the widget with the Window colour before its children are painted, so silver
    // shows wherever a child leaves pixels alone.
    w->setAutoFillBackground(true);
    return w;
}

// Counts the paint events of the widget it is installed on as an event filter. The count runs on
// until the test sets it back to zero.
struct PaintCounter : QObject
{
    int paints = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        // Returning false passes the event on, so the watched widget still paints while it is
        // being counted.
        return false;
    }
};

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data runs first and fills a
// table, and the slot of the same name without the ending then runs once per row, reading its
// columns with QFETCH. The tests build their own widgets on the stack, so no widget state passes
// from one test or row to the next. Most checks read pixels from grab(), which renders a widget
// into a pixmap whether or not it is on screen.
class TestPackWidgets : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls initTestCase once before the first test, so the title is set for all of them.
    void initTestCase() { vcl::Application()->SetTitle(QStringLiteral("Dawnreel 4.0")); }

    // --- the status light ---

    void ledColours_data()
    {
        // Column names and types must match the QFETCH lines of the test, since the lookup is by
        // name at run time.
        QTest::addColumn<bool>("on");
        QTest::addColumn<QColor>("lamp");
        QTest::newRow("off") << false << Red;
        QTest::newRow("on") << true << Lime;
    }
    // Draws the light inside a silver parent and samples single pixels. The light sits at (20,
    // 10), so each sample adds that offset to a position within the light.
    void ledColours()
    {
        QFETCH(bool, on);
        QFETCH(QColor, lamp);
        QWidget group;
        silverParent(&group)->resize(60, 40);
        auto *led = new TAMAdvLed(&group);
        // The defaults are read before any setter runs; below this point the off colour is red.
        QCOMPARE(led->ColorOff(), QColor(0, 128, 0)); // the component's own default
        QCOMPARE(led->ColorOn(), Lime);
        led->setGeometry(20, 10, 17, 17);
        led->SetColorOff(Red);
        led->SetLedOn(on);
        led->Loaded();
        // The light was given 17 by 17 and must now measure 13 by 13 with its top-left corner
        // unmoved.
        QCOMPARE(led->geometry(), QRect(20, 10, 13, 13));

        // The parent is grabbed, not the light, because the corner checks need the silver behind
        // the disc.
        const QImage img = group.grab().toImage();
        QCOMPARE(img.pixel(20 + 6, 10 + 6), lamp.rgb());
        // A second point inside the disc: 3 left of and 3 below the centre is about 4.2 pixels
        // away, within the radius of 6.5. It shows that the fill reaches beyond the middle.
        QCOMPARE(img.pixel(20 + 3, 10 + 9), lamp.rgb());
        // Around the disc the parent shows.
        for (QPoint corner : {QPoint(0, 0), QPoint(12, 0), QPoint(0, 12), QPoint(12, 12)})
            QCOMPARE(img.pixel(QPoint(20, 10) + corner), Silver.rgb());
        // A raised rim: light at the top left, dark at the bottom right.
        QCOMPARE(img.pixel(20 + 6, 10 + 0), packs::clBtnHighlight().rgb());
        // Row 12 is the last of the 13 rows, so this is the rim pixel straight below the centre.
        QCOMPARE(img.pixel(20 + 6, 10 + 12), packs::clBtnShadow().rgb());
    }

    // The round lamp is set pixel by pixel; it must show exactly what the
    // painter's disc and rim arcs give.
    void ledRoundLampPixels_data()
    {
        // The border style travels through the table as an int and is cast back to its enum in the
        // test.
        QTest::addColumn<int>("border");
        QTest::addColumn<bool>("ctl3D");
        QTest::addColumn<QColor>("lamp");
        QTest::newRow("raised") << int(TAMAdvLed::brRaised) << true << Lime;
        QTest::newRow("lowered") << int(TAMAdvLed::brLowered) << true << Red;
        QTest::newRow("no border") << int(TAMAdvLed::brNone) << true << Lime;
        // With Ctl3D off, both halves of the rim are expected in the window frame colour, although
        // the style is still raised.
        QTest::newRow("flat") << int(TAMAdvLed::brRaised) << false << Red;
        // Alpha 128 makes the parent's silver show through the lamp, so this row fails if the
        // lamp's pixels are written without blending.
        QTest::newRow("translucent lamp") << int(TAMAdvLed::brRaised) << true << QColor(0, 255, 0, 128);
    }
    // Builds the expected picture with QPainter at the same offset and compares the whole 40 by 40
    // parent, so a stray pixel outside the lamp fails as well.
    void ledRoundLampPixels()
    {
        QFETCH(int, border);
        QFETCH(bool, ctl3D);
        QFETCH(QColor, lamp);
        QWidget group;
        silverParent(&group)->resize(40, 40);
        auto *led = new TAMAdvLed(&group);
        // No size is set and Loaded() is not called here, so the light is drawn at the size it was
        // constructed with.
        led->move(5, 7);
        led->SetColorOn(lamp);
        led->SetLedOn(true);
        led->SetBorderStyle(TAMAdvLed::TLedBorderStyle(border));
        led->SetCtl3D(ctl3D);
        // QImage comparison also requires equal formats, so the grab is converted to the format of
        // the reference image.
        const QImage shown = group.grab().toImage().convertToFormat(QImage::Format_RGB32);

        QImage want(group.size(), QImage::Format_RGB32);
        want.fill(Silver);
        QPainter p(&want);
        p.translate(5, 7);
        const int size = TAMAdvLed::LampSize;
        // Without a pen the ellipse is a plain fill; the rim is drawn over it afterwards as two
        // arcs.
        p.setPen(Qt::NoPen);
        p.setBrush(lamp);
        p.drawEllipse(QRectF(0, 0, size, size));
        if (border != TAMAdvLed::brNone) {
            QColor light = ctl3D ? packs::clBtnHighlight() : packs::clWindowFrame();
            QColor dark = ctl3D ? packs::clBtnShadow() : packs::clWindowFrame();
            // A lowered rim is the raised one with its colours exchanged. In the flat case both
            // colours are equal, so a swap would change nothing.
            if (border == TAMAdvLed::brLowered)
                std::swap(light, dark);
            // The half-pixel inset centres a pen of width 1 on the outermost pixels: for a lamp of
            // 13 the rim runs from 0.5 to 12.5, which covers pixels 0 to 12.
            const QRectF rim(0.5, 0.5, size - 1, size - 1);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(light, 1));
            // QPainter counts angles in sixteenths of a degree, anticlockwise from three o'clock.
            // This arc goes from 45 to 225 degrees, over the top and the left side.
            p.drawArc(rim, 45 * 16, 180 * 16);
            p.setPen(QPen(dark, 1));
            // The other half goes from 225 to 405 degrees, which is 45 again, along the bottom and
            // the right side.
            p.drawArc(rim, 225 * 16, 180 * 16);
        }
        p.end();
        QCOMPARE(shown, want);
    }

    // Setters that leave the visible lamp unchanged must cause no paint event, while a visible
    // change must cause one.
    void ledRedrawsOnlyOnChange()
    {
        QWidget group;
        group.resize(60, 40);
        auto *led = new TAMAdvLed(&group);
        PaintCounter counter;
        // Installed before the window is shown, so that the first paint is counted and can be
        // waited for.
        led->installEventFilter(&counter);
        group.show();
        QVERIFY(QTest::qWaitForWindowExposed(&group));
        QTRY_VERIFY(counter.paints > 0);
        // Drops the paints caused by showing the window; from here on a count above zero comes
        // from a later repaint.
        counter.paints = 0;
        led->SetLedOn(false);
        led->SetColorOn(Lime);       // the colour it has
        led->SetColorOn(Qt::yellow); // not shown while off
        // A repaint asked for with update() arrives later through the event loop, so the loop has
        // to run for a while before zero means anything.
        QTest::qWait(50);
        QCOMPARE(counter.paints, 0);
        led->SetLedOn(true);
        QTRY_VERIFY(counter.paints > 0);
        // The yellow set while the light was off was stored without a repaint and is now the
        // lamp's colour.
        QCOMPARE(led->LampColor(), QColor(Qt::yellow));
        // The counter is declared after the parent and so is destroyed before it; it is detached
        // from the light first.
        led->removeEventFilter(&counter);
    }

    // --- the gradient strip ---

    void stripBands_data()
    {
        // At 255 pixels each column is one band. At 510 a band spans two columns, and at 73 about
        // three and a half bands share a column.
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("width");
        QTest::newRow("left to right, one band a column") << int(TNetGradient::fdLeftToRight) << 255;
        QTest::newRow("right to left, one band a column") << int(TNetGradient::fdRightToLeft) << 255;
        QTest::newRow("left to right, narrow") << int(TNetGradient::fdLeftToRight) << 73;
        QTest::newRow("right to left, wide") << int(TNetGradient::fdRightToLeft) << 510;
    }
    // Walks the strip from its begin colour to its end colour in either direction, so the same
    // checks serve both.
    void stripBands()
    {
        QFETCH(int, direction);
        QFETCH(int, width);
        TNetGradient strip;
        strip.resize(width, 12);
        strip.SetBeginColor(Gray);
        strip.SetEndColor(Silver);
        strip.SetDirection(TNetGradient::TFillDirection(direction));
        const QImage img = strip.grab().toImage();
        const bool ltr = direction == TNetGradient::fdLeftToRight;
        // Right to left, the begin colour is in the last column, width - 1, and the end colour in
        // column 0.
        const int first = ltr ? 0 : width - 1, last = ltr ? width - 1 : 0;
        QCOMPARE(img.pixel(first, 6), Gray.rgb());
        QCOMPARE(img.pixel(last, 6), Silver.rgb());
        // The colour grows steadily from the start to the end.
        int previous = -1;
        for (int i = 0; i < width; ++i) {
            const int x = ltr ? i : width - 1 - i;
            // Gray and Silver have equal red, green and blue, so the red channel alone tells the
            // position in the gradient.
            const int red = qRed(img.pixel(x, 6));
            // Equal neighbours are allowed: going from 128 to 192 gives at most 65 levels, fewer
            // than the 73 columns of the narrowest strip.
            QVERIFY(red >= previous);
            previous = red;
            QCOMPARE(img.pixel(x, 0), img.pixel(x, 11)); // vertical bands
        }
        // Only at this width does a column stand for exactly one band. Band 100 is then column
        // 100, or 255 - 1 - 100 = 154 when the strip runs right to left.
        if (width == 255)
            QCOMPARE(img.pixel(ltr ? 100 : 154, 3), strip.BandColor(100).rgb());
    }

    void stripCaptionIsClipped()
    {
        QWidget row;
        auto *strip = new TNetGradient(&row);
        strip->setGeometry(103, 10, 73, 12);
        strip->SetBeginColor(Gray);
        strip->SetEndColor(Silver);
        QFont font;
        // A size in pixels keeps the caption's height independent of the screen's resolution.
        font.setPixelSize(11);
        font.setBold(true);
        strip->setFont(font);
        strip->SetCaption(QStringLiteral("TNetGradient"));
        strip->SetFontColor(Qt::black);
        // Counts dark pixels. The gradient stays between grey levels 128 and 192, so a level below
        // 60 can come only from the black caption. The strip is grabbed anew at each call, so the
        // count follows the latest setters.
        auto blackPixels = [&] {
            const QImage img = strip->grab().toImage();
            int n = 0;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    n += qGray(img.pixel(x, y)) < 60;
            return n;
        };
        strip->SetTextLeft(12);
        strip->SetTextTop(0);
        QVERIFY(blackPixels() > 10); // the caption shows where it fits
        // The strip's rows are 0 to 11, so text whose top is at 12 starts just below the last one.
        strip->SetTextTop(12);
        QCOMPARE(blackPixels(), 0); // below the 12-pixel strip nothing shows
        QCOMPARE(strip->focusPolicy(), Qt::NoFocus);
    }

    // --- the gradient button ---

    void buttonGradient_data()
    {
        // The points are chosen for the button's 129 by 41 pixels, whose centre pixel is (64, 20)
        // and whose last pixel is (128, 40). The rectangle and the ellipse begin at the edge and
        // end in the centre; the straight styles go from one side to the other.
        QTest::addColumn<int>("style");
        QTest::addColumn<QPoint>("beginAt");
        QTest::addColumn<QPoint>("endAt");
        QTest::newRow("rectangle") << int(TGradBtn::gsRectangle) << QPoint(0, 0) << QPoint(64, 20);
        QTest::newRow("rectangle, edge middle")
            << int(TGradBtn::gsRectangle) << QPoint(64, 0) << QPoint(64, 20);
        QTest::newRow("ellipse") << int(TGradBtn::gsEllipse) << QPoint(0, 20) << QPoint(64, 20);
        QTest::newRow("horizontal") << int(TGradBtn::gsHorizontal) << QPoint(0, 20) << QPoint(128, 20);
        QTest::newRow("vertical") << int(TGradBtn::gsVertical) << QPoint(64, 0) << QPoint(64, 40);
    }
    // Checks the begin and end points roughly first, then recomputes each pixel of the gradient
    // from its formula and expects an exact match.
    void buttonGradient()
    {
        QFETCH(int, style);
        QFETCH(QPoint, beginAt);
        QFETCH(QPoint, endAt);
        TGradBtn button;
        button.resize(129, 41);
        button.SetBeginColor(QColor(0, 128, 0));
        button.SetEndColor(Qt::white);
        button.SetGradientStyle(TGradBtn::TGradientStyle(style));
        const QImage g = button.Gradient();
        // The edge pixels of the centred styles are not quite the begin colour, since distances go
        // to pixel centres. For the rectangle at (64, 0), dy is 20 / 20.5 = 0.976, so red is 255 *
        // 0.024, about 6, which is within the tolerance of 8.
        auto close = [](QRgb a, QColor b) {
            return std::abs(qRed(a) - b.red()) <= 8 && std::abs(qGreen(a) - b.green()) <= 8
                   && std::abs(qBlue(a) - b.blue()) <= 8;
        };
        QVERIFY(close(g.pixel(beginAt), QColor(0, 128, 0)));
        QVERIFY(close(g.pixel(endAt), Qt::white));
        // Every pixel is the two colours mixed at the pixel centre's place,
        // each channel rounded to the nearest level, halves up.
        int wrong = 0;
        for (int y = 0; y < g.height(); ++y) {
            for (int x = 0; x < g.width(); ++x) {
                // Distance from the centre as a share of the half width, measured at the middle of
                // the pixel: 0 for column 64 and 64 / 64.5 = 0.992 for column 0.
                const double dx = std::abs(x + 0.5 - g.width() / 2.0) / (g.width() / 2.0);
                const double dy = std::abs(y + 0.5 - g.height() / 2.0) / (g.height() / 2.0);
                double t = 0; // from the begin colour
                switch (style) {
                case TGradBtn::gsHorizontal:
                    // Divides by the last column's index, not by the width, so that column 128
                    // gives exactly 1, the pure end colour.
                    t = double(x) / (g.width() - 1);
                    break;
                case TGradBtn::gsVertical:
                    t = double(y) / (g.height() - 1);
                    break;
                case TGradBtn::gsRectangle:
                    // Taking the larger of the two distances makes the lines of equal colour
                    // rectangles around the centre.
                    t = 1 - std::min(1.0, std::max(dx, dy));
                    break;
                case TGradBtn::gsEllipse:
                    // The corners lie outside the ellipse: at (0, 0) the distance is about 1.39,
                    // cut to 1, which gives the pure begin colour.
                    t = 1 - std::min(1.0, std::sqrt(dx * dx + dy * dy));
                    break;
                }
                // std::lround rounds halves away from zero, which is upwards here because no
                // channel value is negative.
                auto ch = [](int a, int b, double t) { return int(std::lround(a + (b - a) * t)); };
                // The centred styles are mixed outwards from the end colour, the straight ones
                // from the begin colour. Both ways agree in exact arithmetic, but floating-point
                // error near a half could round a channel differently.
                const bool fromEnd = style == TGradBtn::gsRectangle || style == TGradBtn::gsEllipse;
                const double u = fromEnd ? 1 - t : t;
                const QRgb want = fromEnd ? qRgb(ch(255, 0, u), ch(255, 128, u), ch(255, 0, u))
                                          : qRgb(ch(0, 255, u), ch(128, 255, u), ch(0, 255, u));
                // Mismatches are added up and compared once after the loops, so a failure reports
                // how many pixels differ.
                wrong += g.pixel(x, y) != want;
            }
        }
        QCOMPARE(wrong, 0);
        // The painted button shows the gradient inside its frame.
        const QImage shown = button.grab().toImage();
        // Using the same coordinates in both images also shows that the frame does not shift the
        // gradient. No caption is set that could cover the pixel.
        QCOMPARE(shown.pixel(3, 20), g.pixel(3, 20));
    }

    void buttonFocusByTabStop_data()
    {
        QTest::addColumn<bool>("tabStop");
        QTest::addColumn<int>("policy");
        QTest::newRow("tab stop") << true << int(Qt::StrongFocus);
        QTest::newRow("no tab stop") << false << int(Qt::NoFocus);
    }
    // Places the button between two line edits, so that pressing Tab in the first shows whether
    // the button is a stop or is passed over.
    void buttonFocusByTabStop()
    {
        QFETCH(bool, tabStop);
        QFETCH(int, policy);
        QWidget window;
        auto *before = new QLineEdit(&window);
        auto *button = new TGradBtn(&window);
        auto *after = new QLineEdit(&window);
        button->move(0, 30);
        after->move(0, 80);
        button->SetTabStop(tabStop);
        QCOMPARE(int(button->focusPolicy()), policy);
        window.show();
        window.activateWindow();
        // Keyboard focus belongs to the active window, so the focus checks must wait for
        // activation.
        QVERIFY(QTest::qWaitForWindowActive(&window));

        before->setFocus();
        QTest::keyClick(before, Qt::Key_Tab);
        // Tab order follows the order of creation: first edit, button, second edit. The cast gives
        // both branches of the conditional a common pointer type.
        QCOMPARE(QApplication::focusWidget(), tabStop ? static_cast<QWidget *>(button) : after);

        // The program can move the focus there either way.
        vcl::SetFocus(button);
        QCOMPARE(QApplication::focusWidget(), button);
    }

    // Runs one button through mouse, keyboard and program clicks, checking a running total after
    // each step, so the order of the steps matters.
    void buttonClicks()
    {
        QWidget window;
        auto *button = new TGradBtn(&window);
        button->resize(129, 41);
        button->SetCaption(QStringLiteral("Set Alarm"));
        QCOMPARE(button->text(), QStringLiteral("Set Alarm"));
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        int clicks = 0;
        button->OnClick = [&](QObject *sender) {
            // A failed comparison returns from this lambda before the count goes up, so the wrong
            // sender also upsets the totals checked below.
            QCOMPARE(sender, button);
            ++clicks;
        };

        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicks, 1);
        QTest::mouseClick(button, Qt::RightButton);
        QCOMPARE(clicks, 1);
        // Pressed over it, released outside: no click.
        QTest::mousePress(button, Qt::LeftButton);
        // The position is relative to the button; (200, 60) lies outside its 129 by 41 pixels.
        QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(200, 60));
        QCOMPARE(clicks, 1);
        vcl::SetFocus(button);
        QTest::keyClick(button, Qt::Key_Space);
        QCOMPARE(clicks, 2);
        button->Click();
        QCOMPARE(clicks, 3);
        button->setEnabled(false);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicks, 3);
        // Enabled again because the error check below needs a mouse click that reaches the
        // handler.
        button->setEnabled(true);

        // An error in the handler: a user click shows it, Click() passes it on.
        button->OnClick = [](QObject *) { throw vcl::Exception(QStringLiteral("No MCI device open")); };
        const auto box = testsupport::expectBox([&] { QTest::mouseClick(button, Qt::LeftButton); });
        QVERIFY(box.shown);
        // The box shows the exception's message with a full stop added; the message thrown has
        // none.
        QCOMPARE(box.text, QStringLiteral("No MCI device open."));
        QVERIFY_THROWS_EXCEPTION(vcl::Exception, button->Click());
    }

    void buttonLooks()
    {
        // Pressed, focused and disabled buttons each look different from the
        // plain one; the caption shows in its colour when enabled.
        QWidget window;
        auto *button = new TGradBtn(&window);
        button->resize(129, 41);
        button->SetCaption(QStringLiteral("Exit"));
        button->SetBeginColor(Qt::black);
        button->SetEndColor(Qt::white);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Takes the focus off the button, so that the plain picture cannot already contain the
        // focused look.
        window.setFocus();
        const QImage plain = button->grab().toImage();
        button->setDown(true);
        const QImage pressed = button->grab().toImage();
        // Each state is undone before the next is set, so each picture differs from the plain one
        // by a single state.
        button->setDown(false);
        vcl::SetFocus(button);
        const QImage focused = button->grab().toImage();
        window.setFocus();
        button->setEnabled(false);
        const QImage disabled = button->grab().toImage();
        QVERIFY(pressed != plain);
        QVERIFY(focused != plain);
        QVERIFY(disabled != plain);
        QCOMPARE(plain.pixel(1, 1), packs::clBtnHighlight().rgb());
        // Pixel (1, 1) belongs to the frame, which is light at the top left while the button is up
        // and dark while it is pressed.
        QCOMPARE(pressed.pixel(1, 1), packs::clBtnShadow().rgb());
    }

    // --- the names the window description sets ---

    void propertiesByName()
    {
        TDRLabel label;
        TAMAdvLed led;
        TAMClock clock;
        vcl::TCalendar calendar;
        TGradBtn button;
        TNetGradient strip;
        // Each entry holds an object, a property name and a value. The pointers refer to the local
        // widgets above, so the list must not outlive them.
        const QList<std::tuple<QObject *, const char *, QVariant>> settings{
            {&label, "Caption", QStringLiteral("Dawnreel 4.0")},
            {&label, "Alignment", QVariant::fromValue(Qt::Alignment(Qt::AlignHCenter))},
            {&label, "Color", QColor(212, 208, 200)},
            {&label, "FontColor", QColor(0, 0, 128)},
            {&label, "HiColor", QColor(0, 0, 255)},
            {&label, "LoColor", QColor(0, 0, 128)},
            {&label, "Blink", QVariant::fromValue(TDRLabel::blNone)},
            {&label, "BlinkInterval", 500},
            {&label, "Border", QVariant::fromValue(TDRLabel::boLowered)},
            {&label, "Ctl3D", true},
            {&label, "Deep", 1},
            {&label, "ShadowColor", QColor(Qt::white)},
            {&led, "LedOn", false},
            {&led, "ColorOn", Lime},
            {&led, "ColorOff", Red},
            {&led, "LedType", QVariant::fromValue(TAMAdvLed::ltRound)},
            {&led, "BorderStyle", QVariant::fromValue(TAMAdvLed::brRaised)},
            {&led, "Ctl3D", true},
            {&clock, "Picture", QStringLiteral(":/resources/pictures/clockface.png")},
            {&clock, "Transparent", true},
            {&clock, "TransparentColor", Gray},
            {&clock, "AutoCenter", false},
            {&clock, "Center", QPoint(53, 53)},
            {&clock, "HoursHandRadius", 33},
            {&clock, "HoursHandWidth", 4},
            {&clock, "HoursHandColor", QColor(Qt::black)},
            {&clock, "HoursHandBackRadius", 0},
            {&clock, "MinutesHandRadius", 43},
            {&clock, "MinutesHandWidth", 2},
            {&clock, "MinutesHandColor", QColor(Qt::black)},
            {&clock, "MinutesHandBackRadius", 0},
            {&clock, "SecondsHandRadius", 48},
            {&clock, "SecondsHandWidth", 1},
            {&clock, "SecondsHandColor", Red},
            {&clock, "SecondsHandBackRadius", 10},
            {&clock, "Interval", 250},
            {&clock, "Priority", QVariant::fromValue(TAMClock::tpTimeCritical)},
            {&calendar, "StartOfWeek", 0},
            {&calendar, "UseCurrentDate", true},
            {&button, "Caption", QStringLiteral("Help")},
            {&button, "BeginColor", QColor(Qt::black)},
            {&button, "EndColor", QColor(Qt::white)},
            {&button, "GradientStyle", QVariant::fromValue(TGradBtn::gsRectangle)},
            {&button, "TabStop", false},
            {&button, "FontColor", QColor(Qt::black)},
            {&strip, "BeginColor", Gray},
            {&strip, "EndColor", Silver},
            {&strip, "Direction", QVariant::fromValue(TNetGradient::fdRightToLeft)},
            {&strip, "Caption", QStringLiteral("TNetGradient")},
            {&strip, "TextLeft", 12},
            {&strip, "TextTop", 12},
            {&strip, "FontColor", QColor(Qt::black)},
        };
        for (const auto &[object, name, value] : settings) {
            // setProperty() returns true only for a property declared with Q_PROPERTY that accepts
            // the value. For an unknown name it would add a dynamic property and return false, so
            // a misspelt or removed property fails here.
            QVERIFY2(object->setProperty(name, value), name);
            const QVariant back = object->property(name);
            // Reading the value back catches a setter that ignores or alters it; the property's
            // name is the failure message.
            QVERIFY2(back == value, name);
        }
    }

    // --- accessibility ---

    void accessibleRolesAndNames()
    {
        QWidget window;
        auto *label = new TDRLabel(&window);
        label->SetCaption(QStringLiteral("Dawnreel 4.0"));
        label->setToolTip(QStringLiteral("Created in Formcraft 3.0"));
        auto *led = new TAMAdvLed(&window);
        auto *clock = new TAMClock(&window);
        auto *calendar = new vcl::TCalendar(&window);
        auto *strip = new TNetGradient(&window);
        strip->SetCaption(QStringLiteral("Created by Quellmore"));
        auto *button = new TGradBtn(&window);
        button->SetCaption(QStringLiteral("Help"));

        // Looks up the widget's accessible interface and checks its role, and its name if one is
        // given. A failed check returns from the lambda only, so the remaining widgets are still
        // checked.
        auto check = [](QWidget *w, QAccessible::Role role, const QString &name) {
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
            // Stops here if no interface exists, since the next line dereferences it.
            QVERIFY(iface);
            QCOMPARE(iface->role(), role);
            // QString() is null, so callers pass it to skip the name check.
            if (!name.isNull())
                QCOMPARE(iface->text(QAccessible::Name), name);
        };
        check(label, QAccessible::StaticText, QStringLiteral("Dawnreel 4.0"));
        check(led, QAccessible::Indicator, QString());
        check(clock, QAccessible::Clock, QString());
        check(calendar, QAccessible::Table, QString());
        check(strip, QAccessible::StaticText, QStringLiteral("Created by Quellmore"));
        check(button, QAccessible::Button, QStringLiteral("Help"));
        // The tool tip set above serves as the label's accessible description.
        QCOMPARE(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Description),
                 QStringLiteral("Created in Formcraft 3.0"));
        QCOMPARE(QAccessible::queryAccessibleInterface(led)->text(QAccessible::Value), QStringLiteral("Off"));
        // The value must follow the light's state: a new light is off and reads Off, and after
        // this call it reads On.
        led->SetLedOn(true);
        QCOMPARE(QAccessible::queryAccessibleInterface(led)->text(QAccessible::Value), QStringLiteral("On"));
    }
};

// Creates the QApplication that widgets need before running the tests. The moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestPackWidgets)
#include "tst_packs_widgets.moc"
