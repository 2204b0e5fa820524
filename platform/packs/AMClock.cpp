#include "platform/packs/AMClock.h"

#include "platform/packs/PackSupport.h"
#include "platform/sys/Clock.h"

#include <QMouseEvent>
#include <QPainter>
#include <QtMath>

#include <algorithm>

namespace {

constexpr int FaceSize = 106;

// The face drawn when the picture can't be loaded: a white dial with a grey
// rim and hour marks on an olive square inside a white margin, drawn at the
// screen's scale.
QImage plainFace(qreal dpr)
{
    QImage img(QSize(FaceSize, FaceSize) * dpr, QImage::Format_ARGB32);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::white);
    QPainter p(&img);
    p.fillRect(QRect(4, 4, FaceSize - 8, FaceSize - 8), QColor(128, 128, 0));
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(QColor(128, 128, 128), 3));
    p.setBrush(Qt::white);
    p.drawEllipse(QPoint(53, 53), 48, 48);
    p.setPen(QPen(Qt::black, 2));
    for (int h = 0; h < 12; ++h) {
        const double a = qDegreesToRadians(h * 30.0);
        const QPointF dir(std::sin(a), -std::cos(a));
        p.drawPoint(QPointF(53, 53) + dir * 42);
    }
    return img;
}

// The picture for a screen at scale `dpr`: above scale 1 its "@2x" variant
// (face.png: face@2x.png) where there is one, as Qt's icons do.
QImage loadFace(const QString &path, qreal dpr)
{
    QImage img;
    if (path.isEmpty())
        return img;
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    if (dpr > 1 && dot > path.lastIndexOf(QLatin1Char('/'))) {
        if (img.load(path.left(dot) + QStringLiteral("@2x") + path.mid(dot))) {
            img.setDevicePixelRatio(2);
            return img;
        }
    }
    img.load(path);
    return img;
}

} // namespace

TAMClock::TAMClock(QWidget *parent) : QWidget(parent)
{
    packs::InstallAccessibility();
    setAttribute(Qt::WA_OpaquePaintEvent); // every pixel is painted each time
    resize(FaceSize, 109);
    m_timer.setInterval(250);
    connect(&m_timer, &QTimer::timeout, this, &TAMClock::tick);
}

void TAMClock::SetPicture(const QString &path)
{
    if (path == m_picture)
        return;
    m_picture = path;
    invalidateFace();
}

void TAMClock::SetTransparent(bool on)
{
    if (on == m_transparent)
        return;
    m_transparent = on;
    invalidateFace();
}

void TAMClock::SetTransparentColor(const QColor &color)
{
    if (color == m_transparentColor)
        return;
    m_transparentColor = color;
    invalidateFace();
}

void TAMClock::SetAutoCenter(bool on)
{
    if (on == m_autoCenter)
        return;
    m_autoCenter = on;
    update();
}

void TAMClock::SetCenter(const QPoint &center)
{
    if (center == m_center)
        return;
    m_center = center;
    update();
}

QPoint TAMClock::EffectiveCenter() const
{
    return m_autoCenter ? QPoint(width() / 2, height() / 2) : m_center;
}

void TAMClock::SetInterval(int ms)
{
    ms = std::max(ms, 1);
    if (ms != m_timer.interval())
        m_timer.setInterval(ms);
}

void TAMClock::SetTimeSource(std::function<QTime()> source)
{
    m_timeSource = std::move(source);
    m_shown = QTime();
    update();
}

QTime TAMClock::now() const
{
    return m_timeSource ? m_timeSource() : sys::Clock::Now().time();
}

QColor TAMClock::backgroundColor() const
{
    return packs::ParentColor(this);
}

void TAMClock::invalidateFace()
{
    m_faceValid = false;
    update();
}

QPixmap TAMClock::Face()
{
    return Face(devicePixelRatioF());
}

QPixmap TAMClock::Face(qreal dpr)
{
    const QColor bg = backgroundColor();
    if (m_faceValid && bg == m_faceBackground && dpr == m_faceScale)
        return m_face;

    QImage img = loadFace(m_picture, dpr);
    if (img.isNull())
        img = plainFace(dpr);
    img = img.convertToFormat(QImage::Format_ARGB32);
    if (m_transparent) {
        const QRgb key = m_transparentColor.rgb();
        const QRgb replacement = bg.rgb();
        for (int y = 0; y < img.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x) {
                if (line[x] == key)
                    line[x] = replacement;
            }
        }
    }
    m_face = QPixmap::fromImage(img);
    m_faceBackground = bg;
    m_faceScale = dpr;
    m_faceValid = true;
    return m_face;
}

void TAMClock::drawHand(QPainter &p, const Hand &hand, double degrees) const
{
    if (hand.Radius <= 0 && hand.BackRadius <= 0)
        return;
    const double a = qDegreesToRadians(degrees);
    const QPointF dir(std::sin(a), -std::cos(a)); // clockwise from 12 o'clock, y downwards
    const QPointF c = EffectiveCenter();
    const QPointF tip = c + dir * hand.Radius;
    const QPointF tail = c - dir * hand.BackRadius;
    p.setPen(QPen(hand.Color, std::max(hand.Width, 1), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(tail, tip);
}

void TAMClock::PaintAt(QPainter &p, const QTime &t)
{
    // The face at the scale of what is painted on: a screen at scale 2 gets
    // the face drawn for it, not the picture doubled.
    p.drawPixmap(0, 0, Face(p.device() ? p.device()->devicePixelRatioF() : devicePixelRatioF()));
    if (!t.isValid())
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    const int h = t.hour() % 12, m = t.minute(), s = t.second();
    drawHand(p, m_hours, (h + m / 60.0) * 30.0);
    drawHand(p, m_minutes, m * 6.0);
    drawHand(p, m_seconds, s * 6.0);
    p.restore();
}

void TAMClock::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), backgroundColor());
    const QTime t = now();
    PaintAt(p, t);
    m_shown = QTime(t.hour(), t.minute(), t.second());
}

void TAMClock::tick()
{
    // The hands move only once a second: a tick in the second already drawn
    // would draw the same picture again.
    const QTime t = now();
    if (QTime(t.hour(), t.minute(), t.second()) != m_shown)
        update();
}

void TAMClock::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_shown = QTime();
    m_timer.start();
    update();
}

void TAMClock::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

void TAMClock::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        invalidateFace();
    QWidget::changeEvent(event);
}

void TAMClock::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        event->accept();
        return;
    }
    event->ignore(); // the right button belongs to the pop-up menu
}

void TAMClock::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        event->accept();
        const bool click = m_pressed && rect().contains(event->position().toPoint());
        m_pressed = false;
        if (click)
            vcl::Dispatch(OnClick, this);
        return;
    }
    event->ignore();
}

void TAMClock::mouseDoubleClickEvent(QMouseEvent *event)
{
    mousePressEvent(event); // its release clicks again
}
