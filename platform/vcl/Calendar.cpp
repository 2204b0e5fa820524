/*
 * Draws one month as a grid and turns clicks and arrow keys into a new selected day. Everything
 * shown derives from m_date and m_startOfWeek: monthOffset() gives the blank cells before day 1,
 * and DayAt() and CellOfDay() convert between days and grid places with it. Painting and hit
 * testing both take their edges from CellRect(), so a click lands on the cell that is drawn there.
 * A click needs its press and release on the same cell, which the press members remember in
 * between.
 */
#include "platform/vcl/Calendar.h"

#include "platform/sys/Clock.h"
#include "platform/vcl/Accessibility_p.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace vcl {

namespace {
// Weekday with Sunday as 0, Monday 1, ... Saturday 6.
int sundayBased(const QDate &d)
{
    return d.dayOfWeek() % 7;
}
} // namespace

TCalendar::TCalendar(QWidget *parent) : QWidget(parent), m_date(sys::Clock::Now().date())
{
    // Needed in each control's constructor; repeated calls do no harm.
    RegisterAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer clears the background, so paintEvent() has to fill the whole rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(108, 109);
}

void TCalendar::SetDate(const QDate &date)
{
    if (!date.isValid() || date == m_date)
        return;
    m_date = date;
    QAccessibleEvent nameChanged(this, QAccessible::NameChanged); // the name is the date
    QAccessible::updateAccessibility(&nameChanged);
    update();
    Raise(OnChange, this);
}

void TCalendar::SetStartOfWeek(int day)
{
    // C++ keeps the sign in a remainder, so 7 is added before the second one: -1 becomes 6,
    // Saturday, and 8 becomes 1, Monday.
    day = ((day % 7) + 7) % 7;
    if (day == m_startOfWeek)
        return;
    m_startOfWeek = day;
    update();
}

void TCalendar::SetUseCurrentDate(bool on)
{
    if (on == m_useCurrentDate)
        return;
    m_useCurrentDate = on;
    if (on)
        SetDate(sys::Clock::Now().date());
}

void TCalendar::SetColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

int TCalendar::WeekdayOfColumn(int column) const
{
    const int sunday0 = (m_startOfWeek + column) % 7;
    // Qt counts Sunday as 7, not 0: with weeks starting on Monday, column 6 gives (1 + 6) % 7 = 0
    // and so 7.
    return sunday0 == 0 ? 7 : sunday0;
}

int TCalendar::monthOffset() const
{
    const QDate first(m_date.year(), m_date.month(), 1);
    // Adding 7 keeps the difference from going negative: a month starting on Sunday in weeks
    // starting on Monday gives (0 - 1 + 7) % 7 = 6 blank cells.
    return (sundayBased(first) - m_startOfWeek + 7) % 7;
}

QRect TCalendar::CellRect(int column, int row) const
{
    // Each edge is computed from the full size, so neighbours share it and rounding leaves no gap:
    // at width 108 the columns start at 0, 15, 30 and so on, and the last ends at 108.
    const int x0 = column * width() / Columns, x1 = (column + 1) * width() / Columns;
    const int y0 = row * height() / Rows, y1 = (row + 1) * height() / Rows;
    return QRect(x0, y0, x1 - x0, y1 - y0);
}

int TCalendar::DayAt(int column, int row) const
{
    if (row < 1 || row >= Rows || column < 0 || column >= Columns)
        return 0;
    // With two blank cells, column 2 of row 1 gives 0 + 2 - 2 + 1 = day 1; column 1 gives 0 and
    // counts as blank.
    const int day = (row - 1) * Columns + column - monthOffset() + 1;
    return day >= 1 && day <= m_date.daysInMonth() ? day : 0;
}

QPoint TCalendar::CellOfDay(int day) const
{
    // The inverse of DayAt(). Even day 31 after six blank cells has index 36, which is column 1 of
    // row 6, the last row.
    const int index = monthOffset() + day - 1;
    return QPoint(index % Columns, 1 + index / Columns);
}

bool TCalendar::cellAt(const QPoint &pos, int &column, int &row) const
{
    if (!rect().contains(pos))
        return false;
    // Walks the real cell edges, since dividing by an average cell width could miss them by a
    // pixel.
    column = 0;
    while (column < Columns - 1 && pos.x() >= CellRect(column + 1, 0).left())
        ++column;
    row = 0;
    while (row < Rows - 1 && pos.y() >= CellRect(0, row + 1).top())
        ++row;
    return true;
}

void TCalendar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QPalette &pal = palette();
    p.fillRect(rect(), m_color.isValid() ? m_color : pal.color(QPalette::Base));
    p.setFont(font());

    // The day-name row.
    const QLocale locale;
    p.setPen(pal.color(QPalette::Text));
    for (int c = 0; c < Columns; ++c) {
        const QRect cell = CellRect(c, 0);
        p.fillRect(cell, pal.color(QPalette::Button));
        p.setPen(pal.color(QPalette::ButtonText));
        p.drawText(cell, Qt::AlignCenter, locale.dayName(WeekdayOfColumn(c), QLocale::ShortFormat));
    }

    // The week rows.
    const int selected = m_date.day();
    for (int r = 1; r < Rows; ++r) {
        for (int c = 0; c < Columns; ++c) {
            const int day = DayAt(c, r);
            if (!day)
                continue;
            const QRect cell = CellRect(c, r);
            if (day == selected) {
                p.fillRect(cell, pal.color(QPalette::Highlight));
                p.setPen(pal.color(QPalette::HighlightedText));
            } else {
                p.setPen(pal.color(QPalette::Text));
            }
            p.drawText(cell, Qt::AlignCenter, QString::number(day));
            if (day == selected && hasFocus()) {
                p.setPen(QPen(pal.color(QPalette::HighlightedText), 1, Qt::DotLine));
                // A one-pixel outline reaches one pixel past its rectangle to the right and below,
                // hence the reduction.
                p.drawRect(cell.adjusted(0, 0, -1, -1));
            }
        }
    }

    // Grid lines.
    p.setPen(pal.color(QPalette::Mid));
    for (int c = 1; c < Columns; ++c) {
        // The line takes the last pixel of the column before, and is drawn after the cells so that
        // the highlight doesn't cover it.
        const int x = CellRect(c, 0).left() - 1;
        p.drawLine(x, 0, x, height() - 1);
    }
    for (int r = 1; r < Rows; ++r) {
        const int y = CellRect(0, r).top() - 1;
        p.drawLine(0, y, width() - 1, y);
    }
}

void TCalendar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    // No cell has the place -1, so a release after a press outside can't count as a click.
    if (!cellAt(event->position().toPoint(), m_pressColumn, m_pressRow))
        m_pressColumn = m_pressRow = -1;
}

void TCalendar::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    int column = -1, row = -1;
    const bool onCell = cellAt(event->position().toPoint(), column, row);
    const bool click = onCell && column == m_pressColumn && row == m_pressRow && row >= 1;
    // Forgotten before any handler runs, so that one press serves for one release at most.
    m_pressColumn = m_pressRow = -1;
    if (!click)
        return; // the day-name row, or a press and release on different cells

    const int day = DayAt(column, row);
    // The OnClick handler may delete the calendar; the guarded pointer shows this before a member
    // is touched again.
    QPointer<TCalendar> self(this);
    Dispatch(OnClick, this);
    if (!self || !day || day == m_date.day())
        return;
    m_date = QDate(m_date.year(), m_date.month(), day);
    update();
    Dispatch(OnChange, this);
}

void TCalendar::keyPressEvent(QKeyEvent *event)
{
    int step = 0;
    switch (event->key()) {
    case Qt::Key_Left:
        step = -1;
        break;
    case Qt::Key_Right:
        step = 1;
        break;
    case Qt::Key_Up:
        step = -Columns;
        break;
    case Qt::Key_Down:
        step = Columns;
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    const int day = m_date.day() + step;
    // The key was accepted already, so an arrow at the month's edge does nothing and isn't passed
    // to the parent.
    if (day < 1 || day > m_date.daysInMonth())
        return; // the selection stays within the month
    m_date = QDate(m_date.year(), m_date.month(), day);
    update();
    Dispatch(OnChange, this);
}

} // namespace vcl
