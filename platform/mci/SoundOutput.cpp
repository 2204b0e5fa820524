#include "platform/mci/SoundOutput.h"

#include "platform/mci/NativeLibs.h"
#include "platform/mci/Pulse_p.h"

#include <QLoggingCategory>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>

Q_LOGGING_CATEGORY(lcSound, "dawnreel.sound", QtWarningMsg)

namespace mci {

namespace {
constexpr int kBytesPerFrame = 4;
// How far the position is carried forward from the server's last timing
// report; reports come every tenth of a second while the stream plays.
constexpr qint64 kMaxInterpolationUs = 250'000;
} // namespace

struct SoundOutput::Private
{
    ~Private()
    {
        if (!loop)
            return;
        pa_threaded_mainloop_lock(loop);
        if (stream) {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_latency_update_callback(stream, nullptr, nullptr);
            pa_stream_set_underflow_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        pa_threaded_mainloop_unlock(loop);
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }

    bool failedLocked() const
    {
        return !context || !stream || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))
               || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream));
    }

    // The one wait: with the loop locked until `state()` settles (above 0:
    // done, below 0: failed) or the monotonic time `until` passes; returns
    // the last state, 0 when the time ran out.
    template<class State> int awaitLocked(pa_usec_t until, State state);
    // Runs a stream operation to its end, at most kConnectTimeoutMs; whether
    // the server carried it out.
    bool runLocked(pa_operation *op);

    // What was heard: read by the server less the sink's latency, carried
    // forward since the server's report while the stream plays, never back,
    // never beyond what was written, standing still while corked.
    qint64 playedLocked()
    {
        if (corked || staleTiming || failedLocked())
            return playedUSecs;
        const pa_timing_info *ti = pa_stream_get_timing_info(stream);
        if (!ti || ti->read_index_corrupt)
            return playedUSecs;
        const pa_sample_spec *format = pa_stream_get_sample_spec(stream);
        qint64 us = ti->read_index > 0 ? qint64(pa_bytes_to_usec(uint64_t(ti->read_index), format)) : 0;
        us -= qint64(ti->sink_usec);
        if (ti->playing)
            us += std::clamp<qint64>(qint64(pa_timeval_age(&ti->timestamp)), 0, kMaxInterpolationUs);
        playedUSecs = std::max(playedUSecs, std::min({us, writtenUSecs(), runningUSecs()}));
        return playedUSecs;
    }
    qint64 writtenUSecs() const { return writtenBytes * 1'000'000 / (qint64(rate) * kBytesPerFrame); }

    // Nothing is heard faster than the clock runs. A sink that had played
    // ahead before the stream joined (the null sink does, by up to its
    // latency) reports a latency that covers less than it took from the
    // stream at first: the count would leap by half a second at a start.
    // The time the stream ran, from its first write and not while corked,
    // bounds it.
    qint64 runningUSecs() const
    {
        if (!runningSince)
            return ranUSecs;
        return ranUSecs + std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - *runningSince).count();
    }
    // Starts (on, once something was written and the stream is not corked)
    // or stops the count of the stream's running time.
    void clockLocked(bool on)
    {
        if (on && !runningSince && !corked && writtenBytes > 0)
            runningSince = Clock::now();
        else if (!on && runningSince) {
            ranUSecs = runningUSecs();
            runningSince.reset();
        }
    }

    // Corks the stream (on) or uncorks it.
    void corkLocked(bool on)
    {
        if (failedLocked())
            return;
        playedLocked();
        corked = on;
        clockLocked(!on);
        if (!on) {
            // The last timing report is from before the cork: it would count
            // the corked time as heard. The count waits for a fresh one.
            staleTiming = true;
            if (pa_operation *op = pa_stream_update_timing_info(stream, nullptr, nullptr))
                pa_operation_unref(op);
        }
        if (!runLocked(pa_stream_cork(stream, on ? 1 : 0, onSuccess, this))) {
            qCInfo(lcSound, "the sound server did not %s the stream; it is closed", on ? "cork" : "uncork");
            pa_stream_disconnect(stream);
        }
    }

    static void onSuccess(pa_stream *, int success, void *p)
    {
        auto *d = static_cast<Private *>(p);
        d->opSucceeded = success != 0;
        pa_threaded_mainloop_signal(d->loop, 0);
    }

    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    pa_stream *stream = nullptr;
    bool timedOut = false;
    bool opSucceeded = false;
    int rate = 44100;
    qint64 writtenBytes = 0;
    qint64 playedUSecs = 0;
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> runningSince;
    qint64 ranUSecs = 0;
    bool corked = false;
    bool staleTiming = false;
    enum class Drain { None, Running, Done } drain = Drain::None;
};

namespace {

using Locker = detail::PulseLock;

void signalLoop(SoundOutput::Private *d)
{
    pa_threaded_mainloop_signal(d->loop, 0);
}

void onContextState(pa_context *, void *p)
{
    signalLoop(static_cast<SoundOutput::Private *>(p));
}
void onStreamState(pa_stream *, void *p)
{
    signalLoop(static_cast<SoundOutput::Private *>(p));
}
void onTiming(pa_stream *, void *p)
{
    static_cast<SoundOutput::Private *>(p)->staleTiming = false;
}
void onDeadline(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *p)
{
    auto *d = static_cast<SoundOutput::Private *>(p);
    d->timedOut = true;
    signalLoop(d);
}
std::atomic<quint64> g_underflows{0};

void onUnderflow(pa_stream *, void *p)
{
    // The end of a drained stream is no gap.
    if (static_cast<SoundOutput::Private *>(p)->drain != SoundOutput::Private::Drain::None)
        return;
    g_underflows.fetch_add(1, std::memory_order_relaxed);
    qCInfo(lcSound, "the stream underflowed: a gap is heard");
}
void onDrained(pa_stream *, int success, void *p)
{
    auto *d = static_cast<SoundOutput::Private *>(p);
    if (!success)
        qCInfo(lcSound, "the sound server refused to play out the stream");
    d->drain = SoundOutput::Private::Drain::Done;
}

void setWhy(QString *why, const QString &text)
{
    qCInfo(lcSound, "%s", qPrintable(text));
    if (why)
        *why = text;
}

// What the server said of the last refusal, or that it said nothing in time.
QString serverError(const SoundOutput::Private *d, int state = -1)
{
    return state == 0 ? QStringLiteral("no reply in time")
                      : QString::fromUtf8(pa_strerror(pa_context_errno(d->context)));
}

// The buffer of a stream of `tlength` bytes of `frameBytes` each: the server
// keeps the whole target length, of which kSinkLatencyUs waits in the sink.
// Under PA_STREAM_ADJUST_LATENCY both PulseAudio and pipewire-pulse ask the
// sink for a latency of (tlength - 2 minreq) / 2, so minreq is what sets it;
// left to them (minreq -1), a second's target length asked for half a
// second, which pipewire-pulse caps at 8192 frames, and PipeWire's graph ran
// at its largest quantum. A request comes when minreq bytes are free: the
// stream still holds half its target length then.
pa_buffer_attr bufferAttr(int rate, int frameBytes, int tlength)
{
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(tlength);
    // Sound starts once a sector's worth has arrived, so a short piece plays too.
    attr.prebuf = uint32_t(std::min(tlength, 2352));
    const qint64 latency = qint64(rate) * SoundOutput::kSinkLatencyUs / 1'000'000 * frameBytes;
    const qint64 minreq = (tlength - 2 * latency) / 2 / frameBytes * frameBytes;
    attr.minreq = minreq >= latency ? uint32_t(minreq) : uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    return attr;
}

} // namespace

template<class State> int SoundOutput::Private::awaitLocked(pa_usec_t until, State state)
{
    timedOut = false;
    pa_time_event *deadline = pa_context_rttime_new(context, until, onDeadline, this);
    int s = 0;
    while ((s = state()) == 0 && !timedOut)
        pa_threaded_mainloop_wait(loop);
    if (deadline)
        pa_threaded_mainloop_get_api(loop)->time_free(deadline);
    return s;
}

bool SoundOutput::Private::runLocked(pa_operation *op)
{
    if (!op)
        return false;
    opSucceeded = false;
    const int s = awaitLocked(pa_rtclock_now() + pa_usec_t(kConnectTimeoutMs) * 1000,
                              [op] { return pa_operation_get_state(op) == PA_OPERATION_RUNNING ? 0 : 1; });
    if (s == 0)
        pa_operation_cancel(op);
    pa_operation_unref(op);
    return s > 0 && opSucceeded;
}

std::unique_ptr<SoundOutput> SoundOutput::Open(int sampleRate, int bufferBytes, const QString &name,
                                               QString *why, Role role)
{
    // The one way out of a stream that does not open: what refused, said.
    const auto fail = [why](const QString &text) {
        setWhy(why, text);
        return std::unique_ptr<SoundOutput>();
    };
    const auto noAnswer = [](const QString &what) { return QStringLiteral("the sound server does not answer: %1").arg(what); };
    const auto refused = [](const QString &what) { return QStringLiteral("the sound server refused a stream: %1").arg(what); };

    // Without the client library there is no server to reach.
    QString missing;
    if (!detail::LoadNativeLib(detail::NativeLib::Pulse, &missing))
        return fail(noAnswer(missing));
    auto d = std::make_unique<Private>();
    d->loop = pa_threaded_mainloop_new();
    if (!d->loop)
        return fail(QStringLiteral("the sound output's thread could not be made"));
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(d->loop);
    // The sound goes to the server through the socket, not in memory shared
    // with it. PulseAudio (16 and 17) aborts now and then when a client whose
    // shared blocks it has taken leaves while a recorder of the sink's monitor
    // still holds some of them: its main thread, the import's lock taken,
    // turns them into copies of its own, while the sink's thread lets the
    // last hold on one go and, having read the block's type before the lock,
    // frees it as still shared. A busy machine that holds the main thread up
    // there makes it likely. Stopping a play is just that moment. A CD's
    // sound is 176 kB a second, which the socket carries at no cost.
    pa_proplist *contextProps = pa_proplist_new();
    pa_proplist_sets(contextProps, PA_PROP_CONTEXT_FORCE_DISABLE_SHM, "yes");
    d->context = pa_context_new_with_proplist(api, "Dawnreel", contextProps);
    pa_proplist_free(contextProps);
    if (!d->context)
        return fail(QStringLiteral("no connection to the sound server could be made"));
    pa_context_set_state_callback(d->context, onContextState, d.get());
    // A server that is not there is not started: the output waits for the
    // user's own server to come back.
    if (pa_context_connect(d->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return fail(noAnswer(serverError(d.get())));
    if (pa_threaded_mainloop_start(d->loop) < 0)
        return fail(QStringLiteral("the sound output's thread could not be started"));

    Locker lock(d->loop);
    // One deadline for the connection and the stream together.
    const pa_usec_t until = pa_rtclock_now() + pa_usec_t(kConnectTimeoutMs) * 1000;
    int state = d->awaitLocked(until, [c = d->context] {
        const pa_context_state_t s = pa_context_get_state(c);
        return s == PA_CONTEXT_READY ? 1 : PA_CONTEXT_IS_GOOD(s) ? 0 : -1;
    });
    if (state <= 0)
        return fail(noAnswer(serverError(d.get(), state)));

    pa_sample_spec format;
    format.format = PA_SAMPLE_S16LE;
    format.rate = uint32_t(sampleRate);
    d->rate = sampleRate;
    format.channels = 2;
    pa_proplist *props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, role == Role::Alarm ? "alarm" : "music");
    d->stream = pa_stream_new_with_proplist(d->context, name.toUtf8().constData(), &format, nullptr, props);
    pa_proplist_free(props);
    if (!d->stream)
        return fail(refused(serverError(d.get())));
    pa_stream_set_state_callback(d->stream, onStreamState, d.get());
    pa_stream_set_latency_update_callback(d->stream, onTiming, d.get());
    pa_stream_set_underflow_callback(d->stream, onUnderflow, d.get());
    const pa_buffer_attr attr = bufferAttr(sampleRate, kBytesPerFrame, bufferBytes);
    auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
    pa_cvolume full;
    const pa_cvolume *volume = nullptr;
    if (role == Role::Alarm) {
        // Full volume is the sink's own volume under flat volumes, where an
        // absolute one would lift the sink to its hardware's maximum.
        flags = pa_stream_flags_t(flags | PA_STREAM_START_UNMUTED | PA_STREAM_RELATIVE_VOLUME);
        volume = pa_cvolume_set(&full, format.channels, PA_VOLUME_NORM);
    }
    if (pa_stream_connect_playback(d->stream, nullptr, &attr, flags, volume, nullptr) < 0)
        return fail(refused(serverError(d.get())));
    state = d->awaitLocked(until, [s = d->stream] {
        const pa_stream_state_t st = pa_stream_get_state(s);
        return st == PA_STREAM_READY ? 1 : PA_STREAM_IS_GOOD(st) ? 0 : -1;
    });
    if (state <= 0)
        return fail(refused(serverError(d.get(), state)));
    return std::unique_ptr<SoundOutput>(new SoundOutput(std::move(d)));
}

SoundOutput::SoundOutput(std::unique_ptr<Private> p) : d(std::move(p)) {}

SoundOutput::~SoundOutput() = default;

qint64 SoundOutput::BytesFree()
{
    Locker lock(d->loop);
    if (d->failedLocked())
        return 0;
    const size_t n = pa_stream_writable_size(d->stream);
    return n == size_t(-1) ? 0 : qint64(n);
}

qint64 SoundOutput::Write(const char *data, qint64 bytes)
{
    Locker lock(d->loop);
    if (d->failedLocked())
        return -1;
    bytes -= bytes % kBytesPerFrame;
    if (bytes <= 0)
        return 0;
    if (pa_stream_write(d->stream, data, size_t(bytes), nullptr, 0, PA_SEEK_RELATIVE) < 0)
        return -1;
    d->writtenBytes += bytes;
    d->clockLocked(true);
    return bytes;
}

qint64 SoundOutput::PlayedUSecs()
{
    Locker lock(d->loop);
    return d->playedLocked();
}

void SoundOutput::Cork()
{
    Locker lock(d->loop);
    d->corkLocked(true);
}

void SoundOutput::Uncork()
{
    Locker lock(d->loop);
    d->corkLocked(false);
}

void SoundOutput::Drain()
{
    Locker lock(d->loop);
    if (d->drain == Private::Drain::Running || d->failedLocked())
        return;
    pa_operation *op = pa_stream_drain(d->stream, onDrained, d.get());
    if (!op) {
        qCInfo(lcSound, "the sound server refused to play out the stream");
        d->drain = Private::Drain::Done;
        return;
    }
    d->drain = Private::Drain::Running;
    pa_operation_unref(op);
}

bool SoundOutput::Drained()
{
    Locker lock(d->loop);
    return d->drain == Private::Drain::Done || d->failedLocked();
}

quint64 SoundOutput::Underflows()
{
    return g_underflows.load(std::memory_order_relaxed);
}

bool SoundOutput::Failed()
{
    Locker lock(d->loop);
    return d->failedLocked();
}

} // namespace mci
