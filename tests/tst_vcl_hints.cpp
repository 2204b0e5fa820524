// The hint system: which tooltip a resting pointer shows (rules 1 to 3), how
// ShowHint follows the parent (rule 4), and the manager's timings.
#define QTEST_QPA_MOUSE_HANDLING
#include "TestSupport.h"
#include "platform/vcl/Hints.h"
#include "platform/vcl/StdCtrls.h"

#include <QElapsedTimer>
#include <QHelpEvent>
#include <QLabel>
#include <QTest>
#include <QToolTip>

using namespace vcl;

namespace {

bool tipVisible()
{
    QWidget *tip = HintManager::Instance()->TipWindow();
    return tip && tip->isVisible();
}

QString tipText()
{
    auto *tip = qobject_cast<QLabel *>(HintManager::Instance()->TipWindow());
    return tip && tip->isVisible() ? tip->text() : QString();
}

// A window shaped like the main window's corners that matter:
//   form (ShowHint off)
//     panel (no hint, ShowHint off)
//       group (hint "Group", ShowHint on)
//         label (no hint, follows)  bevel (no hint, follows, over the label)
//         light (hint "Light", follows)
//         edit (hint "Edit", ShowHint on by the description)
//       titleLabel (hint "Title", ShowHint on by the description)
//       stripBevel (no hint, follows the panel, over the middle of titleLabel)
//       picture (hint "Picture", ShowHint on, ParentShowHint off)
struct Tree
{
    QWidget form;
    TPanel *panel;
    TGroupBox *group;
    TLabel *label;
    TBevel *bevel;
    TLabel *light;
    TEdit *edit;
    TLabel *titleLabel;
    TBevel *stripBevel;
    TImage *picture;

    Tree()
    {
        form.resize(400, 300);
        panel = new TPanel(&form);
        panel->setGeometry(0, 0, 400, 300);
        group = new TGroupBox(panel);
        group->setGeometry(10, 10, 200, 150);
        group->setToolTip(QStringLiteral("Group"));
        group->setProperty("ShowHint", true);
        group->setProperty("ParentShowHint", false);
        label = new TLabel(group);
        label->setGeometry(10, 20, 80, 17);
        bevel = new TBevel(group);
        bevel->setGeometry(5, 15, 100, 40);
        light = new TLabel(group);
        light->setGeometry(120, 20, 13, 13);
        light->setToolTip(QStringLiteral("Light"));
        edit = new TEdit(group);
        edit->setGeometry(10, 80, 80, 21);
        edit->setToolTip(QStringLiteral("Edit"));
        edit->setProperty("ShowHint", true); // as a description sets it
        titleLabel = new TLabel(panel);
        titleLabel->setGeometry(220, 10, 170, 22);
        titleLabel->setToolTip(QStringLiteral("Title"));
        titleLabel->setProperty("ShowHint", true);
        stripBevel = new TBevel(panel);
        stripBevel->setGeometry(260, 12, 90, 17);
        picture = new TImage(panel);
        picture->setGeometry(220, 60, 32, 32);
        picture->setToolTip(QStringLiteral("Picture"));
        picture->setProperty("ShowHint", true);
        picture->setProperty("ParentShowHint", false);
        InitHints(&form);
    }
};

} // namespace

class TestVclHints : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { InstallHintManager(); }

    void hintForTheTopmostControl()
    {
        Tree t;
        // Rule 3: own hint; none: the nearest ancestor's non-empty hint.
        QCOMPARE(HintFor(t.edit), QStringLiteral("Edit"));
        QCOMPARE(HintFor(t.label), QStringLiteral("Group"));
        QCOMPARE(HintFor(t.bevel), QStringLiteral("Group"));
        QCOMPARE(HintFor(t.light), QStringLiteral("Light"));
        // Rule 2: ShowHint off and no ancestor with it on: nothing.
        QCOMPARE(HintFor(t.panel), QString());
        QCOMPARE(HintFor(t.stripBevel), QString());
        QCOMPARE(HintFor(&t.form), QString());

        // Rule 2 with a hinted ancestor: the ancestor is considered, and its
        // hint shows in place of the control's own.
        SetShowHint(t.light, false);
        QCOMPARE(HintFor(t.light), QStringLiteral("Group"));
        SetShowHint(t.group, false);
        QCOMPARE(HintFor(t.light), QString());
        QCOMPARE(HintFor(t.bevel), QString()); // a bevel over a label, following an ancestor that is off
        QCOMPARE(HintFor(t.picture), QStringLiteral("Picture"));

        // Rule 3 reaches past ancestors whose ShowHint is off.
        SetShowHint(t.bevel, true);
        QCOMPARE(HintFor(t.bevel), QStringLiteral("Group"));
    }

    void placedInTheParent()
    {
        Tree t;
        // Following controls took their parent's value; a control for which
        // the description set ShowHint keeps it and follows no more.
        QVERIFY(ParentShowHint(t.label) && ShowHint(t.label));
        QVERIFY(ParentShowHint(t.light) && ShowHint(t.light));
        QVERIFY(ParentShowHint(t.stripBevel) && !ShowHint(t.stripBevel));
        QVERIFY(!ParentShowHint(t.edit) && ShowHint(t.edit));
        QVERIFY(!ParentShowHint(t.titleLabel) && ShowHint(t.titleLabel));
        QVERIFY(!ParentShowHint(t.picture) && ShowHint(t.picture));
        // A widget that is part of a control (the edit's own children, if
        // any, a spin box's arrows) follows too; checked on a plain child.
        auto *inner = new QWidget(t.edit);
        QVERIFY(ParentShowHint(inner));
    }

    void settingShowHintHandsItDown()
    {
        Tree t;
        SetShowHint(t.group, false);
        QVERIFY(!ParentShowHint(t.group));
        QVERIFY(!ShowHint(t.label)); // following: took the value
        QVERIFY(!ShowHint(t.light));
        QVERIFY(ShowHint(t.edit)); // its own setting

        // Setting it on a control turns that control's following off.
        SetShowHint(t.light, true);
        QVERIFY(!ParentShowHint(t.light));
        SetShowHint(t.group, true);
        SetShowHint(t.group, false);
        QVERIFY(ShowHint(t.light));

        // Down the whole tree: the panel's change reaches the group's
        // following children only through following controls.
        SetShowHint(t.panel, true);
        QVERIFY(ShowHint(t.stripBevel));
        QVERIFY(!ShowHint(t.label));      // the group keeps its own setting, so its children stay
        SetParentShowHint(t.group, true); // follows the panel again, at once
        QVERIFY(ShowHint(t.group));
        QVERIFY(ShowHint(t.label));
        SetShowHint(t.panel, false);
        QVERIFY(!ShowHint(t.group));
        QVERIFY(!ShowHint(t.label));
        QVERIFY(!ShowHint(t.stripBevel));
    }

    void qtTooltipsStayAway()
    {
        Tree t;
        t.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&t.form));
        SetShowHint(t.edit, false); // and the group's hint too:
        SetShowHint(t.group, false);
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), t.edit->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(t.edit, &help);
        QTest::qWait(50);
        QVERIFY(!QToolTip::isVisible());
    }

    void restingPointerShowsTheTooltip()
    {
        Tree t;
        t.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&t.form));
        QWindow *win = t.form.windowHandle();
        QElapsedTimer since;
        QTest::mouseMove(win, t.light->mapTo(&t.form, QPoint(6, 6)));
        since.start();
        QCOMPARE(HintManager::Instance()->Control(), t.light);
        QTest::qWait(300);
        QVERIFY(!tipVisible()); // not before the pointer rested 500 ms
        QTRY_VERIFY_WITH_TIMEOUT(tipVisible(), 3000);
        QVERIFY(since.elapsed() >= HintPause);
        QCOMPARE(tipText(), QStringLiteral("Light"));

        // Moving within the same control changes nothing.
        QTest::mouseMove(win, t.light->mapTo(&t.form, QPoint(8, 8)));
        QCOMPARE(tipText(), QStringLiteral("Light"));

        // To a neighbour while it shows: the neighbour's tooltip follows after
        // the short pause, well before a full one.
        QTest::mouseMove(win, t.bevel->mapTo(&t.form, QPoint(2, 1)));
        QCOMPARE(HintManager::Instance()->Control(), t.bevel);
        since.restart();
        QTRY_COMPARE_WITH_TIMEOUT(HintManager::Instance()->ShownText(), QStringLiteral("Group"), 3000);
        QVERIFY2(since.elapsed() < HintPause - 50, qPrintable(QString::number(since.elapsed())));
        QVERIFY(tipVisible());
        QCOMPARE(tipText(), QStringLiteral("Group"));

        // It hides after its time and doesn't come back while the pointer stays.
        // (Timed from the move: the tooltip can't have shown before it.)
        QTRY_VERIFY_WITH_TIMEOUT(!tipVisible(), 6000);
        QVERIFY2(since.elapsed() >= HintShortPause + HintHidePause,
                 qPrintable(QString::number(since.elapsed())));
        QTest::mouseMove(win, t.bevel->mapTo(&t.form, QPoint(3, 2)));
        QTest::qWait(HintPause + 300);
        QVERIFY(!tipVisible());
    }

    void noTooltipOverControlsThatShowNone()
    {
        Tree t;
        t.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&t.form));
        QWindow *win = t.form.windowHandle();
        // The middle of the title lies under a bevel that follows the panel,
        // which is off: no tooltip, though the title label's would show.
        QTest::mouseMove(win, t.stripBevel->mapTo(&t.form, QPoint(40, 8)));
        QCOMPARE(HintManager::Instance()->Control(), t.stripBevel);
        QTest::qWait(HintPause + 300);
        QVERIFY(!tipVisible());
        // Its uncovered edge shows the title's.
        QTest::mouseMove(win, t.titleLabel->mapTo(&t.form, QPoint(10, 1)));
        QTRY_COMPARE_WITH_TIMEOUT(HintManager::Instance()->ShownText(), QStringLiteral("Title"), 3000);
        QCOMPARE(tipText(), QStringLiteral("Title"));

        // A tooltip showing, then the pointer onto a control that shows none:
        // it hides, and the next control waits the full pause again.
        QTest::mouseMove(win, t.stripBevel->mapTo(&t.form, QPoint(40, 8)));
        QVERIFY(!HintManager::Instance()->Showing());
        QTest::qWait(HintShortPause + 100);
        QVERIFY(!tipVisible());
        QTest::mouseMove(win, t.picture->mapTo(&t.form, QPoint(5, 5)));
        QTest::qWait(HintShortPause + 150);
        QVERIFY(!HintManager::Instance()->Showing());
        QTRY_COMPARE_WITH_TIMEOUT(HintManager::Instance()->ShownText(), QStringLiteral("Picture"), 3000);
    }

    void clickOrKeyHidesIt()
    {
        Tree t;
        t.form.show();
        t.form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&t.form));
        QWindow *win = t.form.windowHandle();
        QTest::mouseMove(win, t.picture->mapTo(&t.form, QPoint(5, 5)));
        QTRY_VERIFY_WITH_TIMEOUT(HintManager::Instance()->Showing(), 3000);
        QTest::mouseClick(win, Qt::LeftButton, {}, t.picture->mapTo(&t.form, QPoint(5, 5)));
        QVERIFY(!HintManager::Instance()->Showing());
        QVERIFY(!tipVisible());

        QTest::mouseMove(win, t.picture->mapTo(&t.form, QPoint(6, 6)));
        QTRY_VERIFY_WITH_TIMEOUT(HintManager::Instance()->Showing(), 3000);
        QTest::keyClick(win, Qt::Key_A);
        QVERIFY(!HintManager::Instance()->Showing());
    }
};

QTEST_MAIN(TestVclHints)
#include "tst_vcl_hints.moc"
