// The spin edit: typed input, value reading, stepping by keys and arrows,
// the bound written on leaving, the whole-text selection on entry, and the
// change event of every text change.
//
// Mouse events go through the window, as the window system delivers them, so
// that Qt's click focus and the mouse button state are those of a real run.
#define QTEST_QPA_MOUSE_HANDLING
#include "TestSupport.h"
#include "platform/vcl/SpinEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLocale>
#include <QTest>
#include <QTestEventList>

using vcl::TSpinEdit;

namespace {

// The form owns the three child widgets and deletes them with itself, so the plain pointers need
// no cleanup. The change handler captures this, so the struct has to stay where it was built.
struct Window
{
    QWidget form;
    TSpinEdit *box;   // range 0 to 59, like the minute box
    TSpinEdit *other; // range 0 to 59, like the second box
    QLineEdit *plain; // somewhere else to put the focus
    // Counts change events of box alone, as other has no handler. Filling in a start text counts
    // too, so tests set this back to 0 just before the action they measure.
    int changes = 0;
    QStringList seen; // the box's text as each change handler found it

    Window()
    {
        form.resize(300, 120);
        box = new TSpinEdit(&form);
        box->setObjectName(QStringLiteral("box"));
        box->setGeometry(20, 20, 41, 22);
        box->SetMaxValue(59);
        box->SetMinValue(0);
        // Done before the handler is attached: the text becomes "0" and changes is still 0 when a
        // test begins. Tests that type into the freshly focused box rely on this "0" being there,
        // selected.
        box->SetValue(0);
        other = new TSpinEdit(&form);
        other->setGeometry(20, 50, 41, 22);
        other->SetMaxValue(59);
        plain = new QLineEdit(&form);
        plain->setGeometry(120, 20, 80, 22);
        box->OnChange = [this](QObject *) {
            ++changes;
            seen << box->text();
        };
        // The window must be shown before a test sends mouse events, because windowHandle() gives
        // null until the native window exists.
        form.show();
        form.activateWindow();
    }
    // Keyboard focus is real only in an active window, so tests call this first, inside QVERIFY.
    // On a timeout it returns false and the test ends there instead of failing later on a focus
    // check.
    bool ready() { return QTest::qWaitForWindowActive(&form); }
    // Turns a point in w into form coordinates, which events sent to the window need. A null point
    // stands for the centre of w, so the corner (0, 0) itself can't be asked for.
    QPoint in(QWidget *w, QPoint p = QPoint()) const
    {
        return w->mapTo(&form, p.isNull() ? w->rect().center() : p);
    }
    // Press and release are separate calls so that a test can check focus and text between them,
    // or hold an arrow down while time passes.
    void press(QWidget *w) { QTest::mousePress(form.windowHandle(), Qt::LeftButton, {}, in(w)); }
    void release(QWidget *w, QPoint p = QPoint())
    {
        QTest::mouseRelease(form.windowHandle(), Qt::LeftButton, {}, in(w, p));
    }
};

} // namespace

// Tests build their own window or lone box, so no widget state passes from one to the next. The
// beep counter is shared by them, which is why they compare a difference and not the count itself.
// A slot ending in _data supplies the rows for the slot of the same name, which runs once per row.
class TestVclSpinEdit : public QObject
{
    Q_OBJECT
private slots:
    // A refused key costs one beep and no change; an accepted one costs no beep and one change.
    // Typing "1x2" into an empty box thus gives "12", one beep and two changes. The length limit
    // drops keys silently: with limit 2, "1" takes the 2 of "234", and the 3 and 4 neither beep
    // nor count.
    void typedInput_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<QTestEventList>("keys");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("beeps");
        QTest::addColumn<int>("changes");

        auto typed = [](const QString &s) {
            QTestEventList l;
            l.addKeyClicks(s);
            return l;
        };
        auto key = [](Qt::Key k) {
            QTestEventList l;
            l.addKeyClick(k);
            return l;
        };
        // Taken from the default locale, so the row also holds where the separator is a comma.
        const QString sep = QLocale().decimalPoint();
        QTest::newRow("letter beeps, text stays") << "5" << 0 << typed("a") << "5" << 1 << 0;
        QTest::newRow("blank beeps") << "5" << 0 << typed(" ") << "5" << 1 << 0;
        QTest::newRow("Enter beeps") << "5" << 0 << key(Qt::Key_Return) << "5" << 1 << 0;
        QTest::newRow("keypad Enter beeps") << "5" << 0 << key(Qt::Key_Enter) << "5" << 1 << 0;
        QTest::newRow("digits, one change each") << "5" << 0 << typed("12") << "512" << 0 << 2;
        QTest::newRow("signs") << "5" << 0 << typed("+-") << "5+-" << 0 << 2;
        QTest::newRow("decimal separator") << "5" << 0 << typed(sep) << "5" + sep << 0 << 1;
        QTest::newRow("only refused keys among good ones") << "" << 0 << typed("1x2") << "12" << 1 << 2;
        QTest::newRow("backspace is a control key") << "57" << 0 << key(Qt::Key_Backspace) << "5" << 0 << 1;
        QTest::newRow("length limit") << "1" << 2 << typed("234") << "12" << 0 << 1;
        // The 13 typed digits give 13 changes and a text of 14 digits, far above the box's maximum
        // of 59 and beyond int. Typing is not held to the range; that happens on leaving.
        QTest::newRow("no limit at 0") << "1" << 0 << typed("2345678901234") << "12345678901234" << 0 << 13;
    }
    void typedInput()
    {
        QFETCH(QString, start);
        QFETCH(int, maxLength);
        QFETCH(QTestEventList, keys);
        Window w;
        QVERIFY(w.ready());
        w.box->SetMaxLength(maxLength);
        w.box->SetText(start);
        vcl::SetFocus(w.box);
        // Taking the focus selected the whole text. This drops the selection and puts the cursor
        // at the end; without it, "12" typed into "5" would give "12" and not "512".
        w.box->end(false);
        w.changes = 0;
        const int beeps = vcl::BeepCount();
        keys.simulate(w.box);
        QTEST(w.box->text(), "text");
        QTEST(vcl::BeepCount() - beeps, "beeps");
        QTEST(w.changes, "changes");
    }

    void digitReplacesSelectedText()
    {
        Window w;
        QVERIFY(w.ready());
        w.box->SetText(QStringLiteral("42"));
        vcl::SetFocus(w.plain);
        // Sent to the form, whose own Tab handling moves the focus on from plain. Entering by Tab
        // must select the text, which the next steps depend on.
        QTest::keyClick(&w.form, Qt::Key_Tab); // the focus order wraps round to the box
        QVERIFY(w.box->hasFocus());
        QCOMPARE(w.box->selectedText(), QStringLiteral("42"));
        w.changes = 0;
        QTest::keyClicks(w.box, QStringLiteral("7"));
        QCOMPARE(w.box->text(), QStringLiteral("7"));
        // Replacing two selected characters by one digit is a single change, not a deletion
        // followed by an insertion.
        QCOMPARE(w.changes, 1);
    }

    // A text that isn't a whole int reads as the minimum. The minimum here is 1, so that this
    // fallback differs from a plain 0: "0x10" read up to the x would give 0, and read as
    // hexadecimal 16, but the row expects 1.
    void valueReading_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        // Range 1 to 12, like the hour box: the value isn't brought into it.
        QTest::newRow("number") << "7" << 7;
        QTest::newRow("empty reads as the minimum") << "" << 1;
        QTest::newRow("letters read as the minimum") << "abc" << 1;
        QTest::newRow("plus sign") << "+5" << 5;
        QTest::newRow("negative, out of range") << "-3" << -3;
        QTest::newRow("above the range") << "123" << 123;
        QTest::newRow("leading blanks") << "  8" << 8;
        QTest::newRow("trailing blank") << "8 " << 1;
        QTest::newRow("decimal fraction") << "1.5" << 1;
        QTest::newRow("sign alone") << "-" << 1;
        QTest::newRow("beyond int") << "99999999999" << 1;
        QTest::newRow("lowest int") << "-2147483648" << INT_MIN;
        QTest::newRow("hexadecimal") << "0x10" << 1;
        QTest::newRow("leading zeros") << "007" << 7;
    }
    // Needs no window and no focus: SetText takes the text as it is, letters and out-of-range
    // numbers included, and Value() reads it without the key filter or the bounds having a part.
    void valueReading()
    {
        QFETCH(QString, text);
        TSpinEdit box;
        box.SetMaxValue(12);
        box.SetMinValue(1);
        box.SetText(text);
        QTEST(box.Value(), "value");
    }

    void setValueBringsIntoRange_data()
    {
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("inside") << 1 << 12 << 7 << "7";
        QTest::newRow("above") << 1 << 12 << 15 << "12";
        QTest::newRow("below") << 1 << 12 << -4 << "1";
        QTest::newRow("no range while min equals max") << 0 << 0 << 50 << "50";
    }
    // The bounds go in first, because SetValue applies them at the moment of the call: with 1 to
    // 12 in place, 15 is written as "12" and -4 as "1".
    void setValueBringsIntoRange()
    {
        QFETCH(int, min);
        QFETCH(int, max);
        QFETCH(int, value);
        TSpinEdit box;
        box.SetMaxValue(max);
        box.SetMinValue(min);
        box.SetValue(value);
        QTEST(box.text(), "text");
    }

    void cascadeFromCode()
    {
        TSpinEdit box;
        box.SetMaxValue(59);
        box.SetValue(0);
        int changes = 0;
        QString inside;
        box.OnChange = [&](QObject *sender) {
            ++changes;
            inside = static_cast<TSpinEdit *>(sender)->text();
        };
        box.SetValue(0);
        box.SetText(QStringLiteral("0"));
        QCOMPARE(changes, 0); // equal text: nothing
        box.SetValue(75);
        QCOMPARE(changes, 1); // ran inside the setter, with the new text
        QCOMPARE(inside, QStringLiteral("59"));
        box.SetValue(80); // brought into the range: "59" again, no change
        QCOMPARE(changes, 1);

        // With code as the caller, the handler's exception passes out through SetText to that
        // caller. When the change comes from leaving the box, it ends in a message box instead, as
        // errorOnLeavingIsShownAndTheFocusMoves checks.
        box.OnChange = [](QObject *) { throw vcl::Exception(QStringLiteral("from the handler")); };
        QVERIFY_THROWS_EXCEPTION(vcl::Exception, box.SetText(QStringLiteral("00")));
        QCOMPARE(box.text(), QStringLiteral("00")); // the text was set before the handler ran
    }

    // The expected text is the value read plus or minus one, brought into 0 to 59. So 123 going up
    // ends at 59, -7 going down at 0, and "abc" reads as 0 and goes to 1. At a bound the text
    // comes out equal, 59 to 59, and no change is counted.
    void stepKeys_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("changes");
        QTest::newRow("up") << "11" << int(Qt::Key_Up) << "12" << 1;
        QTest::newRow("down") << "11" << int(Qt::Key_Down) << "10" << 1;
        QTest::newRow("up at the top") << "59" << int(Qt::Key_Up) << "59" << 0;
        QTest::newRow("down at the bottom") << "0" << int(Qt::Key_Down) << "0" << 0;
        QTest::newRow("from no number: minimum plus one") << "abc" << int(Qt::Key_Up) << "1" << 1;
        QTest::newRow("from above the range") << "123" << int(Qt::Key_Up) << "59" << 1;
        QTest::newRow("from below the range") << "-7" << int(Qt::Key_Down) << "0" << 1;
        QTest::newRow("rewritten in decimal") << "+07" << int(Qt::Key_Up) << "8" << 1;
    }
    void stepKeys()
    {
        QFETCH(QString, start);
        QFETCH(int, key);
        Window w;
        QVERIFY(w.ready());
        w.box->SetText(start);
        vcl::SetFocus(w.box);
        w.changes = 0;
        QTest::keyClick(w.box, Qt::Key(key));
        QTEST(w.box->text(), "text");
        QTEST(w.changes, "changes");
    }

    // Both ways of stepping are refused with one beep: the Up key gives the first, and a whole
    // press and release of the arrow the second, which makes the expected 2.
    void readOnlyStepBeeps()
    {
        Window w;
        QVERIFY(w.ready());
        w.box->SetValue(5);
        w.box->setReadOnly(true);
        vcl::SetFocus(w.box);
        const int beeps = vcl::BeepCount();
        QTest::keyClick(w.box, Qt::Key_Up);
        w.press(w.box->UpButton());
        w.release(w.box->UpButton());
        QCOMPARE(w.box->text(), QStringLiteral("5"));
        QCOMPARE(vcl::BeepCount() - beeps, 2);
    }

    // Leaving has to tell a number out of range from a text that is no number. "1.5" and "-" would
    // read as the minimum through Value(), yet they must stay as typed and cause no change.
    void boundWrittenOnLeaving_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("changesOnLeaving");
        QTest::newRow("above: the maximum") << "123"
                                            << "59" << 1;
        QTest::newRow("below: the minimum") << "-5"
                                            << "0" << 1;
        QTest::newRow("inside stays") << "30"
                                      << "30" << 0;
        QTest::newRow("no number stays") << "1.5"
                                         << "1.5" << 0;
        QTest::newRow("sign alone stays") << "-"
                                          << "-" << 0;
    }
    void boundWrittenOnLeaving()
    {
        QFETCH(QString, typed);
        Window w;
        QVERIFY(w.ready());
        vcl::SetFocus(w.box);
        QTest::keyClicks(w.box, typed); // replaces the selected "0"
        // While the box keeps the focus, an out-of-range text such as "123" is left alone.
        QCOMPARE(w.box->text(), typed);
        w.changes = 0;
        QTest::keyClick(&w.form, Qt::Key_Tab);
        QVERIFY(!w.box->hasFocus());
        QTEST(w.box->text(), "after");
        QTEST(w.changes, "changesOnLeaving");
    }

    void errorOnLeavingIsShownAndTheFocusMoves()
    {
        Window w;
        QVERIFY(w.ready());
        vcl::SetFocus(w.box);
        QTest::keyClicks(w.box, QStringLiteral("99"));
        // Put in place after the typing, so that the digits don't throw. The first run of this
        // handler is then the one caused by leaving, when 99 is replaced by 59.
        w.box->OnChange = [](QObject *) { throw vcl::Exception(QStringLiteral("Out of range")); };
        const auto box = testsupport::expectBox([&] { vcl::SetFocus(w.plain); });
        QVERIFY(box.shown);
        // The message box adds the full stop that the exception's text lacks.
        QCOMPARE(box.text, QStringLiteral("Out of range."));
        QCOMPARE(w.box->text(), QStringLiteral("59"));
        QCOMPARE(w.form.focusWidget(), w.plain); // it has the focus once the window is active again
    }

    void leavingAndTheHandlerMovingTheFocusNest()
    {
        // A text of 123 pasted into the minute box: its handler moves the focus
        // to the second box; leaving writes 59, which runs the handler again,
        // nested inside the first run.
        Window w;
        QVERIFY(w.ready());
        int depth = 0;
        QList<QPair<QString, int>> runs;
        // The depth rises on entry and falls on exit, so a recorded 2 proves that the second run
        // began before the first had returned. The second run also asks for the focus on other,
        // but 59 is within the range, so leaving has nothing more to write and no third run
        // follows.
        w.box->OnChange = [&](QObject *) {
            ++depth;
            runs << qMakePair(w.box->text(), depth);
            vcl::Application()->ProcessMessages();
            vcl::SetFocus(w.other);
            vcl::Application()->ProcessMessages();
            --depth;
        };
        vcl::SetFocus(w.box);
        QGuiApplication::clipboard()->setText(QStringLiteral("123"));
        // The "0" in the box is selected at this point, so the paste replaces it and the text is
        // "123". A paste is one text change, where typing the same digits would run the handler
        // three times.
        QTest::keyClick(w.box, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(runs.size(), 2);
        QCOMPARE(runs.at(0), qMakePair(QStringLiteral("123"), 1));
        QCOMPARE(runs.at(1), qMakePair(QStringLiteral("59"), 2));
        QCOMPARE(w.box->text(), QStringLiteral("59"));
        QVERIFY(w.other->hasFocus());
        QCOMPARE(w.other->selectedText(), w.other->text()); // entered by a focus move: selected
    }

    void selectionOnEntry()
    {
        Window w;
        QVERIFY(w.ready());
        w.box->SetText(QStringLiteral("42"));
        // Takes the focus elsewhere first, so that the next call is a real entry into the box.
        vcl::SetFocus(w.plain);

        vcl::SetFocus(w.box); // from code
        QCOMPARE(w.box->selectedText(), QStringLiteral("42"));

        vcl::SetFocus(w.plain);
        // The point lies near the left edge at half the box's height of 22, over the text and
        // clear of the arrows.
        QTest::mouseClick(w.form.windowHandle(), Qt::LeftButton, {}, w.in(w.box, QPoint(4, 11)));
        QVERIFY(w.box->hasFocus());
        QVERIFY(!w.box->hasSelectedText()); // a click into the text places the cursor

        // Leaving for another window and coming back is no new entry.
        w.box->setCursorPosition(1);
        QWidget elsewhere;
        elsewhere.show();
        elsewhere.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
        w.form.activateWindow();
        // The box gets the focus back here through the window's activation, not through a move
        // between controls. The cursor set earlier left no selection, so one found below would
        // come from the return itself.
        QVERIFY(QTest::qWaitForWindowActive(&w.form));
        QVERIFY(w.box->hasFocus());
        QVERIFY(!w.box->hasSelectedText());
    }

    void arrowTakesFocusStepsOnRelease()
    {
        Window w;
        QVERIFY(w.ready());
        w.box->SetValue(7);
        vcl::SetFocus(w.plain);
        w.changes = 0;
        w.press(w.box->UpButton());
        QVERIFY(w.box->hasFocus());
        QCOMPARE(w.box->selectedText(), QStringLiteral("7")); // entered by the arrow: selected
        QCOMPARE(w.changes, 0);                               // no step on the press
        w.release(w.box->UpButton());
        QCOMPARE(w.box->text(), QStringLiteral("8"));
        QCOMPARE(w.changes, 1);

        // The box already has the focus this time, and the arrow steps in the same way: on the
        // release, once.
        w.press(w.box->DownButton());
        w.release(w.box->DownButton());
        QCOMPARE(w.box->text(), QStringLiteral("7"));
        QCOMPARE(w.changes, 2);

        // Released elsewhere: no step.
        w.press(w.box->UpButton());
        // The pointer leaves the arrow with the button still down, so the release that follows
        // falls outside it.
        QTest::mouseMove(w.form.windowHandle(), w.in(w.plain));
        QTest::mouseRelease(w.form.windowHandle(), Qt::LeftButton, {}, w.in(w.plain));
        QCOMPARE(w.box->text(), QStringLiteral("7"));
        QCOMPARE(w.changes, 2);
    }

    void holdingRepeats()
    {
        Window w;
        QVERIFY(w.ready());
        w.box->SetValue(0);
        w.changes = 0;
        QElapsedTimer held;
        // Started before the press, so the measured time is not shorter than the real hold and the
        // upper limit worked out from it can't be too low.
        held.start();
        w.press(w.box->UpButton());
        QTest::qWait(300);
        QCOMPARE(w.changes, 0); // the first repeat waits 400 ms
        QTest::qWait(750);
        const qint64 elapsed = held.elapsed();
        const int steps = w.box->Value();
        // Repeats at 400 ms and every 100 ms after: at most this many so far.
        const int most = 1 + int((elapsed - 400) / 100);
        // After about 1050 ms, most is 1 + 650 / 100 = 7, for the repeats from 400 to 1000 ms. The
        // lower limit of 2 is loose, so that a slow machine delivering timer events late still
        // passes.
        QVERIFY2(steps >= 2 && steps <= most,
                 qPrintable(QStringLiteral("%1 steps in %2 ms").arg(steps).arg(elapsed)));
        QCOMPARE(w.changes, steps);
        w.release(w.box->UpButton());
        QCOMPARE(w.box->Value(), steps); // the release after repeats adds none
        // Longer than two repeat intervals, so a timer left running would show as further steps.
        QTest::qWait(250);
        QCOMPARE(w.box->Value(), steps); // and the repeats have stopped
    }

    void holdingGoesOnAfterTheFocusMoved()
    {
        // Like the track box: its handler moves the focus on at the first
        // step; the held arrow goes on stepping the box.
        Window w;
        QVERIFY(w.ready());
        w.box->SetValue(1);
        // Attached after SetValue(1), which would otherwise move the focus before the arrow is
        // pressed.
        w.box->OnChange = [&](QObject *) {
            vcl::SetFocus(w.other);
            vcl::Application()->ProcessMessages();
        };
        w.press(w.box->UpButton());
        // Going from 1 to 4 takes three steps, and the first already moves the focus to other, so
        // the later two happen without it. The waiting macro runs the event loop, which lets the
        // repeats fire.
        QTRY_VERIFY_WITH_TIMEOUT(w.box->Value() >= 4, 3000);
        QVERIFY(w.other->hasFocus());
        w.release(w.box->UpButton());
    }
};

// Creates the application object and runs the test slots. The include after it brings in the
// meta-object code for the class, which must already be defined at that point.
QTEST_MAIN(TestVclSpinEdit)
#include "tst_vcl_spinedit.moc"
