// A disc made of a rip's audio files: the files are laid end to end, with
// the silence of PREGAP and POSTGAP lines between them, and the table of
// contents marks where each track starts, sector-exactly. Raw files are read
// as they are (little- or big-endian), every other file is decoded through
// libsndfile on the reading thread; a seek lands on the exact sample.
#pragma once

#include "platform/mci/CdDisc.h"
#include "platform/mci/NativeFile.h"

#include <memory>
#include <mutex>
#include <vector>

typedef struct sf_private_tag SNDFILE;

namespace mci::detail {

// A libsndfile handle and its one owner.
struct SndFileClose
{
    void operator()(SNDFILE *file) const;
};
using SndFile = std::unique_ptr<SNDFILE, SndFileClose>;

} // namespace mci::detail

namespace mci::detail {

// One audio file of a rip, open from the check until the disc is closed.
struct RipSource
{
    enum Format { RawLittle, RawBig, Decoded };
    QByteArray native; // its path, for messages
    native::Fd fd;
    Format format = RawLittle;
    qint64 samples = 0; // stereo samples the file held when it was checked
};

// A run of disc sectors, read from a file or silent.
struct RipSegment
{
    qint32 first = 0; // the disc sector it starts at
    qint32 count = 0;
    int source = -1;   // index into the sources; -1 for silence
    qint64 sample = 0; // the source's sample at `first`
};

// What a rip's reader hands to the disc, with the sources' descriptors.
struct RipLayout
{
    std::vector<RipSource> sources;
    std::vector<RipSegment> segments; // in disc order, without holes
    Toc toc;
};

class VirtualDisc : public CdDisc
{
public:
    VirtualDisc(const QString &path, RipLayout layout);
    ~VirtualDisc() override;

    bool isImage() const override { return true; }
    bool canEject() const override { return false; }
    const QString &path() const override { return m_path; }
    std::shared_ptr<const Toc> toc() override { return m_toc; }
    void readAudio(qint32 sector, int count, char *buffer, int *skipped) override;
    bool eject() override { return false; }

private:
    struct Open
    {
        SndFile file;
        qint64 next = 0; // the sample a read would return next
    };
    // Reads `samples` stereo samples of a source from `at` into `out`;
    // returns how many came back.
    qint64 readSource(int source, qint64 at, qint64 samples, char *out);
    SNDFILE *decoder(int source, qint64 at);
    void closeDecoder(int source);

    std::mutex m_lock;
    QString m_path;
    RipLayout m_layout;
    std::shared_ptr<const Toc> m_toc;
    std::vector<Open> m_open;  // per source: its decoder, opened when first read
    std::vector<int> m_recent; // the sources whose decoders are open, newest last
};

} // namespace mci::detail
