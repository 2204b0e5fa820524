/*
 * Decides whether libcdio may be given a Nero image, by walking the image's chunk list before
 * libcdio does. CheckNrgImage() finds the list through the file's last 12 bytes, reads it into
 * memory in one piece and steps through it once, counting tracks as the track table gives them.
 * The first broken rule ends the walk with a text in `why`; the audio itself is not looked at. The
 * order of the chunks matters, since the DAOX or DAOI check uses the tracks counted up to then.
 */
#include "platform/mci/NrgImage.h"

#include "platform/mci/NativeFile.h"

#include <cdio/cdtext.h>

#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mci::detail {

namespace {

constexpr qint64 kMaxFooterBytes = 4096; // what libcdio reads of an image's end at most
constexpr int kMaxTracks = 99;           // libcdio's track table holds 99 and the lead-out

// `p` may be unaligned: chunks can have any length, so their fields fall on any address.
quint32 be32(const uchar *p)
{
    return qFromBigEndian<quint32>(p);
}

bool chunkIs(const uchar *p, const char *id)
{
    return std::memcmp(p, id, 4) == 0;
}

} // namespace

bool CheckNrgImage(const QByteArray &path, QString *why)
{
    // Returns false so that each check can fail with one `return refuse(...)`.
    auto refuse = [&](const QString &text) {
        *why = QStringLiteral("The NRG image \"%1\" cannot be played: %2").arg(native::Display(path), text);
        return false;
    };
    int err = 0;
    const native::Fd fd = native::OpenForReading(AT_FDCWD, path, false, &err);
    struct stat st{};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
        return refuse(QStringLiteral("it cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(err))));
    const qint64 size = st.st_size;
    uchar tail[12];
    // The size is tested first, as size - 12 would be a negative offset for a shorter file.
    if (size < qint64(sizeof tail) || ::pread(fd.get(), tail, sizeof tail, size - 12) != 12)
        return refuse(QStringLiteral("it is too short to be one"));
    quint64 at = 0; // where the chunks start, as the footer says
    // Both footers end with the file: NER5 fills all 12 bytes, 4 of name and 8 of offset, while
    // NERO fills the last 8, 4 of name and 4 of offset.
    if (chunkIs(tail + 4, "NERO"))
        at = be32(tail + 8);
    else if (chunkIs(tail, "NER5"))
        at = qFromBigEndian<quint64>(tail + 4);
    else
        return refuse(QStringLiteral("it does not end in an NRG footer (NERO or NER5)"));
    // Compared unsigned and before the cast to qint64, so that a huge 64-bit offset is refused
    // here and does not turn negative. The second half cannot wrap, because `at` is no larger than
    // the size by then.
    if (at > quint64(size) || quint64(size) - at > quint64(kMaxFooterBytes))
        return refuse(QStringLiteral("its footer points outside its last %1 bytes").arg(kMaxFooterBytes));
    const qint64 footer = qint64(at), length = size - footer;
    QByteArray bytes(qsizetype(length), '\0');
    if (::pread(fd.get(), bytes.data(), size_t(length), footer) != length)
        return refuse(QStringLiteral("its footer cannot be read"));
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());

    int tracks = 0;
    bool trackTable = false, dao = false, cdText = false, ended = false;
    // Each round moves on by at least the 8 bytes of a chunk's header, so a chunk of length 0
    // cannot hold the loop.
    for (qint64 pos = 0; pos < length && !ended;) {
        if (length - pos < 8)
            return refuse(QStringLiteral("a chunk's header runs past the footer's end"));
        const uchar *chunk = data + pos;
        // Widened to 64 bits: a length such as 0xFFFFFFFF stays a large positive number and fails
        // the next test.
        const qint64 len = be32(chunk + 4);
        if (len > length - pos - 8)
            return refuse(QStringLiteral("the chunk %1 runs past the footer's end")
                              .arg(QString::fromLatin1(reinterpret_cast<const char *>(chunk), 4)));
        const uchar *body = chunk + 8;
        const QString name = QString::fromLatin1(reinterpret_cast<const char *>(chunk), 4);
        auto bad = [&](const QString &text) { return refuse(QStringLiteral("its %1 chunk %2").arg(name, text)); };
        const bool cues = chunkIs(chunk, "CUES"), cuex = chunkIs(chunk, "CUEX");
        const bool etnf = chunkIs(chunk, "ETNF"), etn2 = chunkIs(chunk, "ETN2");
        // The four names are forms of the same table, so one flag covers them all; two tables
        // would also count their tracks twice.
        if (cues || cuex || etnf || etn2) {
            if (trackTable)
                return bad(QStringLiteral("is a second table of tracks"));
            trackTable = true;
        }
        if (cues || cuex) {
            if (len % 8 != 0 || len == 0)
                return bad(QStringLiteral("does not hold whole entries of 8 bytes"));
            const qint64 entries = len / 8;
            const uchar *e = body;
            if (cues) {
                // Entries 1 and 2 make the first track, 3 and 4 the second; entry 0 and the last
                // one stand outside. With 6 entries, i takes 1 and 3, so 2 tracks are counted, and
                // i + 1 stays below `entries`.
                for (qint64 i = 1; i < entries - 1; i += 2, ++tracks)
                    if (e[i * 8 + 1] != e[(i + 1) * 8 + 1] || e[i * 8 + 2] / 16 != 0)
                        return bad(QStringLiteral("has a track whose two entries differ"));
            } else {
                if (entries % 2 != 0 || qint32(be32(e + 4)) != -150)
                    return bad(QStringLiteral("does not start at the lead-in or holds half a track"));
                // Here the pairs begin at entry 2 and join a track with what follows it, so their
                // track bytes must differ. 6 entries again give 2 tracks, from i = 2 and 4.
                for (qint64 i = 2; i < entries; i += 2, ++tracks)
                    if (e[i * 8 + 2] >> 4 > 1 || e[i * 8 + 1] == e[(i + 1) * 8 + 1])
                        return bad(QStringLiteral("has an entry of an unknown kind"));
            }
        } else if (etnf || etn2) {
            const qint64 entrySize = etnf ? 20 : 32;
            if (len % entrySize != 0)
                return bad(QStringLiteral("does not hold whole entries of %1 bytes").arg(entrySize));
            for (qint64 i = 0; i < len / entrySize; ++i, ++tracks) {
                const uchar *e = body + i * entrySize;
                const quint32 mode = be32(e + (etnf ? 8 : 16));
                const bool known = mode == 0 || mode == 2 || mode == 3 || mode == 7
                                   || (etnf && (mode == 6 || mode == 0x20));
                if (!known)
                    return bad(QStringLiteral("has a track of the unknown mode %1").arg(mode));
                if (etnf) {
                    // libcdio's own arithmetic, in 32 bits: it stops the program where it fails.
                    const quint32 blocksize = mode == 0 || mode == 2 ? 2048 : mode == 7 ? 2352 : 2336;
                    const quint32 bytes = be32(e + 4), start = be32(e), startLsn = be32(e + 12);
                    // The product wraps at 32 bits on purpose, as the comparison must come out as
                    // it does in libcdio. For mode 7 and a start sector of 300, `start` has to be
                    // 300 * 2352 = 705600.
                    if (bytes % blocksize != 0 || quint32(startLsn * blocksize) != start)
                        return bad(QStringLiteral("has a track that does not lie on whole sectors"));
                }
            }
        } else if (chunkIs(chunk, "DAOX") || chunkIs(chunk, "DAOI")) {
            const qint64 entrySize = chunkIs(chunk, "DAOX") ? 42 : 30;
            if (dao)
                return bad(QStringLiteral("is a second one"));
            dao = true;
            // A fixed part of 22 bytes, then one entry a track: a DAOX chunk for 12 tracks needs
            // 22 + 42 * 12 = 526 bytes. Room for one entry is asked for even when no track has
            // been counted yet.
            if (len < 22 + entrySize * std::max(1, tracks))
                return bad(QStringLiteral("is shorter than its tracks"));
        } else if (chunkIs(chunk, "SINF") || chunkIs(chunk, "MTYP")) {
            if (len != 4)
                return bad(QStringLiteral("is not 4 bytes long"));
        } else if (chunkIs(chunk, "CDTX")) {
            // libcdio frees CD-Text that it cannot decode twice: it is
            // decoded here first, by libcdio's own decoder.
            if (cdText)
                return bad(QStringLiteral("is a second one"));
            cdText = true;
            if (len % 18 != 0)
                return bad(QStringLiteral("does not hold whole packs of 18 bytes"));
            // A copy, because the decoder takes a pointer to writable bytes.
            QByteArray packs(reinterpret_cast<const char *>(body), qsizetype(len));
            cdtext_t *text = cdtext_init();
            const int rc = text ? cdtext_data_init(text, reinterpret_cast<uint8_t *>(packs.data()), size_t(len)) : -1;
            cdtext_destroy(text);
            if (rc != 0)
                return bad(QStringLiteral("holds CD-Text that cannot be read; make a BIN/CUE image of the "
                                          "disc instead"));
        } else if (chunkIs(chunk, "NERO") || chunkIs(chunk, "NER5")) {
            // The footer's own name was reached as if it were a chunk, so the list ran into the
            // footer without an END! before it.
            return refuse(QStringLiteral("its chunks do not end in an END! chunk"));
        } else if (chunkIs(chunk, "END!")) {
            ended = true;
        }
        if (tracks > kMaxTracks)
            return refuse(QStringLiteral("it lists more than %1 tracks").arg(kMaxTracks));
        pos += 8 + len;
    }
    if (tracks == 0)
        return refuse(QStringLiteral("it lists no tracks"));
    return true;
}

} // namespace mci::detail
