/*
 * Looks up palette colours for the display components and plugs them into Qt's accessibility. Once
 * the factory is installed, Qt calls it with a class name and the object, and the interface it
 * returns reads caption and lamp state from the live widget on each query. Nothing is copied, so a
 * changed caption only needs an event to make readers ask again.
 */
#include "platform/packs/PackSupport.h"

#include "platform/packs/AMAdvLed.h"
#include "platform/packs/AMClock.h"
#include "platform/packs/DRLabel.h"
#include "platform/packs/GradBtn.h"
#include "platform/packs/NetGradient.h"
#include "platform/sys/SessionBus.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QPalette>
#include <QWidget>

namespace packs {

QColor clBtnFace()
{
    return QGuiApplication::palette().color(QPalette::Button);
}
QColor clBtnShadow()
{
    return QGuiApplication::palette().color(QPalette::Dark);
}
QColor clBtnHighlight()
{
    return QGuiApplication::palette().color(QPalette::Light);
}
QColor clWindowFrame()
{
    return QGuiApplication::palette().color(QPalette::Shadow);
}
QColor clWindowText()
{
    return QGuiApplication::palette().color(QPalette::WindowText);
}

QColor ParentColor(const QWidget *w)
{
    const QWidget *p = w ? w->parentWidget() : nullptr;
    if (!p)
        return w ? w->palette().color(QPalette::Window) : QGuiApplication::palette().color(QPalette::Window);
    // A panel or group box with a colour of its own paints itself in it.
    const QColor own = p->property("Color").value<QColor>();
    // A parent without a Color property yields an invalid colour here and falls through to its
    // palette.
    if (own.isValid())
        return own;
    return p->palette().color(p->backgroundRole());
}

namespace {

// The name is the component's caption (or what the control shows); the
// description stays the toolTip, which holds the control's hint.
class DisplayAccessible : public QAccessibleWidget
{
public:
    DisplayAccessible(QWidget *w, QAccessible::Role role) : QAccessibleWidget(w, role) {}

    QString text(QAccessible::Text t) const override
    {
        QWidget *w = widget();
        // A name set explicitly on the widget wins over its caption. The clock and the lamp have
        // no caption here and take Qt's own name.
        if (t == QAccessible::Name && w->accessibleName().isEmpty()) {
            if (auto *l = qobject_cast<TDRLabel *>(w))
                return l->Caption();
            if (auto *g = qobject_cast<TNetGradient *>(w))
                return g->Caption();
        }
        if (t == QAccessible::Value) {
            if (auto *led = qobject_cast<TAMAdvLed *>(w))
                return led->LedOn() ? QStringLiteral("On") : QStringLiteral("Off");
        }
        return QAccessibleWidget::text(t);
    }
};

// Qt tries the names of the base classes too, so a class derived from one of these gets the same
// interface. A null result lets Qt go on looking elsewhere.
QAccessibleInterface *factory(const QString &className, QObject *object)
{
    auto *w = qobject_cast<QWidget *>(object);
    if (!w)
        return nullptr;
    if (className == QLatin1String("TDRLabel"))
        return new DisplayAccessible(w, QAccessible::StaticText);
    if (className == QLatin1String("TNetGradient"))
        return new DisplayAccessible(w, QAccessible::StaticText);
    if (className == QLatin1String("TAMAdvLed"))
        return new DisplayAccessible(w, QAccessible::Indicator);
    if (className == QLatin1String("TAMClock"))
        return new DisplayAccessible(w, QAccessible::Clock);
    return nullptr; // TGradBtn is a QAbstractButton: Qt's own button interface serves it
}

} // namespace

void AnnounceNameChange(QWidget *control)
{
    // The event can live on the stack, since updateAccessibility is done with it on return.
    QAccessibleEvent event(control, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

void InstallAccessibility()
{
    static bool installed = false;
    if (!installed) {
        // The flag has no lock: calls belong on the GUI thread, where widgets are constructed.
        installed = true;
        QAccessible::installFactory(factory);
    }
}

void ConnectSessionBus()
{
    // The returned handle is dropped on purpose: Qt keeps the shared connection open, and later
    // sessionBus() calls get the same one.
    if (sys::SessionBusReachable())
        QDBusConnection::sessionBus();
}

} // namespace packs
