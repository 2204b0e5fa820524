#include "platform/vcl/GraphicControl.h"

#include <QMouseEvent>

namespace vcl {

TGraphicControl::TGraphicControl(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

void TGraphicControl::Click()
{
    Raise(OnClick, this);
}

void TGraphicControl::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        event->accept();
        return;
    }
    event->ignore(); // the right button's pop-up menu belongs to the parent
}

void TGraphicControl::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        event->accept();
        const bool click = m_pressed && rect().contains(event->position().toPoint());
        m_pressed = false;
        if (click)
            Dispatch(OnClick, this);
        return;
    }
    event->ignore();
}

void TGraphicControl::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double click is a second press; its release clicks again.
    mousePressEvent(event);
}

} // namespace vcl
