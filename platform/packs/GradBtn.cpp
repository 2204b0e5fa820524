/*
 * Fills the button with a gradient computed pixel by pixel, then draws frame, bevel, caption and
 * focus line over it. Gradient turns a pixel's place into a share of the way between the two
 * colours, and mix blends them by it. The picture is built anew at each paint, so a colour or
 * style setter needs only update(). A user's click reaches OnClick through vcl::Dispatch, while
 * Click raises it directly.
 */
#include "platform/packs/GradBtn.h"

#include "platform/packs/PackSupport.h"

#include <QPainter>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// A colour's channels, read once for the whole picture.
struct Channels
{
    explicit Channels(const QColor &c) : r(c.red()), g(c.green()), b(c.blue()) {}
    int r, g, b;
};

// The nearest whole number to a value that is not negative, halves rounded
// up: what std::lround gives there, without a call into the maths library
// for every channel of every pixel.
int roundHalfUp(double v)
{
    // int() cuts off the fraction, which rounds down only for values from 0 up: 127.5 gives 127
    // here and 128 in the result.
    const int whole = int(v);
    return v - whole >= 0.5 ? whole + 1 : whole;
}

QRgb mix(const Channels &from, const Channels &to, double t)
{
    // In gsEllipse the corners lie about 1.41 from the centre; the clamp gives them the plain
    // second colour instead of channels outside 0 to 255.
    t = std::clamp(t, 0.0, 1.0);
    auto ch = [t](int a, int b) { return roundHalfUp(a + (b - a) * t); };
    return qRgb(ch(from.r, to.r), ch(from.g, to.g), ch(from.b, to.b));
}

} // namespace

TGradBtn::TGradBtn(QWidget *parent) : QAbstractButton(parent)
{
    packs::InstallAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QAbstractButton::clicked, this, [this] { vcl::Dispatch(OnClick, this); });
}

void TGradBtn::SetCaption(const QString &caption)
{
    if (caption != text())
        setText(caption);
}

void TGradBtn::SetBeginColor(const QColor &color)
{
    if (color == m_begin)
        return;
    m_begin = color;
    update();
}

void TGradBtn::SetEndColor(const QColor &color)
{
    if (color == m_end)
        return;
    m_end = color;
    update();
}

void TGradBtn::SetGradientStyle(TGradientStyle style)
{
    if (style == m_style)
        return;
    m_style = style;
    update();
}

void TGradBtn::SetTabStop(bool on)
{
    m_tabStop = on;
    setFocusPolicy(on ? Qt::StrongFocus : Qt::NoFocus);
}

void TGradBtn::SetFontColor(const QColor &color)
{
    if (color == m_fontColor)
        return;
    m_fontColor = color;
    update();
}

void TGradBtn::Click()
{
    vcl::Raise(OnClick, this);
}

QImage TGradBtn::Gradient() const
{
    const int w = width(), h = height();
    // A button of zero width or height still gets a one-pixel image, and hw and hh stay at 0.5 or
    // more so that the distances are never divided by 0.
    QImage img(std::max(w, 1), std::max(h, 1), QImage::Format_RGB32);
    const Channels begin(m_begin), end(m_end);
    const double hw = std::max(w / 2.0, 0.5), hh = std::max(h / 2.0, 0.5);
    for (int y = 0; y < img.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        // Pixel centres, measured from the middle of the button.
        const double dy = std::abs(y + 0.5 - hh) / hh;
        switch (m_style) {
        case gsHorizontal:
            if (y > 0) { // every line is the first one
                std::copy_n(reinterpret_cast<const QRgb *>(img.constScanLine(0)), img.width(), line);
                break;
            }
            // Dividing by the width less one puts m_end exactly on the last column; a single
            // column takes m_begin.
            for (int x = 0; x < img.width(); ++x)
                line[x] = mix(begin, end, img.width() > 1 ? double(x) / (img.width() - 1) : 0.0);
            break;
        case gsVertical:
            std::fill_n(line, img.width(),
                        mix(begin, end, img.height() > 1 ? double(y) / (img.height() - 1) : 0.0));
            break;
        case gsRectangle:
            // The larger of the two distances makes nested rectangles. In a 100 by 100 button the
            // pixel at 0, 50 is 0.99 out across and 0.01 down, so it is almost m_begin.
            for (int x = 0; x < img.width(); ++x)
                line[x] = mix(end, begin, std::max(std::abs(x + 0.5 - hw) / hw, dy));
            break;
        case gsEllipse:
            for (int x = 0; x < img.width(); ++x) {
                // Each axis is scaled by its own half length, so lines of equal colour are
                // ellipses in the button's proportions.
                const double dx = std::abs(x + 0.5 - hw) / hw;
                line[x] = mix(end, begin, std::sqrt(dx * dx + dy * dy));
            }
            break;
        }
    }
    return img;
}

QSize TGradBtn::sizeHint() const
{
    const QFontMetrics fm(font());
    return QSize(fm.horizontalAdvance(text()) + 16, fm.height() + 12);
}

void TGradBtn::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRect r = rect();
    p.drawImage(0, 0, Gradient());

    const bool down = isDown() || isChecked();
    const QColor frameColor = packs::clWindowFrame();
    QColor light = packs::clBtnHighlight(), dark = packs::clBtnShadow();
    // Swapping the two colours turns the raised bevel into a sunken one; a checked button stays
    // sunken.
    if (down)
        std::swap(light, dark);

    // An outer line, then a one-pixel bevel: raised, or sunken while pressed.
    p.setPen(frameColor);
    // With a one-pixel pen drawRect reaches one pixel past the rectangle's width and height, hence
    // the -1 to stay inside the button.
    p.drawRect(r.adjusted(0, 0, -1, -1));
    const QRect in = r.adjusted(1, 1, -2, -2);
    p.setPen(light);
    p.drawLine(in.topLeft(), in.topRight());
    p.drawLine(in.topLeft(), in.bottomLeft());
    p.setPen(dark);
    p.drawLine(in.bottomLeft(), in.bottomRight());
    p.drawLine(in.topRight(), in.bottomRight());

    // The caption, one pixel down and right while pressed; a disabled button
    // shows it engraved.
    QRect textRect = r.adjusted(2, 2, -2, -2);
    if (down)
        textRect.translate(1, 1);
    p.setFont(font());
    const int flags = Qt::AlignCenter | Qt::TextShowMnemonic;
    if (isEnabled()) {
        p.setPen(m_fontColor.isValid() ? m_fontColor
                                       : palette().color(QPalette::Active, QPalette::ButtonText));
        p.drawText(textRect, flags, text());
    } else {
        // The light copy lies one pixel down and right beneath the dark one; m_fontColor plays no
        // part here.
        p.setPen(packs::clBtnHighlight());
        p.drawText(textRect.translated(1, 1), flags, text());
        p.setPen(packs::clBtnShadow());
        p.drawText(textRect, flags, text());
    }

    if (hasFocus()) {
        p.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(4, 4, -5, -5));
    }
}
