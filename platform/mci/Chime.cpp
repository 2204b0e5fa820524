/*
 * Repeats one computed bell strike on a sound output that is opened, filled and closed on a
 * separate thread. Start and Stop only set atomics and post work there, and both raise a
 * generation number by which the worker recognises a start that has been overtaken. While ringing,
 * a timer tops the output up and publishes the play count. A failure goes back to the chime's own
 * thread as a queued signal.
 */
#include "platform/mci/Chime.h"

#include "platform/mci/SoundOutput.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

Q_LOGGING_CATEGORY(lcChime, "dawnreel.chime", QtWarningMsg)

namespace mci {

namespace {

constexpr int kBytesPerFrame = 4;
// The output is asked for a quarter second of buffer, about six of these intervals, so one late
// tick doesn't run it dry.
constexpr int kFillIntervalMs = 40;

} // namespace

// Owns the output on the chime's thread and keeps it filled with strikes.
// Every start connects to the sound server anew, so the chime is heard
// after the server went away and came back.
class ChimeWorker : public QObject
{
public:
    explicit ChimeWorker(Chime *chime) : m_chime(chime) {}

    void start(quint64 generation)
    {
        if (m_out || generation != m_chime->m_generation)
            return;
        m_generation = generation;
        m_chime->m_played = 0;
        QString why;
        m_out =
            SoundOutput::Open(Chime::kSampleRate, Chime::kSampleRate * kBytesPerFrame / 4, // a quarter second
                              QStringLiteral("Alarm chime"), &why, SoundOutput::Role::Alarm);
        // Stop can raise the counter while Open runs, but its queued stop() has to wait for this
        // method to return. Without this test a strike would be written first.
        if (generation != m_chime->m_generation) {
            m_out.reset(); // stopped while the output opened
            return;
        }
        if (!m_out) {
            qCInfo(lcChime, "no sound output for the chime: %s", qPrintable(why));
            fail();
            return;
        }
        if (m_strike.isEmpty())
            m_strike = Chime::Strike();
        m_at = 0;
        m_watch = std::make_unique<QTimer>();
        m_watch->setInterval(kFillIntervalMs);
        QObject::connect(m_watch.get(), &QTimer::timeout, m_watch.get(), [this] { check(); });
        m_watch->start();
        // Started after the output opened, so connecting doesn't count towards kSilentOutputMs.
        m_clock.start();
        fill();
    }

    void stop()
    {
        m_watch.reset();
        m_out.reset();
    }

private:
    void fill()
    {
        qint64 room = m_out->BytesFree();
        room -= room % kBytesPerFrame;
        while (room > 0) {
            // A write ends at the strike's end at the latest, then m_at wraps. With 264600 bytes,
            // m_at 264000 and room 1000, 600 bytes go out, then 400 from the start. A short write
            // resumes at the exact byte.
            const qint64 n = std::min<qint64>(room, m_strike.size() - m_at);
            const qint64 w = m_out->Write(m_strike.constData() + m_at, n);
            if (w <= 0)
                return;
            m_at = (m_at + w) % m_strike.size();
            room -= w;
        }
    }

    void check()
    {
        if (!m_out)
            return;
        // Stop raises the counter before its queued stop() arrives; a tick in between closes the
        // output without reporting a failure.
        if (m_generation != m_chime->m_generation) {
            stop();
            return;
        }
        const qint64 played = m_out->PlayedUSecs() * Chime::kSampleRate / 1'000'000;
        m_chime->m_played = played;
        // The silence limit counts only until the first sample has played; after that only
        // Failed() ends the ringing.
        if (m_out->Failed() || (played == 0 && m_clock.elapsed() >= Chime::kSilentOutputMs)) {
            qCInfo(lcChime, "the chime's output failed or takes nothing");
            fail();
            return;
        }
        fill();
    }

    void fail()
    {
        stop();
        if (m_generation != m_chime->m_generation)
            return; // stopped or started anew meanwhile
        m_chime->m_ringing = false;
        QMetaObject::invokeMethod(
            m_chime, [c = m_chime] { emit c->outputFailed(); }, Qt::QueuedConnection);
    }

    Chime *m_chime;
    std::unique_ptr<SoundOutput> m_out;
    std::unique_ptr<QTimer> m_watch;
    QByteArray m_strike;
    qint64 m_at = 0;
    QElapsedTimer m_clock;
    quint64 m_generation = 0; // of the start that opened m_out
};

Chime::Chime(QObject *parent) : QObject(parent) {}

Chime::~Chime()
{
    Stop();
    if (m_thread) {
        // The worker's timer belongs to the chime's thread, so the worker is deleted there, after
        // the stop() queued just before. The wait would deadlock if the chime were destroyed on
        // that thread.
        QMetaObject::invokeMethod(
            m_worker, [w = m_worker] { delete w; }, Qt::BlockingQueuedConnection);
        m_thread->quit();
        m_thread->wait();
        delete m_thread;
    }
}

void Chime::Start()
{
    if (!m_thread) {
        m_thread = new QThread;
        m_thread->setObjectName(QStringLiteral("chime"));
        m_worker = new ChimeWorker(this);
        m_worker->moveToThread(m_thread);
        m_thread->start();
    }
    // Only the call that turns ringing on posts a start.
    if (m_ringing.exchange(true))
        return;
    const quint64 generation = ++m_generation;
    QMetaObject::invokeMethod(
        m_worker, [w = m_worker, generation] { w->start(generation); }, Qt::QueuedConnection);
}

void Chime::Stop()
{
    if (!m_thread)
        return;
    m_ringing = false;
    // Raised before posting, so that a start() already running sees it.
    ++m_generation;
    QMetaObject::invokeMethod(
        m_worker, [w = m_worker] { w->stop(); }, Qt::QueuedConnection);
}

QByteArray Chime::Strike()
{
    // A small bell: hum, prime, minor third, fifth, nominal and two upper
    // partials, the higher ones dying away faster; a soft attack of 3 ms.
    struct Partial
    {
        double ratio, amplitude, decaySeconds;
    };
    static const Partial partials[] = {
        {0.25, 0.20, 1.20}, {0.5, 0.35, 0.90}, {0.6, 0.20, 0.70}, {0.75, 0.15, 0.60},
        {1.0, 0.60, 0.55},  {1.5, 0.18, 0.35}, {2.0, 0.12, 0.25},
    };
    const int frames = kSampleRate * kStrikeMs / 1000;
    QByteArray out(frames * kBytesPerFrame, Qt::Uninitialized);
    auto *s = reinterpret_cast<qint16 *>(out.data());
    const int attack = kSampleRate * 3 / 1000;
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / kSampleRate;
        double v = 0;
        for (const Partial &p : partials)
            v += p.amplitude * std::exp(-t / p.decaySeconds) * std::sin(2 * M_PI * kStrikeHz * p.ratio * t);
        if (i < attack)
            v *= double(i) / attack;
        // The amplitudes add up to 1.80, so the sum stays within 25200; the clamp matters only if
        // the partials grow.
        const auto sample = qint16(std::lround(std::clamp(v * 14000.0, -32767.0, 32767.0)));
        s[2 * i] = qToLittleEndian(sample);
        s[2 * i + 1] = qToLittleEndian(sample);
    }
    return out;
}

} // namespace mci
