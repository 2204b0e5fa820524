// One CD drive's state and its digital playback. The state (mode, position,
// the play in progress and its notice) belongs to the drive and outlives the
// device handles. Commands run on the drive's own thread, which owns the
// sound output; a reader thread reads the disc ahead into a ring buffer, so
// a slow or scratched disc never holds up a command or the music.
//
// Who owns what:
// - The caller's thread (any thread; the application's in the program) only
//   enters through CdDrive::call() and shutdown(). A call hands its work to
//   the drive's thread through `m_callsLock` and waits for it; after
//   shutdown() it returns at once, without running. `m_callLock` guards
//   `m_shutDown` and keeps shutdown() from running while a call is in
//   progress.
// - The drive's thread ("cd-audio") owns every other member of CdDrive: the
//   mode, the positions, the play and its notice, the feed timer and the
//   sound output. Notices leave it only as queued events (PostNotice).
// - The reader thread owns the disc's reads. What it shares with the drive's
//   thread (the range, the ring buffer, the wake-up wish) lies under
//   SectorReader::m_mutex; the read and skipped counts are atomics that the
//   drive's thread only reads. The generation of the range in progress is
//   counted by the reader alone: start() hands it out, cancel() retires it.
// - The disc (CdDisc) is used by the reader thread for the sound and by the
//   drive's thread for the table of contents; it locks itself.
#pragma once

#include "platform/mci/CdDisc.h"
#include "platform/mci/Mci.h"
#include "platform/mci/SoundOutput.h"

#include <QObject>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace mci::detail {

// Reads sectors of one range ahead of the sound output, on its own thread.
// Each range has a generation; data of an older range is never handed out.
class SectorReader
{
public:
    // `wake` runs on the reader thread, outside its lock, after new data
    // arrived, once per request; the consumer asks when it found the buffer
    // empty.
    SectorReader(CdDisc *disc, std::function<void()> wake);
    ~SectorReader();

    // Starts reading [from, to) sectors; drops whatever was buffered. Returns
    // the range's generation, for take().
    quint64 start(qint32 from, qint32 to);
    // Stops reading and drops the buffer.
    void cancel();
    // Takes up to `maxBytes` of the range `generation`; `finished` tells that
    // the whole range has been read and handed out, `failed` that the disc
    // could not be read for more than kUnreadableLimitSectors on end (the
    // range then ends there).
    qint64 take(char *out, qint64 maxBytes, quint64 generation, bool *finished, bool *failed = nullptr);
    void requestWakeup();

    qint64 sectorsRead() const { return m_sectorsRead.load(); }
    qint64 sectorsSkipped() const { return m_sectorsSkipped.load(); }

    static constexpr int kCapacitySectors = 75 * 4; // four seconds of music ahead
    static constexpr int kChunkSectors = 15;        // one fifth of a second per read

private:
    void run();
    // Runs the wake-up with the lock let go, so that whoever it wakes never
    // waits for the reader.
    void wakeUnlocked(std::unique_lock<std::mutex> &lock);

    CdDisc *m_disc;
    const std::function<void()> m_wake;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<char> m_ring;
    size_t m_head = 0; // first byte held
    size_t m_size = 0; // bytes held
    quint64 m_generation = 0;
    qint32 m_next = 0;
    qint32 m_to = 0;
    bool m_active = false;
    bool m_quit = false;
    bool m_wantWake = false;
    bool m_failed = false;
    qint64 m_unreadableRun = 0;   // unreadable sectors on end, read last
    std::vector<char> m_overflow; // read while the ring was full during an unreadable run
    std::atomic<qint64> m_sectorsRead{0};
    std::atomic<qint64> m_sectorsSkipped{0};
};

class CdDrive : public QObject
{
    Q_OBJECT
public:
    explicit CdDrive(std::unique_ptr<CdDisc> disc);
    ~CdDrive() override;

    // Runs `f` on the drive's thread and waits for it; true when it ran.
    // Once the drive is shut down, false at once: `f` does not run.
    template<class F> bool call(F f)
    {
        if (QThread::currentThread() == m_thread) {
            f();
            return true;
        }
        std::shared_lock<std::shared_mutex> lock(m_callLock);
        if (m_shutDown)
            return false;
        runOnDriveThread([&] { f(); });
        return true;
    }
    // The same for a command with a result: `whenShutDown` once the drive is
    // shut down.
    template<class F, class R = std::invoke_result_t<F>>
    requires(!std::is_void_v<R>) R call(F f, R whenShutDown)
    {
        R result = whenShutDown;
        call([&] { result = f(); });
        return result;
    }

    // Ends playback and the drive's threads; every call afterwards returns
    // at once without running.
    void shutdown();

    const QString &path() const { return m_disc->path(); }
    bool canEject() const { return m_disc->canEject(); }

    // The operations, on the drive's thread. Positions are in stereo samples
    // from sector 0; -1 means the current position or the end of the disc.
    std::shared_ptr<const Toc> toc();
    // `alarm`: the wake-up's play, whose sound is the alarm's (SoundOutput::Role).
    MCIERROR play(qint64 from, qint64 to, MCIDEVICEID id, const NotifyTarget &notify, bool alarm = false);
    // Opens the sound output of an alarm's play ahead of it (see
    // mci::PrepareAlarmPlay); an alarm's play within kPreparedOutputMs takes
    // it, any other command drops it.
    MCIERROR prepareAlarm();
    static constexpr int kPreparedOutputMs = 3000;
    MCIERROR stop();
    MCIERROR pause();
    MCIERROR resume(MCIDEVICEID id, const NotifyTarget &notify);
    MCIERROR seek(qint64 to);
    MCIERROR eject();
    quint32 mode();
    qint64 position();
    // A closed handle hears nothing more: its pending notice is aborted.
    void dropNotify(MCIDEVICEID id);
    PlaybackStats stats();

private:
    // Runs `f` on the drive's thread and waits for it. What crosses the
    // threads goes through `m_callsLock` and the queued call carries nothing,
    // so that every tool (ThreadSanitizer too) sees the order, whatever the
    // event queue does inside.
    void runOnDriveThread(const std::function<void()> &f);
    Q_INVOKABLE void runOldestCall();
    Q_INVOKABLE void feed();
    qint64 heard() const;
    void stopOutput();
    void endPlay(int notifyCode);
    void post(int notifyCode);
    bool discChanged(const std::shared_ptr<const Toc> &toc);
    // The audio run of [from, to) that starts at or after `from`, skipping data tracks.
    static bool audioRun(const Toc &toc, qint64 from, qint64 to, qint64 *runFrom, qint64 *runTo);
    // A run of audio sectors from `from` to `to`; `generation` is that of a
    // read the reader already began for it (0: the run starts one).
    void startRun(qint64 from, qint64 to, quint64 generation = 0);

    std::unique_ptr<CdDisc> m_disc;
    QThread *const m_thread; // set once, deleted with the drive
    SectorReader m_reader;
    QTimer *m_timer = nullptr;

    quint32 m_mode = MCI_MODE_STOP;
    bool m_ejected = false;
    std::shared_ptr<const Toc> m_knownToc;
    qint64 m_pos = 0;      // when not playing
    qint64 m_playFrom = 0; // the play in progress
    qint64 m_playTo = 0;
    quint64 m_generation = 0;     // the reader's range of the play in progress
    qint64 m_skipBytes = 0;       // bytes before the start sample in its sector
    qint64 m_written = 0;         // samples handed to the output
    qint64 m_pausedHeard = 0;     // samples heard when the play was paused
    qint64 m_heardBase = 0;       // samples heard before the last resume
    qint64 m_processedBaseUs = 0; // the output's count at the last resume
    QByteArray m_pending;         // read but not yet accepted by the output
    bool m_readerDone = false;
    qint64 m_drainStartNs = 0; // when everything had been handed over
    qint64 m_finalTo = 0;      // where the play ends; beyond m_playTo when a data track lies between
    std::unique_ptr<SoundOutput> m_sink;
    std::unique_ptr<SoundOutput> m_preparedSink; // an alarm's, opened ahead of its play
    qint64 m_preparedNs = 0;
    bool m_alarmPlay = false; // the play in progress is the wake-up's
    NotifyTarget m_notify;
    MCIDEVICEID m_notifyId = 0;
    qint64 m_playStartedNs = 0;
    qint64 m_firstSampleNs = 0;
    std::shared_mutex m_callLock;
    bool m_shutDown = false; // under m_callLock
    struct PendingCall
    {
        const std::function<void()> *f = nullptr;
        bool done = false;
    };
    std::mutex m_callsLock; // the calls handed to the drive's thread
    std::condition_variable m_callDone;
    std::deque<PendingCall *> m_calls;
};

} // namespace mci::detail
