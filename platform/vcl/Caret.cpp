/*
 * Watches the whole application's events and switches the cursor's blinking through Qt's style
 * hints: off when the rest timer runs out, on again at the next input.
 */
#include "platform/vcl/Caret.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>
#include <QTimer>

namespace vcl {

namespace {

class CaretRest : public QObject
{
public:
    explicit CaretRest(int restMs) : QObject(QCoreApplication::instance())
    {
        // Read before the timer can set the flash time to 0, so that the blinking rate can be
        // restored later.
        m_flashTime = QGuiApplication::styleHints()->cursorFlashTime();
        m_rest.setSingleShot(true);
        m_rest.setInterval(restMs);
        connect(&m_rest, &QTimer::timeout, this, [this] {
            m_resting = true;
            QGuiApplication::styleHints()->setCursorFlashTime(0); // shown, steady
        });
        m_rest.start();
        QCoreApplication::instance()->installEventFilter(this);
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::Wheel:
        case QEvent::FocusIn:
        case QEvent::InputMethod:
            // The style hint is written only when a rest ends, not for each key or click.
            if (m_resting) {
                m_resting = false;
                QGuiApplication::styleHints()->setCursorFlashTime(m_flashTime);
            }
            // Starting a running timer begins its interval anew, so the rest counts from the
            // latest input.
            m_rest.start();
            break;
        default:
            break;
        }
        // The event is only observed and goes on to its receiver.
        return false;
    }

private:
    QTimer m_rest;
    int m_flashTime = 0;
    bool m_resting = false;
};

CaretRest *g_caretRest = nullptr;

} // namespace

void InstallCaretRest(int restMs)
{
    // One watcher serves the whole application; a later call changes nothing, not even the rest
    // time.
    if (!g_caretRest)
        g_caretRest = new CaretRest(restMs);
}

} // namespace vcl
