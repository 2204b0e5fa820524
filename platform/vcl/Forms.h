// What a window description needs after it has been built: the fonts at
// their pixel sizes and the stacking of the controls.
#pragma once

#include <QObject>

#include <thread>

class QWidget;

namespace vcl {

// Maps the original faces to metric-compatible ones that this system has.
void InstallFontSubstitutes();

// Reads the system's font configuration on a thread of its own, so that it
// is ready by the time the first control measures its text. Made before the
// application object, it overlaps the connection to the display; Wait()
// returns once the configuration is read (also on destruction).
class FontConfigWarmUp
{
public:
    FontConfigWarmUp();
    ~FontConfigWarmUp();
    FontConfigWarmUp(const FontConfigWarmUp &) = delete;
    FontConfigWarmUp &operator=(const FontConfigWarmUp &) = delete;
    void Wait();

private:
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
