/*
 * Shows errors and notices in modal boxes and decides whether a control may take the focus. An
 * exception caught by the application's Dispatch goes to HandleException, which picks its text and
 * hands it to ShowException. Every box here runs through execBox, which blocks in a nested event
 * loop, so timers and other handlers keep running until the box closes. SetFocus throws when
 * CanFocus refuses, so under Dispatch a refused move ends as an error box.
 */
#include "platform/vcl/Vcl.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace vcl {

QString WithFullStop(const QString &message)
{
    // Compares character codes: "Disc missing" ends in "g", above the full stop, and gets one; a
    // final ".", "!" or ")" does not sort above it, so the text stays as it is.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

TApplication::TApplication(QObject *parent) : QObject(parent) {}

TApplication *TApplication::Instance()
{
    static TApplication *instance = nullptr;
    if (!instance) {
        instance = new TApplication(QCoreApplication::instance());
        // The QCoreApplication owns the instance and deletes it; clearing the pointer then lets a
        // later call build a new one instead of returning a dangling pointer.
        QObject::connect(instance, &QObject::destroyed, instance, [] { instance = nullptr; });
    }
    return instance;
}

void TApplication::SetTitle(const QString &title)
{
    m_title = title;
    // The application name, not its display name: the display name would be
    // appended to every window title.
    QCoreApplication::setApplicationName(title);
}

void TApplication::ProcessMessages()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

namespace {

int execBox(TApplication *app, QDialog *box)
{
    // Queued before exec() because exec() blocks: the zero timer fires inside the box's own event
    // loop. With the box as context, the call is dropped if the box is gone first.
    QTimer::singleShot(0, box, [app, box] { emit app->boxShown(box); });
    return box->exec();
}

QWidget *activeWindowOrNull()
{
    QWidget *w = QApplication::activeWindow();
    return w && w->isVisible() ? w : nullptr;
}

} // namespace

void TApplication::HandleException(const std::exception &e)
{
    // Message() keeps the original QString; what() holds UTF-8 for this class, which the local
    // 8-bit decoding below could garble.
    if (auto *ex = dynamic_cast<const Exception *>(&e))
        ShowException(ex->Message());
    else
        ShowException(QString::fromLocal8Bit(e.what()));
}

void TApplication::ShowException(const QString &message)
{
    QMessageBox box(QMessageBox::Critical, m_title, WithFullStop(message), QMessageBox::Ok,
                    activeWindowOrNull());
    box.setObjectName(QStringLiteral("ErrorBox"));
    execBox(this, &box);
}

void TApplication::MessageBox(const QString &text)
{
    QDialog box(activeWindowOrNull());
    box.setObjectName(QStringLiteral("MessageBox"));
    box.setWindowTitle(m_title);
    box.setWindowFlags((box.windowFlags() | Qt::MSWindowsFixedSizeDialogHint)
                       & ~Qt::WindowContextHelpButtonHint);

    auto *label = new QLabel(text, &box);
    label->setObjectName(QStringLiteral("MessageText"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // Wrapped into at most half the screen's width; a short text keeps its own width.
    const int maxWidth = area.width() / 2;
    const QFontMetrics fm(label->font());
    const int oneLine = fm.horizontalAdvance(text);
    // On a 1920 pixel wide area the limit is 960: a 300 pixel text keeps 300, a 2500 pixel one
    // wraps at 960. The height on the next lines depends on this width.
    const int width = std::min(oneLine, maxWidth);
    label->setFixedWidth(width);
    label->setFixedHeight(label->heightForWidth(width));

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, &box);
    buttons->setCenterButtons(true);
    QPushButton *ok = buttons->button(QDialogButtonBox::Ok);
    ok->setText(QStringLiteral("OK"));
    ok->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);

    auto *layout = new QVBoxLayout(&box);
    layout->addWidget(label);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // The size must be settled before the move, which centres the box by half its width and
    // height.
    box.adjustSize();
    box.move(area.center() - QPoint(box.width() / 2, box.height() / 2));
    execBox(this, &box); // Escape rejects, Enter and "OK" accept: all close it alike
}

void TApplication::ShowStartupFailure(const std::exception &e)
{
    // What failed, in words, then the text of the part that failed.
    QString failure = Exception(QString()).Failure();
    QString message = QString::fromLocal8Bit(e.what());
    if (auto *ex = dynamic_cast<const Exception *>(&e)) {
        failure = ex->Failure();
        message = ex->Message();
    }
    // Both arguments go into one arg() call, so a "%2" inside the failure text is not replaced.
    const QString text = QStringLiteral("%1\n\n%2").arg(failure, WithFullStop(message));
    QMessageBox box(QMessageBox::Critical, texts::ApplicationError, text, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("ApplicationErrorBox"));
    execBox(this, &box);
}

bool CanFocus(const QWidget *control)
{
    if (!control)
        return false;
    const QWidget *window = control->window();
    // Each parent is checked because isHidden() tells only of a widget's own hiding: a control on
    // a hidden panel is not itself hidden. The window is left to the test below.
    for (const QWidget *w = control; w && w != window; w = w->parentWidget()) {
        if (w->isHidden() || !w->isEnabled())
            return false;
    }
    // An active window passes without a look at its own state.
    if (window != control && !window->isActiveWindow() && (window->isHidden() || !window->isEnabled()))
        return false;
    return true;
}

void SetFocus(QWidget *control)
{
    // Checked before the focus is touched, so a refused move leaves it where it was.
    if (!CanFocus(control))
        throw EInvalidOperation(SCannotFocus);
    control->setFocus(Qt::OtherFocusReason);
}

} // namespace vcl
