// What a window description needs after it has been built: the fonts at
// their pixel sizes and the stacking of the controls.
#pragma once

#include <QObject>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class QWidget;

namespace vcl {

// Maps the original faces to metric-compatible ones that this system has.
void InstallFontSubstitutes();

// Start-up work that the window's thread would otherwise do itself, done
// beside it on a thread of its own. Made before the application object, it
// reads the system's font configuration while the application connects to
// the display. ApplicationReady(), once the application object exists, lets
// it go on: it fills the font database, looks up the fallback faces of the
// faces the window draws in, loads the image readers and runs what the
// caller adds. The window's thread then finds each of them done, or,
// arriving first, does it itself: each is shared and locked by Qt. Finish()
// waits for the thread; call it before the application object goes.
class StartUpWarmUp
{
public:
    StartUpWarmUp();
    ~StartUpWarmUp();
    StartUpWarmUp(const StartUpWarmUp &) = delete;
    StartUpWarmUp &operator=(const StartUpWarmUp &) = delete;
    // `more` runs on the thread after the fonts and the image readers.
    void ApplicationReady(std::function<void()> more = {});
    void Finish();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_go = false;
    bool m_stop = false;
    std::function<void()> m_more;
    std::thread m_thread;
};

// While a window description is being built, a control's "FontPixelSize"
// takes effect as soon as the description sets it, so that the controls made
// after it (its children above all) measure their text once, in the font
// they keep, instead of in the default size first.
class DescriptionFonts : public QObject
{
public:
    DescriptionFonts();
    ~DescriptionFonts() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// Applies what Designer can't hold: every control with a "FontPixelSize"
// property gets its font at that pixel size. Then stacks each container's
// children: controls drawn on their parent in description order, controls
// that are windows of their own above them.
void ApplyDescription(QWidget *root);

} // namespace vcl
