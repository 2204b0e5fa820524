#include "platform/vcl/Attention.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

#include "xdg-activation-v1-client-protocol.h"

#include <cstdio>
#include <cstring>

namespace vcl {

namespace {

bool onWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// The compositor's activation interface, bound on an event queue of its own
// on Qt's connection to the compositor, so that its answers are read here
// and never mixed with Qt's. It lives as long as that connection (the whole
// run): it is never destroyed.
class Activation
{
public:
    static Activation &Instance()
    {
        static Activation *activation = new Activation;
        return *activation;
    }

    bool Offered() const { return m_activation != nullptr; }

    // A token of the program's own for `surface`; empty when the compositor
    // gave none.
    QString RequestToken(wl_surface *surface, const QString &appId)
    {
        struct Answer
        {
            QString token;
            bool done = false;
        } answer;
        static const xdg_activation_token_v1_listener listener = {
            [](void *data, xdg_activation_token_v1 *, const char *token) {
                auto *a = static_cast<Answer *>(data);
                a->token = QString::fromUtf8(token);
                a->done = true;
            }};
        xdg_activation_token_v1 *request = xdg_activation_v1_get_activation_token(m_activation);
        xdg_activation_token_v1_add_listener(request, &listener, &answer);
        xdg_activation_token_v1_set_surface(request, surface);
        if (!appId.isEmpty())
            xdg_activation_token_v1_set_app_id(request, appId.toUtf8().constData());
        xdg_activation_token_v1_commit(request);
        // The compositor answers the commit at once; the round trip waits
        // for that answer only, on this queue.
        for (int i = 0; i < 2 && !answer.done; ++i)
            if (wl_display_roundtrip_queue(m_display, m_queue) < 0)
                break;
        xdg_activation_token_v1_destroy(request);
        return answer.token;
    }

    void Activate(const QString &token, wl_surface *surface)
    {
        xdg_activation_v1_activate(m_activation, token.toUtf8().constData(), surface);
        wl_display_flush(m_display);
    }

private:
    Activation()
    {
        QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
        m_display =
            native ? static_cast<wl_display *>(native->nativeResourceForIntegration("wl_display")) : nullptr;
        if (!m_display)
            return;
        m_queue = wl_display_create_queue(m_display);
        auto *wrapper = static_cast<wl_display *>(wl_proxy_create_wrapper(m_display));
        wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper), m_queue);
        wl_registry *registry = wl_display_get_registry(wrapper);
        wl_proxy_wrapper_destroy(wrapper); // the registry keeps the queue
        static const wl_registry_listener listener = {
            [](void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t) {
                auto *self = static_cast<Activation *>(data);
                if (!self->m_activation && std::strcmp(interface, xdg_activation_v1_interface.name) == 0)
                    self->m_activation = static_cast<xdg_activation_v1 *>(
                        wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
            },
            [](void *, wl_registry *, uint32_t) {}};
        wl_registry_add_listener(registry, &listener, this);
        wl_display_roundtrip_queue(m_display, m_queue);
        if (!m_activation)
            std::fprintf(stderr, "dawnreel: the Wayland compositor offers no window activation "
                                 "(xdg-activation-v1); a window that wants to be seen is only shown\n");
    }

    wl_display *m_display = nullptr;
    wl_event_queue *m_queue = nullptr;
    xdg_activation_v1 *m_activation = nullptr;
};

wl_surface *surfaceOf(QWindow *window)
{
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    return native && window ? static_cast<wl_surface *>(native->nativeResourceForWindow("surface", window))
                            : nullptr;
}

void activateNow(QWindow *window, const QString &handedOver)
{
    Activation &activation = Activation::Instance();
    wl_surface *surface = surfaceOf(window);
    if (!activation.Offered() || !surface)
        return;
    QString token = handedOver;
    if (token.isEmpty())
        token = activation.RequestToken(surface, QGuiApplication::desktopFileName());
    if (!token.isEmpty())
        activation.Activate(token, surface);
}

// Activates a window once the compositor shows it: a window that has just
// been shown has no content on the screen yet, and an activation for it
// would go unheard.
class ActivateWhenExposed : public QObject
{
public:
    ActivateWhenExposed(QWindow *window, const QString &token) : QObject(window), m_token(token)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *window = static_cast<QWindow *>(watched);
        if (event->type() == QEvent::Expose && window->isExposed()) {
            window->removeEventFilter(this);
            QPointer<QWindow> target(window);
            const QString token = m_token;
            deleteLater();
            // After the expose has been painted and committed.
            QMetaObject::invokeMethod(
                window,
                [target, token] {
                    if (target)
                        activateNow(target, token);
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    QString m_token;
};

} // namespace

TAttention DemandAttention(QWidget *window, const QString &token)
{
    // A window already shown is on the screen even when the compositor
    // reports it unexposed (on a workspace not looked at, say).
    const bool wasShown = window->isVisible() && window->windowHandle();
    window->setVisible(true);
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
    QApplication::alert(window);
    if (!onWayland())
        return TAttention::Raised;
    if (!Activation::Instance().Offered())
        return TAttention::Marked;
    QWindow *handle = window->windowHandle();
    if (handle && (wasShown || handle->isExposed()))
        activateNow(handle, token);
    else if (handle)
        new ActivateWhenExposed(handle, token);
    return TAttention::ActivationSent;
}

} // namespace vcl
