// The analog clock: a face picture with hour, minute and second hands,
// redrawn from the local time every Interval while it is shown.
#pragma once

#include "platform/vcl/Vcl.h"

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QTime>
#include <QTimer>
#include <QWidget>

#include <functional>

class QPainter;

class TAMClock : public QWidget
{
    Q_OBJECT
public:
    enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };
    Q_ENUM(TThreadPriority)

private:
    Q_PROPERTY(QString Picture READ Picture WRITE SetPicture)
    Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)
    Q_PROPERTY(QColor TransparentColor READ TransparentColor WRITE SetTransparentColor)
    Q_PROPERTY(bool AutoCenter READ AutoCenter WRITE SetAutoCenter)
    Q_PROPERTY(QPoint Center READ Center WRITE SetCenter)
    Q_PROPERTY(int HoursHandRadius READ HoursHandRadius WRITE SetHoursHandRadius)
    Q_PROPERTY(int HoursHandWidth READ HoursHandWidth WRITE SetHoursHandWidth)
    Q_PROPERTY(QColor HoursHandColor READ HoursHandColor WRITE SetHoursHandColor)
    Q_PROPERTY(int HoursHandBackRadius READ HoursHandBackRadius WRITE SetHoursHandBackRadius)
    Q_PROPERTY(int MinutesHandRadius READ MinutesHandRadius WRITE SetMinutesHandRadius)
    Q_PROPERTY(int MinutesHandWidth READ MinutesHandWidth WRITE SetMinutesHandWidth)
    Q_PROPERTY(QColor MinutesHandColor READ MinutesHandColor WRITE SetMinutesHandColor)
    Q_PROPERTY(int MinutesHandBackRadius READ MinutesHandBackRadius WRITE SetMinutesHandBackRadius)
    Q_PROPERTY(int SecondsHandRadius READ SecondsHandRadius WRITE SetSecondsHandRadius)
    Q_PROPERTY(int SecondsHandWidth READ SecondsHandWidth WRITE SetSecondsHandWidth)
    Q_PROPERTY(QColor SecondsHandColor READ SecondsHandColor WRITE SetSecondsHandColor)
    Q_PROPERTY(int SecondsHandBackRadius READ SecondsHandBackRadius WRITE SetSecondsHandBackRadius)
    Q_PROPERTY(int Interval READ Interval WRITE SetInterval)
    Q_PROPERTY(TThreadPriority Priority READ Priority WRITE SetPriority)

public:
    // One hand: a line from the centre, Radius pixels long, with a tail of
    // BackRadius pixels on the far side.
    struct Hand
    {
        int Radius;
        int Width;
        QColor Color;
        int BackRadius;
    };

    explicit TAMClock(QWidget *parent = nullptr);

    // Resource or file path of the face, drawn at the top-left corner.
    QString Picture() const { return m_picture; }
    void SetPicture(const QString &path);

    // With Transparent, face pixels of exactly TransparentColor are drawn in
    // the background colour (the parent's colour).
    bool Transparent() const { return m_transparent; }
    void SetTransparent(bool on);
    QColor TransparentColor() const { return m_transparentColor; }
    void SetTransparentColor(const QColor &color);

    // With AutoCenter the hands turn about the middle of the control,
    // otherwise about Center.
    bool AutoCenter() const { return m_autoCenter; }
    void SetAutoCenter(bool on);
    QPoint Center() const { return m_center; }
    void SetCenter(const QPoint &center);
    QPoint EffectiveCenter() const;

    int HoursHandRadius() const { return m_hours.Radius; }
    void SetHoursHandRadius(int v) { setHand(m_hours.Radius, v); }
    int HoursHandWidth() const { return m_hours.Width; }
    void SetHoursHandWidth(int v) { setHand(m_hours.Width, v); }
    QColor HoursHandColor() const { return m_hours.Color; }
    void SetHoursHandColor(const QColor &c) { setHand(m_hours.Color, c); }
    int HoursHandBackRadius() const { return m_hours.BackRadius; }
    void SetHoursHandBackRadius(int v) { setHand(m_hours.BackRadius, v); }

    int MinutesHandRadius() const { return m_minutes.Radius; }
    void SetMinutesHandRadius(int v) { setHand(m_minutes.Radius, v); }
    int MinutesHandWidth() const { return m_minutes.Width; }
    void SetMinutesHandWidth(int v) { setHand(m_minutes.Width, v); }
    QColor MinutesHandColor() const { return m_minutes.Color; }
    void SetMinutesHandColor(const QColor &c) { setHand(m_minutes.Color, c); }
    int MinutesHandBackRadius() const { return m_minutes.BackRadius; }
    void SetMinutesHandBackRadius(int v) { setHand(m_minutes.BackRadius, v); }

    int SecondsHandRadius() const { return m_seconds.Radius; }
    void SetSecondsHandRadius(int v) { setHand(m_seconds.Radius, v); }
    int SecondsHandWidth() const { return m_seconds.Width; }
    void SetSecondsHandWidth(int v) { setHand(m_seconds.Width, v); }
    QColor SecondsHandColor() const { return m_seconds.Color; }
    void SetSecondsHandColor(const QColor &c) { setHand(m_seconds.Color, c); }
    int SecondsHandBackRadius() const { return m_seconds.BackRadius; }
    void SetSecondsHandBackRadius(int v) { setHand(m_seconds.BackRadius, v); }

    // Period of the redraw, in milliseconds.
    int Interval() const { return m_timer.interval(); }
    void SetInterval(int ms);

    // Names the priority of the clock's wake-ups. The wake-ups come from a
    // timer on the window's thread, which reads the time and draws there.
    TThreadPriority Priority() const { return m_priority; }
    void SetPriority(TThreadPriority p) { m_priority = p; }

    // A left click (press and release over the clock).
    vcl::TNotifyEvent OnClick;

    // Where the time comes from; the local time of day of the program's wall
    // clock (sys::Clock, the one the time field reads) unless another source
    // is set. An empty function restores the wall clock.
    void SetTimeSource(std::function<QTime()> source);

    // Draws the face and the hands for the time t.
    void PaintAt(QPainter &painter, const QTime &t);

    // The face with its transparent pixels replaced, as drawn (cached), at
    // the clock's screen's scale or at `dpr`.
    QPixmap Face();
    QPixmap Face(qreal dpr);

    // Whether the redraw timer runs: only while the clock is shown.
    bool TimerActive() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    template<class T> void setHand(T &field, const T &value)
    {
        if (field == value)
            return;
        field = value;
        update();
    }
    void invalidateFace();
    void tick();
    QTime now() const;
    QColor backgroundColor() const;
    void drawHand(QPainter &p, const Hand &hand, double degrees) const;

    QString m_picture;
    bool m_transparent = true;
    QColor m_transparentColor{128, 128, 128};
    bool m_autoCenter = false;
    QPoint m_center{53, 53};
    Hand m_hours{33, 4, QColor(0, 0, 0), 0};
    Hand m_minutes{43, 2, QColor(0, 0, 0), 0};
    Hand m_seconds{48, 1, QColor(255, 0, 0), 10};
    TThreadPriority m_priority = tpNormal;
    std::function<QTime()> m_timeSource;
    QTimer m_timer;
    QPixmap m_face;
    bool m_faceValid = false;
    QColor m_faceBackground;
    qreal m_faceScale = 1;
    QTime m_shown; // the second last drawn
    bool m_pressed = false;
};
