// The single-instance guard. The check is made once, before the main window
// is built: the first copy holds a lock named after the executable's own file
// name in the user's runtime directory until it ends. When the guard is
// created in a second copy, that process ends at once with exit code 0.
#pragma once

#include <QObject>
#include <QString>

class TJustOne32 : public QObject
{
    Q_OBJECT
public:
    explicit TJustOne32(QObject *parent = nullptr);

    // Takes the lock; a lock that can't be made counts as the first copy.
    static void CheckInstance();
    // Gives the lock up now, for a process that ends without its clean-up.
    static void ReleaseInstance();
    static QString LockPath();
};
