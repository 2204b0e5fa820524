// The package's polkit rule, run by a JavaScript engine against a stand-in
// for polkit, with the details that systemd 252 and 257 hand polkit: the
// active local user may start and stop Dawnreel's wake timers; transient
// units, every other unit, verb, subject and action fall through to the rules
// after it.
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
    var action = { id: id, lookup: function (key) { return details.hasOwnProperty(key) ? details[key] : undefined; } };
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
        // The build has to define DAWNREEL_SOURCE_DIR as a string literal, since it is joined to
        // the path at compile time. The rule is read from the source tree, not from an installed
        // copy.
        QFile rule(QStringLiteral(DAWNREEL_SOURCE_DIR "/resources/polkit/50-dawnreel-wake.rules"));
        QVERIFY(rule.open(QIODevice::ReadOnly));
        QJSValue r = m_engine.evaluate(QString::fromLatin1(kPolkit));
        QVERIFY2(!r.isError(), qPrintable(r.toString()));
        r = m_engine.evaluate(QString::fromUtf8(rule.readAll()), rule.fileName());
        QVERIFY2(!r.isError(), qPrintable(r.toString()));
        // Exactly one rule has to be registered. The script's decide asks the rules in turn until
        // one answers, so with a second rule a row could not tell whose answer it got.
        QCOMPARE(m_engine.globalObject()
                     .property(QStringLiteral("rules"))
                     .property(QStringLiteral("length"))
                     .toInt(),
                 1);
    }

    // What systemd hands polkit for each call on a unit (dbus-unit.c's
    // bus_verify_manage_units_async_full and its callers, the same in
    // systemd 252 and 257 for these verbs), and for StartTransientUnit.
    void decide_data()
    {
        // Each row streams its values in this order: action, details, local, active, result.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QVariantMap>("details");
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("result");
        const QString manage = QStringLiteral("org.freedesktop.systemd1.manage-units");
        const QString timer = QStringLiteral("dawnreel-wake@1893456000.timer");
        const QString yes = QStringLiteral("yes"), pass = QStringLiteral("fall through");
        // The placeholder $(unit) stays unexpanded in the details, so a prompt reads the same for
        // every unit and only tells the kind of call. The unit's name is a detail of its own.
        const QString start = QStringLiteral("Authentication is required to start '$(unit)'.");
        const QString stop = QStringLiteral("Authentication is required to stop '$(unit)'.");
        const QString restart = QStringLiteral("Authentication is required to restart '$(unit)'.");
        const QString transient =
            QStringLiteral("Authentication is required to start transient unit '$(unit)'.");
        // Builds the details of a call on a unit. A null message leaves out both the prompt and
        // its gettext domain, so the rule's lookup of them gives undefined; an empty string that
        // is not null would still insert both.
        auto unitCall = [](const QString &unit, const QString &verb, const QString &message) {
            QVariantMap d{{QStringLiteral("unit"), unit}, {QStringLiteral("verb"), verb}};
            if (!message.isNull()) {
                d.insert(QStringLiteral("polkit.message"), message);
                d.insert(QStringLiteral("polkit.gettext_domain"), QStringLiteral("systemd"));
            }
            return d;
        };

        // systemd 252 (and 254): a unit's job carries its unit, verb and prompt;
        // StartTransientUnit carries nothing.
        QTest::newRow("252 StartUnit") << manage << unitCall(timer, "start", start) << true << true << yes;
        QTest::newRow("252 StopUnit") << manage << unitCall(timer, "stop", stop) << true << true << yes;
        // The three restart rows carry one and the same prompt and differ only in the verb; none
        // of them is the plain start or stop that gets a yes.
        QTest::newRow("252 RestartUnit")
            << manage << unitCall(timer, "restart", restart) << true << true << pass;
        QTest::newRow("252 TryRestartUnit")
            << manage << unitCall(timer, "try-restart", restart) << true << true << pass;
        QTest::newRow("252 ReloadOrRestartUnit")
            << manage << unitCall(timer, "reload-or-restart", restart) << true << true << pass;
        QTest::newRow("252 KillUnit")
            << manage
            << unitCall(timer, "kill",
                        "Authentication is required to send a UNIX signal to the processes of '$(unit)'.")
            << true << true << pass;
        QTest::newRow("252 SetUnitProperties")
            << manage
            << unitCall(timer, "set-property", "Authentication is required to set properties on '$(unit)'.")
            << true << true << pass;
        QTest::newRow("252 RefUnit") << manage << unitCall(timer, "ref", QString()) << true << true << pass;
        // With an empty map every lookup gives undefined. The rule has to fall through without
        // throwing, since a throw would fail the error check in decide().
        QTest::newRow("252 StartTransientUnit") << manage << QVariantMap() << true << true << pass;
        // systemd 257: the same for a unit's jobs; StartTransientUnit carries
        // the unit, the verb "start" and a prompt of its own.
        QTest::newRow("257 StartUnit") << manage << unitCall(timer, "start", start) << true << true << yes;
        QTest::newRow("257 StopUnit") << manage << unitCall(timer, "stop", stop) << true << true << yes;
        // Unit and verb equal those of the allowed StartUnit row, so the prompt is the only thing
        // that tells the two calls apart. A rule that looked at unit and verb alone would answer
        // yes here.
        QTest::newRow("257 StartTransientUnit")
            << manage << unitCall(timer, "start", transient) << true << true << pass;
        QTest::newRow("257 StartTransientUnit, its service")
            << manage << unitCall("dawnreel-wake@1893456000.service", "start", transient) << true << true
            << pass;
        QTest::newRow("257 EnqueueUnitJob verify-active")
            << manage << unitCall(timer, "verify-active", QString()) << true << true << pass;
        // Prompts that do not go with the verb.
        QTest::newRow("start with stop's prompt")
            << manage << unitCall(timer, "start", stop) << true << true << pass;
        // A missing prompt must not count as a matching one, even when unit and verb are right.
        QTest::newRow("start without a prompt")
            << manage << unitCall(timer, "start", QString()) << true << true << pass;

        // The unit: ten digits only (eleven do not parse in systemd 252).
        const struct
        {
            const char *row;
            const char *unit;
            // Picks the expected answer: yes when true, a fall through when false.
            bool allowed;
        } units[] = {
            {"10 digits", "dawnreel-wake@0000000000.timer", true},
            {"9 digits", "dawnreel-wake@999999999.timer", false},
            {"11 digits", "dawnreel-wake@10000000000.timer", false},
            {"its service", "dawnreel-wake@1893456000.service", false},
            {"no instance", "dawnreel-wake@.timer", false},
            {"a word", "dawnreel-wake@now.timer", false},
            {"a fraction", "dawnreel-wake@1893456000.5.timer", false},
            {"trailing text", "dawnreel-wake@1893456000.timer.d", false},
            {"leading text", "x-dawnreel-wake@1893456000.timer", false},
            {"another unit", "sshd.service", false},
        };
        // Only the unit varies. Verb, prompt, subject and action are those of an allowed call, so
        // a fall through can come from the unit's name alone. The ten zeros pass because the
        // digits are counted and their value is not judged.
        for (const auto &u : units)
            QTest::newRow(u.row) << manage << unitCall(QString::fromLatin1(u.unit), "start", start) << true
                                 << true << (u.allowed ? yes : pass);

        // The subject and the action.
        QTest::newRow("inactive session")
            << manage << unitCall(timer, "start", start) << true << false << pass;
        // Active but not local, the reverse of the row before it; together they show that the rule
        // needs both flags.
        QTest::newRow("remote") << manage << unitCall(timer, "start", start) << false << true << pass;
        QTest::newRow("another action")
            << "org.freedesktop.login1.suspend" << unitCall(timer, "start", start) << true << true << pass;
        // This id shares its beginning with the allowed one, up to "manage-unit", so the action
        // has to be compared whole and not by a prefix.
        QTest::newRow("manage unit files") << "org.freedesktop.systemd1.manage-unit-files"
                                           << unitCall(timer, "start", start) << true << true << pass;
    }
    // Turns a row into script values, calls the script's decide with them and compares the string
    // it returns. That function maps undefined to "fall through", so both outcomes can be compared
    // as text.
    void decide()
    {
        QFETCH(QString, action);
        QFETCH(QVariantMap, details);
        QFETCH(bool, local);
        QFETCH(bool, active);
        QFETCH(QString, result);
        // A fresh object for each row keeps one row's details from showing up in the next. Keys
        // that are not set here read as undefined in the rule.
        QJSValue detailsObject = m_engine.newObject();
        for (auto it = details.cbegin(); it != details.cend(); ++it)
            detailsObject.setProperty(it.key(), it.value().toString());
        const QJSValue got = m_engine.globalObject()
                                 .property(QStringLiteral("decide"))
                                 .call({QJSValue(action), detailsObject, QJSValue(local), QJSValue(active)});
        // An exception thrown by the rule arrives as an error value. Checking it first reports the
        // script's own message instead of a plain mismatch.
        QVERIFY2(!got.isError(), qPrintable(got.toString()));
        QCOMPARE(got.toString(), result);
    }
};

QTEST_GUILESS_MAIN(TestPolkitRule)
#include "tst_polkit_rule.moc"
