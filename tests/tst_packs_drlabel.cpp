// The title label: its blink modes, the blink timer's rhythm and its drawing.
#include "platform/packs/DRLabel.h"
#include "platform/packs/PackSupport.h"

#include <QImage>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace {

// The tests compare exact RGB values, so Navy and Blue have to be the very pair that blHiLo
// switches between: from navy a tick gives blue, and the next tick gives navy again.
const QColor Navy(0, 0, 128);
const QColor Blue(0, 0, 255);
const QColor Face(212, 208, 200); // a button-face grey, set explicitly

// The title label as the window describes it.
struct TitleFixture
{
    // The label is created as a child of parent, so parent deletes it and the raw pointer needs no
    // delete.
    QWidget parent;
    TDRLabel *label;
    TitleFixture()
    {
        parent.resize(600, 40);
        label = new TDRLabel(&parent);
        label->setGeometry(6, 6, 563, 22);
        QFont f(QStringLiteral("Arial"));
        f.setPixelSize(15);
        f.setBold(true);
        label->setFont(f);
        label->SetCaption(QStringLiteral("Dawnreel 4.0"));
        label->SetAlignment(Qt::AlignHCenter);
        label->SetColor(Face);
        label->SetFontColor(Navy);
        label->SetBlinkInterval(500);
        label->SetBorder(TDRLabel::boLowered);
        label->SetShadowColor(Qt::white);
        // Loaded has to come after SetFontColor: it copies the font colour of that moment into the
        // saved colour. Called earlier, the saved colour would not be navy and the "start" row
        // would fail.
        label->Loaded();
    }
};

// One tick of the blink timer, without waiting for it.
void tick(TDRLabel *label)
{
    // A failed QVERIFY leaves only this helper, not the test that called it; the failure is still
    // recorded. So a tick is valid only in a mode that runs the timer.
    QVERIFY(label->BlinkTimer().isActive());
    // Emits the timer's signal by name. The call is made in the timer's own thread, so it runs at
    // once and the colour has changed on return. The countdown of the real timer is not touched.
    QVERIFY(QMetaObject::invokeMethod(const_cast<QTimer *>(&label->BlinkTimer()), "timeout"));
}

// Counts exact matches only, so blended pixels at the edges of smoothed letters are left out.
// QRect's bottom and right are inclusive, hence the <= in both loops; area must lie inside the
// image.
int countColor(const QImage &img, const QColor &c, const QRect &area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += img.pixel(x, y) == c.rgb();
    return n;
}

// Grows a rectangle pixel by pixel. Uniting with a null rectangle gives the other one, so the
// first match sets the start; without a match the result stays null.
QRect boundsOf(const QImage &img, const QColor &c)
{
    QRect r;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) == c.rgb())
                r |= QRect(x, y, 1, 1);
    return r;
}

} // namespace

class TestDRLabel : public QObject
{
    Q_OBJECT
private slots:
    // A script of steps: B blBlink, H blHiLo, N blNone, t one timer tick.
    void blinkTransitions_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QColor>("saved");
        QTest::addColumn<bool>("timerRuns");

        QTest::newRow("start") << "" << Navy << Navy << false;
        QTest::newRow("none to blink keeps the text") << "B" << Navy << Navy << true;
        QTest::newRow("first blink tick hides") << "Bt" << Face << Navy << true;
        QTest::newRow("second blink tick shows") << "Btt" << Navy << Navy << true;
        // B saves navy, t hides the text in the face colour, and H brings navy back without
        // waiting for a tick.
        QTest::newRow("blink to hilo: navy at once") << "BtH" << Navy << Navy << true;
        QTest::newRow("hilo from navy goes blue") << "BHt" << Blue << Navy << true;
        QTest::newRow("hilo back to navy") << "BHtt" << Navy << Navy << true;
        QTest::newRow("hilo to none restores") << "BHtN" << Navy << Navy << false;
        // The second B must not save again: the text is in its hidden half, and the face colour
        // would replace navy as the saved colour.
        QTest::newRow("blink again changes nothing") << "BtB" << Face << Navy << true;
        QTest::newRow("stop in the hidden half") << "BtN" << Navy << Navy << false;
        // Going from blHiLo to blBlink saves the colour on show. B saves navy, H and t lead to
        // blue, and the last B saves that blue, which blNone then restores in the next row.
        QTest::newRow("blink during hilo saves blue") << "BHtB" << Blue << Blue << true;
        QTest::newRow("... and none returns to blue") << "BHtBN" << Blue << Blue << false;
        QTest::newRow("blink during hilo saves navy") << "BHttBN" << Navy << Navy << false;
        QTest::newRow("blink after saving blue hides, then shows blue") << "BHtBtt" << Blue << Blue << true;
        // No B has run here, so the saved navy can only come from Loaded.
        QTest::newRow("hilo before any blink starts from the loaded colour") << "Ht" << Blue << Navy << true;
        QTest::newRow("none while none") << "N" << Navy << Navy << false;
        QTest::newRow("hilo again changes nothing") << "BHtH" << Blue << Navy << true;
    }
    void blinkTransitions()
    {
        QFETCH(QString, script);
        QFETCH(QColor, text);
        QFETCH(QColor, saved);
        QFETCH(bool, timerRuns);

        TitleFixture f;
        for (QChar step : script) {
            switch (step.toLatin1()) {
            case 'B':
                f.label->SetBlink(TDRLabel::blBlink);
                break;
            case 'H':
                f.label->SetBlink(TDRLabel::blHiLo);
                break;
            case 'N':
                f.label->SetBlink(TDRLabel::blNone);
                break;
            case 't':
                tick(f.label);
                break;
            }
        }
        QCOMPARE(f.label->FontColor(), text);
        QCOMPARE(f.label->SavedColor(), saved);
        QCOMPARE(f.label->BlinkTimer().isActive(), timerRuns);
    }

    // Setting the font colour alone does not move the saved colour; it stays at the window text
    // colour until Loaded copies the red, green and blue of the font.
    void savedColourBeforeLoadedIsWindowText()
    {
        TDRLabel label;
        QCOMPARE(label.SavedColor(), packs::clWindowText());
        label.SetFontColor(Navy);
        QCOMPARE(label.SavedColor(), packs::clWindowText());
        label.Loaded();
        QCOMPARE(label.SavedColor(), Navy);
    }

    // Entering blHiLo leaves a foreign colour in place; only the first tick replaces it, and with
    // blue rather than navy.
    void hiLoFromAnotherColourStartsWithHiColor()
    {
        TDRLabel label;
        label.SetFontColor(Qt::red);
        label.Loaded();
        label.SetBlink(TDRLabel::blHiLo);
        QCOMPARE(label.FontColor(), QColor(Qt::red));
        tick(&label);
        QCOMPARE(label.FontColor(), Blue);
    }

    void captionLeavesModeAndColour()
    {
        TitleFixture f;
        f.label->SetBlink(TDRLabel::blBlink);
        tick(f.label);
        f.label->SetCaption(QStringLiteral("Waiting to Ring..."));
        QCOMPARE(f.label->Blink(), TDRLabel::blBlink);
        QCOMPARE(f.label->FontColor(), Face);
        QCOMPARE(f.label->Caption(), QStringLiteral("Waiting to Ring..."));
    }

    void timerRhythm()
    {
        TitleFixture f;
        const QTimer &timer = f.label->BlinkTimer();
        f.label->SetBlinkInterval(400);
        QCOMPARE(timer.interval(), 400);

        // A timer that starts ticks first one interval later.
        f.label->SetBlink(TDRLabel::blBlink);
        // Close to the full 400 ms must remain; the 100 ms of slack covers a slow machine.
        QVERIFY(timer.remainingTime() > 300);
        QTest::qWait(150);
        const int before = timer.remainingTime();
        QVERIFY(before < 400);
        // Blink to HiLo and back keeps the running rhythm.
        f.label->SetBlink(TDRLabel::blHiLo);
        // About 250 ms are left after the wait. A restarted timer would be back near 400, so a
        // value no larger than before shows that the countdown went on.
        QVERIFY(timer.remainingTime() <= before);
        f.label->SetBlink(TDRLabel::blBlink);
        QVERIFY(timer.remainingTime() <= before);
        // A stop and a new start begins a new rhythm.
        f.label->SetBlink(TDRLabel::blNone);
        f.label->SetBlink(TDRLabel::blBlink);
        QVERIFY(timer.remainingTime() > before);
    }

    void realTicksToggle()
    {
        TitleFixture f;
        f.label->SetBlinkInterval(30);
        f.label->SetBlink(TDRLabel::blHiLo);
        // The macro runs the event loop while it polls, which lets the real timer fire.
        QTRY_COMPARE_WITH_TIMEOUT(f.label->FontColor(), Blue, 2000);
        QTRY_COMPARE_WITH_TIMEOUT(f.label->FontColor(), Navy, 2000);
        // The label keeps blinking while hidden; it only draws nothing.
        f.parent.hide();
        QTRY_COMPARE_WITH_TIMEOUT(f.label->FontColor(), Blue, 2000);
    }

    void drawing_data()
    {
        QTest::addColumn<int>("border");
        QTest::addColumn<QColor>("topLeft");
        QTest::addColumn<QColor>("bottomRight");
        QTest::newRow("lowered") << int(TDRLabel::boLowered) << packs::clBtnShadow()
                                 << packs::clBtnHighlight();
        QTest::newRow("raised") << int(TDRLabel::boRaised) << packs::clBtnHighlight() << packs::clBtnShadow();
        QTest::newRow("single") << int(TDRLabel::boSingle) << packs::clWindowFrame()
                                << packs::clWindowFrame();
        QTest::newRow("none") << int(TDRLabel::boNone) << Face << Face;
    }
    void drawing()
    {
        QFETCH(int, border);
        QFETCH(QColor, topLeft);
        QFETCH(QColor, bottomRight);

        TitleFixture f;
        f.label->SetBorder(TDRLabel::TDRBorder(border));
        QImage img = f.label->grab().toImage();
        // Leaves out the one-pixel border, so its colours cannot be counted as text or shadow. The
        // 563 x 22 label gives 561 x 20.
        const QRect inner = img.rect().adjusted(1, 1, -1, -1);
        QCOMPARE(img.pixel(0, 0), topLeft.rgb());
        QCOMPARE(img.pixel(0, img.height() / 2), topLeft.rgb());
        QCOMPARE(img.pixel(img.width() - 1, img.height() - 1), bottomRight.rgb());
        QCOMPARE(img.pixel(img.width() / 2, img.height() - 1), bottomRight.rgb());

        // The text and its white shadow show; the text is centred and starts
        // at the top edge.
        QVERIFY(countColor(img, Navy, inner) > 50);
        QVERIFY(countColor(img, Qt::white, inner) > 20);
        const QRect text = boundsOf(img.copy(inner), Navy);
        // Both gaps are relative to inner, because copy moves its corner to 0,0. With text from
        // 200 to 360 in a width of 561, the gaps are 200 and 560 - 360 = 200.
        const int leftGap = text.left(), rightGap = inner.width() - 1 - text.right();
        QVERIFY2(std::abs(leftGap - rightGap) <= 3,
                 qPrintable(QStringLiteral("%1 %2").arg(leftGap).arg(rightGap)));
        QVERIFY(text.top() <= 4);

        // Text colour equal to the background: neither text nor shadow.
        f.label->SetFontColor(Face);
        img = f.label->grab().toImage();
        // Every one of the 561 x 20 = 11220 inner pixels must be background, so a single shadow
        // pixel fails the test.
        QCOMPARE(countColor(img, Face, inner), inner.width() * inner.height());
        QCOMPARE(img.pixel(0, 0), topLeft.rgb());
        QCOMPARE(img.pixel(img.width() - 1, img.height() - 1), bottomRight.rgb());
    }

    void shadowOnlyWithCtl3D()
    {
        TitleFixture f;
        // Without a border, white pixels could come only from the shadow, so the whole image can
        // be searched.
        f.label->SetBorder(TDRLabel::boNone);
        f.label->SetCtl3D(false);
        const QImage img = f.label->grab().toImage();
        QCOMPARE(countColor(img, Qt::white, img.rect()), 0);
        QVERIFY(countColor(img, Navy, img.rect()) > 50);
    }

    void longTextWrapsAtWords()
    {
        TitleFixture f;
        f.label->setGeometry(6, 6, 120, 60);
        f.label->SetCaption(QStringLiteral("Rise and Shine! Good Morning"));
        const QImage img = f.label->grab().toImage();
        const QRect text = boundsOf(img, Navy);
        // One line of text cannot be taller than two ascents, so this height proves a second line.
        QVERIFY(text.height() > 2 * QFontMetrics(f.label->font()).ascent());
        QVERIFY(text.right() < img.width() - 1);
    }
};

// Supplies main with the application object that widgets and fonts need, then runs each private
// slot, once per row where a _data slot exists.
QTEST_MAIN(TestDRLabel)
#include "tst_packs_drlabel.moc"
