/*
 * Drives the main window for the test suites: builds it on a chosen disc image, runs its commands
 * by object name and resets the drive afterwards. makeDisc has to succeed before makeForm can fall
 * back on m_cue. makeForm and stopDrive both repoint the shared m_device, which keeps the last cue
 * set.
 */
#include "FormTestBase.h"

#include "Unit1/Unit1.h"
#include "platform/mci/Mci.h"
#include "platform/packs/GradBtn.h"
#include "platform/packs/WinTaskbar.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/Timer.h"
#include "platform/vcl/Vcl.h"

#include <QAction>

#include <QTest>

namespace testsupport {

void run(TForm1 *form, const QString &name)
{
    if (name == QLatin1String("WinTaskbar1")) {
        vcl::Dispatch(form->WinTaskbar1->OnClick, form->WinTaskbar1);
        return;
    }
    QObject *source = form->findChild<QObject *>(name);
    // A failed check returns from run() only; the calling test function goes on.
    QVERIFY2(source, qPrintable(name));
    if (auto *item = qobject_cast<QAction *>(source))
        item->trigger();
    else if (auto *grad = qobject_cast<TGradBtn *>(source))
        vcl::Application()->Dispatch([&] { grad->Click(); });
    else if (auto *bit = qobject_cast<vcl::TBitBtn *>(source))
        vcl::Application()->Dispatch([&] { bit->Click(); });
    else
        QFAIL(qPrintable(name + QStringLiteral(" is no command")));
}

bool FormTestBase::makeDisc(int tracks, int seconds)
{
    m_cue = makeToneDisc(m_dir.path(), tracks, seconds);
    return !m_cue.isEmpty();
}

std::unique_ptr<TForm1> FormTestBase::makeForm(Show show, const QString &cue, bool ticking)
{
    // Set before the form is constructed, so the device variable already names the disc while the
    // constructor runs.
    m_device.set(cue.isEmpty() ? m_cue : cue);
    auto form = std::make_unique<TForm1>();
    if (!ticking)
        form->Timer1->SetEnabled(false);
    switch (show) {
    case Show::Hidden:
        break;
    case Show::Exposed:
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get()))
            return nullptr;
        break;
    case Show::Active:
        form->show();
        form->activateWindow();
        // Lack of activation only warns and the form is still returned, whereas a failed exposure
        // gives null.
        if (!QTest::qWaitForWindowActive(form.get()))
            qWarning("the window did not become active");
        break;
    }
    return form;
}

void FormTestBase::stopDrive(const QString &cue, bool rewind)
{
    m_device.set(cue);
    mci::MCIDEVICEID id = 0;
    // Works through a handle of its own, so no form is needed; when the open fails, nothing is
    // stopped and no failure is reported.
    if (mci::Open(mci::OpenParams{}, &id) == mci::MMSYSERR_NOERROR) {
        mci::Stop(id);
        if (rewind)
            mci::SeekToStart(id);
        mci::Close(id);
    }
}

} // namespace testsupport
