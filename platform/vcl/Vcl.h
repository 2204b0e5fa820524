// The framework stand-in's core: the application object, its error handling,
// the step pump, events and the focus rule.
#pragma once

#include "platform/vcl/VclTexts.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <utility>

class QWidget;

namespace vcl {

// Base of every error that a handler can raise. The default error handler shows
// its message; the class name is what the last-resort start-up box names.
class Exception : public std::exception
{
public:
    explicit Exception(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString &Message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }
    virtual QString ClassName() const { return QStringLiteral("Exception"); }
    // What failed, in words, for the box of a failed start-up.
    virtual QString Failure() const { return texts::ProgramNotStarted; }

private:
    QString m_message;
    QByteArray m_utf8;
};

// Raised by a focus move to a control that can't take the focus.
class EInvalidOperation : public Exception
{
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("EInvalidOperation"); }
};

inline const QString &SCannotFocus = texts::CannotFocus;

// An event property: the handler a control calls, given the control that raised it.
using TNotifyEvent = std::function<void(QObject *Sender)>;

// The text the error box shows: a full stop is added when the message's last
// character sorts after the full stop (a letter or a digit, for instance).
QString WithFullStop(const QString &message);

class TApplication : public QObject
{
    Q_OBJECT
public:
    static TApplication *Instance();

    QString Title() const { return m_title; }
    void SetTitle(const QString &title);

    // The step pump: every pending event is processed, handlers started by
    // those events run to their end inside it.
    void ProcessMessages();

    // The default error handler: a modal box captioned with the title, an
    // error icon, the message (full-stop rule) and one "OK" button.
    void HandleException(const std::exception &e);
    void ShowException(const QString &message);

    // The message box of Help and About: no icon, "OK" is default and cancel,
    // the text wrapped to at most half the screen width, centred.
    void MessageBox(const QString &text);

    // The last-resort box of a failed start-up, captioned "Application Error".
    void ShowStartupFailure(const std::exception &e);

    // Every entry from the event loop into handler code goes through here, so
    // an error ends that handler and is shown, and the program goes on.
    template<class F> void Dispatch(F &&f)
    {
        try {
            std::forward<F>(f)();
        } catch (const std::exception &e) {
            HandleException(e);
        }
    }

signals:
    // Emitted after a box of the application has been shown, for observers
    // such as the tests; the box is still open while this runs.
    void boxShown(QWidget *box);

private:
    explicit TApplication(QObject *parent = nullptr);
    QString m_title;
};

inline TApplication *Application()
{
    return TApplication::Instance();
}

// Runs an event property under the default error handler; does nothing when
// no handler is bound.
inline void Dispatch(const TNotifyEvent &event, QObject *sender)
{
    if (event)
        Application()->Dispatch([&] { event(sender); });
}

// Calls an event property directly: an error goes on to the caller. This is
// how a change made from code runs the control's handler inside the setting step.
inline void Raise(const TNotifyEvent &event, QObject *sender)
{
    if (event)
        event(sender);
}

// Moves the keyboard focus to the control. Fails with EInvalidOperation when
// the control or one of its parents is hidden or disabled, or when the window
// is inactive and hidden or disabled.
bool CanFocus(const QWidget *control);
void SetFocus(QWidget *control);

} // namespace vcl
