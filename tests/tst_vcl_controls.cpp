// The standard controls: the cascade rule of edits and check boxes, the edit's
// user changes, length limit and selection on entry, which control a click
// reaches, the bitmap button's glyph, the status bar's panels, the drawn
// controls' looks and the controls' accessibility.
#define QTEST_QPA_MOUSE_HANDLING
#include "TestSupport.h"
#include "platform/vcl/Hints.h"
#include "platform/vcl/SpinEdit.h"
#include "platform/vcl/StdCtrls.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QSizeGrip>
#include <QTemporaryDir>
#include <QTest>

using namespace vcl;

namespace {

// A window that counts the context menu requests reaching it.
class Form : public QWidget
{
public:
    // Counts the requests that no control under the pointer accepted. The click test starts each
    // row from 0 and expects exactly 1 after its single right click.
    int menus = 0;

protected:
    // Qt passes an unaccepted context menu event from child to parent, so arriving here means that
    // every control on the way let it through. Accepting it ends the journey at this window.
    void contextMenuEvent(QContextMenuEvent *event) override
    {
        ++menus;
        event->accept();
    }
};

// panel > group box > label, bevel (over the label), picture, disabled label;
// plus a bare stretch of panel at the right.
struct Scene
{
    // Held by value and owner of everything below: the other pointers are children or
    // grandchildren of this window and die with it, so they must not be deleted separately.
    Form form;
    TPanel *panel;
    TGroupBox *group;
    TLabel *label;
    TBevel *bevel;
    TImage *picture;
    TLabel *disabled;
    TLabel *onPanel;
    int panelClicks = 0;
    int groupClicks = 0;

    // Builds the tree and shows it at once, so a control that a test adds afterwards needs its own
    // show(). The click handlers capture this object, which therefore has to stay where it was
    // built.
    Scene()
    {
        form.resize(400, 260);
        panel = new TPanel(&form);
        panel->setGeometry(0, 0, 400, 260);
        group = new TGroupBox(panel);
        group->setGeometry(10, 10, 240, 200);
        group->SetCaption(QStringLiteral("Time Display and Alarm Status"));
        label = new TLabel(group);
        label->setGeometry(10, 130, 100, 17);
        label->SetCaption(QStringLiteral("Alarm Status"));
        bevel = new TBevel(group);
        bevel->setGeometry(8, 30, 225, 68);
        picture = new TImage(group);
        picture->setGeometry(150, 120, 32, 32);
        onPanel = new TLabel(panel);
        onPanel->setGeometry(270, 10, 100, 17);
        disabled = new TLabel(panel);
        disabled->setGeometry(270, 40, 100, 17);
        disabled->setEnabled(false);
        panel->OnClick = [this](QObject *) { ++panelClicks; };
        group->OnClick = [this](QObject *) { ++groupClicks; };
        form.show();
        form.activateWindow();
    }
    // Must succeed before a test clicks or types: showing and activating a window is asynchronous,
    // and focus goes nowhere useful until the window is active.
    bool ready() { return QTest::qWaitForWindowActive(&form); }
    // Sends the click to the native window instead of to the control, so that Qt itself decides
    // which child receives it. The point is in the control's own coordinates: (5, 5) on the label
    // placed at (270, 10) of the panel becomes (275, 15) in the form.
    void click(QWidget *w, QPoint at, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(form.windowHandle(), button, {}, w->mapTo(&form, at));
    }
};

// Drops the alpha byte so that grabbed images of different formats compare by colour alone. Tests
// of transparency have to read the alpha separately.
QRgb at(const QImage &image, int x, int y)
{
    return image.pixel(x, y) & 0xffffff;
}

// Masks the same way as at(), so the two results can be compared directly.
QRgb rgb(const QColor &c)
{
    return c.rgb() & 0xffffff;
}

// The suffix in the name picks the file format; the tests use PNG, which is lossless, so exact
// pixel colours survive the round trip. The file lasts only as long as the directory object, which
// the caller must keep alive while loading.
QString tempPicture(QTemporaryDir &dir, const QString &name, const QImage &image)
{
    const QString path = dir.filePath(name);
    image.save(path);
    return path;
}

} // namespace

// Each private slot is one test, and a slot ending in _data fills the rows for the slot of the
// same name. The tests build their own controls, so they share little beyond the application
// object and the clipboard.
class TestVclControls : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { vcl::Application()->SetTitle(QStringLiteral("Dawnreel 4.0")); }

    // --- The cascade rule ---------------------------------------------------

    void editCascadeFromCode()
    {
        TEdit edit;
        // The starting text is set before the handler is attached, so the counter sees only the
        // later calls.
        edit.SetText(QStringLiteral("Not Set Yet"));
        int changes = 0;
        QString inside;
        edit.OnChange = [&](QObject *sender) {
            ++changes;
            inside = static_cast<TEdit *>(sender)->Text();
        };
        // Setting a text equal to the present one is no change and must not raise the event;
        // otherwise handlers that write back the same value would never settle.
        edit.SetText(QStringLiteral("Not Set Yet"));
        QCOMPARE(changes, 0);
        edit.SetText(QStringLiteral("7:05:00 AM"));
        QCOMPARE(changes, 1);
        QCOMPARE(inside, QStringLiteral("7:05:00 AM"));

        // A handler that sets its own field runs again, nested, and the outer
        // run goes on afterwards.
        QStringList order;
        // The 12 characters exceed 11, so the handler sets "Error" and is entered a second time.
        // Those 5 characters pass the test, which ends the nesting after one level. Both "out"
        // lines read "Error" because the outer run sees the text its inner call left behind.
        edit.OnChange = [&](QObject *) {
            order << QStringLiteral("in ") + edit.Text();
            if (edit.Text().size() > 11)
                edit.SetText(QStringLiteral("Error"));
            order << QStringLiteral("out ") + edit.Text();
        };
        edit.SetText(QStringLiteral("123456789012"));
        QCOMPARE(order, QStringList({"in 123456789012", "in Error", "out Error", "out Error"}));

        // When code makes the change, an exception from the handler travels through the setter to
        // the caller instead of being shown in a box. The new text is stored before the event is
        // raised, so it stays in place after the throw.
        edit.OnChange = [](QObject *) { throw vcl::Exception(QStringLiteral("Error")); };
        QVERIFY_THROWS_EXCEPTION(vcl::Exception, edit.SetText(QStringLiteral("Wake Up")));
        QCOMPARE(edit.Text(), QStringLiteral("Wake Up"));
    }

    void checkBoxCascadeFromCode()
    {
        TCheckBox box;
        box.SetCaption(QStringLiteral("AM"));
        box.setChecked(true);
        int clicks = 0;
        // Starts as true so that the later false can only have come from the handler reading the
        // box.
        bool stateInside = true;
        box.OnClick = [&](QObject *) {
            ++clicks;
            stateInside = box.Checked();
        };
        // The box is already checked, so this is no change and runs no handler.
        box.SetChecked(true);
        QCOMPARE(clicks, 0);
        box.SetChecked(false);
        QCOMPARE(clicks, 1);
        QCOMPARE(stateInside, false); // the new state, inside the setter

        box.OnClick = [](QObject *) { throw vcl::Exception(QStringLiteral("x")); };
        // As with the edit, the state is changed first and the handler runs second, so the failed
        // call still leaves the box checked.
        QVERIFY_THROWS_EXCEPTION(vcl::Exception, box.SetChecked(true));
        QVERIFY(box.Checked());
    }

    void twoCheckBoxesExcludeEachOther()
    {
        // The AM and PM boxes: each click handler clears the other box, whose
        // own handler runs inside that step.
        TCheckBox am, pm;
        // Done before the handlers exist, so the log starts empty with AM checked.
        am.setChecked(true);
        QStringList log;
        // The test of Checked() is what stops the two handlers from calling each other for ever: a
        // box that has just been cleared logs its name and leaves the other one alone.
        am.OnClick = [&](QObject *) {
            log << QStringLiteral("am");
            if (am.Checked())
                pm.SetChecked(false);
        };
        pm.OnClick = [&](QObject *) {
            log << QStringLiteral("pm");
            if (pm.Checked())
                am.SetChecked(false);
        };
        // PM becomes checked and logs "pm", then clears AM, whose handler logs "am" before this
        // call returns. AM is unchecked by then, so the chain ends with one entry for each box.
        pm.SetChecked(true);
        QCOMPARE(log, QStringList({"pm", "am"}));
        QVERIFY(!am.Checked() && pm.Checked());
    }

    // --- User changes -------------------------------------------------------

    void editUserChangesRaiseOnceEach()
    {
        Scene s;
        auto *edit = new TEdit(s.group);
        edit->setGeometry(16, 150, 73, 21);
        // The parent is already visible, and Qt keeps a child added to a visible parent hidden
        // until it is shown explicitly.
        edit->show();
        QVERIFY(s.ready());
        int changes = 0;
        edit->OnChange = [&](QObject *) { ++changes; };
        vcl::SetFocus(edit);
        // Two keys give two changes: the event follows each edit of the text, not the end of the
        // typing.
        QTest::keyClicks(edit, QStringLiteral("ab"));
        QCOMPARE(changes, 2);
        edit->selectAll();
        // Removing a selection of two characters is one change. The cut also puts "ab" on the
        // clipboard, which the paste below relies on.
        QTest::keyClick(edit, Qt::Key_X, Qt::ControlModifier); // cut
        QCOMPARE(edit->Text(), QString());
        QCOMPARE(changes, 3);
        // Both characters arrive in one step, so the count rises by one, from 3 to 4.
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier); // paste
        QCOMPARE(edit->Text(), QStringLiteral("ab"));
        QCOMPARE(changes, 4);
        // Undo takes back the whole paste, again as a single change.
        QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier); // undo
        QCOMPARE(edit->Text(), QString());
        QCOMPARE(changes, 5);

        // An error in the handler of a user change is shown and ends there.
        edit->OnChange = [](QObject *) { throw vcl::Exception(QStringLiteral("Bad entry")); };
        // The helper runs the action and reports the box that appeared. Here the change comes from
        // the user and there is no calling code to catch the exception, so it turns into a
        // message, with a full stop added to "Bad entry". The typed letter remains in the field.
        const auto box = testsupport::expectBox([&] { QTest::keyClicks(edit, QStringLiteral("q")); });
        QVERIFY(box.shown);
        QCOMPARE(box.text, QStringLiteral("Bad entry."));
        QCOMPARE(edit->Text(), QStringLiteral("q"));
    }

    // The limit binds typing only. The steps build on each other, each starting from the text the
    // previous one left, so their order matters.
    void editLengthLimit()
    {
        Scene s;
        auto *edit = new TEdit(s.group);
        edit->setGeometry(16, 150, 73, 21);
        edit->show();
        QVERIFY(s.ready());
        edit->SetMaxLength(5);
        vcl::SetFocus(edit);
        // Seven keys against a limit of 5: the first five are kept and the last two are refused.
        QTest::keyClicks(edit, QStringLiteral("1234567"));
        QCOMPARE(edit->Text(), QStringLiteral("12345"));

        // A text from code is taken whole; the user can't make it longer.
        edit->SetText(QStringLiteral("0123456789"));
        QCOMPARE(edit->Text(), QStringLiteral("0123456789"));
        // Moves the cursor to the end and drops any selection. Without this a typed key could
        // replace selected text, and the test would no longer be about appending.
        edit->end(false);
        // The text has 10 characters against a limit of 5, so the key is refused, and the excess
        // already there is not trimmed either.
        QTest::keyClicks(edit, QStringLiteral("x"));
        QCOMPARE(edit->Text(), QStringLiteral("0123456789"));
        // Lowering the limit doesn't cut the text either.
        edit->SetMaxLength(2);
        QCOMPARE(edit->Text(), QStringLiteral("0123456789"));
        // A shorter text from code: the user's limit holds again.
        edit->SetText(QStringLiteral("1"));
        edit->end(false);
        // The limit is 2 and one character is present, so "2" fits while "3" and "4" are refused.
        QTest::keyClicks(edit, QStringLiteral("234"));
        QCOMPARE(edit->Text(), QStringLiteral("12"));
        edit->SetMaxLength(5);

        edit->SetMaxLength(0); // no limit
        edit->end(false);
        // Nine letters join the two characters present, giving 11, well past each of the earlier
        // limits.
        QTest::keyClicks(edit, QStringLiteral("abcdefghi"));
        QCOMPARE(edit->Text(), QStringLiteral("12abcdefghi"));
    }

    // Entering by keyboard selects the whole text so that typing replaces it, while entering by
    // mouse only places the cursor. Both ways are tried on the same field, with the focus moved
    // away in between.
    void editSelectsOnEntryOtherThanByClick()
    {
        Scene s;
        auto *first = new TEdit(s.group);
        first->setGeometry(16, 150, 73, 21);
        first->SetText(QStringLiteral("first"));
        // Created directly after the first field, which makes it the next one in Qt's default tab
        // order.
        auto *edit = new TEdit(s.group);
        edit->setGeometry(16, 175, 73, 21);
        edit->SetText(QStringLiteral("Not Set Yet"));
        first->show();
        edit->show();
        QVERIFY(s.ready());
        vcl::SetFocus(first);
        QTest::keyClick(first, Qt::Key_Tab);
        QVERIFY(edit->hasFocus());
        QCOMPARE(edit->selectedText(), QStringLiteral("Not Set Yet"));
        // The field has to lose the focus first, or the click below would not count as an entry.
        vcl::SetFocus(first);
        // Goes through the window like a real click, so the field gets the focus with the mouse as
        // its reason.
        s.click(edit, QPoint(10, 10));
        QVERIFY(edit->hasFocus());
        QVERIFY(!edit->hasSelectedText());
    }

    void checkBoxToggledByClickAnywhereOnIt()
    {
        Scene s;
        auto *box = new TCheckBox(s.group);
        box->setGeometry(24, 150, 100, 17);
        box->SetCaption(QStringLiteral("PM"));
        box->show();
        QVERIFY(s.ready());
        int clicks = 0;
        box->OnClick = [&](QObject *) { ++clicks; };
        // The box is 100 pixels wide and the caption is two letters, so x = 95 is blank space that
        // must still toggle it.
        s.click(box, QPoint(95, 8)); // well right of the caption
        QVERIFY(box->Checked());
        QCOMPARE(clicks, 1);
        // The box consumes the click; the group box behind it must not count one as well.
        QCOMPARE(s.groupClicks, 0);
        // The keyboard takes the same path as the mouse: the state flips and the handler runs
        // once.
        QTest::keyClick(box, Qt::Key_Space);
        QVERIFY(!box->Checked());
        QCOMPARE(clicks, 2);
    }

    // Mouse, Space and Return must each run the handler exactly once, and none of them may reach
    // the panel below the button.
    void bitBtnClicks()
    {
        Scene s;
        auto *button = new TBitBtn(s.panel);
        button->setGeometry(270, 100, 129, 41);
        button->SetCaption(QStringLiteral("Set Alarm"));
        button->show();
        QVERIFY(s.ready());
        int clicks = 0;
        button->OnClick = [&](QObject *) { ++clicks; };
        s.click(button, QPoint(64, 20));
        QCOMPARE(clicks, 1);
        // The click also moves the focus to the button, which the two key presses below depend on.
        QVERIFY(button->hasFocus());
        QTest::keyClick(button, Qt::Key_Space);
        QCOMPARE(clicks, 2);
        QTest::keyClick(button, Qt::Key_Return);
        QCOMPARE(clicks, 3);
        QCOMPARE(s.panelClicks, 0);

        // The handler runs because of the user, so its exception has to end in a message box and
        // not escape into the event loop.
        button->OnClick = [](QObject *) { throw vcl::Exception(QStringLiteral("No MCI device open")); };
        const auto box = testsupport::expectBox([&] { s.click(button, QPoint(64, 20)); });
        QVERIFY(box.shown);
    }

    // --- Which control a click reaches -------------------------------------

    void clickReachesTheTopmostControl_data()
    {
        QTest::addColumn<QString>("target");
        // The point is relative to the target control, and the two counts that follow are the
        // totals expected after one left click. At most one of them is 1, because a click stops at
        // the control it hits.
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<int>("panelClicks");
        QTest::addColumn<int>("groupClicks");
        // This point lies right of the group box, which ends at x = 250, and below both labels, so
        // only the panel is there.
        QTest::newRow("bare panel") << "panel" << QPoint(300, 200) << 1 << 0;
        QTest::newRow("label on the panel") << "onPanel" << QPoint(5, 5) << 0 << 0;
        QTest::newRow("disabled label on the panel") << "disabled" << QPoint(5, 5) << 0 << 0;
        QTest::newRow("group's caption strip") << "group" << QPoint(100, 3) << 0 << 1;
        QTest::newRow("group's bare margin") << "group" << QPoint(3, 190) << 0 << 1;
        // The point is far from the drawn lines. The bevel still takes the click over its full
        // rectangle, so the group box behind it counts nothing.
        QTest::newRow("bevel: lines only, whole rectangle") << "bevel" << QPoint(100, 30) << 0 << 0;
        QTest::newRow("label in the group") << "label" << QPoint(50, 8) << 0 << 0;
        QTest::newRow("picture") << "picture" << QPoint(16, 16) << 0 << 0;
    }
    // Each row gets a fresh scene with counters at zero. The left click is checked first, then the
    // right click on the same point must leave both counts as they were.
    void clickReachesTheTopmostControl()
    {
        QFETCH(QString, target);
        QFETCH(QPoint, at);
        Scene s;
        QVERIFY(s.ready());
        // The rows are filled in before any scene exists, so they can only name their control;
        // this map turns the name into the widget of the current scene.
        const QMap<QString, QWidget *> widgets{
            {"panel", s.panel}, {"onPanel", s.onPanel}, {"disabled", s.disabled}, {"group", s.group},
            {"bevel", s.bevel}, {"label", s.label},     {"picture", s.picture}};
        s.click(widgets.value(target), at);
        QTEST(s.panelClicks, "panelClicks");
        QTEST(s.groupClicks, "groupClicks");
        // The right button runs no click handler; the window's menu opens.
        s.click(widgets.value(target), at, Qt::RightButton);
        QTEST(s.panelClicks, "panelClicks");
        QTEST(s.groupClicks, "groupClicks");
        // Exactly one request arrives, even from a label nested two controls deep.
        QCOMPARE(s.form.menus, 1);
    }

    // --- Bitmap button glyph -----------------------------------------------

    // A text wider than its control narrows the control's font just enough:
    // the same face and height, a horizontal stretch of its own, down to
    // the least stretch. A text that fits keeps (or gets back) its plain
    // width, and the controls inside a narrowed group box keep theirs.
    void textFitsItsWidth_data()
    {
        QTest::addColumn<QString>("face");
        // This is the label's width in pixels. The group box is made 18 wider, since a caption
        // can't use the full width of its frame.
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("narrowed");
        for (const char *face : {"Liberation Sans", "DejaVu Sans"}) {
            // A row name is built from a printf-style format, so both faces get their own set of
            // rows.
            QTest::addRow("%s, wide enough", face) << face << 200 << false;
            QTest::addRow("%s, a little narrow", face) << face << 120 << true;
            QTest::addRow("%s, much too narrow", face) << face << 80 << true;
        }
    }
    // Measures the text with the plain font, fits the group box and the label in turn, and checks
    // the stretch chosen for each against the room the control reports. At the end it looks at the
    // inner field and at the way back to the plain width.
    void textFitsItsWidth()
    {
        QFETCH(QString, face);
        QFETCH(int, width);
        QFETCH(bool, narrowed);
        // With a missing face Qt would substitute another, and the measured widths would say
        // nothing about this row.
        if (!QFontDatabase::hasFamily(face))
            QSKIP("the face is not installed");
        const QString text = QStringLiteral("Current Time Display Clock");
        QWidget form;
        QFont font(face);
        // A size in pixels keeps the measurements independent of the screen's resolution setting.
        font.setPixelSize(11);
        form.setFont(font);
        auto *group = new TGroupBox(&form);
        group->SetCaption(text);
        group->setGeometry(0, 0, width + 18, 60);
        // A child of the group box, and so an heir to its font. It is the witness that narrowing
        // the caption doesn't leak into the controls inside.
        auto *field = new TEdit(group);
        auto *label = new TLabel(group);
        label->SetCaption(text);
        label->setGeometry(4, 20, width, 17);
        // Measured before any fitting, as the reference for the comparison near the end.
        const int plainField = QFontMetrics(field->font()).horizontalAdvance(text);
        const int plain = vcl::DrawnTextWidth(font, text);

        // The casts give the list a single element type; the text room is then reached through a
        // dynamic cast, as it belongs to a separate base class.
        for (QWidget *w : {static_cast<QWidget *>(group), static_cast<QWidget *>(label)}) {
            vcl::FitText(w);
            const QFont fitted = w->font();
            // QFontInfo tells which face is really used, so this catches a stretch that makes Qt
            // switch to another font.
            QCOMPARE(QFontInfo(fitted).family(), face);
            QCOMPARE(fitted.pixelSize(), 11);
            const int drawn = vcl::DrawnTextWidth(fitted, text);
            qInfo("%s: %d px plain, %d px at stretch %d, room %d", w->metaObject()->className(), plain, drawn,
                  fitted.stretch(), dynamic_cast<TTextRoom *>(w)->TextRoom());
            // Confirms first that the row's expectation agrees with the measured room; the later
            // checks mean nothing if it doesn't.
            QCOMPARE(plain > dynamic_cast<TTextRoom *>(w)->TextRoom(), narrowed);
            if (!narrowed) {
                // A font that never had a stretch reports AnyStretch, one set back to normal
                // reports Unstretched. Both stand for the plain width.
                QVERIFY(fitted.stretch() == QFont::AnyStretch || fitted.stretch() == QFont::Unstretched);
                continue;
            }
            QVERIFY(fitted.stretch() >= vcl::kLeastStretch && fitted.stretch() < QFont::Unstretched);
            // Text may still be too wide after fitting, but only when the stretch has reached its
            // lower bound.
            if (drawn > dynamic_cast<TTextRoom *>(w)->TextRoom())
                QCOMPARE(fitted.stretch(), vcl::kLeastStretch); // as narrow as it goes
            else
                QVERIFY(QFontMetrics(fitted).horizontalAdvance(text)
                        <= dynamic_cast<TTextRoom *>(w)->TextRoom());
            // Just enough: one step wider would not fit.
            QFont wider = fitted;
            // Works on a copy, so the control keeps its fitted font. A stretch is a percentage,
            // which makes one unit the smallest possible step.
            wider.setStretch(fitted.stretch() + 1);
            // At the bound the text may have been cut off from narrowing further, so nothing can
            // be said about the next step up and the check is left out.
            if (fitted.stretch() > vcl::kLeastStretch)
                QVERIFY(vcl::DrawnTextWidth(wider, text) > dynamic_cast<TTextRoom *>(w)->TextRoom());
        }
        // The field inside keeps the width of its letters.
        QCOMPARE(QFontMetrics(field->font()).horizontalAdvance(text), plainField);

        // Room enough again: the plain width comes back.
        label->resize(plain + 10, 17);
        vcl::FitText(label);
        QCOMPARE(vcl::DrawnTextWidth(label->font(), text), plain);
    }

    void glyphHalvesAndTransparency()
    {
        QTemporaryDir dir;
        const QColor olive(128, 128, 0);
        // Twice as wide as high, so it holds two 16 by 16 images side by side. The format has no
        // alpha channel, which means the transparency found later can only come from the colour.
        QImage strip(32, 16, QImage::Format_RGB32);
        strip.fill(olive);
        // Fills 2 to 13 in both directions and leaves a two-pixel olive border around each square,
        // including the bottom-left corner that supplies the transparent colour.
        for (int y = 2; y < 14; ++y)
            for (int x = 2; x < 14; ++x) {
                strip.setPixelColor(x, y, Qt::red);       // normal image
                strip.setPixelColor(16 + x, y, Qt::gray); // greyed image
            }
        TBitBtn button;
        button.SetGlyph(tempPicture(dir, QStringLiteral("glyph.png"), strip));
        // The number of images is never set here; it follows from loading the 32 by 16 strip.
        QCOMPARE(button.NumGlyphs(), 2);
        QImage normal = button.CurrentGlyph().toImage();
        QCOMPARE(normal.size(), QSize(16, 16));
        QCOMPARE(at(normal, 8, 8), rgb(QColor(Qt::red)));
        QCOMPARE(normal.pixelColor(0, 0).alpha(), 0); // the bottom-left colour is transparent
        // Disabling the button is enough to switch CurrentGlyph() to the right half.
        button.setEnabled(false);
        QImage greyed = button.CurrentGlyph().toImage();
        QCOMPARE(at(greyed, 8, 8), rgb(QColor(Qt::gray)));
        // Pixel (15, 15) here is (31, 15) in the strip, outside the grey square. The transparent
        // colour applies to the second image too.
        QCOMPARE(greyed.pixelColor(15, 15).alpha(), 0);
    }

    // --- Status bar ---------------------------------------------------------

    void statusBarPanels()
    {
        TStatusBar bar;
        bar.SetPanelWidths(QStringLiteral("50,50,50,50,55,50,55,50,50,50,50,50,50"));
        bar.SetOwnerDrawPanels(QStringLiteral("5"));
        QCOMPARE(bar.Panels().size(), 13);
        // Panel numbers in the property count from one, while the list counts from zero: "5" marks
        // index 4, and index 5 stays a text panel.
        QCOMPARE(bar.Panels().at(4).Style, TStatusBar::psOwnerDraw);
        QCOMPARE(bar.Panels().at(5).Style, TStatusBar::psText);
        QCOMPARE(bar.PanelWidths(), QStringLiteral("50,50,50,50,55,50,55,50,50,50,50,50,50"));

        // At the window's width: eleven whole panels, the twelfth cut, the
        // thirteenth beyond the edge.
        bar.resize(608, 10);
        bar.show();
        // By the widths alone, index 10 spans 510 to 560, index 11 spans 560 to 610 and is cut at
        // 608, and index 12 starts at 610.
        QCOMPARE(bar.PanelRect(10).right() < 608, true);
        QCOMPARE(bar.PanelRect(11).left() < 608 && bar.PanelRect(11).right() >= 608, true);
        QVERIFY(bar.PanelRect(12).left() >= 608);

        // Wider than all panels: the last reaches to the right edge.
        bar.resize(900, 10);
        // QRect::right() is the last pixel inside, so a bar 900 wide ends at 899. The widths add
        // up to only 660, and the last panel takes up the rest.
        QCOMPARE(bar.PanelRect(12).right(), 899);

        // The sizing grip sits at the right end.
        auto *grip = bar.findChild<QSizeGrip *>();
        QVERIFY(grip);
        QCOMPARE(grip->geometry().right(), 899);

        // The order of the two properties doesn't matter.
        TStatusBar other;
        // No panels exist yet at this point, so the bar has to remember the number and apply it
        // once the widths create the fifth panel.
        other.SetOwnerDrawPanels(QStringLiteral("5"));
        other.SetPanelWidths(QStringLiteral("50,50,50,50,55,50"));
        QCOMPARE(other.Panels().size(), 6);
        QCOMPARE(other.OwnerDrawPanels(), QStringLiteral("5"));
    }

    // --- Looks --------------------------------------------------------------

    void bevelDrawsOnlyLines()
    {
        // The grabs are taken from this green parent and not from the bevel, so green pixels prove
        // that the bevel left them unpainted.
        QWidget back;
        back.resize(40, 30);
        back.setAutoFillBackground(true);
        QPalette pal = back.palette();
        pal.setColor(QPalette::Window, Qt::green);
        back.setPalette(pal);
        auto *bevel = new TBevel(&back);
        bevel->setGeometry(0, 0, 40, 30);
        // The expected colours come from the palette, which keeps the test valid under another
        // colour scheme.
        const QColor dark = bevel->palette().color(QPalette::Dark);
        const QColor light = bevel->palette().color(QPalette::Light);

        QImage box = back.grab().toImage();
        // No shape or style has been set yet, so this also fixes the defaults: a lowered box. Its
        // edges are one pixel wide, with the last column at 39 and the last row at 29.
        QCOMPARE(at(box, 5, 0), rgb(dark)); // lowered box: shadow top and left
        QCOMPARE(at(box, 0, 5), rgb(dark));
        QCOMPARE(at(box, 39, 5), rgb(light)); // highlight right and bottom
        QCOMPARE(at(box, 5, 29), rgb(light));
        QCOMPARE(at(box, 20, 15), rgb(QColor(Qt::green))); // the parent shows through

        bevel->SetShape(TBevel::bsFrame);
        QImage frame = back.grab().toImage();
        QCOMPARE(at(frame, 5, 0), rgb(dark)); // etched: a dark line over a light one
        QCOMPARE(at(frame, 5, 1), rgb(light));
        // The etched line is two pixels wide, so on the right edge the dark half is at 38 and the
        // light half at 39.
        QCOMPARE(at(frame, 38, 5), rgb(dark));
        QCOMPARE(at(frame, 39, 5), rgb(light));
        QCOMPARE(at(frame, 20, 15), rgb(QColor(Qt::green)));

        bevel->SetStyle(TBevel::bsRaised);
        bevel->SetShape(TBevel::bsBox);
        QImage raised = back.grab().toImage();
        // The raised style swaps the two colours of the lowered box.
        QCOMPARE(at(raised, 5, 0), rgb(light));
        QCOMPARE(at(raised, 39, 5), rgb(dark));
    }

    void imageStretchedOrCentred()
    {
        QTemporaryDir dir;
        QImage picture(4, 4, QImage::Format_RGB32);
        picture.fill(Qt::red);
        // One blue corner in a red picture shows where the picture starts and how far it is
        // enlarged.
        picture.setPixelColor(0, 0, Qt::blue);
        const QString path = tempPicture(dir, QStringLiteral("p.png"), picture);
        QWidget back;
        back.resize(20, 20);
        back.setAutoFillBackground(true);
        QPalette pal = back.palette();
        pal.setColor(QPalette::Window, Qt::green);
        back.setPalette(pal);
        auto *image = new TImage(&back);
        image->setGeometry(0, 0, 20, 20);
        image->SetPicture(path);

        QImage natural = back.grab().toImage();
        QCOMPARE(at(natural, 0, 0), rgb(QColor(Qt::blue)));
        // Unstretched, the picture covers only pixels 0 to 3, and the parent shows through beyond
        // that.
        QCOMPARE(at(natural, 10, 10), rgb(QColor(Qt::green)));

        image->SetCenter(true);
        QImage centred = back.grab().toImage();
        // (20 - 4) / 2 = 8, so the picture now covers 8 to 11 in both directions and the blue
        // corner is at (8, 8).
        QCOMPARE(at(centred, 8, 8), rgb(QColor(Qt::blue)));
        QCOMPARE(at(centred, 10, 10), rgb(QColor(Qt::red)));
        QCOMPARE(at(centred, 2, 2), rgb(QColor(Qt::green)));

        // Centring is still on, so this also shows that stretching wins over it. Each source pixel
        // becomes 20 / 4 = 5 wide: blue fills 0 to 4, and (4, 4) is its last pixel, which holds
        // only if the colours aren't blended.
        image->SetStretch(true);
        QImage stretched = back.grab().toImage();
        QCOMPARE(at(stretched, 4, 4), rgb(QColor(Qt::blue)));
        QCOMPARE(at(stretched, 19, 19), rgb(QColor(Qt::red)));
    }

    void panelBevelsAndColour()
    {
        // Checks the layers from the edge inwards. From the top these are row 0 for the single
        // line, 1 and 2 for the outer bevel, 3 to 5 for the border width, 6 and 7 for the inner
        // bevel, and the face from row 8.
        TPanel panel;
        panel.resize(40, 30);
        panel.SetBorderStyle(TPanel::bsSingle);
        panel.SetBevelOuter(TPanel::bvRaised);
        panel.SetBevelInner(TPanel::bvLowered);
        panel.SetBevelWidth(2);
        panel.SetBorderWidth(3);
        panel.SetColor(QColor(192, 192, 192));
        const QColor dark = panel.palette().color(QPalette::Dark);
        const QColor light = panel.palette().color(QPalette::Light);
        const QImage img = panel.grab().toImage();
        QCOMPARE(at(img, 10, 0), rgb(panel.palette().color(QPalette::Shadow))); // single line
        QCOMPARE(at(img, 10, 1), rgb(light));                                   // raised outer bevel, 2 wide
        QCOMPARE(at(img, 10, 2), rgb(light));
        // The panel is 30 high, so row 29 is the single line and rows 27 and 28 are the shadow
        // side of the raised bevel.
        QCOMPARE(at(img, 10, 28), rgb(dark));
        QCOMPARE(at(img, 10, 3), rgb(QColor(192, 192, 192))); // border width 3
        QCOMPARE(at(img, 10, 6), rgb(dark));                  // lowered inner bevel
        QCOMPARE(at(img, 10, 7), rgb(dark));
        QCOMPARE(at(img, 20, 15), rgb(QColor(192, 192, 192))); // face
    }

    // A repaint of part of a panel, a group box or a bevel (a child's text
    // changed, the caret blinked) gives there the pixels of a whole paint,
    // inside their edges, across them and across the caption.
    void partialRepaintMatchesWholePaint_data()
    {
        // The rectangles are in the coordinates of the outermost widget, not of the control named
        // by the row.
        QTest::addColumn<QRect>("part");
        QTest::newRow("panel face") << QRect(150, 110, 30, 12);
        QTest::newRow("panel edge") << QRect(0, 60, 14, 20);
        QTest::newRow("group box inside its frame") << QRect(140, 40, 30, 20);
        QTest::newRow("group box frame") << QRect(12, 70, 6, 20);
        QTest::newRow("group box caption") << QRect(20, 10, 40, 12);
        QTest::newRow("bevel inside") << QRect(50, 60, 20, 10);
        // The bevel's top is at 12 + 26 = 38, so rows 36 to 41 cover some of the group box above
        // it, the edge and some of the inside.
        QTest::newRow("bevel edge") << QRect(30, 36, 40, 6);
        QTest::newRow("inside a coloured group box") << QRect(40, 165, 30, 12);
    }
    // Paints the same tree twice, once whole and once clipped to the part, then compares the two
    // pixel by pixel within the part.
    void partialRepaintMatchesWholePaint()
    {
        QFETCH(QRect, part);
        QWidget back;
        back.resize(200, 200);
        auto *panel = new TPanel(&back);
        panel->setGeometry(0, 0, 200, 200);
        panel->SetBorderStyle(TPanel::bsSingle);
        panel->SetBevelOuter(TPanel::bvRaised);
        panel->SetBevelInner(TPanel::bvLowered);
        panel->SetBevelWidth(2);
        panel->SetBorderWidth(3);
        panel->SetColor(QColor(192, 192, 192));
        auto *group = new TGroupBox(panel);
        group->setGeometry(12, 12, 176, 120);
        group->SetCaption(QStringLiteral("Time Display"));
        auto *bevel = new TBevel(group);
        bevel->setGeometry(16, 26, 70, 40);
        auto *coloured = new TGroupBox(panel);
        coloured->setGeometry(12, 136, 176, 52);
        coloured->SetCaption(QStringLiteral("Alarm"));
        coloured->SetColor(QColor(0, 128, 128));

        QImage whole(back.size(), QImage::Format_RGB32);
        // A colour that no control uses. A pixel the clipped paint forgets stays magenta and so
        // differs from the whole paint.
        whole.fill(Qt::magenta);
        back.render(&whole);
        // Guards against an empty success: two paints that both omit the borders would otherwise
        // match.
        QCOMPARE(whole.pixel(0, 100), panel->palette().color(QPalette::Shadow).rgb()); // the edges are drawn
        QImage partial(back.size(), QImage::Format_RGB32);
        partial.fill(Qt::magenta);
        // The offset says where the region's top-left corner lands in the image. Giving the part's
        // own corner keeps the coordinates equal in both images.
        back.render(&partial, part.topLeft(), QRegion(part));
        // QRect's right and bottom are inclusive, hence the <= in both loops.
        for (int y = part.top(); y <= part.bottom(); ++y)
            for (int x = part.left(); x <= part.right(); ++x)
                QVERIFY2(partial.pixel(x, y) == whole.pixel(x, y),
                         qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
    }

    // --- Accessibility ------------------------------------------------------

    void accessibleNamesRolesAndHints()
    {
        Scene s;
        SetHint(s.label, QStringLiteral("Current Time"));
        // Qt creates the interface on the first query and keeps it in its own cache, so the test
        // must not delete it. The caption comes back as the name and the hint as the description.
        QAccessibleInterface *label = QAccessible::queryAccessibleInterface(s.label);
        QVERIFY(label);
        QCOMPARE(label->role(), QAccessible::StaticText);
        QCOMPARE(label->text(QAccessible::Name), QStringLiteral("Alarm Status"));
        QCOMPARE(label->text(QAccessible::Description), QStringLiteral("Current Time"));

        QCOMPARE(QAccessible::queryAccessibleInterface(s.bevel)->role(), QAccessible::Border);
        QCOMPARE(QAccessible::queryAccessibleInterface(s.picture)->role(), QAccessible::Graphic);
        QCOMPARE(QAccessible::queryAccessibleInterface(s.panel)->role(), QAccessible::Pane);
        QCOMPARE(QAccessible::queryAccessibleInterface(s.group)->text(QAccessible::Name),
                 QStringLiteral("Time Display and Alarm Status"));

        // The spin box has no caption; assistive tools learn about it from its role, its value and
        // its hint.
        auto *spin = new TSpinEdit(s.group);
        spin->SetMaxValue(12);
        spin->SetMinValue(1);
        spin->SetValue(7);
        SetHint(spin, QStringLiteral("Select the Hour to Wake at here"));
        QAccessibleInterface *box = QAccessible::queryAccessibleInterface(spin);
        QCOMPARE(box->role(), QAccessible::SpinBox);
        QCOMPARE(box->text(QAccessible::Value), QStringLiteral("7"));
        QCOMPARE(box->text(QAccessible::Description), QStringLiteral("Select the Hour to Wake at here"));
        // Null for a control that doesn't offer a value, so it is checked before use.
        QAccessibleValueInterface *value = box->valueInterface();
        QVERIFY(value);
        QCOMPARE(value->maximumValue().toInt(), 12);
        // A value set through accessibility obeys the same range as any other: 20 lies above the
        // maximum of 12 and becomes 12.
        value->setCurrentValue(20);
        QCOMPARE(spin->text(), QStringLiteral("12"));
        QCOMPARE(QAccessible::queryAccessibleInterface(spin->UpButton())->role(), QAccessible::Button);
    }
};

// Supplies main() with a QApplication and runs the slots. The moc file is included after it
// because the Q_OBJECT class is defined in this source file and has no header.
QTEST_MAIN(TestVclControls)
#include "tst_vcl_controls.moc"
