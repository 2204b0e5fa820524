/*
 * Fills the control with a row of vertical colour bands and draws the caption over them. The
 * setters store a changed value and ask for a repaint; paintEvent then works everything out again
 * from the members, so no computed band is kept between paints.
 */
#include "platform/packs/NetGradient.h"

#include "platform/packs/PackSupport.h"

#include <QPainter>

#include <algorithm>

TNetGradient::TNetGradient(QWidget *parent) : vcl::TGraphicControl(parent), m_fontColor(packs::clWindowText())
{
    packs::InstallAccessibility();
    // Qt no longer clears the background, so the bands have to cover the whole control.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

#define NETGRADIENT_SETTER(Name, member, Type)                                                               \
    void TNetGradient::Set##Name(Type value)                                                                 \
    {                                                                                                        \
        if (value == member)                                                                                 \
            return;                                                                                          \
        member = value;                                                                                      \
        update();                                                                                            \
    }

NETGRADIENT_SETTER(BeginColor, m_begin, const QColor &)
NETGRADIENT_SETTER(EndColor, m_end, const QColor &)

QColor TNetGradient::EndColor() const
{
    // An unset end colour is looked up on each call and so follows a palette change, whereas
    // m_fontColor keeps what the constructor read.
    return m_end.isValid() ? m_end : packs::clBtnFace();
}
NETGRADIENT_SETTER(Direction, m_direction, TFillDirection)
NETGRADIENT_SETTER(TextLeft, m_textLeft, int)
NETGRADIENT_SETTER(TextTop, m_textTop, int)
NETGRADIENT_SETTER(FontColor, m_fontColor, const QColor &)

#undef NETGRADIENT_SETTER

void TNetGradient::SetCaption(const QString &caption)
{
    if (caption == m_caption)
        return;
    m_caption = caption;
    // Comes after the store, because a screen reader answering the event reads Caption().
    packs::AnnounceNameChange(this);
    update();
}

QColor TNetGradient::BandColor(int i) const
{
    i = std::clamp(i, 0, Bands - 1);
    // Dividing by 254 makes both ends exact: from 0 to 192, band 127 gives 192 * 127 / 254 = 96
    // and band 254 gives 192.
    auto ch = [i](int a, int b) { return a + (b - a) * i / (Bands - 1); };
    const QColor end = EndColor();
    return QColor(ch(m_begin.red(), end.red()), ch(m_begin.green(), end.green()),
                  ch(m_begin.blue(), end.blue()));
}

void TNetGradient::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const int w = width();
    // Band i covers [i*w/255, (i+1)*w/255): in a strip narrower than 255
    // pixels a column shows the band whose span reaches past its left edge.
    for (int i = 0; i < Bands; ++i) {
        // Each band ends where the next begins, so no column is missed. At width 100, bands 0 and
        // 1 are empty and band 2 fills column 0.
        int x0 = i * w / Bands, x1 = (i + 1) * w / Bands;
        if (x1 == x0)
            continue;
        if (m_direction == fdRightToLeft) {
            const int l = w - x1, r = w - x0;
            x0 = l;
            x1 = r;
        }
        p.fillRect(QRect(x0, 0, x1 - x0, height()), BandColor(i));
    }
    if (m_caption.isEmpty())
        return;
    p.setClipRect(rect());
    p.setFont(font());
    p.setPen(m_fontColor);
    // drawText takes the baseline, hence the added ascent.
    p.drawText(QPoint(m_textLeft, m_textTop + QFontMetrics(font()).ascent()), m_caption);
}
