// A strip drawn on its parent as a gradient of 255 vertical bands, with a
// caption at a given place on a clear background.
#pragma once

#include "platform/vcl/Forms.h"
#include "platform/vcl/GraphicControl.h"

#include <QColor>
#include <QString>

class TNetGradient : public vcl::TGraphicControl, public vcl::TTextRoom
{
    Q_OBJECT
public:
    enum TFillDirection { fdLeftToRight, fdRightToLeft };
    Q_ENUM(TFillDirection)

private:
    Q_PROPERTY(QColor BeginColor READ BeginColor WRITE SetBeginColor)
    Q_PROPERTY(QColor EndColor READ EndColor WRITE SetEndColor)
    Q_PROPERTY(TFillDirection Direction READ Direction WRITE SetDirection)
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(int TextLeft READ TextLeft WRITE SetTextLeft)
    Q_PROPERTY(int TextTop READ TextTop WRITE SetTextTop)
    Q_PROPERTY(QColor FontColor READ FontColor WRITE SetFontColor)

public:
    static constexpr int Bands = 255;

    explicit TNetGradient(QWidget *parent = nullptr);

    // BeginColor at the left edge and EndColor at the right one, or the
    // other way round with fdRightToLeft.
    QColor BeginColor() const { return m_begin; }
    void SetBeginColor(const QColor &color);
    // Unless set, the strip runs out into the button face colour.
    QColor EndColor() const;
    void SetEndColor(const QColor &color);
    TFillDirection Direction() const { return m_direction; }
    void SetDirection(TFillDirection direction);

    // The caption's top-left corner lies at (TextLeft, TextTop); what falls
    // outside the strip is cut off.
    QString Caption() const { return m_caption; }
    void SetCaption(const QString &caption);
    int TextLeft() const { return m_textLeft; }
    void SetTextLeft(int x);
    int TextTop() const { return m_textTop; }
    void SetTextTop(int y);
    // The caption from TextLeft to the right edge; a caption placed below
    // the strip shows nothing.
    QString RoomText() const override { return m_textTop < height() ? m_caption : QString(); }
    int TextRoom() const override { return width() - m_textLeft; }
    QColor FontColor() const { return m_fontColor; }
    void SetFontColor(const QColor &color);

    // The colour of band i (0 = the band at the start of the fill).
    QColor BandColor(int i) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_begin{0, 0, 0};
    QColor m_end; // invalid: the button face colour
    TFillDirection m_direction = fdLeftToRight;
    QString m_caption;
    int m_textLeft = 0;
    int m_textTop = 0;
    QColor m_fontColor;
};
