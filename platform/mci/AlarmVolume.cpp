#include "platform/mci/AlarmVolume.h"

#include "platform/mci/Pulse_p.h"
#include <QCoreApplication>

#include <QLoggingCategory>
#include <QObject>
#include <QPointer>

#include <pulse/pulseaudio.h>

#include <cstdlib>

Q_LOGGING_CATEGORY(lcAlarmVolume, "dawnreel.sound.alarmvolume", QtWarningMsg)

namespace mci::AlarmVolume {

namespace {

// Half of the full volume: what the desktop's volume slider shows as 50 %.
constexpr pa_volume_t kLeastVolume = PA_VOLUME_NORM / 2;
// Volumes read back may differ from those set by a rounding step.
constexpr pa_volume_t kVolumeSlack = PA_VOLUME_NORM / 100;

bool sameVolume(const pa_cvolume &a, const pa_cvolume &b)
{
    if (a.channels != b.channels)
        return false;
    for (unsigned i = 0; i < a.channels; ++i)
        if (std::abs(int(a.values[i]) - int(b.values[i])) > int(kVolumeSlack))
            return false;
    return true;
}

using Locker = detail::PulseLock;

// Keeps what the output was, on a connection of its own. Everything below
// runs with the loop locked: on libpulse's thread in the callbacks, on the
// window's thread in Raise and Restore.
class Keeper : public QObject
{
public:
    Keeper() : QObject(QCoreApplication::instance())
    {
        m_loop = pa_threaded_mainloop_new();
        if (m_loop && pa_threaded_mainloop_start(m_loop) < 0) {
            pa_threaded_mainloop_free(m_loop);
            m_loop = nullptr;
        }
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                [this] { giveBackAtExit(); });
    }
    ~Keeper() override
    {
        if (!m_loop)
            return;
        {
            Locker lock(m_loop);
            dropContext();
        }
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
    }

    void raise()
    {
        if (!m_loop)
            return;
        Locker lock(m_loop);
        m_wanted = true;
        if (m_holding)
            return; // held already: what was there before stays remembered
        // A fresh connection for each alarm, as the sound outputs make: the
        // server may have gone and come back since the last one.
        if (m_pending == 0)
            dropContext();
        if (!connectContext())
            return;
        if (pa_context_get_state(m_context) == PA_CONTEXT_READY)
            readDefaultSink();
    }

    void restore()
    {
        if (!m_loop)
            return;
        Locker lock(m_loop);
        m_wanted = false;
        if (!m_holding || !m_context || pa_context_get_state(m_context) != PA_CONTEXT_READY)
            return;
        track(pa_context_get_sink_info_by_index(m_context, m_sink, onRestoreCheck, this));
    }

private:
    void giveBackAtExit()
    {
        restore();
        if (!m_loop)
            return;
        Locker lock(m_loop);
        if (!m_context || m_pending == 0)
            return;
        m_timedOut = false;
        pa_time_event *deadline = pa_context_rttime_new(
            m_context, pa_rtclock_now() + pa_usec_t(kExitWaitMs) * 1000,
            [](pa_mainloop_api *, pa_time_event *, const struct timeval *, void *p) {
                auto *k = static_cast<Keeper *>(p);
                k->m_timedOut = true;
                pa_threaded_mainloop_signal(k->m_loop, 0);
            },
            this);
        while (m_pending > 0 && !m_timedOut && m_context)
            pa_threaded_mainloop_wait(m_loop);
        if (m_timedOut)
            qCInfo(lcAlarmVolume, "the sound server did not answer in time; the output may stay raised");
        if (deadline && m_context)
            pa_threaded_mainloop_get_api(m_loop)->time_free(deadline);
    }

    bool connectContext()
    {
        if (m_context)
            return true;
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Dawnreel");
        if (!m_context)
            return false;
        pa_context_set_state_callback(m_context, onContextState, this);
        pa_context_set_subscribe_callback(m_context, onSinkEvent, this);
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            qCInfo(lcAlarmVolume, "the sound server does not answer: %s",
                   pa_strerror(pa_context_errno(m_context)));
            dropContext();
            return false;
        }
        return true;
    }

    void dropContext()
    {
        if (!m_context)
            return;
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
        m_pending = 0;
        m_holding = false;
        pa_threaded_mainloop_signal(m_loop, 0);
    }

    // Counts an operation in flight until its callback reports its end.
    void track(pa_operation *op)
    {
        if (!op)
            return;
        ++m_pending;
        pa_operation_unref(op);
    }
    void finished()
    {
        --m_pending;
        pa_threaded_mainloop_signal(m_loop, 0);
    }

    void readDefaultSink() { track(pa_context_get_server_info(m_context, onServerInfo, this)); }

    bool asSet(const pa_sink_info &info) const
    {
        return bool(info.mute) == m_setMuted && sameVolume(info.volume, m_setVolume);
    }

    static void onContextState(pa_context *c, void *p)
    {
        auto *k = static_cast<Keeper *>(p);
        const pa_context_state_t s = pa_context_get_state(c);
        if (s == PA_CONTEXT_READY) {
            if (pa_operation *op = pa_context_subscribe(c, PA_SUBSCRIPTION_MASK_SINK, nullptr, nullptr))
                pa_operation_unref(op);
            if (k->m_wanted && !k->m_holding)
                k->readDefaultSink();
        } else if (!PA_CONTEXT_IS_GOOD(s)) {
            if (k->m_holding)
                qCInfo(lcAlarmVolume, "the sound server went away; the output's volume is not given back");
            else if (k->m_wanted)
                qCInfo(lcAlarmVolume, "the sound server does not answer: %s",
                       pa_strerror(pa_context_errno(c)));
            k->m_holding = false;
            k->m_pending = 0;
            pa_threaded_mainloop_signal(k->m_loop, 0);
        }
    }

    static void onServerInfo(pa_context *c, const pa_server_info *info, void *p)
    {
        auto *k = static_cast<Keeper *>(p);
        k->finished();
        if (!info || !info->default_sink_name || !k->m_wanted || k->m_holding)
            return;
        k->track(pa_context_get_sink_info_by_name(c, info->default_sink_name, onDefaultSink, k));
    }

    static void onDefaultSink(pa_context *c, const pa_sink_info *info, int eol, void *p)
    {
        auto *k = static_cast<Keeper *>(p);
        if (eol) {
            k->finished();
            return;
        }
        if (!k->m_wanted || k->m_holding)
            return;
        pa_cvolume volume = info->volume;
        if (pa_cvolume_max(&volume) < kLeastVolume) {
            if (pa_cvolume_max(&volume) == PA_VOLUME_MUTED)
                pa_cvolume_set(&volume, volume.channels, kLeastVolume);
            else
                pa_cvolume_scale(&volume, kLeastVolume); // the balance stays
        }
        const bool raise = !pa_cvolume_equal(&volume, &info->volume);
        if (!info->mute && !raise)
            return; // audible as it is: nothing to give back later
        k->m_holding = true;
        k->m_sink = info->index;
        k->m_wasMuted = info->mute;
        k->m_wasVolume = info->volume;
        k->m_setMuted = false;
        k->m_setVolume = volume;
        char was[PA_CVOLUME_SNPRINT_MAX], now[PA_CVOLUME_SNPRINT_MAX];
        qCInfo(lcAlarmVolume, "the alarm makes the output %s audible: %s%s -> %s", info->name,
               info->mute ? "muted, " : "", pa_cvolume_snprint(was, sizeof was, &info->volume),
               pa_cvolume_snprint(now, sizeof now, &volume));
        // Both requests go out before any change they cause is reported, so
        // the first report already shows them both.
        if (info->mute)
            k->track(pa_context_set_sink_mute_by_index(c, info->index, 0, onDone, k));
        if (raise)
            k->track(pa_context_set_sink_volume_by_index(c, info->index, &volume, onDone, k));
    }

    static void onSinkEvent(pa_context *c, pa_subscription_event_type_t t, uint32_t index, void *p)
    {
        auto *k = static_cast<Keeper *>(p);
        if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK || !k->m_holding
            || index != k->m_sink)
            return;
        if ((t & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
            qCInfo(lcAlarmVolume, "the output went away while the alarm held it");
            k->m_holding = false;
            return;
        }
        k->track(pa_context_get_sink_info_by_index(c, index, onSinkChanged, k));
    }

    static void onSinkChanged(pa_context *, const pa_sink_info *info, int eol, void *p)
    {
        auto *k = static_cast<Keeper *>(p);
        if (eol) {
            k->finished();
            return;
        }
        if (k->m_holding && info->index == k->m_sink && !k->asSet(*info)) {
            qCInfo(lcAlarmVolume, "the output was changed while the alarm rang; it is left as it is now");
            k->m_holding = false;
        }
    }

    static void onRestoreCheck(pa_context *c, const pa_sink_info *info, int eol, void *p)
    {
        auto *k = static_cast<Keeper *>(p);
        if (eol) {
            k->finished();
            return;
        }
        if (!k->m_holding || k->m_wanted || info->index != k->m_sink)
            return; // an alarm went off again meanwhile: it holds on
        k->m_holding = false;
        if (!k->asSet(*info)) {
            qCInfo(lcAlarmVolume, "the output was changed while the alarm rang; it is left as it is now");
            return;
        }
        // Muted first, so that lowering the volume makes no step of its own.
        if (bool(info->mute) != k->m_wasMuted)
            k->track(pa_context_set_sink_mute_by_index(c, info->index, k->m_wasMuted, onDone, k));
        if (!pa_cvolume_equal(&info->volume, &k->m_wasVolume))
            k->track(pa_context_set_sink_volume_by_index(c, info->index, &k->m_wasVolume, onDone, k));
    }

    static void onDone(pa_context *c, int success, void *p)
    {
        auto *k = static_cast<Keeper *>(p);
        if (!success)
            qCInfo(lcAlarmVolume, "the sound server refused to change the output: %s",
                   pa_strerror(pa_context_errno(c)));
        k->finished();
    }

    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    int m_pending = 0;       // operations in flight
    bool m_timedOut = false; // the wait at exit
    bool m_wanted = false;   // between the alarm's start and its end
    bool m_holding = false;  // the output is as the alarm set it; it is owed back
    uint32_t m_sink = PA_INVALID_INDEX;
    bool m_wasMuted = false;
    pa_cvolume m_wasVolume{};
    bool m_setMuted = false;
    pa_cvolume m_setVolume{};
};

Keeper *keeper(bool make)
{
    static QPointer<Keeper> k;
    if (!k && make && QCoreApplication::instance())
        k = new Keeper;
    return k;
}

} // namespace

void Raise()
{
    if (Keeper *k = keeper(true))
        k->raise();
}

void Restore()
{
    if (Keeper *k = keeper(false))
        k->restore();
}

} // namespace mci::AlarmVolume
