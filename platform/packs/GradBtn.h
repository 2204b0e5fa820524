// A push button painted as a colour gradient, its caption centred on top.
#pragma once

#include "platform/vcl/Forms.h"
#include "platform/vcl/Vcl.h"

#include <QAbstractButton>
#include <QColor>
#include <QImage>

class TGradBtn : public QAbstractButton, public vcl::TTextRoom
{
    Q_OBJECT
public:
    enum TGradientStyle { gsHorizontal, gsVertical, gsRectangle, gsEllipse };
    Q_ENUM(TGradientStyle)

private:
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(QColor BeginColor READ BeginColor WRITE SetBeginColor)
    Q_PROPERTY(QColor EndColor READ EndColor WRITE SetEndColor)
    Q_PROPERTY(TGradientStyle GradientStyle READ GradientStyle WRITE SetGradientStyle)
    Q_PROPERTY(bool TabStop READ TabStop WRITE SetTabStop)
    Q_PROPERTY(QColor FontColor READ FontColor WRITE SetFontColor)

public:
    explicit TGradBtn(QWidget *parent = nullptr);

    // The button text (also its accessible name).
    QString Caption() const { return text(); }
    void SetCaption(const QString &caption);
    // The caption, centred inside the bevel (it moves a pixel while pressed).
    QString RoomText() const override { return text(); }
    int TextRoom() const override { return width() - 5; }

    // gsHorizontal runs from BeginColor at the left to EndColor at the
    // right, gsVertical from the top to the bottom; gsRectangle and
    // gsEllipse from BeginColor at the edges to EndColor in the centre.
    QColor BeginColor() const { return m_begin; }
    void SetBeginColor(const QColor &color);
    QColor EndColor() const { return m_end; }
    void SetEndColor(const QColor &color);
    TGradientStyle GradientStyle() const { return m_style; }
    void SetGradientStyle(TGradientStyle style);

    // A tab stop takes the focus by Tab and by a click; a button that is no
    // tab stop takes it only when the program moves it there (vcl::SetFocus).
    bool TabStop() const { return m_tabStop; }
    void SetTabStop(bool on);

    // The caption colour; invalid (the default) = the palette's button text.
    QColor FontColor() const { return m_fontColor; }
    void SetFontColor(const QColor &color);

    // Raised by a user click (left release over the button, or Space while
    // it has the focus) under the default error handler.
    vcl::TNotifyEvent OnClick;

    // Raises OnClick from code; an error goes on to the caller.
    void Click();

    // The gradient as painted, without frame and caption. It is made for
    // each paint and not kept: the window's backing store holds the pixels.
    QImage Gradient() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_begin{0, 0, 0};
    QColor m_end{255, 255, 255};
    TGradientStyle m_style = gsRectangle;
    bool m_tabStop = true;
    QColor m_fontColor;
};
