#include "TestSupport.h"

#include "mci/DiscImageWriter.h"
#include "vcl/Vcl.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

namespace testsupport {

BoxSeen expectBox(const std::function<void()> &action, int timeoutMs)
{
    BoxSeen seen;
    auto *app = vcl::Application();
    QMetaObject::Connection c = QObject::connect(app, &vcl::TApplication::boxShown, [&](QWidget *box) {
        seen.shown = true;
        seen.caption = box->windowTitle();
        seen.objectName = box->objectName();
        if (auto *mb = qobject_cast<QMessageBox *>(box))
            seen.text = mb->text();
        else if (auto *label = box->findChild<QLabel *>(QStringLiteral("MessageText")))
            seen.text = label->text();
        if (auto *dialog = qobject_cast<QDialog *>(box))
            dialog->accept();
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (auto *w = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
            w->reject();
    });
    guard.start(timeoutMs);
    action();
    QObject::disconnect(c);
    return seen;
}

QString makeToneDisc(const QString &dir, int tracks, int seconds)
{
    std::vector<double> lengths;
    lengths.assign(size_t(tracks), double(seconds));
    QString error;
    if (!mci::DiscImageWriter::Write(dir, QStringLiteral("tones"), mci::DiscImageWriter::TestToneTracks(lengths), &error))
        return {};
    return dir + QStringLiteral("/tones.cue");
}

} // namespace testsupport
