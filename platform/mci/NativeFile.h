// Files named by byte paths, as the system gives them: names that are not
// UTF-8 and paths longer than the system's path limit open all the same, a
// file's kind is looked at before it is opened, and nothing opens in a way
// that can block (a FIFO or a socket is refused, never opened).
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

namespace mci::detail::native {

enum class Kind { Missing, Regular, Directory, BlockDevice, CharDevice, Fifo, Socket, Other, Inaccessible };

// What a path names; `st` receives its status when it exists. Symbolic links
// are followed. `dirFd` is the folder a relative path counts from (AT_FDCWD
// for the working directory).
Kind KindOf(int dirFd, const QByteArray &path, struct stat *st = nullptr, int *err = nullptr);

// Opens a regular file or a block device for reading without blocking; -1 with
// `err` set otherwise (ENXIO stands for a kind that may not be opened). The
// descriptor is close-on-exec.
int OpenForReading(int dirFd, const QByteArray &path, bool allowBlockDevice, int *err);

// Opens a folder as a handle for relative look-ups; -1 on failure.
int OpenFolder(int dirFd, const QByteArray &path, int *err);

// A path that reaches the file behind an open descriptor, short whatever the
// file's own path: for libraries that only take names.
QByteArray DescriptorPath(int fd);

// The path made absolute and, where the system can, canonical.
QByteArray Canonical(const QByteArray &path);

// The folder part and the name part of a path.
QByteArray FolderOf(const QByteArray &path);
QByteArray NameOf(const QByteArray &path);

// A path for messages: the bytes decoded as the system decodes file names
// (bytes that are not UTF-8 become replacement marks).
QString Display(const QByteArray &path);

// A short word for a kind, for messages ("a FIFO").
QString KindText(Kind kind);

} // namespace mci::detail::native
