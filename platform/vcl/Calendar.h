// The month calendar: a grid of the month of its date, seven columns under a
// row of abbreviated day names, with the cell of its date selected.
#pragma once

#include "platform/vcl/Vcl.h"

#include <QColor>
#include <QDate>
#include <QRect>
#include <QWidget>

namespace vcl {

class TCalendar : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QDate Date READ Date WRITE SetDate)
    Q_PROPERTY(int StartOfWeek READ StartOfWeek WRITE SetStartOfWeek)
    Q_PROPERTY(bool UseCurrentDate READ UseCurrentDate WRITE SetUseCurrentDate)
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)

public:
    static constexpr int Columns = 7;
    static constexpr int Rows = 7; // the day-name row and six week rows

    explicit TCalendar(QWidget *parent = nullptr);

    // The selected date. Built with UseCurrentDate, it is the day the
    // calendar was built; it never moves by itself. Setting another valid
    // date selects it and raises OnChange inside the setting step; an equal
    // or an invalid date changes nothing.
    QDate Date() const { return m_date; }
    void SetDate(const QDate &date);

    // The weekday of the first column: 0 Sunday, 1 Monday, ... 6 Saturday.
    int StartOfWeek() const { return m_startOfWeek; }
    void SetStartOfWeek(int day);

    // Switching it on selects today's date on the wall clock (sys::Clock).
    bool UseCurrentDate() const { return m_useCurrentDate; }
    void SetUseCurrentDate(bool on);

    // Background of the grid; invalid = the palette's base colour.
    QColor Color() const { return m_color; }
    void SetColor(const QColor &color);

    // A left click on a cell of the week rows raises OnClick, a day cell
    // included or not; when the cell holds a day other than the selected
    // one, that day becomes the date and OnChange follows. The day-name row
    // raises nothing. The arrow keys move the selection within the month
    // (OnChange for each move).
    TNotifyEvent OnClick;
    TNotifyEvent OnChange;

    // Layout, for tests and drawing: the cell rectangle of a grid place, the
    // day shown in it (0 for a blank cell or the day-name row), and the
    // grid place of a day of the shown month.
    QRect CellRect(int column, int row) const;
    int DayAt(int column, int row) const;
    QPoint CellOfDay(int day) const;
    // The weekday (Qt numbering, 1 Monday ... 7 Sunday) of a column.
    int WeekdayOfColumn(int column) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool cellAt(const QPoint &pos, int &column, int &row) const;
    int monthOffset() const;

    QDate m_date;
    int m_startOfWeek = 0;
    bool m_useCurrentDate = true;
    QColor m_color;
    int m_pressColumn = -1;
    int m_pressRow = -1;
};

} // namespace vcl
