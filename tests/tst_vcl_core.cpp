/*
 * Checks the base layer under the controls: how an exception in a handler becomes an error box,
 * how the plain message box looks and closes, when a control may take the focus, how fonts from a
 * description are applied, and when the text cursor stops blinking. Boxes run modally, so their
 * tests do the checking from inside, through the helper or the application's boxShown signal,
 * while the opening call is still waiting. The title set at the start is what both kinds of box
 * must show as caption. The application object and the cursor's flash time are shared by all tests
 * in the program.
 */
#include "TestSupport.h"
#include "platform/vcl/Caret.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Vcl.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyleHints>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <optional>

class TestVclCore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { vcl::Application()->SetTitle(QStringLiteral("Dawnreel 4.0")); }

    void fullStopRule_data()
    {
        // The rows fit one rule: a full stop is added when the last character sorts after the full
        // stop itself. Letters, digits, "/" and ":" do, while ",", "!", ")", a blank and the full
        // stop don't.
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "No MCI device open"
                                << "No MCI device open.";
        QTest::newRow("digit") << "code 42"
                               << "code 42.";
        QTest::newRow("full stop") << "Done."
                                   << "Done.";
        QTest::newRow("ellipsis") << "Wait..."
                                  << "Wait...";
        QTest::newRow("exclamation") << "Stop!"
                                     << "Stop!";
        QTest::newRow("closing parenthesis") << "(sic)"
                                             << "(sic)";
        QTest::newRow("comma") << "a,"
                               << "a,";
        QTest::newRow("slash sorts after") << "a/"
                                           << "a/.";
        QTest::newRow("colon sorts after") << "a:"
                                           << "a:.";
        QTest::newRow("blank") << "a "
                               << "a ";
        // There is no last character to look at, and the result must stay empty and not become a
        // lone full stop.
        QTest::newRow("empty") << ""
                               << "";
    }
    void fullStopRule()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(vcl::WithFullStop(message), shown);
    }

    void errorBoxShowsTitleIconAndMessage()
    {
        // The helper has to wrap the call because the box is modal: Dispatch() catches the
        // exception, shows the box and returns only after it is closed.
        auto box = testsupport::expectBox([] {
            vcl::Application()->Dispatch([] { throw vcl::Exception(QStringLiteral("No MCI device open")); });
        });
        QVERIFY(box.shown);
        QCOMPARE(box.caption, QStringLiteral("Dawnreel 4.0"));
        QCOMPARE(box.text, QStringLiteral("No MCI device open."));
        QCOMPARE(box.objectName, QStringLiteral("ErrorBox"));
    }

    void errorEndsOnlyTheHandler()
    {
        int steps = 0;
        // Only the step counter matters here. The helper is still needed to close the box, or the
        // test would hang.
        testsupport::expectBox([&] {
            vcl::Application()->Dispatch([&] {
                ++steps;
                throw vcl::Exception(QStringLiteral("x"));
                ++steps; // never reached
            });
        });
        QCOMPARE(steps, 1);
        // The program goes on: a later handler runs normally.
        vcl::Application()->Dispatch([&] { ++steps; });
        QCOMPARE(steps, 2);
    }

    // The Help and About box: the title as caption, no icon, the text wrapped
    // into at most half the screen's width, centred; Escape, Enter and "OK"
    // all close it.
    void messageBox_data()
    {
        // 0 is the marker for clicking the button; other values are sent to the box as a key
        // press.
        QTest::addColumn<int>("key");
        QTest::newRow("OK") << 0;
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("Escape") << int(Qt::Key_Escape);
    }
    void messageBox()
    {
        QFETCH(int, key);
        const QString text = QStringLiteral(
            "Just Start at the Track to Wake up to and it will walk you to the next step, "
            "then press Set Alarm Time Button... Tooltips are on each item to help guide "
            "you as well, so by all means use them to help guide you thru the program and its use");
        // A failed check inside the lambda leaves only the lambda, so these flags tell the test
        // body whether the box appeared and whether it finished.
        bool seen = false, closed = false;
        // Connected before the box is opened, since MessageBox() blocks until it is closed and
        // leaves no later chance to look inside.
        auto c = connect(vcl::Application(), &vcl::TApplication::boxShown, this, [&](QWidget *box) {
            seen = true;
            QCOMPARE(box->windowTitle(), QStringLiteral("Dawnreel 4.0"));
            const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
            // The text itself may fill half the screen; the 40 pixels allow for the margins around
            // it.
            QVERIFY(box->width() <= screen.width() / 2 + 40);
            // Two pixels of tolerance absorb the rounding when odd and even sizes are centred.
            QVERIFY(qAbs(box->geometry().center().x() - screen.center().x()) <= 2);
            QVERIFY(qAbs(box->geometry().center().y() - screen.center().y()) <= 2);
            auto *label = box->findChild<QLabel *>(QStringLiteral("MessageText"));
            QVERIFY(label && label->text() == text && label->wordWrap());
            QVERIFY(label->width() <= screen.width() / 2);
            QVERIFY(box->findChildren<QMessageBox *>().isEmpty()); // a plain box, no icon
            auto *ok = box->findChild<QPushButton *>();
            QVERIFY(ok && ok->text() == QStringLiteral("OK") && ok->isDefault());
            connect(qobject_cast<QDialog *>(box), &QDialog::finished, this, [&] { closed = true; });
            // Without this a box that ignores its key would block the test for ever. It fires at
            // 3000 ms, past the 2500 ms allowed at the end, so a rescue still counts as a failure.
            // With the box as context, the timer is dropped if the box is destroyed first.
            QTimer::singleShot(
                3000, box, [box] { qobject_cast<QDialog *>(box)->done(99); }); // a box left open fails below
            if (key == 0)
                ok->click();
            else
                QTest::keyClick(box, Qt::Key(key));
        });
        QElapsedTimer timer;
        timer.start();
        vcl::Application()->MessageBox(text); // returns once the box is closed
        // The lambda refers to local variables while the application object lives on, so a box
        // opened by a later test would otherwise write to dead variables.
        disconnect(c);
        QVERIFY(seen);
        QVERIFY(closed);
        QVERIFY(timer.elapsed() < 2500);
    }

    void focusRule()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *group = new QWidget(&window);
        auto *inGroup = new QLineEdit(group);
        auto *plain = new QLineEdit(&window);
        layout->addWidget(group);
        layout->addWidget(plain);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        vcl::SetFocus(plain);
        // Asks the window for its focus widget, which works even if the window system hasn't made
        // the window active.
        QCOMPARE(window.focusWidget(), plain);

        // Only the parent is disabled. Qt passes that state down to the field, so the rule has to
        // take the ancestors into account.
        group->setEnabled(false);
        QVERIFY_THROWS_EXCEPTION(vcl::EInvalidOperation, vcl::SetFocus(inGroup));
        // The macro above checks only the exception's type, so the call is repeated to read its
        // message.
        try {
            vcl::SetFocus(inGroup);
        } catch (const vcl::Exception &e) {
            QCOMPARE(e.Message(), QStringLiteral("Cannot focus a disabled or invisible window"));
        }
        // Enabled again before hiding, so that being hidden is the only possible reason for the
        // refusal.
        group->setEnabled(true);
        group->hide();
        QVERIFY(!vcl::CanFocus(inGroup));
        group->show();
        QVERIFY(vcl::CanFocus(inGroup));

        // A hidden, inactive window can't take the focus either.
        window.hide();
        QVERIFY(!vcl::CanFocus(plain));
    }

    // The focused field's cursor stops blinking once input rests, shown, and
    // blinks again at the next key.
    // A description's fonts take effect as the description sets them, so
    // that controls measure their text once. They must end exactly as fonts
    // applied after the whole description: the same faces, pixel sizes,
    // weights and slants, inherited ones included.
    void descriptionFontsAsRead()
    {
        // Builds the same five widgets in either mode. With asRead the fonts object is alive while
        // they are created and takes effect on each as it is set; without it, everything is left
        // to ApplyDescription() at the end.
        auto build = [](bool asRead) {
            auto root = std::make_unique<QWidget>();
            std::optional<vcl::DescriptionFonts> fonts;
            if (asRead)
                fonts.emplace();
            QFont face;
            face.setFamilies({QStringLiteral("MS Sans Serif")});
            root->setFont(face);
            // The size travels as a dynamic property next to the font, so the font alone is not
            // yet what the control should end up with.
            root->setProperty("FontPixelSize", 11);
            auto *box = new QWidget(root.get());
            QFont arial;
            arial.setFamilies({QStringLiteral("Arial")});
            arial.setBold(true);
            arial.setItalic(true);
            box->setFont(arial);
            box->setProperty("FontPixelSize", 13);
            new QLineEdit(QStringLiteral("7:05:00 AM"), box);      // inherits the box's font
            new QLabel(QStringLiteral("Not Yet Set"), root.get()); // inherits the window's
            auto *late = new QLineEdit(root.get());
            late->setFont(face);
            late->setProperty("FontPixelSize", 16);
            // Ends the as-read phase before the final pass. In the other mode the optional is
            // empty and this does nothing.
            fonts.reset();
            vcl::ApplyDescription(root.get());
            return root;
        };
        const auto asRead = build(true), after = build(false);
        // The search lists a parent before its own children, in order of creation, so both lists
        // pair up by index: box, its field, the label, the last field. The roots are added in
        // front.
        QList<QWidget *> a = asRead->findChildren<QWidget *>(), b = after->findChildren<QWidget *>();
        a.prepend(asRead.get());
        b.prepend(after.get());
        QCOMPARE(a.size(), 5);
        QCOMPARE(a.size(), b.size());
        // Fixed expected sizes, so that two builds that are wrong in the same way don't pass. The
        // third and fourth entries are inherited, 13 from the box and 11 from the window.
        const QList<int> sizes{11, 13, 13, 11, 16};
        for (int i = 0; i < a.size(); ++i) {
            // QFontInfo gives the font actually used for drawing, whatever family names were asked
            // for.
            const QFontInfo x(a[i]->font()), y(b[i]->font());
            QCOMPARE(x.family(), y.family());
            QCOMPARE(x.pixelSize(), y.pixelSize());
            QCOMPARE(a[i]->font().pixelSize(), sizes[i]);
            QCOMPARE(x.bold(), y.bold());
            QCOMPARE(x.italic(), y.italic());
            // The face that draws the text comes first, the original after it.
            if (QFontDatabase::hasFamily(QStringLiteral("Liberation Sans"))) {
                QCOMPARE(x.family(), QStringLiteral("Liberation Sans"));
                QCOMPARE(a[i]->font().families().first().toLower(), QStringLiteral("liberation sans"));
                QVERIFY(a[i]->font().families().size() >= 2);
            }
        }
    }

    void caretRestsAndWakes()
    {
        const int flash = QGuiApplication::styleHints()->cursorFlashTime();
        // A flash time of 0 means a cursor that doesn't blink, and then resting could not be told
        // from waking.
        QVERIFY(flash > 0);
        // Rest begins after 300 ms without input. It works through the flash time of the whole
        // application, not of one field, so this affects other windows too.
        vcl::InstallCaretRest(300);
        QWidget window;
        auto *field = new QLineEdit(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        field->setFocus();
        // Polls for up to 3 seconds because the rest comes from a timer. A flash time of 0 leaves
        // the cursor steadily visible.
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::styleHints()->cursorFlashTime(), 0, 3000);
        QTest::keyClick(field, Qt::Key_A);
        // Compared at once, without waiting: the key itself must bring back the original time. The
        // letter still reaches the field, so the watching doesn't swallow input.
        QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), flash);
        QCOMPARE(field->text(), QStringLiteral("a"));
        // Waking starts the wait anew, so the cursor comes to rest a second time.
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::styleHints()->cursorFlashTime(), 0, 3000);
    }
};

QTEST_MAIN(TestVclCore)
#include "tst_vcl_core.moc"
