// The framework's standard controls: label, bevel, picture, panel, group box,
// edit, check box, bitmap button and status bar.
//
// Events are public TNotifyEvent members. A change made by the user runs its
// handler under the default error handler (Dispatch); a change made from code
// compares first, and a different value runs the handler at once, inside the
// setting step, with errors going on to the caller (Raise).
#pragma once

#include "platform/vcl/Forms.h"
#include "platform/vcl/GraphicControl.h"
#include "platform/vcl/Vcl.h"

#include <QCheckBox>
#include <QColor>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QVector>
#include <QWidget>

class QSizeGrip;

namespace vcl {

// The system's warning sound for refused input.
void MessageBeep();
// How many times MessageBeep ran in this process (for observers such as tests).
int BeepCount();

// ---------------------------------------------------------------------------
// Static text drawn on its parent.
class TLabel : public TGraphicControl, public TTextRoom
{
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(Qt::Alignment Alignment READ Alignment WRITE SetAlignment)
    Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)
    Q_PROPERTY(QColor FontColor READ FontColor WRITE SetFontColor)
public:
    explicit TLabel(QWidget *parent = nullptr);

    QString Caption() const { return m_caption; }
    void SetCaption(const QString &caption);
    Qt::Alignment Alignment() const { return m_alignment; }
    void SetAlignment(Qt::Alignment alignment);
    bool Transparent() const { return m_transparent; }
    void SetTransparent(bool transparent);
    QColor Color() const { return m_color; }
    void SetColor(const QColor &color);
    QColor FontColor() const { return m_fontColor; }
    void SetFontColor(const QColor &color);

    // The caption, in the label's whole width.
    QString RoomText() const override { return m_caption; }
    int TextRoom() const override { return contentsRect().width(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_caption;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignTop;
    bool m_transparent = true;
    QColor m_color;
    QColor m_fontColor;
};

// ---------------------------------------------------------------------------
// A decorative box or line. It draws only lines, yet takes the clicks over its
// whole rectangle; it has no handler, so such a click does nothing.
class TBevel : public TGraphicControl
{
    Q_OBJECT
    Q_PROPERTY(TBevelShape Shape READ Shape WRITE SetShape)
    Q_PROPERTY(TBevelStyle Style READ Style WRITE SetStyle)
public:
    enum TBevelShape { bsBox, bsFrame, bsTopLine, bsBottomLine, bsLeftLine, bsRightLine, bsSpacer };
    Q_ENUM(TBevelShape)
    enum TBevelStyle { bsLowered, bsRaised };
    Q_ENUM(TBevelStyle)

    explicit TBevel(QWidget *parent = nullptr);

    TBevelShape Shape() const { return m_shape; }
    void SetShape(TBevelShape shape);
    TBevelStyle Style() const { return m_style; }
    void SetStyle(TBevelStyle style);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TBevelShape m_shape = bsBox;
    TBevelStyle m_style = bsLowered;
};

// ---------------------------------------------------------------------------
// A stored picture, stretched to the control or at its natural size.
class TImage : public TGraphicControl
{
    Q_OBJECT
    Q_PROPERTY(QString Picture READ Picture WRITE SetPicture)
    Q_PROPERTY(bool Stretch READ Stretch WRITE SetStretch)
    Q_PROPERTY(bool Center READ Center WRITE SetCenter)
public:
    explicit TImage(QWidget *parent = nullptr);

    // A resource path such as ":/resources/pictures/cd.png" (any path that
    // QPixmap reads will do).
    QString Picture() const { return m_picture; }
    void SetPicture(const QString &path);
    const QPixmap &Pixmap() const { return m_pixmap; }
    bool Stretch() const { return m_stretch; }
    void SetStretch(bool stretch);
    bool Center() const { return m_center; }
    void SetCenter(bool center);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_picture;
    QPixmap m_pixmap;
    bool m_stretch = false;
    bool m_center = false;
};

// ---------------------------------------------------------------------------
// Rectangular container with outer and inner bevels. A left click on its bare
// surface (no child control there) raises OnClick; right clicks go on to the
// parent, whose pop-up menu opens.
class TPanel : public QFrame, public TTextRoom
{
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(TPanelBevel BevelOuter READ BevelOuter WRITE SetBevelOuter)
    Q_PROPERTY(TPanelBevel BevelInner READ BevelInner WRITE SetBevelInner)
    Q_PROPERTY(int BevelWidth READ BevelWidth WRITE SetBevelWidth)
    Q_PROPERTY(int BorderWidth READ BorderWidth WRITE SetBorderWidth)
    Q_PROPERTY(TBorderStyle BorderStyle READ BorderStyle WRITE SetBorderStyle)
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)
    Q_PROPERTY(QColor FontColor READ FontColor WRITE SetFontColor)
public:
    enum TPanelBevel { bvNone, bvLowered, bvRaised, bvSpace };
    Q_ENUM(TPanelBevel)
    enum TBorderStyle { bsNone, bsSingle };
    Q_ENUM(TBorderStyle)

    explicit TPanel(QWidget *parent = nullptr);

    TNotifyEvent OnClick;
    void Click() { Raise(OnClick, this); }

    QString Caption() const { return m_caption; }
    void SetCaption(const QString &caption);
    TPanelBevel BevelOuter() const { return m_bevelOuter; }
    void SetBevelOuter(TPanelBevel bevel);
    TPanelBevel BevelInner() const { return m_bevelInner; }
    void SetBevelInner(TPanelBevel bevel);
    int BevelWidth() const { return m_bevelWidth; }
    void SetBevelWidth(int width);
    int BorderWidth() const { return m_borderWidth; }
    void SetBorderWidth(int width);
    TBorderStyle BorderStyle() const { return m_borderStyle; }
    void SetBorderStyle(TBorderStyle style);
    QColor Color() const { return m_color; }
    void SetColor(const QColor &color);
    QColor FontColor() const { return m_fontColor; }
    void SetFontColor(const QColor &color);

    // The face inside the border and the bevels.
    QRect Interior() const;

    // The caption, centred on the face.
    QString RoomText() const override { return m_caption; }
    int TextRoom() const override { return Interior().width(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    QString m_caption;
    TPanelBevel m_bevelOuter = bvRaised;
    TPanelBevel m_bevelInner = bvNone;
    int m_bevelWidth = 1;
    int m_borderWidth = 0;
    TBorderStyle m_borderStyle = bsNone;
    QColor m_color;
    QColor m_fontColor;
    bool m_pressed = false;
};

// ---------------------------------------------------------------------------
// Framed container with a caption. OnClick runs for left clicks on its bare
// surface, caption strip included; right clicks go on to the parent.
class TGroupBox : public QGroupBox, public TTextRoom
{
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)
    Q_PROPERTY(QColor FontColor READ FontColor WRITE SetFontColor)
public:
    explicit TGroupBox(QWidget *parent = nullptr);

    TNotifyEvent OnClick;
    void Click() { Raise(OnClick, this); }

    QString Caption() const { return title(); }
    void SetCaption(const QString &caption);
    QColor Color() const { return m_color; }
    void SetColor(const QColor &color);
    QColor FontColor() const { return m_fontColor; }
    void SetFontColor(const QColor &color);

    // The caption, in the top edge of the frame between its corners.
    QString RoomText() const override { return title(); }
    int TextRoom() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    QColor m_color;
    QColor m_fontColor;
    bool m_pressed = false;
};

// ---------------------------------------------------------------------------
// One-line text field, the base of TEdit and TSpinEdit.
//
// Text()/SetText(): an equal text does nothing; a different text is set and
// runs OnChange at once (Raise). Every other change of the text (typing,
// paste, cut, undo) runs OnChange once under the default error handler.
// MaxLength limits what the user can type or paste (0 = no limit); a text set
// from code may be longer. The whole text is selected when the field gets the
// focus other than by a mouse click into it.
class TCustomEdit : public QLineEdit
{
    Q_OBJECT
    Q_PROPERTY(QString Text READ Text WRITE SetText)
    Q_PROPERTY(int MaxLength READ MaxLength WRITE SetMaxLength)
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)
    Q_PROPERTY(QColor FontColor READ FontColor WRITE SetFontColor)
    Q_PROPERTY(bool AutoSelect READ AutoSelect WRITE SetAutoSelect)
public:
    explicit TCustomEdit(QWidget *parent = nullptr);

    TNotifyEvent OnChange;

    QString Text() const { return text(); }
    void SetText(const QString &text);
    int MaxLength() const { return m_maxLength; }
    void SetMaxLength(int length);
    QColor Color() const { return m_color; }
    void SetColor(const QColor &color);
    QColor FontColor() const { return m_fontColor; }
    void SetFontColor(const QColor &color);
    bool AutoSelect() const { return m_autoSelect; }
    void SetAutoSelect(bool on) { m_autoSelect = on; }

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void textChangedByQt();
    void applyLengthLimit();

    int m_maxLength = 0;
    QColor m_color;
    QColor m_fontColor;
    bool m_autoSelect = true;
    bool m_settingFromCode = false;
    // The focus went to another window or a menu and comes back from there.
    bool m_focusAway = false;
};

class TEdit : public TCustomEdit
{
    Q_OBJECT
public:
    explicit TEdit(QWidget *parent = nullptr);
};

// ---------------------------------------------------------------------------
// Check box with caption. SetChecked with a different state runs OnClick at
// once (Raise); the same state does nothing. A click anywhere on the control
// (or Space) toggles it and runs OnClick under the default error handler.
class TCheckBox : public QCheckBox, public TTextRoom
{
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(QColor FontColor READ FontColor WRITE SetFontColor)
public:
    explicit TCheckBox(QWidget *parent = nullptr);

    TNotifyEvent OnClick;

    QString Caption() const { return text(); }
    void SetCaption(const QString &caption);
    bool Checked() const { return isChecked(); }
    void SetChecked(bool checked);
    QColor FontColor() const { return m_fontColor; }
    void SetFontColor(const QColor &color);

    // The caption, beside the box.
    QString RoomText() const override { return text(); }
    int TextRoom() const override;

protected:
    bool hitButton(const QPoint &pos) const override;

private:
    QColor m_fontColor;
};

// ---------------------------------------------------------------------------
// Push button with a glyph beside its caption. The glyph picture holds
// NumGlyphs images side by side (normal, then greyed); its bottom-left pixel's
// colour is transparent; loading a glyph sets NumGlyphs from its width and
// height. A user click, or Space or Enter while it has the
// focus, runs OnClick under the default error handler.
class TBitBtn : public QPushButton, public TTextRoom
{
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(QString Glyph READ Glyph WRITE SetGlyph)
    Q_PROPERTY(int NumGlyphs READ NumGlyphs WRITE SetNumGlyphs)
    Q_PROPERTY(int Spacing READ Spacing WRITE SetSpacing)
    Q_PROPERTY(QColor FontColor READ FontColor WRITE SetFontColor)
public:
    explicit TBitBtn(QWidget *parent = nullptr);

    TNotifyEvent OnClick;
    // Raises the click event from code.
    void Click() { Raise(OnClick, this); }

    QString Caption() const { return text(); }
    void SetCaption(const QString &caption);
    QString Glyph() const { return m_glyph; }
    void SetGlyph(const QString &path);
    int NumGlyphs() const { return m_numGlyphs; }
    void SetNumGlyphs(int count);
    int Spacing() const { return m_spacing; }
    void SetSpacing(int spacing);
    QColor FontColor() const { return m_fontColor; }
    void SetFontColor(const QColor &color);

    // The image drawn for the present state (normal or greyed), its
    // transparent colour masked out.
    QPixmap CurrentGlyph() const;

    // The caption, beside the glyph.
    QString RoomText() const override { return text(); }
    int TextRoom() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void splitGlyph();

    QString m_glyph;
    QPixmap m_normal;
    QPixmap m_greyed;
    int m_numGlyphs = 1;
    int m_spacing = 1;
    QColor m_fontColor;
};

// ---------------------------------------------------------------------------
// Bar of panels along the bottom edge, each drawn with a raised bevel; the last
// panel reaches to the right edge and panels beyond the width are cut off. A
// sizing grip at the right end resizes the window.
class TStatusBar : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString PanelWidths READ PanelWidths WRITE SetPanelWidths)
    Q_PROPERTY(QString OwnerDrawPanels READ OwnerDrawPanels WRITE SetOwnerDrawPanels)
    Q_PROPERTY(bool SizeGrip READ SizeGrip WRITE SetSizeGrip)
public:
    enum TStatusPanelStyle { psText, psOwnerDraw };
    Q_ENUM(TStatusPanelStyle)
    struct TStatusPanel
    {
        int Width = 50;
        TStatusPanelStyle Style = psText;
        QString Text;
    };

    explicit TStatusBar(QWidget *parent = nullptr);

    const QVector<TStatusPanel> &Panels() const { return m_panels; }
    void SetPanels(const QVector<TStatusPanel> &panels);
    // Each panel's rectangle in the bar, before clipping to the bar's width
    // (its bevel leaves a two-pixel gap to the next panel).
    QRect PanelRect(int index) const;

    // "50,50,55": one width per panel, left to right.
    QString PanelWidths() const;
    void SetPanelWidths(const QString &widths);
    // "5": the 1-based numbers of the owner-drawn panels.
    QString OwnerDrawPanels() const;
    void SetOwnerDrawPanels(const QString &numbers);
    bool SizeGrip() const { return m_sizeGripOn; }
    void SetSizeGrip(bool on);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeGrip();

    QVector<TStatusPanel> m_panels;
    QSizeGrip *m_grip = nullptr;
    bool m_sizeGripOn = true;
};

} // namespace vcl
