// The built-in alarm chime: a bell made in code (a few inharmonic partials,
// each dying away at its own rate), struck again and again on the sound
// server's default output until it is stopped. It sounds where the wake-up
// music can't: no device, no disc, an unreadable disc, a silent output.
//
// The output lives on a thread of its own, so a busy window thread neither
// stalls the bell nor waits for the sound server.
#pragma once

#include <QByteArray>
#include <QObject>

#include <atomic>

class QThread;

namespace mci {

class ChimeWorker;

class Chime : public QObject
{
    Q_OBJECT
public:
    explicit Chime(QObject *parent = nullptr);
    ~Chime() override;

    // Starts ringing and returns at once; ringing already, it goes on. When
    // no output can be opened, or the output takes no samples within
    // kSilentOutputMs, outputFailed() follows and the chime is silent.
    void Start();
    // Ends the ringing and returns at once, never waiting for the sound
    // server: the chime's thread closes the output as soon as it is free
    // (at once, or when a connection still being made is given up).
    void Stop();
    bool Ringing() const { return m_ringing.load(); }
    // Stereo samples the output has played since the last Start.
    qint64 SamplesPlayed() const { return m_played.load(); }

    // One strike: 16-bit little-endian stereo samples (the output's format)
    // at kSampleRate, kStrikeMs long; the chime repeats it.
    static QByteArray Strike();
    static constexpr int kSampleRate = 44100;
    static constexpr int kStrikeMs = 1500;
    // The loudest partial, for those who listen for the bell.
    static constexpr double kStrikeHz = 1568.0;
    static constexpr int kSilentOutputMs = 2000;

signals:
    // The chime could not be heard: no sound output, or one that took nothing.
    void outputFailed();

private:
    friend class ChimeWorker;
    QThread *m_thread = nullptr;
    ChimeWorker *m_worker = nullptr;
    std::atomic<bool> m_ringing{false};
    // Counts the starts and stops: a worker's start that a stop overtook
    // closes what it opened.
    std::atomic<quint64> m_generation{0};
    std::atomic<qint64> m_played{0};
};

} // namespace mci
