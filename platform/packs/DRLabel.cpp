/*
 * Keeps a caption with its colours, border and shadow, and paints them over the label's whole box.
 * The setters for what is drawn store a value and ask for a repaint only when it differs from the
 * one held. Blinking draws nothing itself: a timer calls Tick, which swaps m_fontColor, and
 * paintEvent leaves the text out while that colour equals the background. m_savedColor holds the
 * colour to come back to, so Loaded has to run after the text colour is set.
 */
#include "platform/packs/DRLabel.h"

#include "platform/packs/PackSupport.h"

#include <QPainter>

#include <algorithm>

TDRLabel::TDRLabel(QWidget *parent)
    : vcl::TGraphicControl(parent), m_color(packs::clBtnFace()), m_fontColor(packs::clWindowText()),
      m_savedColor(packs::clWindowText()), m_shadowColor(packs::clBtnHighlight())
{
    packs::InstallAccessibility();
    setAttribute(Qt::WA_OpaquePaintEvent); // the background fills the whole box
    m_timer.setInterval(300);
    // A coarse timer may be off by about 5 percent, 15 ms of these 300, which would make the
    // rhythm uneven.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { vcl::Application()->Dispatch([this] { Tick(); }); });
}

void TDRLabel::SetCaption(const QString &caption)
{
    if (caption == m_caption)
        return;
    m_caption = caption;
    packs::AnnounceNameChange(this); // screen readers hear "Rise and Shine!"
    update();
}

void TDRLabel::SetAlignment(Qt::Alignment alignment)
{
    if (alignment == m_alignment)
        return;
    m_alignment = alignment;
    update();
}

void TDRLabel::SetColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

// Leaves m_savedColor alone, so a colour set here while the timer runs lasts until the next Tick
// replaces it.
void TDRLabel::SetFontColor(const QColor &color)
{
    if (color == m_fontColor)
        return;
    m_fontColor = color;
    update();
}

void TDRLabel::SetBlink(TDRBlink mode)
{
    if (mode == m_blink)
        return;
    m_blink = mode;
    // Without the restore, a blBlink stopped in its hidden half would leave the text in the
    // background colour, unseen.
    if (mode == blBlink)
        m_savedColor = m_fontColor;
    else
        m_fontColor = m_savedColor;
    if (mode == blNone)
        m_timer.stop();
    else if (!m_timer.isActive())
        m_timer.start();
    update();
}

void TDRLabel::SetBlinkInterval(int ms)
{
    // An interval of 0 would fire on each pass of the event loop, so 0 and negative values become
    // 1.
    ms = std::max(ms, 1);
    if (ms == m_timer.interval())
        return;
    m_timer.setInterval(ms); // a running timer restarts with the new period
}

void TDRLabel::SetBorder(TDRBorder border)
{
    if (border == m_border)
        return;
    m_border = border;
    update();
}

void TDRLabel::SetCtl3D(bool on)
{
    if (on == m_ctl3D)
        return;
    m_ctl3D = on;
    update();
}

void TDRLabel::SetDeep(int pixels)
{
    if (pixels == m_deep)
        return;
    m_deep = pixels;
    update();
}

void TDRLabel::SetShadowColor(const QColor &color)
{
    if (color == m_shadowColor)
        return;
    m_shadowColor = color;
    update();
}

void TDRLabel::Loaded()
{
    m_savedColor = m_fontColor;
}

void TDRLabel::Tick()
{
    switch (m_blink) {
    case blHiLo:
        // A colour other than m_hiColor turns into it, so the first tick shows m_hiColor unless
        // the text already has it.
        m_fontColor = m_fontColor == m_hiColor ? m_loColor : m_hiColor;
        break;
    case blBlink:
        m_fontColor = m_fontColor == m_color ? m_savedColor : m_color;
        break;
    case blNone:
        return;
    }
    update(); // a hidden label only records the colour; nothing is drawn
}

void TDRLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, m_color);

    // The second colour is drawn last and so takes the corners that both pairs of lines share,
    // bottom left and top right.
    auto frame = [&](const QColor &topLeft, const QColor &bottomRight) {
        p.setPen(topLeft);
        p.drawLine(r.left(), r.top(), r.right(), r.top());
        p.drawLine(r.left(), r.top(), r.left(), r.bottom());
        p.setPen(bottomRight);
        p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        p.drawLine(r.right(), r.top(), r.right(), r.bottom());
    };
    switch (m_border) {
    case boNone:
        break;
    case boSingle:
        frame(packs::clWindowFrame(), packs::clWindowFrame());
        break;
    case boLowered:
        frame(packs::clBtnShadow(), packs::clBtnHighlight());
        break;
    case boRaised:
        frame(packs::clBtnHighlight(), packs::clBtnShadow());
        break;
    }

    // A text colour equal to the background hides the text and its shadow.
    if (m_caption.isEmpty() || m_fontColor == m_color)
        return;
    // Each direction falls back on its own: Qt::AlignVCenter alone gives left and vertically
    // centred.
    Qt::Alignment align = m_alignment & Qt::AlignHorizontal_Mask;
    if (!align)
        align = Qt::AlignLeft;
    const Qt::Alignment vertical = m_alignment & Qt::AlignVertical_Mask;
    align |= vertical ? vertical : Qt::AlignTop;
    const int flags = int(align) | Qt::TextWordWrap;
    p.setFont(font());
    // The shadow goes first so that the caption covers it; a negative m_deep puts it up and to the
    // left.
    if (m_ctl3D && m_deep != 0) {
        p.setPen(m_shadowColor);
        p.drawText(r.translated(m_deep, m_deep), flags, m_caption);
    }
    p.setPen(m_fontColor);
    p.drawText(r, flags, m_caption);
}
