// The hint (tooltip) system of the framework's controls.
//
// Every control has a hint text, a ShowHint switch and a ParentShowHint switch.
// The hint text is the widget's toolTip(), so accessibility reads it as the
// control's description; the two switches are QObject properties named
// "ShowHint" and "ParentShowHint" (a window description sets them as dynamic
// properties). Absent, ShowHint reads false and ParentShowHint true.
//
// Which tooltip shows:
//  1. the control considered is the topmost widget under the pointer, drawn
//     controls included (they are widgets of their own here);
//  2. when its ShowHint is off, its nearest ancestor whose ShowHint is on is
//     considered instead; with none, no tooltip shows;
//  3. the text is the considered control's hint or, when that is empty, the
//     nearest ancestor's non-empty hint;
//  4. setting a control's ShowHint turns its ParentShowHint off; a control whose
//     ParentShowHint is on takes its parent's ShowHint when it is placed in the
//     parent (InitHints) and whenever the parent's ShowHint changes.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>

class QLabel;
class QWidget;

namespace vcl {

QString Hint(const QWidget *control);
void SetHint(QWidget *control, const QString &hint);

bool ShowHint(const QWidget *control);
// Turns the control's ParentShowHint off, then every child whose
// ParentShowHint is on takes the value, and so on down the tree.
void SetShowHint(QWidget *control, bool show);

bool ParentShowHint(const QWidget *control);
// Turning it on makes the control take its parent's ShowHint at once (and
// hands it on to its own following children).
void SetParentShowHint(QWidget *control, bool follow);

// Called once after a window is built: every control below root whose
// ParentShowHint is on takes its parent's ShowHint, top-down. A control for
// which the description set ShowHint but not ParentShowHint counts as having
// ParentShowHint off (setting ShowHint turns it off). The tree below root is
// from then on served by the hint manager instead of Qt's own tooltips.
void InitHints(QWidget *root);

// The tooltip text for a pointer resting on `topmost` (rules 2 and 3); empty
// when no tooltip shows.
QString HintFor(const QWidget *topmost);

// The framework's default hint timings.
inline constexpr int HintPause = 500;      // pointer at rest until the tooltip shows
inline constexpr int HintShortPause = 50;  // a showing tooltip follows to a neighbour
inline constexpr int HintHidePause = 2500; // the tooltip hides again

// The application-wide hint manager: follows the pointer over the windows
// prepared by InitHints, shows and hides their tooltips with the timings above,
// and keeps Qt's own tooltip events away from them. Idempotent.
// The tooltip is a plain-text window of its own, placed below the pointer.
void InstallHintManager();

class HintManager : public QObject
{
    Q_OBJECT
public:
    static HintManager *Instance(); // null before InstallHintManager()

    // The control the pointer rests on, as the manager sees it.
    QWidget *Control() const { return m_control; }
    // True while a tooltip of the manager is showing.
    bool Showing() const { return m_showing; }
    QString ShownText() const { return m_shownText; }
    // The tooltip window (null until a tooltip first shows).
    QWidget *TipWindow() const;

    // Hides the tooltip and forgets the control, as a click or a key does.
    void CancelHint();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend void InstallHintManager();
    explicit HintManager(QObject *parent);
    ~HintManager() override;

    void pointerAt(QWidget *topmost, const QPoint &globalPos);
    void showNow();
    void hideNow();
    void showTip(const QString &text);
    void hideTip();

    QPointer<QWidget> m_control;
    QPointer<QLabel> m_tip;
    QPoint m_globalPos;
    QTimer m_showTimer;
    QTimer m_hideTimer;
    bool m_showing = false;
    bool m_following = false; // on the way from one control's tooltip to the next
    QString m_shownText;
};

} // namespace vcl
