// Writes the files of CD rips for the tests and benchmarks: audio files
// through libsndfile (WAV, FLAC, AIFF), raw BIN files in either byte order,
// FLAC files with an embedded CUESHEET block (libFLAC), Nero NRG images,
// and a test signal whose every sample tells its own position.
#pragma once

#include "platform/mci/DiscImageWriter.h"

#include <FLAC/metadata.h>
#include <sndfile.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTest>
#include <QtEndian>

#include <cstdint>
#include <utility>
#include <vector>

namespace ripfiles {

// The two readers of a BIN/CUE image as rows of a test's data, the column
// "bin" naming the image's file: "disc.bin" goes to libcdio, any other name
// (here `virtualName`) to the virtual disc.
inline void addImageReaderRows(const char *virtualName)
{
    QTest::addColumn<QString>("bin");
    QTest::newRow("libcdio") << QStringLiteral("disc.bin");
    QTest::newRow("virtual disc") << QString::fromUtf8(virtualName);
}

using Samples = std::vector<int16_t>; // interleaved left/right

inline constexpr int kFlac = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
inline constexpr int kWav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
inline constexpr int kAiff = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;

// Writes `samples` (interleaved, `channels` a frame) to an audio file; the
// track-number tag is written when not 0.
inline bool writeAudio(const QByteArray &path, const Samples &samples, int format, int trackTag = 0,
                       int rate = 44100, int channels = 2)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE *f = sf_open(path.constData(), SFM_WRITE, &info);
    if (!f)
        return false;
    if (trackTag)
        sf_set_string(f, SF_STR_TRACKNUMBER, QByteArray::number(trackTag).constData());
    const sf_count_t frames = sf_count_t(samples.size()) / channels;
    const bool ok = sf_writef_short(f, samples.data(), frames) == frames;
    return sf_close(f) == 0 && ok;
}
inline bool writeAudio(const QString &path, const Samples &samples, int format, int trackTag = 0)
{
    return writeAudio(QFile::encodeName(path), samples, format, trackTag);
}

inline bool writeRaw(const QString &path, const Samples &samples, bool bigEndian = false)
{
    QByteArray bytes(reinterpret_cast<const char *>(samples.data()), qsizetype(samples.size() * 2));
    if (bigEndian)
        for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
            std::swap(bytes[i], bytes[i + 1]);
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline bool writeText(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

// Test tones: the disc image writer's steady tone of track `track`.
inline Samples tone(int track, double seconds)
{
    std::vector<double> lengths(size_t(track), 0.0);
    lengths.back() = seconds;
    return mci::DiscImageWriter::TestToneTracks(lengths).back();
}

// Test tones one after another, each (tone, seconds).
inline Samples tones(const std::vector<std::pair<int, double>> &parts)
{
    Samples out;
    for (const auto &[track, seconds] : parts) {
        const Samples s = tone(track, seconds);
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

// `count` stereo samples of a signal whose sample n (counted from `first`)
// holds n's low 16 bits on the left and its high bits, marked, on the right:
// a shift by one sample or a byte swap shows at once.
inline Samples positionSignal(qint64 first, qint64 count)
{
    Samples s(size_t(count) * 2);
    for (qint64 i = 0; i < count; ++i) {
        const qint64 n = first + i;
        s[size_t(2 * i)] = int16_t(uint16_t(n & 0xFFFF));
        s[size_t(2 * i + 1)] = int16_t(uint16_t(((n >> 16) & 0xFF) | 0x5A00));
    }
    return s;
}
inline Samples slice(const Samples &s, qint64 firstSample, qint64 count)
{
    return Samples(s.begin() + firstSample * 2, s.begin() + (firstSample + count) * 2);
}

// Adds a CUESHEET block to a FLAC file: tracks start at the given samples
// (multiples of 588), the lead-out at the file's end.
inline bool addFlacCueSheet(const QByteArray &path, const std::vector<qint64> &starts, qint64 totalSamples)
{
    FLAC__Metadata_Chain *chain = FLAC__metadata_chain_new();
    if (!chain || !FLAC__metadata_chain_read(chain, path.constData())) {
        FLAC__metadata_chain_delete(chain);
        return false;
    }
    FLAC__StreamMetadata *cs = FLAC__metadata_object_new(FLAC__METADATA_TYPE_CUESHEET);
    cs->data.cue_sheet.is_cd = true;
    cs->data.cue_sheet.lead_in = 88200;
    bool ok = true;
    for (size_t k = 0; k <= starts.size(); ++k) {
        FLAC__StreamMetadata_CueSheet_Track t{};
        t.number = k < starts.size() ? FLAC__byte(k + 1) : 170;
        t.offset = FLAC__uint64(k < starts.size() ? starts[k] : totalSamples);
        t.type = 0;
        ok = ok && FLAC__metadata_object_cuesheet_insert_blank_track(cs, unsigned(k));
        FLAC__StreamMetadata_CueSheet_Track *dst = &cs->data.cue_sheet.tracks[k];
        dst->number = t.number;
        dst->offset = t.offset;
        dst->type = 0;
        if (k < starts.size()) {
            FLAC__StreamMetadata_CueSheet_Index idx{};
            idx.number = 1;
            idx.offset = 0;
            ok = ok && FLAC__metadata_object_cuesheet_track_insert_index(cs, unsigned(k), 0, idx);
        }
    }
    FLAC__Metadata_Iterator *it = FLAC__metadata_iterator_new();
    FLAC__metadata_iterator_init(it, chain);
    while (FLAC__metadata_iterator_next(it)) {
    }
    ok = ok && FLAC__metadata_iterator_insert_block_after(it, cs);
    FLAC__metadata_iterator_delete(it);
    ok = ok && FLAC__metadata_chain_write(chain, true, false);
    FLAC__metadata_chain_delete(chain);
    return ok;
}

// Nero NRG images of audio tracks, in the two layouts Nero writes: disc at
// once (a CUEX or CUES table of indexes and a DAOX or DAOI chunk) and track
// at once (an ETN2 or ETNF table), with the 5.5 footer (NER5, 64-bit) or the
// older one (NERO, 32-bit). Chunks are big-endian.
namespace nrg {

inline QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}
inline QByteArray be64(quint64 v)
{
    QByteArray b(8, '\0');
    qToBigEndian(v, b.data());
    return b;
}
inline QByteArray chunk(const char *id, const QByteArray &data)
{
    return QByteArray(id, 4) + be32(quint32(data.size())) + data;
}

// A DAOX (64-bit) or DAOI (32-bit) chunk for audio tracks of `sectors` each.
inline QByteArray daoChunk(bool x, const std::vector<int> &sectors)
{
    QByteArray d = be32(0) + QByteArray(13, '0') + QByteArray(3, '\0');
    d += char(1);
    d += char(sectors.size());
    qint64 at = 0;
    for (int n : sectors) {
        d += QByteArray("ABCDE1234567", 12) + QByteArray("\x09\x30\x07\x00\x00\x00", 6);
        const qint64 index0 = at, index1 = at, end = at + qint64(n) * 2352;
        d += x ? be64(quint64(index0)) + be64(quint64(index1)) + be64(quint64(end))
               : be32(quint32(index0)) + be32(quint32(index1)) + be32(quint32(end));
        at = end;
    }
    d.replace(0, 4, be32(quint32(d.size())));
    return chunk(x ? "DAOX" : "DAOI", d);
}

// CUEX (5.5) or CUES (5.0) entries: the lead-in, then index 0 and 1 of each
// track, then the lead-out; positions in sectors from -150.
inline QByteArray cueChunk(bool x, const std::vector<int> &sectors)
{
    auto entry = [](quint8 type, quint8 track, quint8 index, qint32 lsn) {
        QByteArray e;
        e += char(type);
        e += char(track);
        e += char(index);
        e += char(0);
        return e + be32(quint32(lsn));
    };
    auto bcd = [](int n) { return quint8((n / 10) << 4 | (n % 10)); };
    QByteArray d = entry(0x41, 0, 0, -150);
    qint32 at = 0;
    for (size_t k = 0; k < sectors.size(); ++k) {
        d += entry(0x01, bcd(int(k) + 1), 0, k ? at : -150);
        d += entry(0x01, bcd(int(k) + 1), 1, at);
        at += sectors[k];
    }
    d += entry(0x01, 0xAA, 1, at);
    return chunk(x ? "CUEX" : "CUES", d);
}

// ETN2 (64-bit) or ETNF (32-bit) entries: one audio track each, a track's
// bytes after the one before it.
inline QByteArray etnChunk(bool two, const std::vector<int> &sectors)
{
    QByteArray d;
    quint64 at = 0;
    for (int n : sectors) {
        const quint64 bytes = quint64(n) * 2352;
        d += two ? be64(at) + be64(bytes) + be32(7) + be32(quint32(at / 2352)) + be64(0)
                 : be32(quint32(at)) + be32(quint32(bytes)) + be32(7) + be32(quint32(at / 2352)) + be32(0);
        at += bytes;
    }
    return chunk(two ? "ETN2" : "ETNF", d);
}

// An NRG image: the tracks' sectors (a position signal that runs on from
// track to track), the chunks, and the footer that points at them.
inline QByteArray image(bool v55, const std::vector<int> &sectors, const QByteArray &chunks)
{
    QByteArray data;
    qint64 at = 0;
    for (int n : sectors) {
        const Samples s = positionSignal(at, qint64(n) * 588);
        data += QByteArray(reinterpret_cast<const char *>(s.data()), qsizetype(s.size() * 2));
        at += qint64(n) * 588;
    }
    const quint64 footer = quint64(data.size());
    return data + chunks
           + (v55 ? QByteArray("NER5") + be64(footer) : QByteArray("NERO") + be32(quint32(footer)));
}

// CD-Text packs of 18 bytes (type, track, sequence, block, 12 bytes of
// text, a CRC that readers do not check): the titles of the disc and of
// its track 1, and the three size packs of block 0 (English, ISO 8859-1).
inline QByteArray cdText()
{
    auto pack = [](quint8 type, quint8 track, quint8 seq, const QByteArray &text) {
        QByteArray p;
        p += char(type);
        p += char(track);
        p += char(seq);
        p += char(0);
        return p + text.leftJustified(12, '\0', true) + QByteArray(2, '\0');
    };
    const QByteArray sizes0("\x00\x01\x02\x00\x01\x00\x00\x00\x00\x00\x00\x00", 12);
    const QByteArray sizes1("\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00", 12);
    const QByteArray sizes2("\x00\x00\x00\x00\x09\x00\x00\x00\x00\x00\x00\x00", 12);
    return pack(0x80, 0, 0, QByteArray("Tones\0One\0", 10)) + pack(0x8f, 0, 1, sizes0) + pack(0x8f, 1, 2, sizes1)
           + pack(0x8f, 2, 3, sizes2);
}

// The chunks after the tables: sessions, media type, the end.
inline QByteArray closing()
{
    return chunk("SINF", be32(1)) + chunk("MTYP", be32(1)) + chunk("END!", QByteArray());
}

} // namespace nrg

} // namespace ripfiles
