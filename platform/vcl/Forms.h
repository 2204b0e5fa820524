// What a window description needs after it has been built: the fonts at
// their pixel sizes and the stacking of the controls.
#pragma once

#include <QObject>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class QFont;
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

// While the application object connects to the display: a display that
// can't be reached (no X server or compositor, or none answering yet) ends
// the program with exit code 1, as any start-up that fails does, after Qt has
// said why on the error output, instead of aborting with a core. Done() (or
// the end of the object) gives Qt's fatal errors their abort back.
class PlatformStartGuard
{
public:
    PlatformStartGuard();
    ~PlatformStartGuard() { Done(); }
    PlatformStartGuard(const PlatformStartGuard &) = delete;
    PlatformStartGuard &operator=(const PlatformStartGuard &) = delete;
    void Done();

private:
    bool m_active = true;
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

// A control that draws one line of text in a width of its own: a label, a
// check box's or a group box's caption, a button's text. The installed face
// that stands in for a description's face may draw wider than that face, so
// the description fits each such text to its width (FitText).
class TTextRoom
{
public:
    virtual ~TTextRoom() = default;
    // The text as the control draws it; empty when none shows.
    virtual QString RoomText() const = 0;
    // The width in pixels the control draws it in.
    virtual int TextRoom() const = 0;
};

// How wide `text` is drawn in `font`: its advance, or its ink where a
// slanted last letter leans out further.
int DrawnTextWidth(const QFont &font, const QString &text);

// A control's text that is wider than its room gets a narrower font: the
// same face and height, stretched horizontally just enough (not below
// kLeastStretch per cent) that the text fits. A text that fits gets its
// plain width back. The controls inside it keep the width they had. Layout
// stays in fixed pixels: only the letters narrow.
void FitText(QWidget *control);
inline constexpr int kLeastStretch = 50;

// Applies what Designer can't hold: every control with a "FontPixelSize"
// property gets its font at that pixel size. Then stacks each container's
// children: controls drawn on their parent in description order, controls
// that are windows of their own above them. Last, every text is fitted to
// its control's width (FitText).
void ApplyDescription(QWidget *root);

} // namespace vcl
