#include "platform/packs/JustOne32.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {
bool secondCopy = false;
std::unique_ptr<QLockFile> lock; // held until the process ends
} // namespace

QString TJustOne32::LockPath()
{
    // Named after the executable's file name, with its extension and case as
    // they stand. A per-user runtime directory (mode 0700), never a shared one.
    const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::homePath();
    return dir + QLatin1Char('/') + exe + QStringLiteral(".instance.lock");
}

void TJustOne32::CheckInstance()
{
    lock = std::make_unique<QLockFile>(LockPath());
    lock->setStaleLockTime(0); // only a dead owner makes a lock stale, never its age
    if (lock->tryLock(0))
        return;
    // Held by a running copy: this is the second. Any other failure (no
    // directory, no permission) lets this copy start as the first.
    secondCopy = lock->error() == QLockFile::LockFailedError;
    lock.reset();
}

void TJustOne32::ReleaseInstance()
{
    lock.reset();
}

TJustOne32::TJustOne32(QObject *parent) : QObject(parent)
{
    setObjectName(QStringLiteral("JustOne321"));
    if (secondCopy) {
        // Nothing of this copy has shown; the running copy is left alone.
        std::fflush(nullptr);
        ::_exit(0);
    }
}
