#include "mci/Chime.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QElapsedTimer>
#include <QIODevice>
#include <QLoggingCategory>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

Q_LOGGING_CATEGORY(lcChime, "dawnreel.chime", QtWarningMsg)

namespace mci {

namespace {

constexpr int kBytesPerFrame = 4;

// Loops one strike for as long as it is read.
class StrikeLoop : public QIODevice
{
public:
    explicit StrikeLoop(QByteArray strike) : m_strike(std::move(strike)) {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_strike.size() + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        maxSize -= maxSize % kBytesPerFrame;
        qint64 done = 0;
        while (done < maxSize) {
            const qint64 n = std::min<qint64>(maxSize - done, m_strike.size() - m_at);
            std::memcpy(data + done, m_strike.constData() + m_at, size_t(n));
            done += n;
            m_at = (m_at + n) % m_strike.size();
        }
        return done;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_strike;
    qint64 m_at = 0;
};

} // namespace

// Owns the output on the chime's thread.
class ChimeWorker : public QObject
{
public:
    explicit ChimeWorker(Chime *chime) : m_chime(chime) {}

    void start()
    {
        if (m_sink)
            return;
        m_chime->m_played = 0;
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        QAudioFormat format;
        format.setSampleRate(Chime::kSampleRate);
        format.setChannelCount(2);
        format.setSampleFormat(QAudioFormat::Int16);
        if (device.isNull() || !device.isFormatSupported(format)) {
            qCInfo(lcChime, "no sound output for the chime");
            fail();
            return;
        }
        m_sink = std::make_unique<QAudioSink>(device, format);
        m_sink->setBufferSize(Chime::kSampleRate * kBytesPerFrame / 5); // a fifth of a second
        m_loop = std::make_unique<StrikeLoop>(Chime::Strike());
        m_loop->open(QIODevice::ReadOnly);
        m_sink->start(m_loop.get());
        if (m_sink->error() != QAudio::NoError || m_sink->state() == QAudio::StoppedState) {
            qCInfo(lcChime, "the sound output refused the chime: %d", int(m_sink->error()));
            fail();
            return;
        }
        m_watch = std::make_unique<QTimer>();
        m_watch->setInterval(100);
        QObject::connect(m_watch.get(), &QTimer::timeout, m_watch.get(), [this] { check(); });
        m_watch->start();
        m_clock.start();
    }

    void stop()
    {
        m_watch.reset();
        if (m_sink)
            m_sink->stop();
        m_sink.reset();
        m_loop.reset();
    }

private:
    void check()
    {
        if (!m_sink)
            return;
        const qint64 played = m_sink->processedUSecs() * Chime::kSampleRate / 1'000'000;
        m_chime->m_played = played;
        const bool broken = m_sink->error() == QAudio::FatalError || m_sink->error() == QAudio::OpenError
                            || m_sink->state() == QAudio::StoppedState;
        if (broken || (played == 0 && m_clock.elapsed() >= Chime::kSilentOutputMs)) {
            qCInfo(lcChime, "the chime's output failed or takes nothing");
            fail();
        }
    }

    void fail()
    {
        stop();
        m_chime->m_ringing = false;
        QMetaObject::invokeMethod(m_chime, [c = m_chime] { emit c->outputFailed(); }, Qt::QueuedConnection);
    }

    Chime *m_chime;
    std::unique_ptr<QAudioSink> m_sink;
    std::unique_ptr<StrikeLoop> m_loop;
    std::unique_ptr<QTimer> m_watch;
    QElapsedTimer m_clock;
};

Chime::Chime(QObject *parent) : QObject(parent) {}

Chime::~Chime()
{
    Stop();
    if (m_thread) {
        QMetaObject::invokeMethod(m_worker, [w = m_worker] { delete w; }, Qt::BlockingQueuedConnection);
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
    if (m_ringing.exchange(true))
        return;
    QMetaObject::invokeMethod(m_worker, [w = m_worker] { w->start(); }, Qt::QueuedConnection);
}

void Chime::Stop()
{
    if (!m_thread)
        return;
    m_ringing = false;
    QMetaObject::invokeMethod(m_worker, [w = m_worker] { w->stop(); }, Qt::BlockingQueuedConnection);
}

QByteArray Chime::Strike()
{
    // A small bell: hum, prime, minor third, fifth, nominal and two upper
    // partials, the higher ones dying away faster; a soft attack of 3 ms.
    struct Partial {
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
        const auto sample = qint16(std::lround(std::clamp(v * 14000.0, -32767.0, 32767.0)));
        s[2 * i] = sample;
        s[2 * i + 1] = sample;
    }
    return out;
}

} // namespace mci
