#include "platform/vcl/Forms.h"

#include "platform/vcl/GraphicControl.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QImageReader>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include <unistd.h>

namespace vcl {

// The original faces and the metric-compatible faces that stand in for them,
// in order of preference.
static const QList<std::pair<QString, QStringList>> &substituteTable()
{
    static const QList<std::pair<QString, QStringList>> table{
        {QStringLiteral("Arial"), {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")}},
        {QStringLiteral("MS Sans Serif"),
         {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("DejaVu Sans")}},
    };
    return table;
}

void InstallFontSubstitutes()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    for (const auto &[original, substitutes] : substituteTable())
        QFont::insertSubstitutions(original, substitutes);
}

// The first of a face's substitutes that this system has, or an empty text
// for a face that is not substituted.
static QString installedSubstitute(const QString &face)
{
    static std::mutex lock;
    static QHash<QString, QString> found;
    const std::lock_guard<std::mutex> guard(lock);
    const auto known = found.constFind(face);
    if (known != found.constEnd())
        return *known;
    // The families as the font database lists them under its lock, which
    // waits for the warm-up thread if it is filling the database. Qt's
    // hasFamily() resolves the name among the families before it takes that
    // lock, and read them while the warm-up thread was adding to them: the
    // window's build crashed there now and then.
    const QStringList families = QFontDatabase::families();
    QString installed;
    for (const QString &substitute : QFont::substitutes(face)) {
        if (families.contains(substitute, Qt::CaseInsensitive)) {
            installed = substitute;
            break;
        }
    }
    found.insert(face, installed);
    return installed;
}

// An original face is named after the face that stands in for it here, the
// original second: text is then laid out in the face that draws it, and the
// fallback faces are looked up once per face, not once more for each
// original name. False when the font names no original face first.
static bool nameSubstitute(QFont &f)
{
    const QStringList families = f.families();
    if (families.isEmpty())
        return false;
    const QString substitute = installedSubstitute(families.first());
    if (substitute.isEmpty())
        return false;
    f.setFamilies(QStringList{substitute} + families);
    return true;
}

// The control's font at its pixel size.
static void applyFont(QWidget *w)
{
    const QVariant px = w->property("FontPixelSize");
    if (!px.isValid())
        return;
    QFont f = w->font();
    f.setPixelSize(px.toInt());
    nameSubstitute(f);
    w->setFont(f);
}

static void applyFonts(QWidget *w)
{
    applyFont(w);
    for (QObject *child : w->children()) {
        if (child->isWidgetType())
            applyFonts(static_cast<QWidget *>(child));
    }
}

static void stack(QWidget *w)
{
    const QObjectList children = w->children(); // a copy: raise() reorders
    for (QObject *child : children) {
        if (!child->isWidgetType())
            continue;
        auto *cw = static_cast<QWidget *>(child);
        if (cw->isWindow())
            continue;
        if (!qobject_cast<TGraphicControl *>(cw))
            cw->raise();
        stack(cw);
    }
}

DescriptionFonts::DescriptionFonts()
{
    InstallFontSubstitutes();
    QCoreApplication::instance()->installEventFilter(this);
}

DescriptionFonts::~DescriptionFonts()
{
    QCoreApplication::instance()->removeEventFilter(this);
}

bool DescriptionFonts::eventFilter(QObject *watched, QEvent *event)
{
    if (!watched->isWidgetType())
        return false;
    auto *w = static_cast<QWidget *>(watched);
    if (event->type() == QEvent::FontChange && w->testAttribute(Qt::WA_SetFont)) {
        // Before the control lays its text out in the original face.
        QFont f = w->font();
        if (nameSubstitute(f))
            w->setFont(f);
    } else if (event->type() == QEvent::DynamicPropertyChange
               && static_cast<QDynamicPropertyChangeEvent *>(event)->propertyName() == "FontPixelSize") {
        applyFont(w);
    }
    return false;
}

namespace {

// Never null while installed: Qt hands back its default handler where none
// was installed before.
QtMessageHandler g_handlerBeforeStart = nullptr;

void startMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // A fatal error is passed on as a critical one: the handler before (Qt's
    // own, unless another was installed) prints it and returns, and the
    // program ends here rather than in an abort.
    g_handlerBeforeStart(type == QtFatalMsg ? QtCriticalMsg : type, context, message);
    if (type == QtFatalMsg) {
        std::fflush(nullptr);
        ::_exit(1);
    }
}

} // namespace

PlatformStartGuard::PlatformStartGuard()
{
    g_handlerBeforeStart = qInstallMessageHandler(startMessage);
}

void PlatformStartGuard::Done()
{
    if (!std::exchange(m_active, false))
        return;
    qInstallMessageHandler(g_handlerBeforeStart);
    g_handlerBeforeStart = nullptr;
}

StartUpWarmUp::StartUpWarmUp() : m_thread([this] { run(); }) {}

StartUpWarmUp::~StartUpWarmUp()
{
    Finish();
}

void StartUpWarmUp::ApplicationReady(std::function<void()> more)
{
    // The substitutes are in place before the thread reads them.
    InstallFontSubstitutes();
    const std::lock_guard<std::mutex> guard(m_mutex);
    m_more = std::move(more);
    m_go = true;
    m_wake.notify_one();
}

void StartUpWarmUp::Finish()
{
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        m_stop = true;
        m_wake.notify_one();
    }
    if (m_thread.joinable())
        m_thread.join();
}

void StartUpWarmUp::run()
{
    FcInit();
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait(lock, [this] { return m_go || m_stop; });
        if (!m_go)
            return;
    }
    QFontDatabase::families();
    // The application's font (menus, boxes) and the faces that stand in for
    // the window's original ones, upright and slanted: measuring a text in
    // each looks its fallback faces up, and those are kept for every thread.
    QList<QFont> faces{QGuiApplication::font()};
    QStringList installed;
    for (const auto &entry : substituteTable()) {
        const QString face = installedSubstitute(entry.first);
        if (face.isEmpty() || installed.contains(face))
            continue;
        installed.append(face);
        for (const bool italic : {false, true}) {
            QFont font(face);
            font.setItalic(italic);
            faces.append(font);
        }
    }
    for (const QFont &face : faces)
        QFontMetrics(face).horizontalAdvance(QStringLiteral("Wake Up 7:05:00 AM"));
    // The first picture whose reader finds its format by itself loads every
    // image plug-in; the menu bar reads its own icons that way.
    QImageReader(QStringLiteral(":/resources/mediabar/play_plain.png")).format();
    if (m_more)
        m_more();
}

int DrawnTextWidth(const QFont &font, const QString &text)
{
    if (text.isEmpty())
        return 0;
    // The letters shown: "&x" marks a mnemonic, "&&" shows one ampersand.
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        shown.append(text.at(i));
    }
    const QFontMetrics fm(font);
    return std::max(fm.horizontalAdvance(shown), fm.boundingRect(shown).right() + 1);
}

void FitText(QWidget *control)
{
    const auto *room = dynamic_cast<const TTextRoom *>(control);
    if (!room)
        return;
    const QString text = room->RoomText();
    const int width = room->TextRoom();
    QFont font = control->font();
    const int was = font.stretch() == QFont::AnyStretch ? int(QFont::Unstretched) : font.stretch();
    int stretch = QFont::Unstretched;
    font.setStretch(stretch);
    const int plain = DrawnTextWidth(font, text);
    if (plain > width) {
        // A first guess from the plain width, then by steps to the widest
        // that fits: the letters are laid out on whole pixels.
        auto fits = [&](int s) {
            font.setStretch(s);
            return DrawnTextWidth(font, text) <= width;
        };
        stretch = std::clamp(int(QFont::Unstretched) * std::max(width, 0) / plain, kLeastStretch,
                             int(QFont::Unstretched) - 1);
        if (fits(stretch)) {
            while (stretch + 1 < int(QFont::Unstretched) && fits(stretch + 1))
                ++stretch;
        } else {
            while (stretch > kLeastStretch && !fits(stretch - 1))
                --stretch;
            if (stretch > kLeastStretch)
                --stretch;
        }
        font.setStretch(stretch);
        if (DrawnTextWidth(font, text) > width)
            qWarning("The text \"%s\" of %s is cut: it is %d pixels wide, even narrowed, in %d pixels",
                     qPrintable(text), qPrintable(control->objectName()), DrawnTextWidth(font, text), width);
    }
    if (stretch == was)
        return;
    // The controls inside keep their width; only this one's text narrows.
    for (QObject *child : control->children()) {
        if (!child->isWidgetType())
            continue;
        auto *inner = static_cast<QWidget *>(child);
        if (inner->font().resolveMask() & QFont::StretchResolved)
            continue;
        QFont own = inner->font();
        own.setStretch(was);
        inner->setFont(own);
    }
    control->setFont(font);
}

static void fitTexts(QWidget *w)
{
    FitText(w);
    for (QObject *child : w->children()) {
        if (child->isWidgetType())
            fitTexts(static_cast<QWidget *>(child));
    }
}

void ApplyDescription(QWidget *root)
{
    InstallFontSubstitutes();
    applyFonts(root);
    stack(root);
    fitTexts(root);
}

} // namespace vcl
