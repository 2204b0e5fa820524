#include "mci/SoundOutput.h"

#include <QLoggingCategory>

#include <pulse/pulseaudio.h>

#include <algorithm>

Q_LOGGING_CATEGORY(lcSound, "dawnreel.sound", QtWarningMsg)

namespace mci {

struct SoundOutput::Private
{
    ~Private()
    {
        if (!loop)
            return;
        pa_threaded_mainloop_lock(loop);
        if (deadline)
            pa_threaded_mainloop_get_api(loop)->time_free(deadline);

        if (stream) {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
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

    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    pa_stream *stream = nullptr;
    pa_time_event *deadline = nullptr;
    bool timedOut = false;

    // What has been played, reckoned by the clock: the server plays in real
    // time, and never more than it was given. (The server's own interpolated
    // timing runs on through a cork and then steps back.)
    void advance()
    {
        const qint64 now = pa_rtclock_now();
        if (!corked && playedUSecs < writtenUSecs())
            playedUSecs = std::min(playedUSecs + (now - lastTickUSecs), writtenUSecs());
        lastTickUSecs = now;
    }
    qint64 writtenUSecs() const { return writtenBytes * 1'000'000 / (qint64(rate) * 4); }

    // Holds the stream (on) or lets it play again; the played count stands
    // still while it is held.
    void corkLocked(bool on)
    {
        if (failedLocked())
            return;
        advance();
        corked = on;
        if (pa_operation *op = pa_stream_cork(stream, on ? 1 : 0, nullptr, nullptr))
            pa_operation_unref(op);
    }
    int rate = 44100;
    qint64 writtenBytes = 0;
    qint64 playedUSecs = 0;
    qint64 lastTickUSecs = 0;
    bool corked = false;
};

namespace {

class Locker
{
public:
    explicit Locker(pa_threaded_mainloop *l) : m_loop(l) { pa_threaded_mainloop_lock(m_loop); }
    ~Locker() { pa_threaded_mainloop_unlock(m_loop); }

private:
    pa_threaded_mainloop *m_loop;
};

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
void onDeadline(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *p)
{
    auto *d = static_cast<SoundOutput::Private *>(p);
    d->timedOut = true;
    signalLoop(d);
}

void setWhy(QString *why, const QString &text)
{
    qCInfo(lcSound, "%s", qPrintable(text));
    if (why)
        *why = text;
}

} // namespace

std::unique_ptr<SoundOutput> SoundOutput::Open(int sampleRate, int bufferBytes, const QString &name,
                                               QString *why)
{
    auto d = std::make_unique<Private>();
    d->loop = pa_threaded_mainloop_new();
    if (!d->loop) {
        setWhy(why, QStringLiteral("the sound output's thread could not be made"));
        return nullptr;
    }
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(d->loop);
    d->context = pa_context_new(api, "Dawnreel");
    if (!d->context) {
        setWhy(why, QStringLiteral("no connection to the sound server could be made"));
        return nullptr;
    }
    pa_context_set_state_callback(d->context, onContextState, d.get());
    // A server that is not there is not started: the output waits for the
    // user's own server to come back.
    if (pa_context_connect(d->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        setWhy(why, QStringLiteral("the sound server does not answer: %1")
                        .arg(QString::fromUtf8(pa_strerror(pa_context_errno(d->context)))));
        return nullptr;
    }
    if (pa_threaded_mainloop_start(d->loop) < 0) {
        setWhy(why, QStringLiteral("the sound output's thread could not be started"));
        return nullptr;
    }

    Locker lock(d->loop);
    d->deadline = pa_context_rttime_new(d->context, pa_rtclock_now() + pa_usec_t(kConnectTimeoutMs) * 1000,
                                        onDeadline, d.get());
    for (;;) {
        const pa_context_state_t s = pa_context_get_state(d->context);
        if (s == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(s) || d->timedOut) {
            setWhy(why, QStringLiteral("the sound server does not answer: %1")
                            .arg(d->timedOut ? QStringLiteral("no reply in time")
                                             : QString::fromUtf8(pa_strerror(pa_context_errno(d->context)))));
            return nullptr;
        }
        pa_threaded_mainloop_wait(d->loop);
    }

    pa_sample_spec format;
    format.format = PA_SAMPLE_S16LE;
    format.rate = uint32_t(sampleRate);
    d->rate = sampleRate;
    format.channels = 2;
    d->stream = pa_stream_new(d->context, name.toUtf8().constData(), &format, nullptr);
    if (!d->stream) {
        setWhy(why, QStringLiteral("the sound server refused a stream: %1")
                        .arg(QString::fromUtf8(pa_strerror(pa_context_errno(d->context)))));
        return nullptr;
    }
    pa_stream_set_state_callback(d->stream, onStreamState, d.get());
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(bufferBytes);
    // Sound starts once a sector's worth has arrived, so a short piece plays too.
    attr.prebuf = uint32_t(std::min(bufferBytes, 2352));
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(d->stream, nullptr, &attr, flags, nullptr, nullptr) < 0) {
        setWhy(why, QStringLiteral("the sound server refused a stream: %1")
                        .arg(QString::fromUtf8(pa_strerror(pa_context_errno(d->context)))));
        return nullptr;
    }
    for (;;) {
        const pa_stream_state_t s = pa_stream_get_state(d->stream);
        if (s == PA_STREAM_READY)
            break;
        if (!PA_STREAM_IS_GOOD(s) || d->timedOut) {
            setWhy(why, QStringLiteral("the sound server refused a stream: %1")
                            .arg(d->timedOut ? QStringLiteral("no reply in time")
                                             : QString::fromUtf8(pa_strerror(pa_context_errno(d->context)))));
            return nullptr;
        }
        pa_threaded_mainloop_wait(d->loop);
    }
    api->time_free(d->deadline);
    d->deadline = nullptr;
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
    bytes -= bytes % 4;
    if (bytes <= 0)
        return 0;
    d->advance();
    if (pa_stream_write(d->stream, data, size_t(bytes), nullptr, 0, PA_SEEK_RELATIVE) < 0)
        return -1;
    d->writtenBytes += bytes;
    return bytes;
}

qint64 SoundOutput::PlayedUSecs()
{
    Locker lock(d->loop);
    d->advance();
    return d->playedUSecs;
}

void SoundOutput::Suspend()
{
    Locker lock(d->loop);
    d->corkLocked(true);
}

void SoundOutput::Resume()
{
    Locker lock(d->loop);
    d->corkLocked(false);
}

bool SoundOutput::Failed()
{
    Locker lock(d->loop);
    return d->failedLocked();
}

} // namespace mci
