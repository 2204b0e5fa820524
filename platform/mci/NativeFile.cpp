/*
 * Looks up and opens files by raw byte paths, and takes such paths apart as text. Look-ups and
 * opens go through an At, which turns a path into a folder handle and a last name short enough for
 * one system call; the At must outlive that call, as it may own the handle. Opening for reading
 * checks the kind twice, by name before the open and on the descriptor after it. Failures come
 * back as errno values beside an empty Fd.
 */
#include "platform/mci/NativeFile.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace mci::detail::native {

void Fd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

namespace {

// A path split into a folder handle and a last name, so that a path longer
// than the system's limit is reached one folder at a time.
class At
{
public:
    At(int dirFd, const QByteArray &path)
    {
        // An ordinary path goes to the system as it is, relative to the caller's folder, and no
        // handle is opened here. A path with a NUL byte is kept out, since a C string would end
        // there and name another file; it fails below with EINVAL.
        if (path.size() < PATH_MAX - 1 && !path.contains('\0')) {
            m_dir = dirFd;
            m_leaf = path;
            return;
        }
        if (path.contains('\0')) {
            m_err = EINVAL;
            return;
        }
        // The walk starts from `dirFd` (AT_FDCWD included) or from the root,
        // and each step's failure is recorded when it happens.
        const QList<QByteArray> parts = path.split('/');
        int cur = dirFd;
        if (path.startsWith('/')) {
            m_owned.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!m_owned.valid()) {
                m_err = errno;
                return;
            }
            cur = m_owned.get();
        }
        qsizetype last = parts.size() - 1;
        // Trailing slashes leave empty parts: "a/b//" splits into a, b and two empty ones, so
        // `last` goes from 3 to 1 and b becomes the leaf. A path of slashes alone stops at 0 with
        // an empty leaf, which turns into "." below.
        while (last > 0 && parts[last].isEmpty())
            --last;
        for (qsizetype i = 0; i < last; ++i) {
            if (parts[i].isEmpty() || parts[i] == ".")
                continue;
            Fd next(::openat(cur, parts[i].constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!next.valid()) {
                m_err = errno;
                m_owned.reset();
                return;
            }
            // `next` was opened relative to the old folder, so the old handle may be closed only
            // now, which the move does. The caller's `dirFd` is never owned here and stays open.
            m_owned = std::move(next);
            cur = m_owned.get();
        }
        m_dir = cur;
        m_leaf = parts.value(last);
        if (m_leaf.isEmpty())
            m_leaf = ".";
    }

    bool ok() const { return m_err == 0; }
    int err() const { return m_err ? m_err : ENOENT; }
    int dir() const { return m_dir; }
    const char *leaf() const { return m_leaf.constData(); }

private:
    int m_dir = -1;
    Fd m_owned; // the last folder of a walk
    int m_err = 0;
    QByteArray m_leaf;
};

Kind kindOfMode(mode_t mode)
{
    if (S_ISREG(mode))
        return Kind::Regular;
    if (S_ISDIR(mode))
        return Kind::Directory;
    if (S_ISBLK(mode))
        return Kind::BlockDevice;
    if (S_ISCHR(mode))
        return Kind::CharDevice;
    if (S_ISFIFO(mode))
        return Kind::Fifo;
    if (S_ISSOCK(mode))
        return Kind::Socket;
    return Kind::Other;
}

} // namespace

Kind KindOf(int dirFd, const QByteArray &path, struct stat *st, int *err)
{
    struct stat local;
    struct stat *s = st ? st : &local;
    if (err)
        *err = 0;
    if (path.isEmpty()) {
        if (err)
            *err = ENOENT;
        return Kind::Missing;
    }
    At at(dirFd, path);
    if (!at.ok() || ::fstatat(at.dir(), at.leaf(), s, 0) != 0) {
        const int e = at.ok() ? errno : at.err();
        if (err)
            *err = e;
        // ENOTDIR means that a part before the last is not a folder, so nothing can exist under
        // it. Other errors, such as EACCES, do not tell whether the file exists.
        return e == ENOENT || e == ENOTDIR ? Kind::Missing : Kind::Inaccessible;
    }
    return kindOfMode(s->st_mode);
}

Fd OpenForReading(int dirFd, const QByteArray &path, bool allowBlockDevice, int *err)
{
    *err = 0;
    struct stat st;
    const Kind kind = KindOf(dirFd, path, &st, err);
    if (kind != Kind::Regular && !(allowBlockDevice && kind == Kind::BlockDevice)) {
        // `*err` is still 0 when the look-up worked but the kind is refused, and only then is a
        // code chosen here. A failed look-up keeps its own errno.
        if (!*err)
            *err = kind == Kind::Directory ? EISDIR : ENXIO;
        return Fd();
    }
    At at(dirFd, path);
    if (!at.ok()) {
        *err = at.err();
        return Fd();
    }
    // Never blocks: should the name have become a FIFO since it was looked
    // at, the open returns at once and the kind check below refuses it.
    Fd fd(::openat(at.dir(), at.leaf(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        *err = errno;
        return Fd();
    }
    struct stat now;
    if (::fstat(fd.get(), &now) != 0
        || !(S_ISREG(now.st_mode) || (allowBlockDevice && S_ISBLK(now.st_mode)))) {
        *err = ENXIO;
        return Fd();
    }
    // O_NONBLOCK was needed only for the open; it is taken off so that reads behave in the
    // ordinary way.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

Fd OpenFolder(int dirFd, const QByteArray &path, int *err)
{
    *err = 0;
    At at(dirFd, path.isEmpty() ? QByteArray(".") : path);
    if (!at.ok()) {
        *err = at.err();
        return Fd();
    }
    Fd fd(::openat(at.dir(), at.leaf(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        *err = errno;
    return fd;
}

QByteArray DescriptorPath(int fd)
{
    // The path works only while `fd` stays open, and only inside this process.
    return "/proc/self/fd/" + QByteArray::number(fd);
}

QByteArray Canonical(const QByteArray &path)
{
    if (path.size() < PATH_MAX - 1) {
        if (char *real = ::realpath(path.constData(), nullptr)) {
            QByteArray out(real);
            std::free(real);
            return out;
        }
    }
    // Reached when the path is too long for realpath or could not be resolved, for instance
    // because it names nothing. The result is then absolute but may still hold links or ".."
    // parts.
    if (path.startsWith('/'))
        return path;
    QByteArray cwd(PATH_MAX, '\0');
    if (!::getcwd(cwd.data(), size_t(cwd.size())))
        return path;
    cwd.truncate(qsizetype(qstrlen(cwd.constData())));
    return cwd + '/' + path;
}

QByteArray FolderOf(const QByteArray &path)
{
    // "/a/b/" gives "/a", "/b" gives "/" and "b" gives ".".
    QByteArray p = path;
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf('/');
    if (slash < 0)
        return ".";
    if (slash == 0)
        return "/";
    return p.left(slash);
}

QByteArray NameOf(const QByteArray &path)
{
    QByteArray p = path;
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1);
    // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole name; "/" alone gives an
    // empty name.
    return p.mid(p.lastIndexOf('/') + 1);
}

QString Display(const QByteArray &path)
{
    return QFile::decodeName(path);
}

QString KindText(Kind kind)
{
    switch (kind) {
    case Kind::Missing:
        return QStringLiteral("nothing");
    case Kind::Regular:
        return QStringLiteral("a file");
    case Kind::Directory:
        return QStringLiteral("a folder");
    case Kind::BlockDevice:
        return QStringLiteral("a block device");
    case Kind::CharDevice:
        return QStringLiteral("a character device");
    case Kind::Fifo:
        return QStringLiteral("a FIFO (named pipe)");
    case Kind::Socket:
        return QStringLiteral("a socket");
    case Kind::Other:
    case Kind::Inaccessible:
        break;
    }
    return QStringLiteral("something that is not a file");
}

} // namespace mci::detail::native
