#include "platform/vcl/Hints.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QStyleOptionFrame>
#include <QStylePainter>
#include <QToolTip>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace vcl {

namespace {

const char *const kShowHint = "ShowHint";
const char *const kParentShowHint = "ParentShowHint";
// Marks the root of a tree served by the hint manager.
const char *const kHintRoot = "_vcl_hintRoot";

bool hasProperty(const QWidget *w, const char *name)
{
    return w->property(name).isValid();
}

// Gives the control its ShowHint and hands it on to every child that follows
// its parent, down the tree.
void takeShowHint(QWidget *control, bool show)
{
    control->setProperty(kShowHint, show);
    const auto children = control->children();
    for (QObject *o : children) {
        auto *child = qobject_cast<QWidget *>(o);
        if (child && !child->isWindow() && ParentShowHint(child))
            takeShowHint(child, show);
    }
}

void initTree(QWidget *control)
{
    const auto children = control->children();
    for (QObject *o : children) {
        auto *child = qobject_cast<QWidget *>(o);
        if (!child || child->isWindow())
            continue;
        bool follows = true;
        if (hasProperty(child, kParentShowHint))
            follows = child->property(kParentShowHint).toBool();
        else if (hasProperty(child, kShowHint))
            follows = false; // the description set ShowHint, which turns the following off
        child->setProperty(kParentShowHint, follows);
        if (follows)
            child->setProperty(kShowHint, ShowHint(control));
        initTree(child);
    }
}

bool servedByManager(const QWidget *w)
{
    for (; w; w = w->parentWidget()) {
        if (w->property(kHintRoot).toBool())
            return true;
        if (w->isWindow())
            break;
    }
    return false;
}

QWidget *widgetOfWindow(const QWindow *window)
{
    const auto topLevels = QApplication::topLevelWidgets();
    for (QWidget *w : topLevels) {
        if (w->windowHandle() == window)
            return w;
    }
    return nullptr;
}

HintManager *g_manager = nullptr;

// The tooltip window: plain text in the style's tooltip look. (Qt's own
// tooltip hides itself on any focus change or leave event in the program and
// reads some texts as rich text; hints are plain text shown for their time.)
class HintWindow : public QLabel
{
public:
    HintWindow()
        : QLabel(nullptr, Qt::ToolTip | Qt::BypassGraphicsProxyWidget | Qt::WindowTransparentForInput)
    {
        setObjectName(QStringLiteral("HintWindow"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setForegroundRole(QPalette::ToolTipText);
        setBackgroundRole(QPalette::ToolTipBase);
        setPalette(QToolTip::palette());
        setFont(QToolTip::font());
        setTextFormat(Qt::PlainText);
        setMargin(1 + style()->pixelMetric(QStyle::PM_ToolTipLabelFrameWidth, nullptr, this));
        setIndent(1);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        {
            QStylePainter p(this);
            QStyleOptionFrame option;
            option.initFrom(this);
            p.drawPrimitive(QStyle::PE_PanelTipLabel, option);
        }
        QLabel::paintEvent(event);
    }
};

} // namespace

QString Hint(const QWidget *control)
{
    return control ? control->toolTip() : QString();
}

void SetHint(QWidget *control, const QString &hint)
{
    control->setToolTip(hint);
}

bool ShowHint(const QWidget *control)
{
    return control && control->property(kShowHint).toBool();
}

void SetShowHint(QWidget *control, bool show)
{
    control->setProperty(kParentShowHint, false);
    takeShowHint(control, show);
}

bool ParentShowHint(const QWidget *control)
{
    const QVariant v = control->property(kParentShowHint);
    return v.isValid() ? v.toBool() : true;
}

void SetParentShowHint(QWidget *control, bool follow)
{
    control->setProperty(kParentShowHint, follow);
    QWidget *parent = control->parentWidget();
    if (follow && parent && !control->isWindow())
        takeShowHint(control, ShowHint(parent));
}

void InitHints(QWidget *root)
{
    root->setProperty(kHintRoot, true);
    if (!hasProperty(root, kParentShowHint))
        root->setProperty(kParentShowHint, !hasProperty(root, kShowHint));
    if (!hasProperty(root, kShowHint))
        root->setProperty(kShowHint, false);
    initTree(root);
}

QString HintFor(const QWidget *topmost)
{
    const QWidget *considered = topmost;
    while (considered && !ShowHint(considered))
        considered = considered->parentWidget();
    for (const QWidget *w = considered; w; w = w->parentWidget()) {
        const QString hint = Hint(w);
        if (!hint.isEmpty())
            return hint;
    }
    return QString();
}

// ---------------------------------------------------------------------------

HintManager::HintManager(QObject *parent) : QObject(parent)
{
    // Precise timers: a coarse one may fire up to 5 % early.
    m_showTimer.setTimerType(Qt::PreciseTimer);
    m_hideTimer.setTimerType(Qt::PreciseTimer);
    m_showTimer.setSingleShot(true);
    m_hideTimer.setSingleShot(true);
    m_hideTimer.setInterval(HintHidePause);
    connect(&m_showTimer, &QTimer::timeout, this, &HintManager::showNow);
    connect(&m_hideTimer, &QTimer::timeout, this, &HintManager::hideNow);
}

// The manager owns the tooltip window.
HintManager::~HintManager()
{
    delete m_tip;
}

HintManager *HintManager::Instance()
{
    return g_manager;
}

void InstallHintManager()
{
    if (g_manager)
        return;
    g_manager = new HintManager(QCoreApplication::instance());
    QObject::connect(g_manager, &QObject::destroyed, g_manager, [] { g_manager = nullptr; });
    // Gone, tooltip window and all, while the application object can still
    // delete a window: at the start of its destruction, whether or not an
    // event loop ever ended.
    qAddPostRoutine([] { delete g_manager; });
    QCoreApplication::instance()->installEventFilter(g_manager);
}

void HintManager::pointerAt(QWidget *topmost, const QPoint &globalPos)
{
    m_globalPos = globalPos;
    if (topmost == m_control)
        return; // resting or moving within the same control: the pause goes on
    m_control = topmost;
    // With a tooltip up (or on its way from one neighbour to the next), the
    // next control's tooltip follows after the short pause.
    const bool follow = m_showing || m_following;
    if (m_showing) {
        hideTip();
        m_hideTimer.stop();
        m_showing = false;
        m_shownText.clear();
    }
    m_following = follow && topmost;
    if (topmost)
        m_showTimer.start(m_following ? HintShortPause : HintPause);
    else
        m_showTimer.stop();
}

QWidget *HintManager::TipWindow() const
{
    return m_tip;
}

void HintManager::showTip(const QString &text)
{
    if (!m_tip)
        m_tip = new HintWindow;
    m_tip->setText(text);
    m_tip->setWordWrap(false);
    // Below the pointer, kept on the screen; a text wider than the screen wraps.
    QScreen *screen = QGuiApplication::screenAt(m_globalPos);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    QSize size = m_tip->sizeHint();
    if (size.width() > area.width()) {
        m_tip->setWordWrap(true);
        size = QSize(area.width(), m_tip->heightForWidth(area.width()));
    }
    QPoint at = m_globalPos + QPoint(0, 20);
    if (at.x() + size.width() > area.right() + 1)
        at.setX(area.right() + 1 - size.width());
    if (at.y() + size.height() > area.bottom() + 1)
        at.setY(m_globalPos.y() - 4 - size.height());
    at.setX(std::max(at.x(), area.left()));
    at.setY(std::max(at.y(), area.top()));
    m_tip->setGeometry(QRect(at, size));
    m_tip->show();
}

void HintManager::hideTip()
{
    if (m_tip)
        m_tip->hide();
}

void HintManager::showNow()
{
    m_following = false;
    // (The control may have been hidden while the pointer rested on it.)
    const QString text = m_control && m_control->isVisible() ? HintFor(m_control) : QString();
    if (text.isEmpty())
        return; // nothing here; a neighbour waits the full pause again
    showTip(text);
    m_showing = true;
    m_shownText = text;
    m_hideTimer.start();
}

void HintManager::hideNow()
{
    // The tooltip has had its time; it shows again only over another control.
    m_showTimer.stop();
    m_hideTimer.stop();
    hideTip();
    m_showing = false;
    m_following = false;
    m_shownText.clear();
}

void HintManager::CancelHint()
{
    hideNow();
    m_control = nullptr;
}

bool HintManager::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ToolTip:
        // Qt's own tooltips stay away from the trees we serve (menus and the
        // tray icon keep theirs).
        if (watched->isWidgetType() && !qobject_cast<QMenu *>(watched)
            && servedByManager(static_cast<QWidget *>(watched)))
            return true;
        break;
    case QEvent::MouseMove:
        if (watched->isWindowType()) {
            auto *me = static_cast<QMouseEvent *>(event);
            if (me->buttons() != Qt::NoButton)
                break; // no tooltips while a button is held
            auto *window = static_cast<QWindow *>(watched);
            if (window->type() == Qt::ToolTip)
                break;
            QWidget *top = widgetOfWindow(window);
            QWidget *topmost = nullptr;
            if (top && (window->type() & Qt::Popup) != Qt::Popup) {
                topmost = top->childAt(me->position().toPoint());
                if (!topmost)
                    topmost = top;
                if (!servedByManager(topmost))
                    topmost = nullptr;
            }
            pointerAt(topmost, me->globalPosition().toPoint());
        }
        break;
    case QEvent::Leave:
        if (watched->isWindowType())
            CancelHint(); // the pointer left a window
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::ApplicationDeactivate:
        if (m_control || m_showing || m_following)
            CancelHint();
        break;
    default:
        break;
    }
    return false;
}

} // namespace vcl
