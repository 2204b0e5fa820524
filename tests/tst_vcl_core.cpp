#include "TestSupport.h"
#include "vcl/Vcl.h"

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

class TestVclCore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { vcl::Application()->SetTitle(QStringLiteral("Dawnreel 4.0")); }

    void fullStopRule_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "No MCI device open" << "No MCI device open.";
        QTest::newRow("digit") << "code 42" << "code 42.";
        QTest::newRow("full stop") << "Done." << "Done.";
        QTest::newRow("ellipsis") << "Wait..." << "Wait...";
        QTest::newRow("exclamation") << "Stop!" << "Stop!";
        QTest::newRow("closing parenthesis") << "(sic)" << "(sic)";
        QTest::newRow("comma") << "a," << "a,";
        QTest::newRow("slash sorts after") << "a/" << "a/.";
        QTest::newRow("colon sorts after") << "a:" << "a:.";
        QTest::newRow("blank") << "a " << "a ";
        QTest::newRow("empty") << "" << "";
    }
    void fullStopRule()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(vcl::WithFullStop(message), shown);
    }

    void errorBoxShowsTitleIconAndMessage()
    {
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
        QCOMPARE(window.focusWidget(), plain);

        group->setEnabled(false);
        QVERIFY_THROWS_EXCEPTION(vcl::EInvalidOperation, vcl::SetFocus(inGroup));
        try {
            vcl::SetFocus(inGroup);
        } catch (const vcl::Exception &e) {
            QCOMPARE(e.Message(), QStringLiteral("Cannot focus a disabled or invisible window"));
        }
        group->setEnabled(true);
        group->hide();
        QVERIFY(!vcl::CanFocus(inGroup));
        group->show();
        QVERIFY(vcl::CanFocus(inGroup));

        // A hidden, inactive window can't take the focus either.
        window.hide();
        QVERIFY(!vcl::CanFocus(plain));
    }
};

QTEST_MAIN(TestVclCore)
#include "tst_vcl_core.moc"
