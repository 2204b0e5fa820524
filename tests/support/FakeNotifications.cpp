/*
 * Logs each call first, then settles the answer: Notify returns the id at once or parks a finished
 * reply with its connection's name, by which Release finds the way back.
 */
#include "FakeNotifications.h"

#include <QDBusConnection>

#include <utility>

namespace testsupport {

void FakeNotifications::Release()
{
    // The list is emptied before the first send, so no answer goes out twice.
    for (const Held &held : std::exchange(m_held, {}))
        QDBusConnection(held.connection).send(held.answer);
}

void FakeNotifications::Clear()
{
    notices.clear();
    calls.clear();
    closed.clear();
    // These callers never get their answer; the id counter runs on.
    m_held.clear();
    hold = false;
}

uint FakeNotifications::Notify(const QString &app, uint replaces, const QString &icon, const QString &summary,
                               const QString &body, const QStringList &actions, const QVariantMap &hints,
                               int timeout)
{
    notices.append({app, icon, summary, body, actions, hints, replaces, timeout});
    calls.append(QStringLiteral("Notify ") + summary);
    // From 41, a new notice gets 42; a kept id leaves the counter alone.
    const uint id = replaceIds && replaces ? replaces : ++next;
    if (hold && calledFromDBus()) {
        // Stops Qt from sending the id returned below as the reply.
        setDelayedReply(true);
        m_held.append({connection().name(), message().createReply(QVariant::fromValue(id))});
    }
    return id;
}

void FakeNotifications::CloseNotification(uint id)
{
    calls.append(QStringLiteral("CloseNotification %1").arg(id));
    closed.append(id);
}

} // namespace testsupport
