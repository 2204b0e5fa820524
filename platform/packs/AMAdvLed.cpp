#include "packs/AMAdvLed.h"

#include "packs/PackSupport.h"

#include <QPainter>

#include <utility>

TAMAdvLed::TAMAdvLed(QWidget *parent) : vcl::TGraphicControl(parent)
{
    packs::InstallAccessibility();
    resize(LampSize, LampSize);
}

void TAMAdvLed::SetLedOn(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    update();
}

void TAMAdvLed::SetColorOn(const QColor &color)
{
    if (color == m_colorOn)
        return;
    m_colorOn = color;
    if (m_on)
        update();
}

void TAMAdvLed::SetColorOff(const QColor &color)
{
    if (color == m_colorOff)
        return;
    m_colorOff = color;
    if (!m_on)
        update();
}

void TAMAdvLed::SetLedType(TLedType type)
{
    if (type == m_type)
        return;
    m_type = type;
    update();
}

void TAMAdvLed::SetBorderStyle(TLedBorderStyle style)
{
    if (style == m_borderStyle)
        return;
    m_borderStyle = style;
    update();
}

void TAMAdvLed::SetCtl3D(bool on)
{
    if (on == m_ctl3D)
        return;
    m_ctl3D = on;
    update();
}

void TAMAdvLed::Loaded()
{
    setGeometry(x(), y(), LampSize, LampSize);
}

void TAMAdvLed::paintEvent(QPaintEvent *)
{
    // The lamp fills the top-left 13 x 13 square; outside its shape nothing
    // is painted, so the parent shows around the disc.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QRectF lamp(0.5, 0.5, LampSize - 1, LampSize - 1);
    const QColor fill = LampColor();
    const bool round = m_type == ltRound;

    // The body in the lamp colour.
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    if (round)
        p.drawEllipse(QRectF(0, 0, LampSize, LampSize));
    else
        p.drawRect(QRect(0, 0, LampSize, LampSize));

    if (m_borderStyle == brNone)
        return;

    QColor light = packs::clBtnHighlight();
    QColor dark = packs::clBtnShadow();
    if (!m_ctl3D)
        light = dark = packs::clWindowFrame();
    else if (m_borderStyle == brLowered)
        std::swap(light, dark);

    // The rim: the upper-left half in the light colour, the lower-right half
    // in the dark one; raised lights it from the top left.
    p.setBrush(Qt::NoBrush);
    if (round) {
        p.setPen(QPen(light, 1));
        p.drawArc(lamp, 45 * 16, 180 * 16);
        p.setPen(QPen(dark, 1));
        p.drawArc(lamp, 225 * 16, 180 * 16);
    } else {
        const int e = LampSize - 1;
        p.setPen(light);
        p.drawLine(0, 0, e, 0);
        p.drawLine(0, 0, 0, e);
        p.setPen(dark);
        p.drawLine(0, e, e, e);
        p.drawLine(e, 0, e, e);
    }
}
