// The framework's spin edit: a number field with an up/down arrow pair.
//
// Its text is free text. Value() is the text read as a whole number, or
// MinValue when it reads as none; SetValue writes the decimal of the value
// brought into the range. Typed characters other than digits, "+", "-", the
// locale's decimal separator and control keys are refused with a beep, and so
// is Enter. The arrows and the Up/Down keys step the value by Increment within
// the range. When the focus leaves the box with a text that reads as a whole
// number outside the range, the box writes the nearest bound. Every change of
// the text runs OnChange once, at once, inside the operation that made it.
#pragma once

#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/Timer.h"

namespace vcl {

class TSpinEdit;

// One arrow of the pair. Pressing it moves the focus to its box when the box
// doesn't have it. The step comes when the arrow is released over it; while it
// is held, the box steps after 400 ms and then every 100 ms, and a release
// after such repeats adds no further step. The repeats go on while the pointer
// stays over the arrow, wherever the focus has gone meanwhile.
class TSpinButton : public QWidget
{
    Q_OBJECT
public:
    enum TDirection { Up, Down };
    Q_ENUM(TDirection)

    static constexpr int InitialRepeatPause = 400;
    static constexpr int RepeatPause = 100;

    explicit TSpinButton(QWidget *parent = nullptr);

    TDirection Direction() const { return m_direction; }
    void SetDirection(TDirection direction);
    // Drawn pushed in: held with the pointer over it.
    bool Pushed() const { return m_pressed && m_inside; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    TSpinEdit *box() const;
    void repeat();
    void letGo();

    TDirection m_direction = Up;
    TTimer m_repeat;
    bool m_pressed = false;
    bool m_inside = false;
    bool m_repeated = false;
};

class TSpinEdit : public TCustomEdit
{
    Q_OBJECT
    Q_PROPERTY(int MaxValue READ MaxValue WRITE SetMaxValue)
    Q_PROPERTY(int MinValue READ MinValue WRITE SetMinValue)
    Q_PROPERTY(int Increment READ Increment WRITE SetIncrement)
    Q_PROPERTY(int Value READ Value WRITE SetValue)
public:
    explicit TSpinEdit(QWidget *parent = nullptr);

    int Value() const;
    void SetValue(int value);
    int MinValue() const { return m_minValue; }
    void SetMinValue(int value) { m_minValue = value; }
    int MaxValue() const { return m_maxValue; }
    void SetMaxValue(int value) { m_maxValue = value; }
    int Increment() const { return m_increment; }
    void SetIncrement(int value) { m_increment = value; }

    // The value brought into the range. When MinValue equals MaxValue the box
    // has no range (both are 0 until a description sets them).
    int CheckValue(int value) const;

    TSpinButton *UpButton() const { return m_up; }
    TSpinButton *DownButton() const { return m_down; }

    // The text read as a whole number: optional leading blanks, an optional
    // sign and decimal digits, nothing after them, within the int range.
    static bool ReadInteger(const QString &text, int *value);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class TSpinButton;
    // A step made by the user: runs under the default error handler.
    void userStep(int direction);
    bool acceptsTyped(const QString &text) const;
    void placeButtons();

    TSpinButton *m_up = nullptr;
    TSpinButton *m_down = nullptr;
    int m_minValue = 0;
    int m_maxValue = 0;
    int m_increment = 1;
    // The focus came with a press of the mouse that may be on an arrow.
    bool m_focusedByPress = false;
};

} // namespace vcl
