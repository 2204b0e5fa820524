// The status light: a small lamp drawn on its parent, lit in ColorOn while
// LedOn is true and in ColorOff otherwise.
#pragma once

#include "platform/vcl/GraphicControl.h"

#include <QColor>

class TAMAdvLed : public vcl::TGraphicControl
{
    Q_OBJECT
public:
    enum TLedType { ltRound, ltSquare };
    Q_ENUM(TLedType)
    enum TLedBorderStyle { brNone, brRaised, brLowered };
    Q_ENUM(TLedBorderStyle)

private:
    Q_PROPERTY(bool LedOn READ LedOn WRITE SetLedOn)
    Q_PROPERTY(QColor ColorOn READ ColorOn WRITE SetColorOn)
    Q_PROPERTY(QColor ColorOff READ ColorOff WRITE SetColorOff)
    Q_PROPERTY(TLedType LedType READ LedType WRITE SetLedType)
    Q_PROPERTY(TLedBorderStyle BorderStyle READ BorderStyle WRITE SetBorderStyle)
    Q_PROPERTY(bool Ctl3D READ Ctl3D WRITE SetCtl3D)

public:
    static constexpr int LampSize = 13;

    explicit TAMAdvLed(QWidget *parent = nullptr);

    // Setting the state it has changes nothing and draws nothing.
    bool LedOn() const { return m_on; }
    void SetLedOn(bool on);

    QColor ColorOn() const { return m_colorOn; }
    void SetColorOn(const QColor &color);
    QColor ColorOff() const { return m_colorOff; }
    void SetColorOff(const QColor &color);

    // The colour the lamp shows now.
    QColor LampColor() const { return m_on ? m_colorOn : m_colorOff; }

    TLedType LedType() const { return m_type; }
    void SetLedType(TLedType type);
    TLedBorderStyle BorderStyle() const { return m_borderStyle; }
    void SetBorderStyle(TLedBorderStyle style);
    bool Ctl3D() const { return m_ctl3D; }
    void SetCtl3D(bool on);

    // The window calls this once after building: the light makes itself
    // 13 x 13, its top-left corner where the description put it.
    void Loaded();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_on = false;
    QColor m_colorOn{0, 255, 0};
    QColor m_colorOff{0, 128, 0};
    TLedType m_type = ltRound;
    TLedBorderStyle m_borderStyle = brRaised;
    bool m_ctl3D = true;
};
