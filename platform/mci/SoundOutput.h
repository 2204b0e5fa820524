// A playback stream of 16-bit stereo samples on the sound server's default
// output, straight on libpulse. Every output makes its own connection to the
// server, so an output opened after the server went away and came back (or
// first appeared after start-up) simply finds it again: nothing of an older
// connection is kept. An output whose server goes away reports failed() and
// takes nothing more; its owner opens a new one.
//
// The owner calls it from one thread; the connection's own thread only runs
// the server's callbacks.
#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

namespace mci {

class SoundOutput
{
public:
    // Connects and sets up a stream that buffers about `bufferBytes`. Waits
    // at most kConnectTimeoutMs for the server; null when no output opens,
    // and `why` then says what refused.
    static std::unique_ptr<SoundOutput> Open(int sampleRate, int bufferBytes, const QString &name,
                                             QString *why = nullptr);
    ~SoundOutput();
    SoundOutput(const SoundOutput &) = delete;
    SoundOutput &operator=(const SoundOutput &) = delete;

    // Bytes the stream takes now without blocking; 0 once failed.
    qint64 BytesFree();
    // Hands samples to the stream; returns the bytes taken (whole samples), -1 once failed.
    qint64 Write(const char *data, qint64 bytes);
    // Microseconds of sound played from this stream, reckoned by the clock
    // and never more than was written; the count stands still while suspended.
    qint64 PlayedUSecs();
    void Suspend();
    void Resume();
    // The server went away, or the stream was killed.
    bool Failed();

    static constexpr int kConnectTimeoutMs = 1500;

    struct Private;

private:
    explicit SoundOutput(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};

} // namespace mci
