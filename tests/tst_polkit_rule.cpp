// The package's polkit rule, run by a JavaScript engine against a stand-in
// for polkit: the active local user may start and stop Dawnreel's wake
// timers; every other unit, verb, subject and action falls through to the
// rules after it.
#include <QFile>
#include <QJSEngine>
#include <QTest>

namespace {

// polkit.addRule keeps the rule; Result.YES is "yes"; undefined is a fall
// through.
const char kPolkit[] = R"(
var rules = [];
var polkit = {
    Result: { YES: "yes", NO: "no", AUTH_ADMIN: "auth_admin", NOT_HANDLED: undefined },
    addRule: function (rule) { rules.push(rule); },
    log: function () {}
};
function decide(id, details, local, active) {
    var action = { id: id, lookup: function (key) { return details[key]; } };
    var subject = { local: local, active: active, user: "user", isInGroup: function () { return false; } };
    var result;
    for (var i = 0; i < rules.length && result === undefined; ++i)
        result = rules[i](action, subject);
    return result === undefined ? "fall through" : result;
}
)";

} // namespace

class TestPolkitRule : public QObject
{
    Q_OBJECT
    QJSEngine m_engine;

private slots:
    void initTestCase()
    {
        QFile rule(QStringLiteral(DAWNREEL_SOURCE_DIR "/resources/polkit/50-dawnreel-wake.rules"));
        QVERIFY(rule.open(QIODevice::ReadOnly));
        QJSValue r = m_engine.evaluate(QString::fromLatin1(kPolkit));
        QVERIFY2(!r.isError(), qPrintable(r.toString()));
        r = m_engine.evaluate(QString::fromUtf8(rule.readAll()), rule.fileName());
        QVERIFY2(!r.isError(), qPrintable(r.toString()));
        QCOMPARE(m_engine.globalObject()
                     .property(QStringLiteral("rules"))
                     .property(QStringLiteral("length"))
                     .toInt(),
                 1);
    }

    void decide_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("verb");
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("result");
        const QString manage = QStringLiteral("org.freedesktop.systemd1.manage-units");
        const QString timer = QStringLiteral("dawnreel-wake@1893456000.timer");
        const QString yes = QStringLiteral("yes"), pass = QStringLiteral("fall through");
        QTest::newRow("start") << manage << timer << "start" << true << true << yes;
        QTest::newRow("stop") << manage << timer << "stop" << true << true << yes;
        QTest::newRow("9 digits") << manage << "dawnreel-wake@999999999.timer"
                                  << "start" << true << true << yes;
        QTest::newRow("11 digits") << manage << "dawnreel-wake@10000000000.timer"
                                   << "start" << true << true << yes;
        QTest::newRow("restart") << manage << timer << "restart" << true << true << pass;
        QTest::newRow("enable") << manage << timer << "enable" << true << true << pass;
        QTest::newRow("reload-or-restart") << manage << timer << "reload-or-restart" << true << true << pass;
        QTest::newRow("its service") << manage << "dawnreel-wake@1893456000.service"
                                     << "start" << true << true << pass;
        QTest::newRow("8 digits") << manage << "dawnreel-wake@12345678.timer"
                                  << "start" << true << true << pass;
        QTest::newRow("12 digits") << manage << "dawnreel-wake@123456789012.timer"
                                   << "start" << true << true << pass;
        QTest::newRow("no instance") << manage << "dawnreel-wake@.timer"
                                     << "start" << true << true << pass;
        QTest::newRow("a word") << manage << "dawnreel-wake@now.timer"
                                << "start" << true << true << pass;
        QTest::newRow("trailing text") << manage << "dawnreel-wake@1893456000.timer.d"
                                       << "start" << true << true << pass;
        QTest::newRow("leading text") << manage << "x-dawnreel-wake@1893456000.timer"
                                      << "start" << true << true << pass;
        QTest::newRow("another unit") << manage << "sshd.service"
                                      << "start" << true << true << pass;
        QTest::newRow("no unit (a transient one)")
            << manage << QString() << QString() << true << true << pass;
        QTest::newRow("inactive session") << manage << timer << "start" << true << false << pass;
        QTest::newRow("remote") << manage << timer << "start" << false << true << pass;
        QTest::newRow("another action")
            << "org.freedesktop.login1.suspend" << timer << "start" << true << true << pass;
        QTest::newRow("manage unit files")
            << "org.freedesktop.systemd1.manage-unit-files" << timer << "start" << true << true << pass;
    }
    void decide()
    {
        QFETCH(QString, action);
        QFETCH(QString, unit);
        QFETCH(QString, verb);
        QFETCH(bool, local);
        QFETCH(bool, active);
        QFETCH(QString, result);
        QJSValue details = m_engine.newObject();
        if (!unit.isNull())
            details.setProperty(QStringLiteral("unit"), unit);
        if (!verb.isNull())
            details.setProperty(QStringLiteral("verb"), verb);
        const QJSValue got = m_engine.globalObject()
                                 .property(QStringLiteral("decide"))
                                 .call({QJSValue(action), details, QJSValue(local), QJSValue(active)});
        QVERIFY2(!got.isError(), qPrintable(got.toString()));
        QCOMPARE(got.toString(), result);
    }
};

QTEST_GUILESS_MAIN(TestPolkitRule)
#include "tst_polkit_rule.moc"
