/*
 * Paints a set of form controls on top of Qt widgets and turns clicks and text changes into notify
 * events. Setters of the self-painted controls store a value and call update(); paintEvent reads
 * the stored fields later, so several settings in a row need no particular order. Painting goes
 * through a few shared helpers for edges, outlines and disabled text, and an invalid QColor stands
 * for "take the palette's colour". Panel and group box share one press-and-release pair that keeps
 * its state in the container's m_pressed. Fields, check boxes and buttons leave input to Qt and
 * listen to its signals, with care that a change from code does not raise its event twice.
 */
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/Accessibility_p.h"

#include <QAccessible>
#include <QApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QSizeGrip>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

#include <algorithm>
#include <atomic>

namespace vcl {

namespace {

// Only ever counts up. It is atomic, so counting and reading need no lock.
std::atomic<int> g_beeps{0};

// The classic three-dimensional edge colours.
QColor highlightOf(const QWidget *w)
{
    return w->palette().color(QPalette::Light);
}
QColor shadowOf(const QWidget *w)
{
    return w->palette().color(QPalette::Dark);
}

// Draws `width` nested one-pixel edges inside `r`, top and left in `top`,
// right and bottom in `bottom`, and shrinks `r` by them.
void frame3D(QPainter &p, QRect &r, const QColor &top, const QColor &bottom, int width)
{
    // The size test ends the loop once the rectangle is used up. A 5x5 rectangle with width 4
    // shrinks to 3x3, 1x1 and then -1x-1, where drawing stops after three edges. So r can come
    // back empty or negative, and a caller that goes on to fill it has to check.
    for (int i = 0; i < width && r.width() > 0 && r.height() > 0; ++i) {
        p.setPen(top);
        p.drawLine(r.left(), r.bottom(), r.left(), r.top());
        p.drawLine(r.left(), r.top(), r.right(), r.top());
        // Drawn second, so the two corners that both colours share, top right and bottom left,
        // come out in the bottom colour.
        p.setPen(bottom);
        p.drawLine(r.right(), r.top(), r.right(), r.bottom());
        p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        r.adjust(1, 1, -1, -1);
    }
}

// A rectangle's outline on exactly the pixels of r.
void outline(QPainter &p, const QRect &r, const QColor &c)
{
    // An empty QRect has its right edge left of its left edge, so without this test the lines
    // would land on pixels outside r.
    if (r.width() <= 0 || r.height() <= 0)
        return;
    p.setPen(c);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topRight(), r.bottomRight());
    p.drawLine(r.bottomRight(), r.bottomLeft());
    p.drawLine(r.bottomLeft(), r.topLeft());
}

// Text of a disabled control: engraved, a highlight copy one pixel down-right
// under the shadow-coloured text.
void drawText(QPainter &p, const QWidget *w, const QRect &r, int flags, const QString &text,
              const QColor &color)
{
    // The caller's colour counts only while the control is enabled. The highlight copy has to be
    // drawn first, so that the shadow-coloured text lies over it.
    if (!w->isEnabled()) {
        p.setPen(highlightOf(w));
        p.drawText(r.translated(1, 1), flags, text);
        p.setPen(shadowOf(w));
    } else {
        p.setPen(color);
    }
    p.drawText(r, flags, text);
}

// Sets one palette role for the active and inactive groups. The disabled group is left alone, so a
// disabled control keeps its grey look whatever colour was chosen.
void setRoleColor(QWidget *w, QPalette::ColorRole role, const QColor &c)
{
    QPalette pal = w->palette();
    // The application's palette for this widget's class. It supplies the colour when c is invalid,
    // which is how a setter takes an earlier colour back.
    const QPalette base = QApplication::palette(w);
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive})
        pal.setColor(g, role, c.isValid() ? c : base.color(g, role));
    w->setPalette(pal);
}

} // namespace

void MessageBeep()
{
    // Counted before the sound is asked for, so the count rises even on a system that plays none.
    ++g_beeps;
    QApplication::beep();
}

int BeepCount()
{
    return g_beeps;
}

// ---------------------------------------------------------------------------

TLabel::TLabel(QWidget *parent) : TGraphicControl(parent)
{
    RegisterAccessibility();
}

void TLabel::SetCaption(const QString &caption)
{
    // An equal caption ends here, so accessibility clients hear of a new name only when it really
    // changed.
    if (caption == m_caption)
        return;
    // Stored before the event goes out, because an accessibility client may ask for the name while
    // it handles the event.
    m_caption = caption;
    QAccessibleEvent ev(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&ev);
    update();
}

void TLabel::SetAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

void TLabel::SetTransparent(bool transparent)
{
    m_transparent = transparent;
    update();
}

void TLabel::SetColor(const QColor &color)
{
    m_color = color;
    update();
}

void TLabel::SetFontColor(const QColor &color)
{
    m_fontColor = color;
    update();
}

void TLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // A transparent label fills nothing and lets whatever lies behind it show through; its Color
    // then has no effect.
    if (!m_transparent)
        p.fillRect(rect(), m_color.isValid() ? m_color : palette().color(QPalette::Window));
    p.setFont(font());
    const QColor color = m_fontColor.isValid() ? m_fontColor : palette().color(QPalette::WindowText);
    // With the mnemonic flag an ampersand is not drawn but underlines the next letter: "&Play"
    // appears as "Play" with the P underlined, and "&&" gives one ampersand.
    drawText(p, this, rect(), int(m_alignment) | Qt::TextShowMnemonic, m_caption, color);
}

// ---------------------------------------------------------------------------

TBevel::TBevel(QWidget *parent) : TGraphicControl(parent)
{
    RegisterAccessibility();
}

void TBevel::SetShape(TBevelShape shape)
{
    m_shape = shape;
    update();
}

void TBevel::SetStyle(TBevelStyle style)
{
    m_style = style;
    update();
}

void TBevel::paintEvent(QPaintEvent *event)
{
    // Every shape lies within two pixels of the edges: a repaint of a
    // control above the middle (the time field over its box) draws nothing.
    if (rect().adjusted(2, 2, -2, -2).contains(event->rect()))
        return;
    QPainter p(this);
    // The light is taken to come from the top left: a lowered shape has its dark line first, above
    // or to the left, and a raised one its light line.
    const QColor first = m_style == bsLowered ? shadowOf(this) : highlightOf(this);
    const QColor second = m_style == bsLowered ? highlightOf(this) : shadowOf(this);
    // Last pixel column and row. In a control 100 wide, r is 99; drawing at width() itself would
    // fall outside.
    const int r = width() - 1;
    const int b = height() - 1;
    switch (m_shape) {
    case bsBox: {
        QRect box = rect();
        frame3D(p, box, first, second, 1);
        break;
    }
    case bsFrame:
        // The etched double line: one outline offset by a pixel over the other.
        outline(p, QRect(QPoint(1, 1), QPoint(r, b)), second);
        // Drawn second so that it wins where the outlines cross. In a 10x10 control this one runs
        // from 0 to 8 and the other from 1 to 9, and they meet at (8, 1) and (1, 8).
        outline(p, QRect(QPoint(0, 0), QPoint(r - 1, b - 1)), first);
        break;
    case bsTopLine:
        p.setPen(first);
        p.drawLine(0, 0, r, 0);
        p.setPen(second);
        p.drawLine(0, 1, r, 1);
        break;
    // The line pair sits on the last two rows, b - 1 and b, so both stay inside the control. The
    // right-hand shape does the same with its columns.
    case bsBottomLine:
        p.setPen(first);
        p.drawLine(0, b - 1, r, b - 1);
        p.setPen(second);
        p.drawLine(0, b, r, b);
        break;
    case bsLeftLine:
        p.setPen(first);
        p.drawLine(0, 0, 0, b);
        p.setPen(second);
        p.drawLine(1, 0, 1, b);
        break;
    case bsRightLine:
        p.setPen(first);
        p.drawLine(r - 1, 0, r - 1, b);
        p.setPen(second);
        p.drawLine(r, 0, r, b);
        break;
    case bsSpacer:
        break;
    }
}

// ---------------------------------------------------------------------------

TImage::TImage(QWidget *parent) : TGraphicControl(parent)
{
    RegisterAccessibility();
}

void TImage::SetPicture(const QString &path)
{
    // The path is kept even when loading fails: Picture() still returns it, while the pixmap is
    // null and nothing is painted. An empty path clears the picture without a warning, and setting
    // the same path again loads again.
    m_picture = path;
    m_pixmap = path.isEmpty() ? QPixmap() : QPixmap(path);
    if (!path.isEmpty() && m_pixmap.isNull())
        qWarning("TImage: cannot read the picture %s", qPrintable(path));
    update();
}

void TImage::SetStretch(bool stretch)
{
    m_stretch = stretch;
    update();
}

void TImage::SetCenter(bool center)
{
    m_center = center;
    update();
}

void TImage::paintEvent(QPaintEvent *)
{
    if (m_pixmap.isNull())
        return;
    QPainter p(this);
    // Stretch takes precedence over Center and fills the whole control without keeping the
    // picture's proportions.
    if (m_stretch) {
        p.drawPixmap(rect(), m_pixmap);
    } else if (m_center) {
        // A picture larger than the control gets a negative offset and is cut evenly: 140 pixels
        // in a width of 100 start at -20, so 20 are lost on each side.
        p.drawPixmap((width() - m_pixmap.width()) / 2, (height() - m_pixmap.height()) / 2, m_pixmap);
    } else {
        p.drawPixmap(0, 0, m_pixmap);
    }
}

// A container's own clicks: a left press on its bare surface and the release
// inside it. Only the bare surface is the container's: a press that comes up
// from a child (a disabled one, say) is no click on it. Other buttons go on
// to the parent, whose pop-up menu opens.
static bool PressOnBareSurface(QWidget *container, QMouseEvent *event)
{
    // The caller stores the result in its pressed flag, so pressing another button while the left
    // one is held clears the flag, and the later left release is no click.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return false;
    }
    // Accepted even when a child covers the spot, so a left press over a disabled child does not
    // travel on and count as a click on an outer container.
    event->accept();
    return container->childAt(event->position().toPoint()) == nullptr;
}

static void ReleaseOnBareSurface(QWidget *container, QMouseEvent *event, bool &pressed,
                                 const TNotifyEvent &onClick)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    // Only the press has to be on the bare surface; the release may lie over a child as long as it
    // is inside the container.
    const bool click = pressed && container->rect().contains(event->position().toPoint());
    // The flag is a field of the container, so it is read and cleared before the handler runs. The
    // handler may open a nested event loop or destroy the container, and nothing here touches
    // either after Dispatch.
    pressed = false;
    if (click)
        Dispatch(onClick, container);
}

// ---------------------------------------------------------------------------

TPanel::TPanel(QWidget *parent) : QFrame(parent)
{
    RegisterAccessibility();
    // The edges are painted in paintEvent. QFrame's own frame stays off, so it neither draws nor
    // takes room from the contents.
    setFrameStyle(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
}

void TPanel::SetCaption(const QString &caption)
{
    if (caption == m_caption)
        return;
    m_caption = caption;
    QAccessibleEvent ev(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&ev);
    update();
}

void TPanel::SetBevelOuter(TPanelBevel bevel)
{
    m_bevelOuter = bevel;
    update();
}

void TPanel::SetBevelInner(TPanelBevel bevel)
{
    m_bevelInner = bevel;
    update();
}

void TPanel::SetBevelWidth(int width)
{
    // A width below 1 becomes 1. A bevel is taken away with bvNone, not with a zero width; the
    // border width, by contrast, may be 0.
    m_bevelWidth = std::max(1, width);
    update();
}

void TPanel::SetBorderWidth(int width)
{
    m_borderWidth = std::max(0, width);
    update();
}

void TPanel::SetBorderStyle(TBorderStyle style)
{
    m_borderStyle = style;
    update();
}

void TPanel::SetColor(const QColor &color)
{
    m_color = color;
    update();
}

void TPanel::SetFontColor(const QColor &color)
{
    m_fontColor = color;
    update();
}

// Adds up the same edges that paintEvent draws, and the two must stay in step, since the short
// repaint and TextRoom rely on this result. A 100x40 panel with a single border, both bevels on,
// bevel width 2 and border width 3 loses 1 + 2 + 3 + 2 = 8 pixels per side and leaves 84x24. Edges
// too wide for the panel give a zero or negative size.
QRect TPanel::Interior() const
{
    QRect r = rect();
    if (m_borderStyle == bsSingle)
        r.adjust(1, 1, -1, -1);
    const int edges = (m_bevelOuter != bvNone ? m_bevelWidth : 0) + m_borderWidth
                      + (m_bevelInner != bvNone ? m_bevelWidth : 0);
    return r.adjusted(edges, edges, -edges, -edges);
}

void TPanel::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    const QColor face = m_color.isValid() ? m_color : palette().color(QPalette::Window);
    // A repaint inside the bevels (a child's text changed) needs only the
    // face: the edges lie outside it.
    if (m_caption.isEmpty() && Interior().contains(event->rect())) {
        // Only a panel without a caption may finish here, because this fill would wipe out any
        // part of a caption under the dirty rectangle.
        p.fillRect(event->rect(), face);
        return;
    }
    // Takes r by reference and lets frame3D shrink it, so the calls below work from the outside
    // inwards and their order is the order of the edges.
    auto bevel = [&](QRect &r, TPanelBevel kind) {
        switch (kind) {
        case bvNone:
            break;
        case bvLowered:
            frame3D(p, r, shadowOf(this), highlightOf(this), m_bevelWidth);
            break;
        case bvRaised:
            frame3D(p, r, highlightOf(this), shadowOf(this), m_bevelWidth);
            break;
        // Looks like no bevel but still takes up its width, as Interior counts it.
        case bvSpace:
            frame3D(p, r, face, face, m_bevelWidth);
            break;
        }
    };
    QRect r = rect();
    if (m_borderStyle == bsSingle) {
        outline(p, r, palette().color(QPalette::Shadow));
        r.adjust(1, 1, -1, -1);
    }
    bevel(r, m_bevelOuter);
    // The border between the bevels needs its own painting in the face colour, since the final
    // fill covers only what is left of r.
    frame3D(p, r, face, face, m_borderWidth);
    bevel(r, m_bevelInner);
    if (r.width() > 0 && r.height() > 0)
        p.fillRect(r, face);
    if (!m_caption.isEmpty()) {
        p.setFont(font());
        const QColor color = m_fontColor.isValid() ? m_fontColor : palette().color(QPalette::WindowText);
        drawText(p, this, r, Qt::AlignCenter | Qt::TextShowMnemonic, m_caption, color);
    }
}

void TPanel::mousePressEvent(QMouseEvent *event)
{
    m_pressed = PressOnBareSurface(this, event);
}

void TPanel::mouseReleaseEvent(QMouseEvent *event)
{
    ReleaseOnBareSurface(this, event, m_pressed, OnClick);
}

void TPanel::mouseDoubleClickEvent(QMouseEvent *event)
{
    mousePressEvent(event); // a second press; its release clicks again
}

// ---------------------------------------------------------------------------

TGroupBox::TGroupBox(QWidget *parent) : QGroupBox(parent)
{
    RegisterAccessibility();
    setFocusPolicy(Qt::NoFocus);
}

void TGroupBox::SetCaption(const QString &caption)
{
    // No copy is kept: Caption(), RoomText() and the painting all read QGroupBox's title.
    setTitle(caption);
}

void TGroupBox::SetColor(const QColor &color)
{
    m_color = color;
    update();
}

void TGroupBox::SetFontColor(const QColor &color)
{
    m_fontColor = color;
    update();
}

// The caption begins this far from the frame's left edge, and the frame's
// top edge shows as far at its right end.
static constexpr int kCaptionLeft = 8;

// Keeps kCaptionLeft free at both ends: a box 200 wide has 200 - 16 - 2 = 182 pixels for its
// caption. Below a width of 18 the result is negative.
int TGroupBox::TextRoom() const
{
    // The caption's gap in the top edge is its width and two pixels.
    return width() - 2 * kCaptionLeft - 2;
}

void TGroupBox::paintEvent(QPaintEvent *event)
{
    const QFontMetrics fm(font());
    // Places both the caption and the frame. With a text height of 16 the frame's top edge is at y
    // = 7, and the caption, drawn in rows 0 to 15, sits across it.
    const int textHeight = fm.height();
    // The etched frame begins half a text line down; the caption interrupts its top edge.
    const QRect frame(QPoint(0, textHeight / 2 - 1), QPoint(width() - 1, height() - 1));
    // A repaint inside the frame and below the caption (a child's text
    // changed) needs only the background.
    const QRect dirty = event->rect();
    // Both tests are needed: the caption reaches below the frame's top edge, so an area inside the
    // frame can still touch the text. The inset of 2 covers the two pixels of the etched line.
    if (dirty.top() >= textHeight && frame.adjusted(2, 2, -2, -2).contains(dirty)) {
        if (m_color.isValid())
            QPainter(this).fillRect(dirty, m_color);
        return;
    }

    QPainter p(this);
    if (m_color.isValid())
        p.fillRect(rect(), m_color);
    p.setFont(font());
    const QString caption = title();
    const int captionLeft = kCaptionLeft;
    // Width of the gap in the top edge; 0 means an unbroken edge. It is measured with the mnemonic
    // flag, so an ampersand adds nothing. For a text 60 wide the gap is 62: the edge stops at x =
    // 7, the text starts at 9 and the edge goes on at 70.
    const int captionWidth = caption.isEmpty() ? 0 : fm.size(Qt::TextShowMnemonic, caption).width() + 2;

    auto etched = [&](const QRect &r, const QColor &c) {
        p.setPen(c);
        if (captionWidth > 0) {
            p.drawLine(r.left(), r.top(), captionLeft - 1, r.top());
            p.drawLine(captionLeft + captionWidth, r.top(), r.right(), r.top());
        } else {
            p.drawLine(r.topLeft(), r.topRight());
        }
        p.drawLine(r.topRight(), r.bottomRight());
        p.drawLine(r.bottomRight(), r.bottomLeft());
        p.drawLine(r.bottomLeft(), r.topLeft());
    };
    // Light lines first, one pixel down and right, then the dark ones over them, which gives a
    // sunken groove. Swapping the two calls would change the colour where the outlines cross.
    etched(frame.adjusted(1, 1, 0, 0), highlightOf(this));
    etched(frame.adjusted(0, 0, -1, -1), shadowOf(this));

    if (captionWidth > 0) {
        const QColor color = m_fontColor.isValid() ? m_fontColor : palette().color(QPalette::WindowText);
        drawText(p, this, QRect(captionLeft + 1, 0, captionWidth, textHeight),
                 Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic, caption, color);
    }
}

void TGroupBox::mousePressEvent(QMouseEvent *event)
{
    m_pressed = PressOnBareSurface(this, event);
}

void TGroupBox::mouseReleaseEvent(QMouseEvent *event)
{
    ReleaseOnBareSurface(this, event, m_pressed, OnClick);
}

void TGroupBox::mouseDoubleClickEvent(QMouseEvent *event)
{
    mousePressEvent(event);
}

void TGroupBox::mouseMoveEvent(QMouseEvent *event)
{
    // Replaces QGroupBox's own handling, so moves over the box go on to the parent.
    event->ignore();
}

// ---------------------------------------------------------------------------

TCustomEdit::TCustomEdit(QWidget *parent) : QLineEdit(parent)
{
    RegisterAccessibility();
    setAcceptDrops(false); // a one-line field takes text by typing and pasting
    // Qt emits textChanged for setText() as well as for typing, so the slot needs
    // m_settingFromCode to tell the two apart.
    connect(this, &QLineEdit::textChanged, this, &TCustomEdit::textChangedByQt);
}

void TCustomEdit::SetText(const QString &newText)
{
    if (newText == text())
        return;
    {
        // textChanged arrives while setText is still running, and the flag keeps that slot from
        // running OnChange. The inner block ends the guard before Raise, so changes that the
        // handler brings about are treated normally, and the flag is restored even if an exception
        // passes through.
        QScopedValueRollback<bool> guard(m_settingFromCode, true);
        // The length limit is the user's; a text from code is taken whole.
        if (newText.size() > maxLength())
            setMaxLength(int(newText.size()));
        // The limit has to be raised first, or Qt would cut the text. With MaxLength 5, a text of
        // 8 characters from code lifts Qt's limit to 8, and applyLengthLimit then leaves it there
        // because the text still needs it.
        setText(newText);
        applyLengthLimit();
    }
    // Runs last, so the handler finds the new text and the limit already in place. An error from
    // it reaches the caller with the text changed.
    Raise(OnChange, this);
}

void TCustomEdit::SetMaxLength(int length)
{
    m_maxLength = std::max(0, length);
    applyLengthLimit();
}

// Carries m_maxLength over to Qt's own limit. MaxLength 5 gives 5 for a text of 3 characters but 8
// for one of 8; MaxLength 0 gives 32767, which is QLineEdit's default. The limit does not follow
// each keystroke: it is worked out again when a text or limit is set and when focus arrives other
// than by mouse.
void TCustomEdit::applyLengthLimit()
{
    // Lowering the limit never cuts the present text: the field keeps a
    // longer text set from code until the user has it shorter.
    const int limit = m_maxLength > 0 ? std::max(m_maxLength, int(text().size())) : 32767;
    // Left out when the limit is already right, because setMaxLength moves the cursor.
    if (limit != maxLength())
        setMaxLength(limit);
}

void TCustomEdit::textChangedByQt()
{
    if (!m_settingFromCode)
        Dispatch(OnChange, this);
}

void TCustomEdit::SetColor(const QColor &color)
{
    // Color() returns the value as it was given, even an invalid one, while the palette gets a
    // real colour from setRoleColor.
    m_color = color;
    setRoleColor(this, QPalette::Base, color);
    setRoleColor(this, QPalette::Window, color);
}

void TCustomEdit::SetFontColor(const QColor &color)
{
    m_fontColor = color;
    setRoleColor(this, QPalette::Text, color);
}

void TCustomEdit::focusInEvent(QFocusEvent *event)
{
    // Here the limit drops back after the user has shortened a long text: with MaxLength 5, a text
    // cut from 8 characters to 4 brings the limit from 8 down to 5.
    if (event->reason() != Qt::MouseFocusReason)
        applyLengthLimit(); // (it moves the cursor, which a click places)
    QLineEdit::focusInEvent(event);
    // Read and cleared on each entry, before the early returns, so one departure excuses one
    // return only. Switching to another window and back keeps the selection; leaving with Tab and
    // coming back selects the whole text.
    const bool comesBack = m_focusAway;
    m_focusAway = false;
    if (!m_autoSelect)
        return;
    switch (event->reason()) {
    case Qt::MouseFocusReason:
        return; // a click into the field places the cursor
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
    case Qt::MenuBarFocusReason:
        // The window or a menu gives the focus back to the field that had it:
        // no new entry, the selection stays as it was. (The first focus of a
        // newly shown window is an entry.)
        if (comesBack)
            return;
        break;
    default:
        break;
    }
    selectAll();
}

void TCustomEdit::focusOutEvent(QFocusEvent *event)
{
    const Qt::FocusReason reason = event->reason();
    // Assigned on each loss of focus, so leaving by Tab or by a click on another control also
    // clears a value left from before.
    m_focusAway = reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason
                  || reason == Qt::MenuBarFocusReason;
    QLineEdit::focusOutEvent(event);
}

// ---------------------------------------------------------------------------

TEdit::TEdit(QWidget *parent) : TCustomEdit(parent) {}

// ---------------------------------------------------------------------------

TCheckBox::TCheckBox(QWidget *parent) : QCheckBox(parent)
{
    RegisterAccessibility();
    // The clicked signal comes from user clicks and not from setChecked(), so this connection and
    // SetChecked never both run OnClick for one change.
    connect(this, &QAbstractButton::clicked, this, [this] { Dispatch(OnClick, this); });
}

void TCheckBox::SetCaption(const QString &caption)
{
    setText(caption);
}

void TCheckBox::SetChecked(bool checked)
{
    if (checked == isChecked())
        return;
    // The state changes before the handler runs, so OnClick reads the new value from Checked().
    setChecked(checked);
    Raise(OnClick, this);
}

void TCheckBox::SetFontColor(const QColor &color)
{
    m_fontColor = color;
    // Both roles are set so that the caption gets the colour whichever of them the style draws it
    // with.
    setRoleColor(this, QPalette::WindowText, color);
    setRoleColor(this, QPalette::ButtonText, color);
}

int TCheckBox::TextRoom() const
{
    // The style is asked, because the size of the box and its distance from the caption differ
    // from style to style.
    QStyleOptionButton option;
    initStyleOption(&option);
    return style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this).width();
}

bool TCheckBox::hitButton(const QPoint &pos) const
{
    return rect().contains(pos); // the whole control, caption and margins included
}

// ---------------------------------------------------------------------------

TBitBtn::TBitBtn(QWidget *parent) : QPushButton(parent)
{
    RegisterAccessibility();
    setAutoDefault(true); // Enter clicks it while it has the focus
    connect(this, &QAbstractButton::clicked, this, [this] { Dispatch(OnClick, this); });
}

void TBitBtn::SetCaption(const QString &caption)
{
    setText(caption);
}

void TBitBtn::SetGlyph(const QString &path)
{
    m_glyph = path;
    const QPixmap picture(path);
    if (!path.isEmpty() && picture.isNull())
        qWarning("TBitBtn: cannot read the glyph %s", qPrintable(path));
    // A strip of square images holds as many images as it is heights wide.
    if (!picture.isNull() && picture.width() % picture.height() == 0) {
        // A 32x16 picture gives 2 images. A 40x16 one is no whole multiple and a 160x16 one would
        // hold 10, so both leave the earlier count as it was. Since loading can overwrite the
        // count, a count of one's own has to be set after the glyph.
        const int count = picture.width() / picture.height();
        if (count >= 1 && count <= 4)
            m_numGlyphs = count;
    }
    splitGlyph();
}

void TBitBtn::SetNumGlyphs(int count)
{
    m_numGlyphs = std::clamp(count, 1, 4);
    // Only the path and the cut images are kept, so a new count reads the picture again.
    splitGlyph();
}

void TBitBtn::SetSpacing(int spacing)
{
    m_spacing = spacing;
    update();
}

void TBitBtn::SetFontColor(const QColor &color)
{
    m_fontColor = color;
    setRoleColor(this, QPalette::ButtonText, color);
    update();
}

void TBitBtn::splitGlyph()
{
    // Both images are dropped first; with an empty path or an unreadable picture they stay null,
    // and the button shows its caption alone.
    m_normal = QPixmap();
    m_greyed = QPixmap();
    QImage picture = m_glyph.isEmpty() ? QImage() : QImage(m_glyph);
    if (!picture.isNull()) {
        // The loop below writes pixels as 32-bit QRgb values and needs an alpha channel, so the
        // format has to be fixed first.
        picture = picture.convertToFormat(QImage::Format_ARGB32);
        // Taken before the loop, which clears this very pixel. The match is exact and covers the
        // whole strip, so the same colour inside an image turns transparent too.
        const QRgb transparent = picture.pixel(0, picture.height() - 1);
        for (int y = 0; y < picture.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x) {
                if (line[x] == transparent)
                    line[x] = 0;
            }
        }
        // Whole-number division: a strip 33 wide with 2 images gives 16 each, and the last column
        // is dropped.
        const int w = picture.width() / m_numGlyphs;
        m_normal = QPixmap::fromImage(picture.copy(0, 0, w, picture.height()));
        // The second image serves as the greyed one. With a single image the disabled look is
        // derived from the normal one; a third and fourth image are not used.
        if (m_numGlyphs >= 2)
            m_greyed = QPixmap::fromImage(picture.copy(w, 0, w, picture.height()));
        else
            m_greyed = QIcon(m_normal).pixmap(m_normal.size(), QIcon::Disabled);
    }
    update();
}

QPixmap TBitBtn::CurrentGlyph() const
{
    return isEnabled() ? m_normal : m_greyed;
}

// The bevel and the focus frame take this much of each side.
static constexpr int kBitBtnMargin = 4;

int TBitBtn::TextRoom() const
{
    // A button 100 wide with a glyph of 16 and a spacing of 1 leaves 100 - 8 - 17 = 75 pixels. The
    // greyed image may stand in here, as the state decides which one is measured.
    const QPixmap glyph = CurrentGlyph();
    const int glyphWidth = glyph.isNull() ? 0 : glyph.width() + m_spacing;
    return width() - 2 * kBitBtnMargin - glyphWidth;
}

void TBitBtn::paintEvent(QPaintEvent *)
{
    QStylePainter p(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Text and icon are taken out of the option, so the style draws the bare button and the code
    // below places glyph and caption itself.
    option.text.clear();
    option.icon = QIcon();
    p.drawControl(QStyle::CE_PushButtonBevel, option);

    // The glyph and the caption, side by side, centred as one.
    const QPixmap glyph = CurrentGlyph();
    const QString caption = text();
    const QFontMetrics fm(font());
    const QSize textSize = caption.isEmpty() ? QSize() : fm.size(Qt::TextShowMnemonic, caption);
    const int glyphWidth = glyph.isNull() ? 0 : glyph.width();
    // The spacing counts only between two things that are both there; a glyph or a caption alone
    // is centred without it.
    const int gap = glyphWidth > 0 && !caption.isEmpty() ? m_spacing : 0;
    const int total = glyphWidth + gap + textSize.width();
    // With a width of 100, a glyph of 16, a spacing of 4 and a caption of 40, the total is 60: the
    // glyph starts at 20 and the caption at 40.
    QPoint origin((width() - total) / 2, 0);
    // Glyph and caption are both placed from origin, so this one shift moves them together while
    // the button is down.
    if (isDown() || isChecked())
        origin += QPoint(1, 1);
    if (!glyph.isNull())
        p.drawPixmap(origin.x(), origin.y() + (height() - glyph.height()) / 2, glyph);
    if (!caption.isEmpty()) {
        const QRect textRect(origin.x() + glyphWidth + gap, origin.y(), textSize.width() + 1, height());
        const QColor color = m_fontColor.isValid() ? m_fontColor : palette().color(QPalette::ButtonText);
        p.setFont(font());
        drawText(p, this, textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, caption, color);
    }
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = rect().adjusted(kBitBtnMargin, kBitBtnMargin, -kBitBtnMargin, -kBitBtnMargin);
        p.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

// ---------------------------------------------------------------------------

TStatusBar::TStatusBar(QWidget *parent) : QWidget(parent)
{
    RegisterAccessibility();
    // The bar is the grip's parent, so Qt deletes the grip along with it.
    m_grip = new QSizeGrip(this);
    m_grip->setObjectName(QStringLiteral("SizeGrip"));
    placeGrip();
}

void TStatusBar::SetPanels(const QVector<TStatusPanel> &panels)
{
    m_panels = panels;
    update();
}

// The index must name an existing panel. With widths 50, 50 and 55 in a bar of 300, the last panel
// starts at 100 and grows to 200; in a bar of 120 it keeps its 55 and runs past the right edge.
QRect TStatusBar::PanelRect(int index) const
{
    int x = 0;
    for (int i = 0; i < index; ++i)
        x += m_panels.at(i).Width;
    const bool last = index == m_panels.size() - 1;
    const int w = last ? std::max(m_panels.at(index).Width, width() - x) : m_panels.at(index).Width;
    return QRect(x, 0, std::max(0, w), height());
}

QString TStatusBar::PanelWidths() const
{
    QStringList parts;
    // These are the stored widths, not the stretched one that the last panel is drawn with.
    for (const auto &panel : m_panels)
        parts << QString::number(panel.Width);
    return parts.join(QLatin1Char(','));
}

void TStatusBar::SetPanelWidths(const QString &widths)
{
    const QStringList parts = widths.split(QLatin1Char(','), Qt::SkipEmptyParts);
    QVector<TStatusPanel> panels(parts.size());
    for (int i = 0; i < parts.size(); ++i) {
        // Text that is no number, and a negative width, both become 0. Empty parts were skipped
        // before, so "50,,55" makes two panels.
        panels[i].Width = std::max(0, parts.at(i).trimmed().toInt());
        // The style stays with the position, which keeps owner-drawn panels that were named
        // earlier. The new panels' texts start out empty, so texts have to be set after the
        // widths.
        if (i < m_panels.size())
            panels[i].Style = m_panels.at(i).Style;
    }
    SetPanels(panels);
}

QString TStatusBar::OwnerDrawPanels() const
{
    QStringList numbers;
    for (int i = 0; i < m_panels.size(); ++i) {
        if (m_panels.at(i).Style == psOwnerDraw)
            numbers << QString::number(i + 1);
    }
    return numbers.join(QLatin1Char(','));
}

void TStatusBar::SetOwnerDrawPanels(const QString &numbers)
{
    // Panels named before they exist are made, so the two properties can
    // come in either order.
    const QStringList parts = numbers.split(QLatin1Char(','), Qt::SkipEmptyParts);
    // The list replaces the former one: a panel it does not name goes back to text.
    for (auto &panel : m_panels)
        panel.Style = psText;
    for (const QString &part : parts) {
        const int n = part.trimmed().toInt();
        // A part that is no number reads as 0 and is skipped here, and the upper bound keeps one
        // entry from creating a huge number of panels.
        if (n < 1 || n > 1000)
            continue;
        // Panels added here have the default width of 50 and the text style. On an empty bar "5"
        // makes five panels, with only the fifth owner-drawn.
        if (n > m_panels.size())
            m_panels.resize(n);
        m_panels[n - 1].Style = psOwnerDraw;
    }
    update();
}

void TStatusBar::SetSizeGrip(bool on)
{
    m_sizeGripOn = on;
    placeGrip();
}

void TStatusBar::placeGrip()
{
    m_grip->setVisible(m_sizeGripOn);
    // As wide as the grip likes to be, but no wider than the bar is high, with 10 as the least
    // cap. A hint of 13 stays 13 in a bar 19 high and becomes 10 in one 6 high.
    const int w = std::min(m_grip->sizeHint().width(), std::max(height(), 10));
    m_grip->setGeometry(width() - w, 0, w, height());
    m_grip->raise();
}

void TStatusBar::resizeEvent(QResizeEvent *)
{
    // No layout holds the grip, so it would stay at its old place if it were not moved on each
    // resize.
    placeGrip();
}

void TStatusBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    p.setFont(font());
    for (int i = 0; i < m_panels.size(); ++i) {
        QRect r = PanelRect(i);
        if (r.left() >= width())
            break; // the rest lie beyond the right edge
        if (i < m_panels.size() - 1)
            r.adjust(0, 0, -2, 0); // the bar's face shows between two panels
        // frame3D also shrinks r past the bevel, so the text below begins two pixels from the
        // panel's left edge. Panel texts are drawn without the mnemonic flag, so an ampersand
        // shows as it is.
        frame3D(p, r, highlightOf(this), shadowOf(this), 1);
        // An owner-drawn panel is drawn by its owner; nothing else draws here.
        if (m_panels.at(i).Style == psText && !m_panels.at(i).Text.isEmpty())
            drawText(p, this, r.adjusted(1, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, m_panels.at(i).Text,
                     palette().color(QPalette::WindowText));
    }
}

} // namespace vcl
