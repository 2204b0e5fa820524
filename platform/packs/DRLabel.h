// The title label: a label drawn on its parent whose text colour can blink,
// either on and off (blBlink) or between two colours (blHiLo).
#pragma once

#include "platform/vcl/Forms.h"
#include "platform/vcl/GraphicControl.h"

#include <QColor>
#include <QString>
#include <QTimer>

#include <cstdlib>

class TDRLabel : public vcl::TGraphicControl, public vcl::TTextRoom
{
    Q_OBJECT
public:
    enum TDRBlink { blNone, blBlink, blHiLo };
    Q_ENUM(TDRBlink)
    enum TDRBorder { boNone, boSingle, boLowered, boRaised };
    Q_ENUM(TDRBorder)

private:
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(Qt::Alignment Alignment READ Alignment WRITE SetAlignment)
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)
    Q_PROPERTY(QColor FontColor READ FontColor WRITE SetFontColor)
    Q_PROPERTY(QColor HiColor READ HiColor WRITE SetHiColor)
    Q_PROPERTY(QColor LoColor READ LoColor WRITE SetLoColor)
    Q_PROPERTY(TDRBlink Blink READ Blink WRITE SetBlink)
    Q_PROPERTY(int BlinkInterval READ BlinkInterval WRITE SetBlinkInterval)
    Q_PROPERTY(TDRBorder Border READ Border WRITE SetBorder)
    Q_PROPERTY(bool Ctl3D READ Ctl3D WRITE SetCtl3D)
    Q_PROPERTY(int Deep READ Deep WRITE SetDeep)
    Q_PROPERTY(QColor ShadowColor READ ShadowColor WRITE SetShadowColor)

public:
    explicit TDRLabel(QWidget *parent = nullptr);

    QString Caption() const { return m_caption; }
    void SetCaption(const QString &caption);
    // The caption on one line, its shadow beside it.
    QString RoomText() const override { return m_caption; }
    int TextRoom() const override { return width() - (m_ctl3D ? std::abs(m_deep) : 0); }

    // Horizontal placement of the text; without a vertical flag the text
    // starts at the top edge. A text too long for one line wraps at words.
    Qt::Alignment Alignment() const { return m_alignment; }
    void SetAlignment(Qt::Alignment alignment);

    QColor Color() const { return m_color; }
    void SetColor(const QColor &color);

    // The text colour; blinking changes it.
    QColor FontColor() const { return m_fontColor; }
    void SetFontColor(const QColor &color);

    QColor HiColor() const { return m_hiColor; }
    void SetHiColor(const QColor &color) { m_hiColor = color; }
    QColor LoColor() const { return m_loColor; }
    void SetLoColor(const QColor &color) { m_loColor = color; }

    // Setting the mode it has does nothing. blBlink saves the present text
    // colour; blNone and blHiLo put the saved colour back. The blink timer
    // runs while the mode is not blNone; switching between the two blinking
    // modes keeps its rhythm, and a timer that starts ticks first one
    // interval later.
    TDRBlink Blink() const { return m_blink; }
    void SetBlink(TDRBlink mode);

    int BlinkInterval() const { return m_timer.interval(); }
    void SetBlinkInterval(int ms);

    TDRBorder Border() const { return m_border; }
    void SetBorder(TDRBorder border);

    bool Ctl3D() const { return m_ctl3D; }
    void SetCtl3D(bool on);
    int Deep() const { return m_deep; }
    void SetDeep(int pixels);
    QColor ShadowColor() const { return m_shadowColor; }
    void SetShadowColor(const QColor &color);

    // The window calls this once after building the label from its
    // description: the text colour it was given (navy for the title) becomes
    // the colour that blNone and blHiLo return to until a blBlink saves
    // another. Before that the saved colour is the system's window text colour.
    void Loaded();

    // The colour blinking returns to.
    QColor SavedColor() const { return m_savedColor; }

    // The blink timer (for tests and diagnostics: whether it runs, how long
    // to its next tick).
    const QTimer &BlinkTimer() const { return m_timer; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void Tick();

    QString m_caption;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    QColor m_color;
    QColor m_fontColor;
    QColor m_hiColor{0, 0, 255};
    QColor m_loColor{0, 0, 128};
    QColor m_savedColor;
    TDRBlink m_blink = blNone;
    TDRBorder m_border = boNone;
    bool m_ctl3D = true;
    int m_deep = 1;
    QColor m_shadowColor;
    QTimer m_timer;
};
