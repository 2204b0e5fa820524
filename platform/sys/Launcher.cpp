#include "sys/Launcher.h"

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

bool StartVolumeControl(QString *error)
{
    QStringList names;
    for (const QStringList &c : VolumeControls()) {
        names << c.first();
        const QString program = QStandardPaths::findExecutable(c.first());
        if (program.isEmpty())
            continue;
        if (QProcess::startDetached(program, c.mid(1)))
            return true;
        if (error)
            *error = QStringLiteral("The volume control %1 could not be started.").arg(program);
        return false;
    }
    if (error)
        *error = QStringLiteral("No volume control was found. Install one of these programs to set the volume: %1.")
                     .arg(names.join(QStringLiteral(", ")));
    return false;
}

} // namespace sys
