// Small helpers shared by the test suites.
#pragma once
#include <QString>
#include <functional>

class QWidget;

namespace testsupport {

// Runs `action`, which is expected to open an application box (error box or
// message box); once the box shows, records its caption and text and closes it
// with "OK". Returns false when no box showed within the timeout.
struct BoxSeen {
    bool shown = false;
    QString caption;
    QString text;
    QString objectName;
};
BoxSeen expectBox(const std::function<void()> &action, int timeoutMs = 5000);

// Writes a BIN/CUE disc image of `tracks` tracks, each `seconds` long and a
// steady tone of its own pitch (the disc image writer's test tones), and
// returns the .cue path.
QString makeToneDisc(const QString &dir, int tracks, int seconds);

} // namespace testsupport
