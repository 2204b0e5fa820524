// A control drawn on its parent: labels, bevels, pictures, gradient strips,
// the title label and the status light. It is the topmost control under the
// pointer for clicks and tooltips over its whole rectangle, so a click on it
// never reaches its parent's handler; a right-click goes on to the parent,
// whose pop-up menu opens.
#pragma once

#include "platform/vcl/Vcl.h"

#include <QWidget>

namespace vcl {

class TGraphicControl : public QWidget
{
    Q_OBJECT
public:
    explicit TGraphicControl(QWidget *parent = nullptr);

    TNotifyEvent OnClick;

    // Raises the click event as a click of the user would.
    void Click();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    bool m_pressed = false;
};

} // namespace vcl
