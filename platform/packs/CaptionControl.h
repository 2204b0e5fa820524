// The title bar painter's settings. On Linux the window manager draws the title bar, so it paints nothing.
#pragma once

#include <QObject>

class TCaptionControl : public QObject
{
    Q_OBJECT
public:
    enum TCaptionGradient { cgNever, cgActiveOnly, cgAlways };
    Q_ENUM(TCaptionGradient)
    Q_PROPERTY(TCaptionGradient CaptionGradient MEMBER m_gradient)
    Q_PROPERTY(bool ShowButtons MEMBER m_showButtons)

    explicit TCaptionControl(QObject *parent = nullptr) : QObject(parent) {}

private:
    TCaptionGradient m_gradient = cgAlways;
    bool m_showButtons = false;
};
