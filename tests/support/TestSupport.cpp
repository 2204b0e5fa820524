#include "TestSupport.h"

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

} // namespace testsupport

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <QtMath>
#include <cmath>

namespace testsupport {

double ToneFrequency(int track)
{
    return 220.0 + 110.0 * track; // 330 Hz, 440 Hz, 550 Hz, ...
}

QString makeToneDisc(const QString &dir, int tracks, int seconds)
{
    QDir().mkpath(dir);
    const QString bin = QDir(dir).filePath(QStringLiteral("tones.bin"));
    const QString cue = QDir(dir).filePath(QStringLiteral("tones.cue"));
    QFile b(bin), c(cue);
    if (!b.open(QIODevice::WriteOnly) || !c.open(QIODevice::WriteOnly))
        return {};
    QByteArray sheet = "FILE \"tones.bin\" BINARY\n";
    const int framesPerSector = 588, rate = 44100;
    qint64 sector = 0;
    for (int t = 1; t <= tracks; ++t) {
        sheet += QStringLiteral("  TRACK %1 AUDIO\n    INDEX 01 %2:%3:%4\n")
                     .arg(t, 2, 10, QLatin1Char('0'))
                     .arg(sector / (75 * 60), 2, 10, QLatin1Char('0'))
                     .arg((sector / 75) % 60, 2, 10, QLatin1Char('0'))
                     .arg(sector % 75, 2, 10, QLatin1Char('0'))
                     .toLatin1();
        const qint64 sectors = qint64(seconds) * 75;
        QByteArray pcm(sectors * framesPerSector * 4, Qt::Uninitialized);
        auto *out = reinterpret_cast<qint16 *>(pcm.data());
        const double f = ToneFrequency(t);
        for (qint64 i = 0; i < sectors * framesPerSector; ++i) {
            const auto v = qint16(qRound(12000.0 * std::sin(2.0 * M_PI * f * double(i) / rate)));
            out[2 * i] = qToLittleEndian(v);
            out[2 * i + 1] = qToLittleEndian(v);
        }
        b.write(pcm);
        sector += sectors;
    }
    c.write(sheet);
    return cue;
}

} // namespace testsupport
