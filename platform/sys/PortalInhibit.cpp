#include "platform/sys/PortalInhibit.h"
#include "platform/sys/SessionBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDebug>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QHash>
#include <QThreadPool>
#include <QVariantMap>

namespace sys {

namespace {

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalInhibit = QStringLiteral("org.freedesktop.portal.Inhibit");
const QString kPortalRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kRequestPaths = QStringLiteral("/org/freedesktop/portal/desktop/request/");

int g_tokens = 0; // the handle tokens of this process

// The inhibitions go over a session bus connection of their own: the portal
// ties a connection to a desktop entry only in that connection's first
// call, and Qt's platform theme asks the portal for its settings on the
// shared connection before the window shows.
const QString kConnection = QStringLiteral("dawnreel-portal-inhibit");
QDBusConnection PortalBus()
{
    return QDBusConnection(kConnection);
}

} // namespace

// The Response signals of every request of this process, subscribed to once
// on a worker thread (adding the match waits for the bus), and handed to the
// inhibition whose request sent it.
class PortalResponses : public QObject
{
    Q_OBJECT
public:
    static PortalResponses *Instance()
    {
        // Lives as long as the process: a worker may still report to it.
        static PortalResponses *responses = [] {
            auto *r = new PortalResponses;
            if (QCoreApplication::instance())
                r->moveToThread(QCoreApplication::instance()->thread());
            return r;
        }();
        return responses;
    }

    // Subscribes on a worker thread, the first time it is asked; `ready`
    // follows on this object's thread.
    void Open()
    {
        if (m_state != State::Closed)
            return;
        m_state = State::Opening;
        QThreadPool::globalInstance()->start([this] {
            bool usable = false;
            QString owner;
            // Only a bus that runs: libdbus would start one for the display.
            if (SessionBusReachable()) {
                QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnection);
                usable = bus.isConnected()
                         && bus.connect(QString(), QString(), kPortalRequest, QStringLiteral("Response"), this,
                                        SLOT(response(uint, QVariantMap, QDBusMessage)));
                if (usable) {
                    // A portal that is started again answers under another
                    // unique name: followed, so that its answers still count.
                    bus.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"),
                                QStringList{kPortal}, QString(), this,
                                SLOT(portalOwnerChanged(QString, QString, QString)));
                    RegisterWithPortal(bus);
                    // Started by now, where it can be. QtDBus gives a
                    // method's reply no sender: the Response signals are
                    // known as the portal's by this unique name.
                    owner = bus.interface()->serviceOwner(kPortal).value();
                }
            }
            QMetaObject::invokeMethod(
                this,
                [this, usable, owner] {
                    m_state = State::Open;
                    m_usable = usable;
                    m_portalOwner = owner;
                    emit ready();
                },
                Qt::QueuedConnection);
        });
    }
    bool IsOpen() const { return m_state == State::Open; }
    // The session bus is connected and the signals subscribed to.
    bool Usable() const { return m_usable; }
    // The portal's unique name (followed from the subscription on), or empty.
    QString PortalOwner() const { return m_portalOwner; }

    void Add(const QString &handle, PortalInhibit *inhibit) { m_requests.insert(handle, inhibit); }
    void Remove(const QString &handle, const PortalInhibit *inhibit)
    {
        const auto it = m_requests.constFind(handle);
        if (it != m_requests.cend() && it.value() == inhibit)
            m_requests.erase(it);
    }

signals:
    void ready();

private slots:
    void portalOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner)
    {
        Q_UNUSED(oldOwner)
        if (name == kPortal)
            m_portalOwner = newOwner;
    }
    void response(uint code, const QVariantMap &results, const QDBusMessage &message)
    {
        Q_UNUSED(results)
        if (PortalInhibit *inhibit = m_requests.value(message.path()))
            inhibit->response(message.service(), code);
    }

private:
    // A program outside a sandbox says which desktop entry it is in its
    // first call to the portal on a connection (xdg-desktop-portal 1.19 and later); the
    // portal otherwise knows it by no name, and GNOME's backend hands the
    // inhibition to gnome-session, which refuses one without a name while
    // the portal still answers 0. An older portal has no registry, and a
    // bus without a portal has none either; any other refusal is said.
    static void RegisterWithPortal(QDBusConnection &bus)
    {
        const QString entry = QCoreApplication::instance()
                                  ? QCoreApplication::instance()->property("desktopFileName").toString()
                                  : QString();
        if (entry.isEmpty())
            return;
        QDBusMessage call = QDBusMessage::createMethodCall(kPortal, kPortalPath,
                                                           QStringLiteral("org.freedesktop.host.portal.Registry"),
                                                           QStringLiteral("Register"));
        call << entry << QVariantMap();
        // On the worker thread: waiting here holds up no window.
        const QDBusMessage reply = bus.call(call, QDBus::Block, kAnswerWithinMSecs);
        if (reply.type() != QDBusMessage::ErrorMessage)
            return;
        const QString error = reply.errorName();
        if (error == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")
            || error == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface")
            || error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
            return;
        qWarning().noquote() << QStringLiteral("Dawnreel: the desktop portal does not know the program as "
                                               "\"%1\" (%2: %3); the desktop may not honour its inhibitions")
                                    .arg(entry, error, reply.errorMessage());
    }
    static constexpr int kAnswerWithinMSecs = PortalInhibit::kAnswerWithinMSecs;

    enum class State { Closed, Opening, Open };
    PortalResponses() = default;
    State m_state = State::Closed;
    bool m_usable = false;
    QString m_portalOwner;
    QHash<QString, PortalInhibit *> m_requests; // by the request's object path
};

PortalInhibit::PortalInhibit(uint flags, QObject *parent) : QObject(parent), m_flags(flags)
{
    m_wait.setSingleShot(true);
    connect(&m_wait, &QTimer::timeout, this, [this] { refuse(QStringLiteral("the portal did not answer")); });
}

PortalInhibit::~PortalInhibit()
{
    Release();
}

void PortalInhibit::Take(const QString &reason)
{
    if (m_state != State::Released && reason == m_reason)
        return;
    Release();
    m_reason = reason;
    m_state = State::Asking;
    const int generation = m_generation;
    PortalResponses *responses = PortalResponses::Instance();
    if (responses->IsOpen()) {
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (generation == m_generation)
                    ask();
            },
            Qt::QueuedConnection);
        return;
    }
    connect(
        responses, &PortalResponses::ready, this,
        [this, generation] {
            if (generation == m_generation)
                ask();
        },
        Qt::SingleShotConnection);
    responses->Open();
}

void PortalInhibit::ask()
{
    PortalResponses *responses = PortalResponses::Instance();
    if (!responses->Usable()) {
        refuse(QStringLiteral("there is no session bus"));
        return;
    }
    // Connected on the worker thread already: nothing here waits.
    QDBusConnection bus = PortalBus();
    const QString token = QStringLiteral("dawnreel%1").arg(++g_tokens);
    // The request's path, made of the caller's unique name and the token.
    const QString expected = kRequestPaths + bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'))
                             + QLatin1Char('/') + token;
    m_handle = expected;
    m_portal.clear();
    m_answered = false;
    m_earlyCode = -1;
    responses->Add(m_handle, this);

    QDBusMessage call =
        QDBusMessage::createMethodCall(kPortal, kPortalPath, kPortalInhibit, QStringLiteral("Inhibit"));
    call << QString() << m_flags
         << QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("reason"), m_reason}};
    const int generation = m_generation;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation, expected](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                const QDBusPendingReply<QDBusObjectPath> reply = *w;
                if (generation != m_generation || m_state != State::Asking) {
                    // Let go or given up meanwhile: the expected request is
                    // closed already, an older portal's own path is not.
                    if (!reply.isError() && reply.value().path() != expected)
                        closeRequest(reply.value().path());
                    return;
                }
                if (reply.isError()) {
                    refuse(reply.error().name() + QStringLiteral(": ") + reply.error().message());
                    return;
                }
                // QtDBus leaves a reply's sender empty.
                QString portal = reply.reply().service();
                if (portal.isEmpty())
                    portal = PortalResponses::Instance()->PortalOwner();
                answered(reply.value().path(), portal);
            });
    m_wait.start(kAnswerWithinMSecs);
}

void PortalInhibit::answered(const QString &handle, const QString &portal)
{
    m_answered = true;
    m_portal = portal;
    if (handle != m_handle) {
        // A portal older than handle tokens chose its own path.
        PortalResponses::Instance()->Remove(m_handle, this);
        m_handle = handle;
        PortalResponses::Instance()->Add(m_handle, this);
    }
    if (m_earlyCode >= 0)
        response(m_earlySender, uint(m_earlyCode));
}

void PortalInhibit::response(const QString &sender, uint code)
{
    if (m_state != State::Asking)
        return;
    if (!m_answered) {
        // Before the reply: kept until it says who the portal is.
        m_earlyCode = int(code);
        m_earlySender = sender;
        return;
    }
    if (sender != m_portal)
        return; // not the portal's
    m_wait.stop();
    if (code == 0) {
        m_state = State::Held;
        emit held();
        return;
    }
    refuse(code == 1 ? QStringLiteral("the user refused it")
                     : QStringLiteral("the portal failed to take it (response %1)").arg(code));
}

void PortalInhibit::refuse(const QString &why)
{
    m_wait.stop();
    if (!m_handle.isEmpty()) {
        closeRequest(m_handle);
        PortalResponses::Instance()->Remove(m_handle, this);
        m_handle.clear();
    }
    m_state = State::Refused;
    emit refused(why);
}

void PortalInhibit::Release()
{
    m_wait.stop();
    ++m_generation; // an answer still on its way is let go
    if (!m_handle.isEmpty()) {
        // The bus keeps the order: the portal has the request before the Close.
        closeRequest(m_handle);
        PortalResponses::Instance()->Remove(m_handle, this);
        m_handle.clear();
    }
    m_state = State::Released;
    m_reason.clear();
}

void PortalInhibit::closeRequest(const QString &handle)
{
    if (!PortalResponses::Instance()->Usable())
        return;
    // Nobody waits for the answer.
    PortalBus().send(
        QDBusMessage::createMethodCall(kPortal, handle, kPortalRequest, QStringLiteral("Close")));
}

} // namespace sys

#include "PortalInhibit.moc"
