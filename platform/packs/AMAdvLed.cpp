#include "platform/packs/AMAdvLed.h"

#include "platform/packs/PackSupport.h"

#include <QPainter>

#include <iterator>
#include <utility>

namespace {

// The round lamp's pixels on its 13 x 13 square, as the painter fills the
// disc and strokes the rim's two halves without antialiasing: 'o' the body,
// 'L' the lit half of the rim, 'D' the shaded half, '.' not painted. They
// are set pixel by pixel: the painter's arcs would reach into the maths
// library (angles, square roots) for these same pixels on every paint.
constexpr const char *kRoundBody[] = {
    ".............", "...ooooooo...", ".ooooooooooo.", ".ooooooooooo.", "ooooooooooooo",
    "ooooooooooooo", "ooooooooooooo", "ooooooooooooo", "ooooooooooooo", "ooooooooooooo",
    ".ooooooooooo.", ".ooooooooooo.", "...ooooooo...",
};
constexpr const char *kRoundRimmed[] = {
    "....LLLLL....", "...LoooooL...", ".oLoooooooDo.", ".LoooooooooD.", "LoooooooooooD",
    "LoooooooooooD", "LoooooooooooD", "LoooooooooooD", "LoooooooooooD", "oLoooooooooDo",
    ".oDooooooooD.", ".ooDoooooDDo.", "...oDDDDDo...",
};
static_assert(std::size(kRoundBody) == TAMAdvLed::LampSize);
static_assert(std::size(kRoundRimmed) == TAMAdvLed::LampSize);

// Fills each run of one letter along a line in that letter's colour; a
// letter without a colour is left alone.
void paintPixels(QPainter &p, const char *const (&rows)[TAMAdvLed::LampSize], const QColor *body,
                 const QColor *light, const QColor *dark)
{
    for (int y = 0; y < TAMAdvLed::LampSize; ++y) {
        const char *row = rows[y];
        for (int x = 0; x < TAMAdvLed::LampSize;) {
            int end = x + 1;
            while (end < TAMAdvLed::LampSize && row[end] == row[x])
                ++end;
            const QColor *colour = row[x] == 'o'   ? body
                                   : row[x] == 'L' ? light
                                   : row[x] == 'D' ? dark
                                                   : nullptr;
            if (colour)
                p.fillRect(QRect(x, y, end - x, 1), *colour);
            x = end;
        }
    }
}

} // namespace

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
    const QColor fill = LampColor();
    const bool round = m_type == ltRound;

    QColor light = packs::clBtnHighlight();
    QColor dark = packs::clBtnShadow();
    if (!m_ctl3D)
        light = dark = packs::clWindowFrame();
    else if (m_borderStyle == brLowered)
        std::swap(light, dark);

    // On a screen above scale 1 the round lamp is drawn as shapes at the
    // screen's own resolution, not as its 13 x 13 pixels made bigger.
    if (round && devicePixelRatioF() > 1) {
        p.setRenderHint(QPainter::Antialiasing, true);
        const QRectF disc(0.5, 0.5, LampSize - 1, LampSize - 1);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(disc);
        if (m_borderStyle == brNone)
            return;
        // The rim's two halves meet on the diagonal from the top right.
        const QRectF rim = disc.adjusted(0.5, 0.5, -0.5, -0.5);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(light, 1.0, Qt::SolidLine, Qt::FlatCap));
        p.drawArc(rim, 45 * 16, 180 * 16);
        p.setPen(QPen(dark, 1.0, Qt::SolidLine, Qt::FlatCap));
        p.drawArc(rim, 225 * 16, 180 * 16);
        return;
    }

    // The body in the lamp colour.
    if (round)
        paintPixels(p, kRoundBody, &fill, nullptr, nullptr);
    else
        p.fillRect(QRect(0, 0, LampSize, LampSize), fill);

    if (m_borderStyle == brNone)
        return;

    // The rim: the upper-left half in the light colour, the lower-right half
    // in the dark one; raised lights it from the top left.
    if (round) {
        paintPixels(p, kRoundRimmed, nullptr, &light, &dark);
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
