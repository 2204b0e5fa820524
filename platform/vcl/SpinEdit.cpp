/*
 * Builds a whole-number edit box with two arrow buttons inside its right edge. The number is not
 * stored apart from the text: Value() parses the text on demand, and SetValue() clamps a number
 * and writes it back as text. Arrow releases, timer repeats and the Up/Down keys all meet in
 * userStep(), which reads, adds and writes in one go. An arrow's press, repeat and release share
 * its pressed flags and timer, and handlers run in between may change them. Typed input is
 * filtered by character only, so the text may still be no number, and the range is applied later.
 */
#include "platform/vcl/SpinEdit.h"
#include "platform/vcl/Accessibility_p.h"

#include <QApplication>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QStyle>

#include <algorithm>
#include <climits>

namespace vcl {

namespace {

constexpr int kButtonWidth = 15;

// Takes only the ASCII digits, because ReadInteger() turns a character into its value by
// subtracting '0'. QChar::isDigit() would also let in digits of other scripts and give wrong
// numbers.
bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

} // namespace

// ---------------------------------------------------------------------------

TSpinButton::TSpinButton(QWidget *parent) : QWidget(parent)
{
    RegisterAccessibility();
    setFocusPolicy(Qt::NoFocus);
    m_repeat.SetEnabled(false);
    m_repeat.OnTimer = [this](QObject *) { repeat(); };
}

void TSpinButton::SetDirection(TDirection direction)
{
    m_direction = direction;
    setObjectName(direction == Up ? QStringLiteral("UpButton") : QStringLiteral("DownButton"));
    setAccessibleName(direction == Up ? QStringLiteral("Up") : QStringLiteral("Down"));
    update();
}

// Null when the parent is not a spin edit, so callers test the result before they use it.
TSpinEdit *TSpinButton::box() const
{
    return qobject_cast<TSpinEdit *>(parentWidget());
}

void TSpinButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    // The state is set before the focus moves, so that a release handled during setFocus() finds a
    // press to end.
    m_pressed = true;
    m_inside = true;
    m_repeated = false;
    update();
    TSpinEdit *spin = box();
    if (spin) {
        if (spin->hasFocus()) {
            // The press itself brought the focus (Qt gives it to the box
            // before the arrow sees the press): an entry other than a click
            // into the text, so the text is selected.
            if (spin->m_focusedByPress)
                spin->selectAll();
        } else if (CanFocus(spin)) {
            // Moving the focus can run other handlers, which may pump and let
            // the release in already.
            spin->setFocus(Qt::OtherFocusReason);
        }
        // The flag is used up by this press. Left set, it would make later presses on an arrow
        // select the text again.
        spin->m_focusedByPress = false;
    }
    // Tested again because a release or a hide during setFocus() may already have called letGo().
    // The timer must not start for a press that is over.
    if (m_pressed) {
        m_repeat.SetInterval(InitialRepeatPause);
        m_repeat.SetEnabled(true);
    }
}

void TSpinButton::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt delivers the second of two quick presses as a double click instead of a press. Without
    // this, fast clicking would lose steps.
    mousePressEvent(event); // a second press
}

void TSpinButton::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed)
        return;
    const bool inside = rect().contains(event->position().toPoint());
    if (inside != m_inside) {
        m_inside = inside;
        update();
    }
}

void TSpinButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    if (!m_pressed)
        return;
    const bool step = !m_repeated && rect().contains(event->position().toPoint());
    // The press ends before the step, so handlers run by the text change find the timer off and
    // the arrow up.
    letGo();
    if (step && box())
        box()->userStep(m_direction == Up ? 1 : -1);
}

void TSpinButton::repeat()
{
    // The hold is over when the button is up though its release never came
    // here (it went by while a handler pumped before the press arrived), or
    // when a modal box that opened meanwhile has taken the mouse.
    QWidget *modal = QApplication::activeModalWidget();
    if (!m_pressed || !(QGuiApplication::mouseButtons() & Qt::LeftButton) || (modal && modal != window())) {
        letGo();
        return;
    }
    // Shortened even while the pointer is outside the arrow: the timer keeps running there without
    // stepping, and steps resume when the pointer comes back.
    m_repeat.SetInterval(RepeatPause);
    if (m_inside && box()) {
        // Set before the step, since a release handled inside it must already see that a repeat
        // took place.
        m_repeated = true;
        box()->userStep(m_direction == Up ? 1 : -1);
    }
}

void TSpinButton::letGo()
{
    m_pressed = false;
    m_repeat.SetEnabled(false);
    update();
}

void TSpinButton::hideEvent(QHideEvent *event)
{
    // A hidden arrow may never get its release, so the hold ends here.
    letGo();
    QWidget::hideEvent(event);
}

void TSpinButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        letGo();
    QWidget::changeEvent(event);
}

void TSpinButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QPalette &pal = palette();
    QRect r = rect();
    p.fillRect(r, pal.color(QPalette::Button));
    const bool pushed = Pushed();
    const QColor light = pal.color(QPalette::Light);
    const QColor dark = pal.color(QPalette::Dark);
    p.setPen(pushed ? dark : light);
    p.drawLine(r.left(), r.bottom(), r.left(), r.top());
    p.drawLine(r.left(), r.top(), r.right(), r.top());
    p.setPen(pushed ? light : dark);
    p.drawLine(r.right(), r.top(), r.right(), r.bottom());
    p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());

    // A small solid triangle in the middle, one pixel lower and righter when pushed.
    const int half = std::max(1, std::min((r.width() - 6) / 2, (r.height() - 3) / 2));
    QPoint c = r.center() + (pushed ? QPoint(1, 1) : QPoint(0, 0));
    QPolygon arrow;
    if (m_direction == Up) {
        // Both arrows fill the same rows around the centre. With half = 3, the up arrow runs from
        // 1 above to 2 below it, and the down arrow has its base 1 above and its tip 2 below.
        const int top = c.y() - half / 2;
        arrow << QPoint(c.x(), top) << QPoint(c.x() - half, top + half) << QPoint(c.x() + half, top + half);
    } else {
        const int bottom = c.y() + (half + 1) / 2;
        arrow << QPoint(c.x(), bottom) << QPoint(c.x() - half, bottom - half)
              << QPoint(c.x() + half, bottom - half);
    }
    const QColor ink = isEnabled() ? pal.color(QPalette::ButtonText) : dark;
    p.setPen(ink);
    p.setBrush(ink);
    p.drawPolygon(arrow);
}

// ---------------------------------------------------------------------------

TSpinEdit::TSpinEdit(QWidget *parent) : TCustomEdit(parent)
{
    m_up = new TSpinButton(this);
    m_up->SetDirection(TSpinButton::Up);
    m_down = new TSpinButton(this);
    m_down->SetDirection(TSpinButton::Down);
    setText(QStringLiteral("0"));
    placeButtons();
}

bool TSpinEdit::ReadInteger(const QString &text, int *value)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    // Empty text, blanks alone or a bare sign hold no number. On each failure *value stays
    // untouched.
    if (i >= text.size())
        return false;
    qint64 magnitude = 0;
    for (; i < text.size(); ++i) {
        if (!isAsciiDigit(text.at(i)))
            return false;
        magnitude = magnitude * 10 + (text.at(i).unicode() - '0');
        // Checking after each digit keeps the 64-bit sum from overflowing, however long the text.
        // The limit is one above INT_MAX so that "-2147483648" gets through; the same digits
        // without the minus fail the check below.
        if (magnitude > qint64(INT_MAX) + 1)
            return false;
    }
    const qint64 result = negative ? -magnitude : magnitude;
    if (result > INT_MAX || result < INT_MIN)
        return false;
    *value = int(result);
    return true;
}

int TSpinEdit::Value() const
{
    int value = 0;
    return ReadInteger(text(), &value) ? value : m_minValue;
}

int TSpinEdit::CheckValue(int value) const
{
    if (m_maxValue == m_minValue)
        return value;
    if (value < m_minValue)
        return m_minValue;
    if (value > m_maxValue)
        return m_maxValue;
    return value;
}

void TSpinEdit::SetValue(int value)
{
    SetText(QString::number(CheckValue(value)));
}

void TSpinEdit::userStep(int direction)
{
    Application()->Dispatch([&] {
        if (isReadOnly()) {
            MessageBeep();
            return;
        }
        // Added in 64 bits, as INT_MAX plus 1 would overflow an int. The step starts from the
        // unclamped text: with a range of 1 to 10 and "50" typed, Down gives 49, which SetValue()
        // brings to 10.
        const qint64 next = qint64(Value()) + qint64(direction) * m_increment;
        SetValue(int(std::clamp<qint64>(next, INT_MIN, INT_MAX)));
    });
}

// Looks at characters, not at their order: "1-2" passes, and Value() then returns MinValue.
bool TSpinEdit::acceptsTyped(const QString &typed) const
{
    const QString decimal = QLocale().decimalPoint();
    for (QChar c : typed) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            continue; // control characters go on to the field
        if (isAsciiDigit(c) || c == QLatin1Char('+') || c == QLatin1Char('-') || decimal.contains(c))
            continue;
        return false;
    }
    return true;
}

void TSpinEdit::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Up:
        event->accept();
        userStep(1);
        return;
    case Qt::Key_Down:
        event->accept();
        userStep(-1);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Accepted so that Enter does not travel on to the parent, where a dialog could press its
        // default button.
        event->accept();
        MessageBeep();
        return;
    default:
        break;
    }
    // Key combinations skip the filter, so shortcuts still reach the edit.
    const bool command = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (!command && !event->text().isEmpty() && !acceptsTyped(event->text())) {
        event->accept();
        MessageBeep();
        return;
    }
    TCustomEdit::keyPressEvent(event);
}

void TSpinEdit::inputMethodEvent(QInputMethodEvent *event)
{
    if (!event->commitString().isEmpty() && !acceptsTyped(event->commitString())) {
        MessageBeep();
        // The refused text is dropped whole, but the composition state must still reach the field,
        // so a copy without the commit is passed on.
        QInputMethodEvent withoutCommit(event->preeditString(), event->attributes());
        TCustomEdit::inputMethodEvent(&withoutCommit);
        return;
    }
    TCustomEdit::inputMethodEvent(event);
}

void TSpinEdit::focusInEvent(QFocusEvent *event)
{
    TCustomEdit::focusInEvent(event);
    // Whether the press that brought the focus was on the text or on an arrow
    // shows when the press itself arrives.
    m_focusedByPress = event->reason() == Qt::MouseFocusReason;
}

void TSpinEdit::mousePressEvent(QMouseEvent *event)
{
    m_focusedByPress = false; // a click into the text: the cursor goes there
    TCustomEdit::mousePressEvent(event);
}

void TSpinEdit::focusOutEvent(QFocusEvent *event)
{
    m_focusedByPress = false;
    TCustomEdit::focusOutEvent(event);
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason
        || reason == Qt::MenuBarFocusReason)
        return; // the focus stays with the box inside its window
    int value = 0;
    // Only a number out of range is rewritten. With a range of 1 to 10, "50" becomes "10", while
    // "007" and "abc" stay as typed.
    if (ReadInteger(text(), &value) && CheckValue(value) != value)
        Application()->Dispatch([&] { SetValue(value); });
}

void TSpinEdit::resizeEvent(QResizeEvent *event)
{
    TCustomEdit::resizeEvent(event);
    placeButtons();
}

void TSpinEdit::placeButtons()
{
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    // The arrows take at most half the box: 15 pixels from a width of 30 up, 10 at a width of 20.
    const int w = std::min(kButtonWidth, std::max(0, width() / 2));
    const int h = std::max(0, height() - 2 * frame);
    const int x = width() - frame - w;
    m_up->setGeometry(x, frame, w, h / 2);
    // The lower arrow takes the odd pixel: a height of 21 with a frame of 2 leaves 17, split into
    // 8 and 9.
    m_down->setGeometry(x, frame + h / 2, w, h - h / 2);
    // Keeps the text from running under the arrows.
    setTextMargins(0, 0, w, 0);
}

} // namespace vcl
