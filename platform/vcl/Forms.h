// What a window description needs after it has been built: the fonts at
// their pixel sizes and the stacking of the controls.
#pragma once

class QWidget;

namespace vcl {

// Maps the original faces to metric-compatible ones that this system has.
void InstallFontSubstitutes();

// Applies what Designer can't hold: every control with a "FontPixelSize"
// property gets its font at that pixel size. Then stacks each container's
// children: controls drawn on their parent in description order, controls
// that are windows of their own above them.
void ApplyDescription(QWidget *root);

} // namespace vcl
