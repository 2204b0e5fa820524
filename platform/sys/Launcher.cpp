/*
 * Goes through a fixed list of programs in order, resolves each one by the executable search and
 * launches the first hit detached, so that it can outlive this program.
 */
#include "platform/sys/Launcher.h"

#include <QProcess>
#include <QStandardPaths>

namespace sys {

QList<QStringList> VolumeControls()
{
    // A fixed list of the usual volume controls; nothing from outside goes
    // into the command.
    return {
        {QStringLiteral("pavucontrol")},
        {QStringLiteral("pavucontrol-qt")},
        {QStringLiteral("gnome-control-center"), QStringLiteral("sound")},
        {QStringLiteral("kcmshell5"), QStringLiteral("kcm_pulseaudio")},
        {QStringLiteral("xfce4-mixer")},
    };
}

VolumeControlStart StartVolumeControl(QString *program)
{
    for (const QStringList &c : VolumeControls()) {
        const QString found = QStandardPaths::findExecutable(c.first());
        if (found.isEmpty())
            continue;
        if (program)
            *program = found;
        // The first program found decides the result: if it fails to start, later entries aren't
        // tried. mid(1) leaves the arguments only, an empty list for pavucontrol.
        return QProcess::startDetached(found, c.mid(1)) ? VolumeControlStart::Started
                                                        : VolumeControlStart::NotStarted;
    }
    return VolumeControlStart::NoneInstalled;
}

} // namespace sys
