// Dawnreel: an alarm clock that wakes its user with music from an audio CD.
#include "Unit1/Texts.h"
#include "Unit1/Unit1.h"

#include "platform/packs/JustOne32.h"
#include "platform/packs/PackSupport.h"
#include "platform/sys/SessionBus.h"
#include "platform/sys/TermSignal.h"
#include "platform/vcl/Caret.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Hints.h"
#include "platform/vcl/Vcl.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include <cstdio>
#include <memory>

#include <malloc.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    // The program's threads (the drive's, its reader's, the sound server
    // client's, the start-up warm-up) allocate little and seldom at the same
    // moment: they share the one heap instead of each holding a heap of its
    // own.
    mallopt(M_ARENA_MAX, 1);
    // A session bus that takes the connection and never answers would hold
    // the window's build (Qt's accessibility bridge connects there) for
    // libdbus's 25 s: it is looked at first, before any thread runs, and
    // left alone for the run when it does not answer.
    const QString sessionBus = sys::CheckSessionBus();
    if (!sessionBus.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(sessionBus));
    // Fonts and image readers are made ready beside the window's thread.
    vcl::StartUpWarmUp warmUp;
    // No display to connect to ends the start with exit code 1, not an abort.
    vcl::PlatformStartGuard platformStart;
    QApplication app(argc, argv);
    platformStart.Done();
    warmUp.ApplicationReady(packs::ConnectSessionBus);
    // The program ends when its main window closes, not when the last visible
    // window does: a box closed while the window is hidden in the tray must
    // not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    // The desktop entry the windows belong to: their Wayland app id, by which
    // the desktop finds the program's name and icon, whatever the file name.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(texts::DesktopEntry));
    // SIGTERM ends the program as its Exit command does, not in mid-step.
    sys::QuitOnTermSignals();

    // A second copy is found here and ends while its window is being built.
    TJustOne32::CheckInstance();

    vcl::Application()->SetTitle(QString::fromLatin1(texts::ApplicationTitle));
    vcl::InstallHintManager();
    vcl::InstallCaretRest();

    std::unique_ptr<TForm1> form;
    try {
        form = std::make_unique<TForm1>();
    } catch (const std::exception &e) {
        // The window is gone again, tray icon and all; nothing was shown.
        warmUp.Finish();
        vcl::Application()->ShowStartupFailure(e);
        // Nothing was started that needs an end, and nothing is left to say:
        // the process ends here with 1, as a second copy ends with 0, not
        // through the teardown of the libraries' own threads and connections
        // (the session bus's, which libdbus may have just started a bus for,
        // and the display's), whose order is not this program's to set.
        TJustOne32::ReleaseInstance();
        std::fflush(nullptr);
        ::_exit(1);
    }

    // The taskbar button and the icon name read the application title,
    // whatever the caption says.
    form->setWindowIconText(vcl::Application()->Title());

    // Centred on the screen when first shown, the focus in the track box.
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        form->move(area.center() - QPoint(form->width() / 2, form->height() / 2));
    }
    form->SpinEdit4->setFocus(Qt::OtherFocusReason);
    QObject::connect(form.get(), &TForm1::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    form->show();

    const int code = app.exec();
    warmUp.Finish();
    // The components go with the window: the media bar closes the device
    // (no stop is sent), the tray icon leaves, the timers stop.
    form.reset();
    return code;
}
