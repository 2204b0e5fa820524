// Accessibility of the framework's controls: every control is an accessible
// object named by its caption where it has one, described by its hint (the
// tooltip text, which QAccessibleWidget reports as the description).
#include "platform/vcl/Accessibility_p.h"
#include "platform/vcl/Calendar.h"
#include "platform/vcl/MPlayer.h"
#include "platform/vcl/SpinEdit.h"
#include "platform/vcl/StdCtrls.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QHash>
#include <QLocale>
#include <QPointer>
#include <QTimer>

namespace vcl {

namespace {

// Drops the ampersands that mark shortcut letters, so a caption is read as it looks on screen.
// After a removal the next character sits at index i and the loop's ++i passes over it untested:
// "&Open" becomes "Open" and "Fish && &Chips" becomes "Fish & Chips". An ampersand at the very end
// is removed.
QString withoutMnemonic(QString text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&'))
            text.remove(i, 1); // "&&" keeps one ampersand: the loop steps over it
    }
    return text;
}

// The caption is read through the property system by name, so this class needs no knowledge of the
// control's type and also serves widgets that have no such property.
class ControlAccessible : public QAccessibleWidget
{
public:
    ControlAccessible(QWidget *w, QAccessible::Role role) : QAccessibleWidget(w, role) {}

    QString text(QAccessible::Text t) const override
    {
        // A name set explicitly with setAccessibleName() wins over the caption. With a missing or
        // empty caption the request falls through to Qt's own answer, as do requests for texts
        // other than the name.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            const QVariant caption = widget()->property("Caption");
            if (caption.isValid() && !caption.toString().isEmpty())
                return withoutMnemonic(caption.toString());
        }
        return QAccessibleWidget::text(t);
    }
};

// A check box answers its accessible actions as a click on it does: the box
// toggles and its click handler runs under the default error handler, from
// the event loop (so the rule of the AM and PM boxes holds for a screen
// reader's "Toggle" as for the mouse).
class CheckBoxAccessible : public ControlAccessible
{
public:
    explicit CheckBoxAccessible(TCheckBox *w) : ControlAccessible(w, QAccessible::CheckBox) {}

    // The cast is unchecked. It holds because controlFactory() builds this class only for objects
    // that answer to the class name vcl::TCheckBox.
    TCheckBox *box() const { return static_cast<TCheckBox *>(widget()); }

    QAccessible::State state() const override
    {
        QAccessible::State s = ControlAccessible::state();
        s.checkable = true;
        s.checked = box()->isChecked();
        return s;
    }

    QStringList actionNames() const override
    {
        // Toggle is offered only while the box is enabled, and it comes first, ahead of the
        // actions of the base class.
        QStringList names;
        if (box()->isEnabled())
            names << toggleAction();
        return names + ControlAccessible::actionNames();
    }

    void doAction(const QString &name) override
    {
        // Press is taken as a synonym of toggle.
        if (name == toggleAction() || name == pressAction()) {
            QPointer<TCheckBox> target = box();
            // The call returns before the box has changed, so a state read straight afterwards
            // still shows the old check mark. With the box as the timer's context, the click is
            // dropped if the box is destroyed first. Enabled is tested when the timer fires, since
            // it may have changed after the request.
            QTimer::singleShot(0, target, [target] {
                if (target && target->isEnabled())
                    target->click();
            });
            return;
        }
        ControlAccessible::doAction(name);
    }

    QStringList keyBindingsForAction(const QString &name) const override
    {
        if (name == toggleAction())
            return {QStringLiteral("space")};
        return ControlAccessible::keyBindingsForAction(name);
    }
};

class SpinEditAccessible : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit SpinEditAccessible(TSpinEdit *w) : QAccessibleWidget(w, QAccessible::SpinBox) {}

    TSpinEdit *spin() const { return static_cast<TSpinEdit *>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        // The value as text is what the field shows, whereas currentValue() gives the number from
        // Value().
        if (t == QAccessible::Value)
            return spin()->text();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = !spin()->isReadOnly();
        s.readOnly = spin()->isReadOnly();
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        // The cast matters: the caller turns the void pointer straight back into a
        // QAccessibleValueInterface, so it must point at that base within the object, which is not
        // at the address of the first base.
        if (t == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QVariant currentValue() const override { return spin()->Value(); }
    void setCurrentValue(const QVariant &value) override
    {
        // An entry from outside the program, as the user's typing is.
        TSpinEdit *box = spin();
        // toInt() gives 0 for something that can't be read as a number. The number is taken out
        // here, so the dispatched call does not depend on the caller's variant.
        const int v = value.toInt();
        Application()->Dispatch([box, v] { box->SetValue(v); });
    }
    QVariant maximumValue() const override { return spin()->MaxValue(); }
    QVariant minimumValue() const override { return spin()->MinValue(); }
    QVariant minimumStepSize() const override { return spin()->Increment(); }
};

// One button of the media bar: a child of the bar's tool bar, named after its
// kind; its press is a click on it.
class MediaButtonAccessible : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    // Identified by the bar and a kind number alone, as no widget or other QObject stands behind a
    // button. The bar is held weakly, so the methods that use it must cope with its being gone.
    MediaButtonAccessible(TMediaPlayer *bar, int kind) : m_bar(bar), m_kind(kind) {}

    bool isValid() const override { return m_bar; }
    // With no object to watch, Qt can't discard this interface when something is destroyed.
    // MediaBarAccessible registers it and has to delete it.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_bar ? m_bar->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override
    {
        return QAccessible::queryAccessibleInterface(m_bar.data());
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::Button; }
    void setText(QAccessible::Text, const QString &) override {}

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name)
            return QString();
        // The kind's name serves as the label with its first letter in upper case. The test for an
        // empty name guards the access to name[0].
        QString name = QString::fromLatin1(TMediaPlayer::ButtonKindName(m_kind));
        if (!name.isEmpty())
            name[0] = name[0].toUpper();
        return name;
    }

    QRect rect() const override
    {
        if (!m_bar)
            return QRect();
        // ButtonRect() is in the bar's coordinates while accessibility works in screen
        // coordinates, so the corner is mapped and the size kept.
        const QRect r = m_bar->ButtonRect(m_kind);
        return QRect(m_bar->mapToGlobal(r.topLeft()), r.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        // An empty rectangle marks a button that isn't shown, the same test that shownKinds()
        // uses. If the bar is gone, the state is both invisible and disabled, because usable() is
        // false as well.
        if (!m_bar || !m_bar->isVisible() || m_bar->ButtonRect(m_kind).isEmpty())
            s.invisible = true;
        if (!usable())
            s.disabled = true;
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    QStringList actionNames() const override { return usable() ? QStringList{pressAction()} : QStringList(); }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }
    void doAction(const QString &name) override
    {
        if (name != pressAction() || !m_bar)
            return;
        // From the event loop, as a click is.
        QPointer<TMediaPlayer> bar = m_bar;
        // The kind is copied so that the timer's function does not refer to this interface, which
        // may be deleted before the timer fires.
        const int kind = m_kind;
        QTimer::singleShot(0, bar, [bar, kind] {
            if (bar)
                bar->PressButton(kind);
        });
    }

private:
    bool usable() const { return m_bar && m_bar->isEnabled() && m_bar->ButtonUsable(m_kind); }

    QPointer<TMediaPlayer> m_bar;
    int m_kind;
};

// The media bar: a tool bar whose children are its shown buttons.
class MediaBarAccessible : public ControlAccessible
{
public:
    explicit MediaBarAccessible(TMediaPlayer *w) : ControlAccessible(w, QAccessible::ToolBar) {}
    ~MediaBarAccessible() override
    {
        // The buttons' interfaces belong to this object through their ids. They have no QObject
        // whose end would remove them, so without this loop they would stay registered after the
        // bar's interface is gone.
        for (QAccessible::Id id : m_buttons)
            QAccessible::deleteAccessibleInterface(id);
    }

    TMediaPlayer *bar() const { return static_cast<TMediaPlayer *>(widget()); }

    int childCount() const override { return int(shownKinds().size()); }
    // The index counts shown buttons and is not a kind: if only kinds 0, 1 and 3 are shown, index
    // 2 is kind 3. An interface is made the first time its button is asked for and found again by
    // kind afterwards, so a button that is hidden and shown again keeps its identity for a screen
    // reader.
    QAccessibleInterface *child(int index) const override
    {
        const QList<int> kinds = shownKinds();
        if (index < 0 || index >= kinds.size())
            return nullptr;
        const int kind = kinds.at(index);
        // value() gives 0 for a kind not in the table, and Qt gives out no id of 0, so 0 means
        // that no interface has been made yet.
        if (const QAccessible::Id id = m_buttons.value(kind))
            return QAccessible::accessibleInterface(id);
        auto *button = new MediaButtonAccessible(bar(), kind);
        m_buttons.insert(kind, QAccessible::registerAccessibleInterface(button));
        return button;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const QList<int> kinds = shownKinds();
        for (int i = 0; i < kinds.size(); ++i)
            if (const QAccessible::Id id = m_buttons.value(kinds.at(i));
                id && QAccessible::accessibleInterface(id) == child)
                return i;
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QList<int> kinds = shownKinds();
        // x and y are screen coordinates, like those of rect(). Going through child() creates the
        // missing interfaces on the way.
        for (int i = 0; i < kinds.size(); ++i)
            if (QAccessibleInterface *c = child(i); c && c->rect().contains(x, y))
                return c;
        return nullptr;
    }

private:
    // Worked out afresh at each call in ascending order of kind, so the indexes of later buttons
    // shift when an earlier one is hidden or shown.
    QList<int> shownKinds() const
    {
        QList<int> kinds;
        for (int k = 0; k < TMediaPlayer::kButtonKinds; ++k)
            if (!bar()->ButtonRect(k).isEmpty())
                kinds.append(k);
        return kinds;
    }

    // Keyed by kind because an index changes with the set of shown buttons. Mutable because
    // child() is const yet fills it.
    mutable QHash<int, QAccessible::Id> m_buttons;
};

// The month calendar is a table named by its date in the long format; its
// value is the date in the short format.
class CalendarAccessible : public QAccessibleWidget
{
public:
    explicit CalendarAccessible(TCalendar *w) : QAccessibleWidget(w, QAccessible::Table) {}

    QString text(QAccessible::Text t) const override
    {
        const auto *calendar = static_cast<const TCalendar *>(widget());
        // An explicit accessible name replaces the long date as the name; the value below stays
        // the date either way.
        if (t == QAccessible::Name && calendar->accessibleName().isEmpty())
            return QLocale().toString(calendar->Date(), QLocale::LongFormat);
        if (t == QAccessible::Value)
            return QLocale().toString(calendar->Date(), QLocale::ShortFormat);
        return QAccessibleWidget::text(t);
    }
};

// Qt asks with the object's own class name and then with those of its base classes, so a class
// derived from one of these controls gets the same interface unless an earlier name is answered. A
// null result lets that search go on. The names must match the meta-object's, namespace included.
QAccessibleInterface *controlFactory(const QString &className, QObject *object)
{
    // This test must come before the cast to QWidget, since Qt also asks about objects that are
    // not widgets.
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *w = static_cast<QWidget *>(object);
    if (className == QLatin1String("vcl::TLabel"))
        return new ControlAccessible(w, QAccessible::StaticText);
    if (className == QLatin1String("vcl::TBevel")) {
        const auto shape = static_cast<TBevel *>(w)->Shape();
        // A box or frame encloses an area and counts as a border; the remaining shapes are
        // reported as separators.
        const bool box = shape == TBevel::bsBox || shape == TBevel::bsFrame;
        return new ControlAccessible(w, box ? QAccessible::Border : QAccessible::Separator);
    }
    if (className == QLatin1String("vcl::TImage"))
        return new ControlAccessible(w, QAccessible::Graphic);
    if (className == QLatin1String("vcl::TPanel"))
        return new ControlAccessible(w, QAccessible::Pane);
    if (className == QLatin1String("vcl::TStatusBar"))
        return new ControlAccessible(w, QAccessible::StatusBar);
    if (className == QLatin1String("vcl::TSpinButton"))
        return new ControlAccessible(w, QAccessible::Button);
    if (className == QLatin1String("vcl::TMediaPlayer")) // a row of media buttons
        return new MediaBarAccessible(static_cast<TMediaPlayer *>(w));
    if (className == QLatin1String("vcl::TCheckBox"))
        return new CheckBoxAccessible(static_cast<TCheckBox *>(w));
    if (className == QLatin1String("vcl::TSpinEdit"))
        return new SpinEditAccessible(static_cast<TSpinEdit *>(w));
    if (className == QLatin1String("vcl::TCalendar"))
        return new CalendarAccessible(static_cast<TCalendar *>(w));
    return nullptr;
}

} // namespace

void RegisterAccessibility()
{
    // The initialiser of a function's static variable runs once, so repeated calls do not install
    // the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(controlFactory);
        return true;
    }();
    (void)installed;
}

} // namespace vcl
