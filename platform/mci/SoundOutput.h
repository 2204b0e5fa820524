// A playback stream of 16-bit little-endian stereo samples on the sound
// server's default sink, straight on libpulse. Every SoundOutput makes its
// own connection (context) to the server, so one opened after the server went
// away and came back (or first appeared after start-up) simply finds it again:
// nothing of an older connection is kept. One whose server goes away
// reports Failed() and takes nothing more; its owner opens a new one.
//
// The owner calls it from one thread; the connection's own thread only runs
// the server's callbacks. No call waits longer than kConnectTimeoutMs.
#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

namespace mci {

class SoundOutput
{
public:
    // What the stream is for. Music takes the volume the server keeps for
    // music (its stream-restore); the alarm's stream opens unmuted at full
    // volume with the role "alarm", so that neither a volume remembered for
    // music nor the corking of music by a phone call silences a wake-up. Its
    // full volume is relative to its sink's: under flat volumes, where the
    // loudest sink input sets the sink's volume, it does not lift the sink.
    enum class Role { Music, Alarm };

    // Connects and sets up a stream whose server buffers about `bufferBytes`
    // (its target length), with a sink latency of kSinkLatencyUs. Waits at
    // most kConnectTimeoutMs for the server; null when no stream opens, and
    // `why` then says what refused.
    static std::unique_ptr<SoundOutput> Open(int sampleRate, int bufferBytes, const QString &name,
                                             QString *why = nullptr, Role role = Role::Music);
    ~SoundOutput();
    SoundOutput(const SoundOutput &) = delete;
    SoundOutput &operator=(const SoundOutput &) = delete;

    // Bytes the stream takes now without blocking; 0 once failed.
    qint64 BytesFree();
    // Hands samples to the stream; returns the bytes taken (whole samples), -1 once failed.
    qint64 Write(const char *data, qint64 bytes);
    // Microseconds of sound heard from this stream: what the server has read
    // of it less what still waits in the sink (its latency), never less than
    // an earlier answer and never more than was written. It stands still
    // while the stream is corked.
    qint64 PlayedUSecs();
    // Cork the stream (the server stops reading it), or uncork it. Each waits
    // for the server's answer; a cork or uncork that the server refuses (or
    // does not answer in time) disconnects the stream, so that it is silent
    // and Failed().
    void Cork();
    void Uncork();
    // Lets the stream play out everything written so far, however little;
    // the owner asks Drained() afterwards, and may write on after that.
    // Returns at once.
    void Drain();
    // The drain asked for has finished: all that was written was played (or
    // the server refused the drain, which is logged; nothing more will come).
    bool Drained();
    // The server went away, or the stream was killed.
    bool Failed();

    // How often, in this process, a playing stream underflowed before its
    // end (the server had nothing to play and filled in silence): a gap heard.
    static quint64 Underflows();

    static constexpr int kConnectTimeoutMs = 1500;
    // The latency asked of the sink: how long a sample waits there before it
    // is heard. On PipeWire it is the stream's node latency, and the graph's
    // quantum follows the smallest asked: 25 ms keeps it at the default 1024
    // frames (21 ms at 48 kHz) where the whole target length would raise it
    // to its largest (2048, 43 ms). The server's buffer stays the target
    // length all the same, so a busy machine still has it to draw on.
    static constexpr int kSinkLatencyUs = 25'000;

    struct Private;

private:
    explicit SoundOutput(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};

} // namespace mci
