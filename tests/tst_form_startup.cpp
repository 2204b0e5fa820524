// The main window as it is built: creation, start-up state, FormCreate, the
// exit commands and the close button, on a real disc image.
#include "FormTestBase.h"
#include "TestSupport.h"

#include "Unit1/Unit1.h"
#include "platform/packs/AMClock.h"
#include "platform/packs/NetGradient.h"
#include "platform/packs/WinTaskbar.h"
#include "platform/sys/Clock.h"
#include "platform/vcl/Hints.h"
#include "platform/vcl/MPlayer.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/Vcl.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestFormStartup : public testsupport::FormTestBase
{
    Q_OBJECT

    // The window as the program builds it, its clock ticking.
    std::unique_ptr<TForm1> tickingForm() { return makeForm(Show::Hidden, QString(), true); }

private slots:
    void initTestCase()
    {
        vcl::Application()->SetTitle(QStringLiteral("Dawnreel 4.0"));
        QVERIFY(makeDisc(4, 3));
    }

    void startUpState_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("text");
        // Visible controls and their texts; "-" for controls without a text.
        QTest::newRow("title") << "DRLabel1" << true << "Dawnreel 4.0";
        QTest::newRow("alarm field") << "Edit1" << true << "Not Set Yet";
        QTest::newRow("time field") << "Edit2" << true << "Edit2";
        QTest::newRow("track box") << "SpinEdit4" << true << "1";
        QTest::newRow("hour box") << "SpinEdit1" << true << "1";
        QTest::newRow("minute box") << "SpinEdit2" << true << "0";
        QTest::newRow("second box") << "SpinEdit3" << true << "0";
        QTest::newRow("clock") << "AMClock1" << false << "-";
        QTest::newRow("calendar") << "Calendar1" << false << "-";
        QTest::newRow("portrait") << "Image5" << false << "-";
        QTest::newRow("alarm picture") << "Image3" << true << "-";
        QTest::newRow("cd picture") << "Image4" << true << "-";
        for (int i = 1; i <= 8; ++i) {
            const QByteArray g = "GradBtn" + QByteArray::number(i), b = "BitBtn" + QByteArray::number(i);
            QTest::newRow(g.constData()) << QString::fromLatin1(g) << true << "-";
            QTest::newRow(b.constData()) << QString::fromLatin1(b) << false << "-";
        }
    }
    void startUpState()
    {
        QFETCH(QString, name);
        QFETCH(bool, visible);
        QFETCH(QString, text);
        auto form = tickingForm();
        auto *w = form->findChild<QWidget *>(name);
        QVERIFY2(w, qPrintable(name));
        QCOMPARE(!w->isHidden(), visible);
        QVERIFY(w->isEnabled());
        if (text == QLatin1String("-"))
            return;
        QString actual;
        if (auto *e = qobject_cast<vcl::TEdit *>(w))
            actual = e->Text();
        else if (auto *s = qobject_cast<vcl::TSpinEdit *>(w))
            actual = s->Text();
        else if (auto *l = qobject_cast<TDRLabel *>(w))
            actual = l->Caption();
        QCOMPARE(actual, text);
    }

    void startUpDisplaysAndBoxes()
    {
        auto form = tickingForm();
        QVERIFY(form->CheckBox1->Checked());
        QVERIFY(!form->CheckBox2->Checked());
        QCOMPARE(form->DRLabel1->Blink(), TDRLabel::blNone);
        QVERIFY(!form->AMAdvLed2->LedOn());
        QCOMPARE(form->AMAdvLed2->size(), QSize(13, 13));
        QVERIFY(form->Timer1->Enabled());
        QCOMPARE(form->StatusBar1->height(), 10);
        // Every control that has a hint shows it, but the status light follows
        // its group box.
        for (QWidget *w :
             {static_cast<QWidget *>(form->SpinEdit4), static_cast<QWidget *>(form->MediaPlayer1),
              static_cast<QWidget *>(form->Bevel7), static_cast<QWidget *>(form->StatusBar1)})
            QVERIFY2(vcl::ShowHint(w), qPrintable(w->objectName()));
        QVERIFY(vcl::ParentShowHint(form->AMAdvLed2));
        QVERIFY(vcl::ShowHint(form->AMAdvLed2));
        QVERIFY(!vcl::ShowHint(form->Panel1));
        QCOMPARE(vcl::Hint(form->MediaPlayer1), QStringLiteral("Cd Player Media Bar"));
    }

    // Colours that come from the surroundings: the clock's background is its
    // group box's silver (the face's grey rim vanishes into it), the gradient
    // strips run out into the button face.
    void surroundingColours()
    {
        // The wall clock held at 10:10:15: no hand crosses the rim at the top
        // or the edge below the face where the pixels are read.
        sys::SettableClock wall(QDateTime(QDate(2024, 3, 1), QTime(10, 10, 15)), false);
        sys::Clock::Install(&wall);
        const auto restore = qScopeGuard([] { sys::Clock::Install(nullptr); });
        auto form = tickingForm();
        form->show();
        form->AMClock1->setVisible(true);
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        const QImage clock = form->AMClock1->grab().toImage();
        QCOMPARE(QColor(clock.pixel(50, 107)), QColor(192, 192, 192)); // below the face
        QCOMPARE(QColor(clock.pixel(53, 6)), QColor(192, 192, 192));   // the face's grey rim
        for (TNetGradient *strip : {form->NetGradient1, form->NetGradient2, form->NetGradient3})
            QCOMPARE(strip->EndColor(), form->palette().color(QPalette::Button));
        QCOMPARE(form->NetGradient1->BandColor(254), form->palette().color(QPalette::Button));
    }

    void formCreateAndPlaces()
    {
        auto form = tickingForm();
        // FormCreate has run: the welcome caption, the media bar widened.
        QCOMPARE(form->Caption(),
                 QStringLiteral("Welcome to the Dawnreel 4.0... ( Pick your Wakeup Track First )"));
        QCOMPARE(form->MediaPlayer1->geometry(), QRect(12, 278, 555, 20));
        QVERIFY(form->MediaPlayer1->DeviceID() != 0);
        // Absolute places from the description.
        QCOMPARE(form->Panel1->size(), QSize(608, 383));
        QCOMPARE(form->Panel3->geometry(), QRect(14, 60, 577, 306));
        QCOMPARE(form->GradBtn5->geometry(), QRect(24, 32, 129, 41));
        QCOMPARE(form->BitBtn2->geometry(), QRect(415, 14, 150, 31));
        QCOMPARE(form->GradBtn3->geometry(), QRect(414, 14, 150, 31));
        QCOMPARE(form->SpinEdit4->geometry(), QRect(80, 27, 41, 22));
        QCOMPARE(form->AMAdvLed2->pos(), QPoint(168, 56));
    }

    void menus()
    {
        auto form = tickingForm();
        QStringList main, popup;
        for (QAction *a : form->Main1->actions())
            main << a->text();
        for (QAction *a : form->PopupMenu1->actions())
            popup << a->text();
        QCOMPARE(form->Main1->title(), QStringLiteral("Main"));
        QCOMPARE(main, (QStringList{"Set Alarm", "Stop Alarm", "Hide", "Turn Blink Off", "Hide Cal / Clock",
                                    "ToolTip Help On", "ToolTip Help Off", "Low Res Controls On",
                                    "Low Res Controls Off", "Help", "About", "Exit", "Play Cd", "Pause Cd",
                                    "Stop Cd", "Next Track", "Previous Track", "Eject Cd"}));
        QCOMPARE(popup, (QStringList{"Show", "Hide", "Help", "About", "Exit", "Blink Turn Off", "Low Res On",
                                     "Low Res Off", "Hide Cal / Clock", "PlayCd", "PauseCd", "StopCd",
                                     "NextTrack", "PrevTrack", "EjectCd"}));
        for (QAction *a : form->Main1->actions() + form->PopupMenu1->actions())
            QVERIFY2(a->shortcut().isEmpty() && !a->text().contains(QLatin1Char('&')), qPrintable(a->text()));
    }

    void tabOrder()
    {
        auto form = tickingForm();
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        vcl::SetFocus(form->Edit2);
        QStringList seen;
        for (int i = 0; i < 10; ++i) {
            seen << QApplication::focusWidget()->objectName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(seen, (QStringList{"Edit2", "Edit1", "SpinEdit4", "SpinEdit1", "SpinEdit2", "SpinEdit3",
                                    "CheckBox1", "CheckBox2", "MediaPlayer1", "GradBtn3"}));
    }

    // The exit commands' device operations, in order.
    void exitCommands_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("closesDevice");
        QTest::newRow("Exit button") << "GradBtn3Click" << false;
        QTest::newRow("bitmap Exit") << "BitBtn2Click" << false;
        QTest::newRow("main menu Exit") << "Exit1Click" << false;
        QTest::newRow("pop-up Exit") << "Exit2Click" << true;
    }
    void exitCommands()
    {
        QFETCH(QString, command);
        QFETCH(bool, closesDevice);
        auto form = tickingForm();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QStringList ops;
        const auto trace = connect(form->MediaPlayer1, &vcl::TMediaPlayer::commandSent, this,
                                   [&](const QString &c) { ops << c.section(QLatin1Char(' '), 0, 0); });
        QSignalSpy closed(form.get(), &TForm1::closed);
        if (command == QLatin1String("GradBtn3Click"))
            form->GradBtn3Click(form.get());
        else if (command == QLatin1String("BitBtn2Click"))
            form->BitBtn2Click(form.get());
        else if (command == QLatin1String("Exit1Click"))
            form->Exit1Click(form.get());
        else
            form->Exit2Click(form.get());
        disconnect(trace);
        QCOMPARE(closed.count(), 1);
        QVERIFY(!form->isVisible());
        QVERIFY(!form->Timer1->Enabled());
        QCOMPARE(form->Caption(), QStringLiteral("Goodbye..."));
        QCOMPARE(form->DRLabel1->Caption(), QStringLiteral("Goodbye..."));
        // Only the device commands that change its state count here.
        QStringList main;
        for (const QString &op : ops)
            if (op == QLatin1String("open") || op == QLatin1String("close") || op == QLatin1String("stop"))
                main << op;
        QStringList expected{"close", "open", "stop"};
        if (closesDevice)
            expected << "close";
        QCOMPARE(main, expected);
        QCOMPARE(form->MediaPlayer1->DeviceID() == 0, closesDevice);
    }

    void closeButtonPath()
    {
        auto form = tickingForm();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QStringList ops;
        connect(form->MediaPlayer1, &vcl::TMediaPlayer::commandSent, this,
                [&](const QString &c) { ops << c.section(QLatin1Char(' '), 0, 0); });
        QSignalSpy closed(form.get(), &TForm1::closed);
        form->close();
        QCOMPARE(closed.count(), 1);
        QVERIFY(form->Caption() != QStringLiteral("Goodbye..."));
        QVERIFY(!ops.contains(QStringLiteral("stop")));
        // The components go with the window: the device is closed at the end.
        vcl::TMediaPlayer *bar = form->MediaPlayer1;
        connect(bar, &vcl::TMediaPlayer::commandSent, this,
                [&](const QString &c) { ops << c.section(QLatin1Char(' '), 0, 0); });
        form.reset();
        QCOMPARE(ops.value(ops.size() - 1), QStringLiteral("close"));
        QVERIFY(!ops.contains(QStringLiteral("stop")));
    }

    // A right-click on a panel, a group box, a drawn control or the analog
    // clock opens the window's pop-up menu.
    void popupMenuOnRightClick_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("outer panel") << "Panel1";
        QTest::newRow("main panel") << "Panel3";
        QTest::newRow("group box") << "GroupBox2";
        QTest::newRow("label") << "Label4";
        QTest::newRow("bevel") << "Bevel3";
        QTest::newRow("picture") << "Image3";
        QTest::newRow("title label") << "DRLabel1";
        QTest::newRow("status light") << "AMAdvLed2";
        QTest::newRow("analog clock") << "AMClock1";
    }
    void popupMenuOnRightClick()
    {
        QFETCH(QString, name);
        auto form = tickingForm();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->AMClock1->setVisible(true);
        auto *w = form->findChild<QWidget *>(name);
        QVERIFY(w);
        // Where no child lies over it: the widget's own bare spot.
        QPoint at(2, 2);
        if (name == QLatin1String("Panel1"))
            at = QPoint(4, 6);
        else if (name == QLatin1String("Panel3"))
            at = QPoint(100, 146);
        else if (name == QLatin1String("GroupBox2"))
            at = QPoint(3, 60);
        else if (name == QLatin1String("AMClock1"))
            at = QPoint(53, 80);
        QCOMPARE(w->childAt(at), nullptr);
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
        QApplication::sendEvent(w, &menuEvent);
        QTRY_VERIFY(form->PopupMenu1->isVisible());
        form->PopupMenu1->hide();
    }

    // Resizing and maximising move nothing inside but the outer panel and the
    // status bar, which follow the client area.
    void resizeKeepsThePlaces()
    {
        auto form = tickingForm();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        const QRect panel3 = form->Panel3->geometry(), exit = form->GradBtn3->geometry();
        form->resize(800, 600);
        QTRY_COMPARE(form->Panel1->width(), 800);
        QCOMPARE(form->StatusBar1->width(), 800);
        QCOMPARE(form->StatusBar1->height(), 10);
        QCOMPARE(form->StatusBar1->geometry().bottom(), form->centralWidget()->height() - 1);
        QCOMPARE(form->Panel3->geometry(), panel3);
        QCOMPARE(form->GradBtn3->geometry(), exit);
        QCOMPARE(form->MediaPlayer1->width(), 555);
    }

    // Every text of the description shows whole in the width its control
    // gives it, in the faces installed here (those that stand in for the
    // description's): labels, check boxes, group boxes' captions, panels,
    // bitmap and gradient buttons, the title and the gradient strips. The
    // menus are not bound to a width; the fields scroll their text. A
    // control that shows a text and is fitted by none of these kinds fails.
    void everyTextWhole_data()
    {
        QTest::addColumn<bool>("lowRes");
        QTest::newRow("gradient buttons") << false;
        QTest::newRow("low-resolution set") << true;
    }
    void everyTextWhole()
    {
        QFETCH(bool, lowRes);
        auto form = tickingForm();
        if (lowRes)
            testsupport::run(form.get(), QStringLiteral("LowResControlsOn1"));
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        int checked = 0;
        for (QWidget *w : form->findChildren<QWidget *>()) {
            if (w->isHidden() || w->window() != form.get())
                continue;
            const QString name = w->objectName();
            if (const auto *room = dynamic_cast<const vcl::TTextRoom *>(w)) {
                const QString text = room->RoomText();
                if (text.isEmpty())
                    continue;
                const int advance = QFontMetrics(w->font()).horizontalAdvance(text);
                QVERIFY2(room->TextRoom() <= w->contentsRect().width(), qPrintable(name));
                QVERIFY2(advance <= room->TextRoom(),
                         qPrintable(QStringLiteral("%1 \"%2\": %3 px in %4 px (%5, stretch %6)")
                                        .arg(name, text)
                                        .arg(advance)
                                        .arg(room->TextRoom())
                                        .arg(QFontInfo(w->font()).family())
                                        .arg(w->font().stretch())));
                if (w->font().stretch() != QFont::AnyStretch && w->font().stretch() != QFont::Unstretched)
                    qInfo("%s \"%s\" narrowed to %d %% (%s)", qPrintable(name), qPrintable(text),
                          w->font().stretch(), qPrintable(QFontInfo(w->font()).family()));
                ++checked;
                continue;
            }
            // Nothing else of the window shows a text of its own, but for
            // the fields (they scroll) and the parts of the framework's
            // compound controls.
            QString text;
            if (auto *b = qobject_cast<QAbstractButton *>(w))
                text = b->text();
            else if (auto *l = qobject_cast<QLabel *>(w))
                text = l->text();
            else if (auto *g = qobject_cast<QGroupBox *>(w))
                text = g->title();
            if (!text.isEmpty() && !name.isEmpty() && !name.startsWith(QLatin1String("qt_")))
                QFAIL(qPrintable(QStringLiteral("%1 shows \"%2\" but is not fitted").arg(name, text)));
        }
        // The labels, the check boxes, three group boxes, the strip's
        // caption, the title, and eight buttons of the set shown.
        QVERIFY2(checked >= 6 + 2 + 3 + 1 + 1 + 8, qPrintable(QString::number(checked)));
        // The text that the installed face drew wider than its label.
        QCOMPARE(form->Label5->Caption(), QStringLiteral("Current Time Display Clock"));
        QCOMPARE(form->Label5->geometry(), QRect(96, 24, 129, 17));
    }

    // Screen readers and automation tools find the main controls by name,
    // with their hints as descriptions.
    void accessibleNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("description");
        QTest::newRow("Set Alarm") << "Set Alarm" << int(QAccessible::Button)
                                   << "This Sets the Alarm Clock into Action";
        QTest::newRow("alarm field")
            << "Alarm Status" << int(QAccessible::EditableText)
            << " Alarm Time You Set:: You may edit it and it has error checks built in with Set Alarm "
               "Button. They make you reset time in event of errors!";
        QTest::newRow("time field") << "Current Time Display Clock" << int(QAccessible::EditableText)
                                    << "Displays Current Running Time";
        QTest::newRow("media bar") << "Cd Player Media Bar" << int(QAccessible::ToolBar)
                                   << "Cd Player Media Bar";
        QTest::newRow("track box") << "Pick Wakeup Track" << int(QAccessible::SpinBox)
                                   << "START HERE: Select the Track you wish to wakeup to...";
    }
    void accessibleNames()
    {
        QFETCH(QString, name);
        QFETCH(int, role);
        QFETCH(QString, description);
        auto form = tickingForm();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        std::function<QAccessibleInterface *(QAccessibleInterface *)> find =
            [&](QAccessibleInterface *i) -> QAccessibleInterface * {
            if (!i)
                return nullptr;
            if (i->text(QAccessible::Name) == name && (role < 0 || i->role() == QAccessible::Role(role)))
                return i;
            for (int c = 0; c < i->childCount(); ++c)
                if (QAccessibleInterface *hit = find(i->child(c)))
                    return hit;
            return nullptr;
        };
        QAccessibleInterface *hit = find(QAccessible::queryAccessibleInterface(form.get()));
        QVERIFY2(hit, qPrintable(name));
        QCOMPARE(hit->text(QAccessible::Description), description);
    }

    // A refused open fails the build; the last-resort box names the failure
    // in words and gives the device's text.
    void refusedOpenFailsTheBuild()
    {
        m_device.set(QStringLiteral("/nonexistent/dawnreel-none.cue"));
        bool thrown = false;
        try {
            TForm1 form;
        } catch (const vcl::Exception &e) {
            thrown = true;
            QCOMPARE(e.ClassName(), QStringLiteral("EMCIDeviceError"));
            QVERIFY(!e.Message().isEmpty());
            const testsupport::BoxSeen box =
                testsupport::expectBox([&] { vcl::Application()->ShowStartupFailure(e); });
            QVERIFY(box.shown);
            QCOMPARE(box.caption, QStringLiteral("Application Error"));
            QCOMPARE(
                box.text,
                QStringLiteral("The CD device could not be opened.\n\n\"/nonexistent/dawnreel-none.cue\", "
                               "named by DAWNREEL_CD_DEVICE, does not exist."));
        }
        QVERIFY(thrown);
        QVERIFY(!Form1);
    }
};

QTEST_MAIN(TestFormStartup)
#include "tst_form_startup.moc"
