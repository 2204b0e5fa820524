// Files named by byte paths, as the system gives them: names that are not
// UTF-8 and paths longer than the system's path limit open all the same, a
// file's kind is looked at before it is opened, and nothing opens in a way
// that can block (a FIFO or a socket is refused, never opened).
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>
#include <utility>

namespace mci::detail::native {

// An open file descriptor and its one owner: closed when the owner goes,
// handed on by moving, never copied.
class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd &operator=(Fd &&other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes the descriptor held, if any, and holds `fd` instead.
    void reset(int fd = -1);
    // Gives the descriptor up to a new owner that closes it.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
};

enum class Kind { Missing, Regular, Directory, BlockDevice, CharDevice, Fifo, Socket, Other, Inaccessible };

// What a path names; `st` receives its status when it exists. Symbolic links
// are followed. `dirFd` is the folder a relative path counts from (AT_FDCWD
// for the working directory).
Kind KindOf(int dirFd, const QByteArray &path, struct stat *st = nullptr, int *err = nullptr);

// Opens a regular file or a block device for reading without blocking; no
// descriptor, with `err` set, otherwise (ENXIO stands for a kind that may not
// be opened). The descriptor is close-on-exec.
Fd OpenForReading(int dirFd, const QByteArray &path, bool allowBlockDevice, int *err);

// Opens a folder as a handle for relative look-ups; no descriptor on failure.
Fd OpenFolder(int dirFd, const QByteArray &path, int *err);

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
