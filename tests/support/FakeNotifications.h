// A notification server of the test's own, on a session bus of the test's
// own: it keeps what it is sent, logs the calls in the order they came
// ("Notify <summary>", "CloseNotification <id>") and, while `hold` is set,
// keeps its answers to Notify until Release(). The program finds it as it
// finds a desktop's: nothing in it knows of the test.
#pragma once

#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace testsupport {

class FakeNotifications : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notice
    {
        QString app, icon, summary, body;
        QStringList actions;
        QVariantMap hints;
        uint replaces = 0;
        int timeout = 0;
    };
    QList<Notice> notices;
    QStringList calls;
    QList<uint> closed;
    uint next = 41; // the last id given
    bool hold = false;
    bool replaceIds = false; // a post that names a notice replaces it and keeps its id

    // Sends the answers held back.
    void Release();
    // Forgets what it was sent, and the answers held back.
    void Clear();

public slots:
    uint Notify(const QString &app, uint replaces, const QString &icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout);
    void CloseNotification(uint id);
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }

private:
    struct Held
    {
        QString connection;
        QDBusMessage answer;
    };
    QList<Held> m_held;
};

} // namespace testsupport
