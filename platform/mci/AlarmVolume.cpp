#include "platform/mci/AlarmVolume.h"

#include "platform/mci/Pulse_p.h"
#include <QCoreApplication>

#include <QLoggingCategory>
#include <QObject>
#include <QPointer>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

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

// A sink input of this program's wake-up: the role "alarm" (the music's and
// the chime's streams at the wake-up) and this process.
bool ourAlarmStream(const pa_sink_input_info &info)
{
    const char *role = pa_proplist_gets(info.proplist, PA_PROP_MEDIA_ROLE);
    const char *pid = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID);
    static const std::string self = std::to_string(::getpid());
    return role && pid && std::strcmp(role, "alarm") == 0 && self == pid;
}

// Keeps what the sinks were, on a connection (context) of its own. Everything below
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
        // A fresh connection for each alarm, as each SoundOutput makes: the
        // server may have gone and come back since the last one. A sink
        // still owed from an alarm before stays remembered as it was.
        if (m_pending == 0 && !owesAny())
            dropContext();
        if (!connectContext())
            return;
        if (pa_context_get_state(m_context) == PA_CONTEXT_READY)
            lookForStreams();
    }

    void restore()
    {
        if (!m_loop)
            return;
        Locker lock(m_loop);
        m_wanted = false;
        if (!m_context || pa_context_get_state(m_context) != PA_CONTEXT_READY) {
            m_sinks.clear();
            return;
        }
        // Sinks left as they were need nothing; the others are read once
        // more and given back if they are still as the alarm set them.
        std::erase_if(m_sinks, [](const RaisedSink &o) { return !o.owed; });
        for (const RaisedSink &o : m_sinks)
            track(pa_context_get_sink_info_by_index(m_context, o.sink, onRestoreCheck, this));
    }

private:
    // A sink that a sink input of the wake-up played on during this alarm.
    struct RaisedSink
    {
        uint32_t sink = PA_INVALID_INDEX;
        bool reading = true; // its state is being read, to raise it
        bool owed = false;   // it is as the alarm set it; it is given back at the end
        bool wasMuted = false;
        pa_cvolume wasVolume{};
        bool setMuted = false;
        pa_cvolume setVolume{};
        bool settled = false; // a report showed it as the alarm set it
    };

    RaisedSink *raised(uint32_t sink)
    {
        for (RaisedSink &o : m_sinks)
            if (o.sink == sink)
                return &o;
        return nullptr;
    }
    bool owesAny() const
    {
        return std::any_of(m_sinks.begin(), m_sinks.end(), [](const RaisedSink &o) { return o.owed; });
    }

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
            qCInfo(lcAlarmVolume, "the sound server did not answer in time; the sink may stay raised");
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
        pa_context_set_subscribe_callback(m_context, onEvent, this);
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
        m_sinks.clear();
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

    // The wake-up's sink inputs that play already; those to come are
    // reported as they appear (the subscription is asked for first).
    void lookForStreams() { track(pa_context_get_sink_input_info_list(m_context, onStream, this)); }

    // The sink a sink input of the wake-up plays on: read it, to raise it,
    // unless it is known already in this alarm.
    void consider(pa_context *c, uint32_t sink)
    {
        if (sink == PA_INVALID_INDEX || raised(sink))
            return;
        RaisedSink o;
        o.sink = sink;
        m_sinks.push_back(o);
        track(pa_context_get_sink_info_by_index(c, sink, onSinkToRaise, this));
    }

    static bool asSet(const RaisedSink &o, const pa_sink_info &info)
    {
        return bool(info.mute) == o.setMuted && sameVolume(info.volume, o.setVolume);
    }
    // On the way from what it was to what the alarm set: the mute and the
    // volume each either. pipewire-pulse applies the two one after the other
    // and reports the sink in between; PulseAudio reports both at once.
    static bool onTheWay(const RaisedSink &o, const pa_sink_info &info)
    {
        return (bool(info.mute) == o.setMuted || bool(info.mute) == o.wasMuted)
               && (sameVolume(info.volume, o.setVolume) || sameVolume(info.volume, o.wasVolume));
    }

    static void onContextState(pa_context *c, void *p)
    {
        auto *k = static_cast<Keeper *>(p);
        const pa_context_state_t s = pa_context_get_state(c);
        if (s == PA_CONTEXT_READY) {
            const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT);
            if (pa_operation *op = pa_context_subscribe(c, mask, nullptr, nullptr))
                pa_operation_unref(op);
            if (k->m_wanted)
                k->lookForStreams();
        } else if (!PA_CONTEXT_IS_GOOD(s)) {
            if (k->owesAny())
                qCInfo(lcAlarmVolume, "the sound server went away; the sink's volume is not given back");
            else if (k->m_wanted)
                qCInfo(lcAlarmVolume, "the sound server does not answer: %s",
                       pa_strerror(pa_context_errno(c)));
            k->m_sinks.clear();
            k->m_pending = 0;
            pa_threaded_mainloop_signal(k->m_loop, 0);
        }
    }

    static void onEvent(pa_context *c, pa_subscription_event_type_t t, uint32_t index, void *p)
    {
        auto *k = static_cast<Keeper *>(p);
        const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
            // A sink input that appeared, or moved to another sink (a headset
            // plugged in while it rings, a rule of the server's).
            if (k->m_wanted && type != PA_SUBSCRIPTION_EVENT_REMOVE)
                k->track(pa_context_get_sink_input_info(c, index, onStream, k));
            return;
        }
        if (facility != PA_SUBSCRIPTION_EVENT_SINK)
            return;
        RaisedSink *o = k->raised(index);
        if (!o)
            return;
        if (type == PA_SUBSCRIPTION_EVENT_REMOVE) {
            if (o->owed)
                qCInfo(lcAlarmVolume, "the sink went away while the alarm had raised it");
            std::erase_if(k->m_sinks, [index](const RaisedSink &x) { return x.sink == index; });
            return;
        }
        if (o->owed)
            k->track(pa_context_get_sink_info_by_index(c, index, onSinkChanged, k));
    }

    static void onStream(pa_context *c, const pa_sink_input_info *info, int eol, void *p)
    {
        auto *k = static_cast<Keeper *>(p);
        if (eol) {
            k->finished();
            return;
        }
        if (k->m_wanted && ourAlarmStream(*info))
            k->consider(c, info->sink);
    }

    static void onSinkToRaise(pa_context *c, const pa_sink_info *info, int eol, void *p)
    {
        auto *k = static_cast<Keeper *>(p);
        if (eol) {
            k->finished();
            return;
        }
        RaisedSink *o = k->raised(info->index);
        if (!o || !o->reading)
            return;
        o->reading = false;
        if (!k->m_wanted)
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
        o->owed = true;
        o->wasMuted = info->mute;
        o->wasVolume = info->volume;
        o->setMuted = false;
        o->setVolume = volume;
        char was[PA_CVOLUME_SNPRINT_MAX], now[PA_CVOLUME_SNPRINT_MAX];
        qCInfo(lcAlarmVolume, "the alarm makes the sink %s audible: %s%s -> %s", info->name,
               info->mute ? "muted, " : "", pa_cvolume_snprint(was, sizeof was, &info->volume),
               pa_cvolume_snprint(now, sizeof now, &volume));
        // Both requests go out before any change they cause is reported.
        if (info->mute)
            k->track(pa_context_set_sink_mute_by_index(c, info->index, 0, onDone, k));
        if (raise)
            k->track(pa_context_set_sink_volume_by_index(c, info->index, &volume, onDone, k));
    }

    static void onSinkChanged(pa_context *, const pa_sink_info *info, int eol, void *p)
    {
        auto *k = static_cast<Keeper *>(p);
        if (eol) {
            k->finished();
            return;
        }
        RaisedSink *o = k->raised(info->index);
        if (!o || !o->owed)
            return;
        if (asSet(*o, *info)) {
            o->settled = true;
        } else if (!o->settled && onTheWay(*o, *info)) {
            // the alarm's own change, half applied
        } else {
            qCInfo(lcAlarmVolume, "the sink %s was changed while the alarm rang; it is left as it is now",
                   info->name);
            o->owed = false;
        }
    }

    static void onRestoreCheck(pa_context *c, const pa_sink_info *info, int eol, void *p)
    {
        auto *k = static_cast<Keeper *>(p);
        if (eol) {
            k->finished();
            return;
        }
        RaisedSink *o = k->raised(info->index);
        if (!o || !o->owed || k->m_wanted)
            return; // an alarm went off again meanwhile: it holds on
        const RaisedSink was = *o;
        std::erase_if(k->m_sinks, [&](const RaisedSink &x) { return x.sink == was.sink; });
        if (!asSet(was, *info) && (was.settled || !onTheWay(was, *info))) {
            qCInfo(lcAlarmVolume, "the sink %s was changed while the alarm rang; it is left as it is now",
                   info->name);
            return;
        }
        // Muted first, so that lowering the volume makes no step of its own.
        if (bool(info->mute) != was.wasMuted)
            k->track(pa_context_set_sink_mute_by_index(c, info->index, was.wasMuted, onDone, k));
        if (!pa_cvolume_equal(&info->volume, &was.wasVolume))
            k->track(pa_context_set_sink_volume_by_index(c, info->index, &was.wasVolume, onDone, k));
    }

    static void onDone(pa_context *c, int success, void *p)
    {
        auto *k = static_cast<Keeper *>(p);
        if (!success)
            qCInfo(lcAlarmVolume, "the sound server refused to change the sink: %s",
                   pa_strerror(pa_context_errno(c)));
        k->finished();
    }

    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    int m_pending = 0;       // operations in flight
    bool m_timedOut = false; // the wait at exit
    bool m_wanted = false;   // between the alarm's start and its end
    std::vector<RaisedSink> m_sinks; // the sinks the wake-up's sink inputs played on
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
