#include "sys/Launcher.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace sys {

bool StartVolumeControl()
{
    // A fixed list of the usual volume controls, found by the ordinary
    // program search; nothing from outside goes into the command.
    const QList<QStringList> candidates = {
        {QStringLiteral("pavucontrol")},
        {QStringLiteral("pavucontrol-qt")},
        {QStringLiteral("gnome-control-center"), QStringLiteral("sound")},
        {QStringLiteral("kcmshell5"), QStringLiteral("kcm_pulseaudio")},
        {QStringLiteral("xfce4-mixer")},
    };
    for (const QStringList &c : candidates) {
        const QString program = QStandardPaths::findExecutable(c.first());
        if (!program.isEmpty())
            return QProcess::startDetached(program, c.mid(1));
    }
    return false;
}

} // namespace sys
