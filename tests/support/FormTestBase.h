// What the window's suites share: a disc image of tones that the device
// variable names while the suite lives, and the window built on it.
#pragma once

#include "TestSupport.h"

#include <QObject>
#include <QTemporaryDir>

#include <memory>

class TForm1;

namespace testsupport {

// Runs a command as the user would: a menu item is chosen, a button is
// clicked (the hidden bitmap buttons from code, through their click event),
// the tray icon's click ("WinTaskbar1") runs its handler.
void run(TForm1 *form, const QString &name);

class FormTestBase : public QObject
{
protected:
    enum class Show {
        Hidden,
        Exposed, // shown and drawn
        Active,  // shown, drawn and the active window
    };

    // Writes the suite's disc (from initTestCase) into m_cue.
    bool makeDisc(int tracks, int seconds);

    // The window on the suite's disc, or on `cue`. Its clock tick is off
    // unless `ticking` (the tests run it by hand: an alarm text that happens
    // to name the present second must not fire in between). Null when a
    // window to be shown did not show.
    std::unique_ptr<TForm1> makeForm(Show show = Show::Hidden, const QString &cue = QString(),
                                     bool ticking = false);

    // The drive outlives the window: stops it, and puts it back at the start
    // of the disc when `rewind`.
    void stopDrive(const QString &cue, bool rewind = true);

    QString m_cue;
    DeviceEnv m_device;

private:
    QTemporaryDir m_dir;
};

} // namespace testsupport
