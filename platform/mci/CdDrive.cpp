#include "platform/mci/CdDrive.h"
#include "platform/mci/Mci_p.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstring>

Q_LOGGING_CATEGORY(lcCdDrive, "dawnreel.cd.drive", QtWarningMsg)

namespace mci::detail {

namespace {

// Whether a play holds the drive: playing, or paused in the middle of one.
bool inPlay(quint32 mode)
{
    return mode == MCI_MODE_PLAY || mode == MCI_MODE_PAUSE;
}

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Half a second of output buffer: large enough for few wake-ups and no
// stutter, and what the sound server accepts without stalling its start.
constexpr int kSinkBufferBytes = kSampleRate * kBytesPerSample;
constexpr int kFeedIntervalMs = 50;
// How long the end of a play may wait for the output to play out the last
// samples before the play counts as ended anyway.
constexpr qint64 kDrainGraceNs = 3'000'000'000;

} // namespace

// ---------------------------------------------------------------- reader

// The ring is allocated by the first play: a drive that never plays holds no
// buffer.
SectorReader::SectorReader(CdDisc *disc, std::function<void()> wake) : m_disc(disc), m_wake(std::move(wake))
{
    m_thread = std::thread([this] { run(); });
}

SectorReader::~SectorReader()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

quint64 SectorReader::start(qint32 from, qint32 to)
{
    quint64 generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_ring.empty())
            m_ring.resize(size_t(kCapacitySectors) * kSectorBytes);
        generation = ++m_generation;
        m_next = from;
        m_to = to;
        m_active = from < to;
        m_head = m_size = 0;
        m_wantWake = true;
        m_failed = false;
        m_unreadableRun = 0;
        m_overflow.clear();
    }
    m_cv.notify_all();
    return generation;
}

void SectorReader::cancel()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_generation;
    m_active = false;
    m_head = m_size = 0;
    m_wantWake = false;
    m_failed = false;
    m_unreadableRun = 0;
    m_overflow.clear();
}

void SectorReader::requestWakeup()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wantWake = true;
}

qint64 SectorReader::take(char *out, qint64 maxBytes, quint64 generation, bool *finished, bool *failed)
{
    bool wakeReader = false;
    qint64 n = 0;
    if (failed)
        *failed = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (generation != m_generation) {
            *finished = false;
            return 0;
        }
        if (failed)
            *failed = m_failed;
        if (m_ring.empty()) { // nothing was ever asked for
            *finished = !m_active;
            return 0;
        }
        n = std::min<qint64>(maxBytes, qint64(m_size));
        const size_t cap = m_ring.size();
        const size_t first = std::min<size_t>(size_t(n), cap - m_head);
        std::memcpy(out, m_ring.data() + m_head, first);
        std::memcpy(out + first, m_ring.data(), size_t(n) - first);
        m_head = (m_head + size_t(n)) % cap;
        m_size -= size_t(n);
        // What was read during an unreadable run while the ring was full follows.
        if (!m_overflow.empty()) {
            const size_t move = std::min(m_overflow.size(), cap - m_size);
            const size_t tail = (m_head + m_size) % cap;
            const size_t a = std::min(move, cap - tail);
            std::memcpy(m_ring.data() + tail, m_overflow.data(), a);
            std::memcpy(m_ring.data(), m_overflow.data() + a, move - a);
            m_size += move;
            m_overflow.erase(m_overflow.begin(), m_overflow.begin() + std::ptrdiff_t(move));
        }
        *finished = !m_active && m_size == 0 && m_overflow.empty();
        wakeReader = m_active && n > 0;
    }
    if (wakeReader)
        m_cv.notify_all();
    return n;
}

void SectorReader::run()
{
    std::vector<char> chunk; // allocated by the first read
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // During a run of unreadable sectors the reader reads on without
        // waiting for room, so that a disc that can't be read is known as
        // such within moments, not after the music read ahead has played.
        m_cv.wait(lock, [this] {
            return m_quit
                   || (m_active
                       && (m_unreadableRun > 0
                           || (m_overflow.empty()
                               && m_ring.size() - m_size >= size_t(kChunkSectors) * kSectorBytes)));
        });
        if (m_quit)
            return;
        const quint64 generation = m_generation;
        const qint32 from = m_next;
        const int count = int(std::min<qint64>(kChunkSectors, qint64(m_to) - from));
        lock.unlock();
        if (chunk.empty())
            chunk.resize(size_t(kChunkSectors) * kSectorBytes);

        int skipped = 0;
        m_disc->readAudio(from, count, chunk.data(), &skipped);
        m_sectorsRead += count;
        m_sectorsSkipped += skipped;

        lock.lock();
        if (generation != m_generation || !m_active)
            continue; // a new range was asked for meanwhile
        m_unreadableRun = (count > 0 && skipped == count) ? m_unreadableRun + count : 0;
        if (m_unreadableRun > kUnreadableLimitSectors) {
            m_failed = true;
            m_active = false;
            m_wantWake = false;
            wakeUnlocked(lock);
            continue;
        }
        const size_t bytes = size_t(count) * kSectorBytes;
        const size_t cap = m_ring.size();
        if (m_overflow.empty() && cap - m_size >= bytes) {
            const size_t tail = (m_head + m_size) % cap;
            const size_t first = std::min(bytes, cap - tail);
            std::memcpy(m_ring.data() + tail, chunk.data(), first);
            std::memcpy(m_ring.data(), chunk.data() + first, bytes - first);
            m_size += bytes;
        } else {
            m_overflow.insert(m_overflow.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(bytes));
        }
        m_next += count;
        if (m_next >= m_to)
            m_active = false;
        if (m_wantWake) {
            m_wantWake = false;
            wakeUnlocked(lock);
        }
    }
}

void SectorReader::wakeUnlocked(std::unique_lock<std::mutex> &lock)
{
    if (!m_wake)
        return;
    lock.unlock();
    m_wake();
    lock.lock();
}

// ---------------------------------------------------------------- drive

CdDrive::CdDrive(std::unique_ptr<CdDisc> disc)
    : m_disc(std::move(disc)), m_thread(new QThread),
      m_reader(m_disc.get(), [this] { QMetaObject::invokeMethod(this, "feed", Qt::QueuedConnection); })
{
    m_knownToc = m_disc->toc();
    if (m_knownToc)
        m_pos = qint64(m_knownToc->discStart()) * kSectorSamples;
    m_timer = new QTimer(this);
    m_timer->setInterval(kFeedIntervalMs);
    connect(m_timer, &QTimer::timeout, this, [this] { feed(); });
    m_thread->setObjectName(QStringLiteral("cd-audio"));
    moveToThread(m_thread);
    // Everything above is the drive's thread's from here on.
    m_thread->start();
}

CdDrive::~CdDrive()
{
    shutdown();
    delete m_thread;
}

void CdDrive::runOnDriveThread(const std::function<void()> &f)
{
    PendingCall call{&f};
    std::unique_lock<std::mutex> lock(m_callsLock);
    m_calls.push_back(&call);
    QMetaObject::invokeMethod(this, "runOldestCall", Qt::QueuedConnection);
    m_callDone.wait(lock, [&] { return call.done; });
}

void CdDrive::runOldestCall()
{
    PendingCall *call = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_callsLock);
        if (m_calls.empty())
            return;
        call = m_calls.front();
        m_calls.pop_front();
    }
    (*call->f)();
    {
        std::lock_guard<std::mutex> lock(m_callsLock);
        call->done = true;
    }
    m_callDone.notify_all();
}

void CdDrive::shutdown()
{
    // Waits for the calls in progress; the ones after it return at once.
    std::unique_lock<std::shared_mutex> lock(m_callLock);
    if (m_shutDown)
        return;
    runOnDriveThread([this] {
        stopOutput();
        m_preparedSink.reset();
        m_mode = MCI_MODE_STOP;
        m_notify = {};
        delete m_timer;
        m_timer = nullptr;
        // Back to the thread that deletes the drive.
        moveToThread(nullptr);
    });
    m_shutDown = true;
    m_thread->quit();
    m_thread->wait();
}

bool CdDrive::discChanged(const std::shared_ptr<const Toc> &toc)
{
    if (toc == m_knownToc)
        return false;
    m_knownToc = toc;
    if (toc) {
        m_ejected = false;
        m_pos = qint64(toc->discStart()) * kSectorSamples;
    }
    return true;
}

std::shared_ptr<const Toc> CdDrive::toc()
{
    if (inPlay(m_mode))
        return m_knownToc;
    auto t = m_disc->toc();
    discChanged(t);
    return t;
}

qint64 CdDrive::heard() const
{
    if (!m_sink)
        return 0;
    if (m_mode == MCI_MODE_PAUSE)
        return m_pausedHeard;
    // Counted from the last resume (or the run's start): the output's count
    // stands still while held, and a run after a data track starts anew.
    const qint64 us = m_sink->PlayedUSecs() - m_processedBaseUs;
    const qint64 samples = m_heardBase + us * kSampleRate / 1'000'000;
    return std::clamp<qint64>(samples, m_heardBase, m_written);
}

qint64 CdDrive::position()
{
    if (inPlay(m_mode))
        return std::min(m_playFrom + heard(), m_playTo);
    toc();
    return m_pos;
}

quint32 CdDrive::mode()
{
    if (inPlay(m_mode))
        return m_mode;
    if (!toc())
        return m_ejected ? MCI_MODE_OPEN : MCI_MODE_NOT_READY;
    return MCI_MODE_STOP;
}

void CdDrive::post(int notifyCode)
{
    NotifyTarget target = std::move(m_notify);
    m_notify = {};
    if (target.callback)
        PostNotice(target, m_notifyId, notifyCode);
}

void CdDrive::stopOutput()
{
    m_reader.cancel();
    if (m_timer)
        m_timer->stop();
    m_sink.reset();
    m_pending.clear();
    m_readerDone = false;
    m_drainStartNs = 0;
}

void CdDrive::endPlay(int notifyCode)
{
    if (m_mode != MCI_MODE_PLAY && m_mode != MCI_MODE_PAUSE)
        return;
    m_pos = notifyCode == MCI_NOTIFY_SUCCESSFUL ? m_playTo : std::min(m_playFrom + heard(), m_playTo);
    stopOutput();
    m_mode = MCI_MODE_STOP;
    post(notifyCode);
}

MCIERROR CdDrive::prepareAlarm()
{
    if (inPlay(m_mode) || !toc())
        return MMSYSERR_NOERROR; // the play opens its own, or finds no disc
    m_preparedNs = nowNs();
    if (m_preparedSink && !m_preparedSink->Failed())
        return MMSYSERR_NOERROR;
    // A stream that nothing was written to waits in its prebuffering,
    // silent; the server has set it up (on PipeWire, WirePlumber has linked
    // its node to the sink) by the time the play writes.
    QString why;
    m_preparedSink = SoundOutput::Open(kSampleRate, kSinkBufferBytes, QStringLiteral("CD audio"), &why,
                                       SoundOutput::Role::Alarm);
    if (!m_preparedSink) {
        // The play tries again, and says so when it finds none either.
        qCInfo(lcCdDrive, "no sound output ahead of the alarm: %s", qPrintable(why));
        return MMSYSERR_NOERROR;
    }
    // A play that does not come leaves no stream behind.
    QTimer::singleShot(kPreparedOutputMs, this, [this, at = m_preparedNs] {
        if (m_preparedNs == at)
            m_preparedSink.reset();
    });
    return MMSYSERR_NOERROR;
}

MCIERROR CdDrive::play(qint64 from, qint64 to, MCIDEVICEID id, const NotifyTarget &notify, bool alarm)
{
    // The output opened ahead is this play's when it is the alarm's and in
    // time; else it goes.
    std::unique_ptr<SoundOutput> prepared = std::move(m_preparedSink);
    if (!alarm || (prepared && (prepared->Failed() || nowNs() - m_preparedNs > kPreparedOutputMs * 1'000'000LL)))
        prepared.reset();
    const auto t = toc();
    if (!t)
        return MCIERR_DEVICE_NOT_READY;
    const qint64 discStart = qint64(t->discStart()) * kSectorSamples;
    const qint64 discEnd = qint64(t->leadout) * kSectorSamples;
    if (from < 0)
        from = position();
    if (to < 0)
        to = discEnd;
    if (from < discStart || from > discEnd || to < from || to > discEnd)
        return MCIERR_OUTOFRANGE;

    // A play in progress gives way to this one.
    if (inPlay(m_mode)) {
        stopOutput();
        m_mode = MCI_MODE_STOP;
        post(MCI_NOTIFY_SUPERSEDED);
    }
    m_pos = from;
    m_notify = notify;
    m_notifyId = id;
    m_playStartedNs = nowNs();
    m_firstSampleNs = 0;
    if (from == to) {
        post(MCI_NOTIFY_SUCCESSFUL);
        return MMSYSERR_NOERROR;
    }

    // Data tracks are never played: the play skips them as a CD player does.
    qint64 runFrom = 0, runTo = 0;
    if (!audioRun(*t, from, to, &runFrom, &runTo)) {
        m_pos = to;
        post(MCI_NOTIFY_SUCCESSFUL);
        return MMSYSERR_NOERROR;
    }

    // The reader reads the first sectors while the output connects, so
    // that the music is there when the stream is, and the stream starts with
    // all that was read meanwhile instead of a single read's worth: on a busy
    // machine, each hand-over between the threads can take a while.
    const quint64 generation = m_reader.start(qint32(runFrom / kSectorSamples), qint32(sectorsFor(runTo)));

    // A new connection to the sound server for every play: a server that
    // went away and came back, or that first appeared after start-up, is
    // found again by the next play.
    QString why;
    m_alarmPlay = alarm;
    m_sink = prepared ? std::move(prepared)
                      : SoundOutput::Open(kSampleRate, kSinkBufferBytes, QStringLiteral("CD audio"), &why,
                                          alarm ? SoundOutput::Role::Alarm : SoundOutput::Role::Music);
    if (!m_sink) {
        m_reader.cancel();
        qCInfo(lcCdDrive, "no sound output for a play: %s", qPrintable(why));
        post(MCI_NOTIFY_FAILURE);
        return MCIERR_CD_NO_AUDIO_OUTPUT;
    }
    m_finalTo = to;
    m_mode = MCI_MODE_PLAY;
    startRun(runFrom, runTo, generation);
    m_timer->start();
    feed();
    return MMSYSERR_NOERROR;
}

bool CdDrive::audioRun(const Toc &toc, qint64 from, qint64 to, qint64 *runFrom, qint64 *runTo)
{
    qint64 f = from;
    while (f < to) {
        int t = toc.trackOf(qint32(f / kSectorSamples));
        if (toc.audio[size_t(t - toc.firstTrack)]) {
            while (t < toc.lastTrack() && toc.audio[size_t(t + 1 - toc.firstTrack)])
                ++t;
            *runFrom = f;
            *runTo = std::min(to, qint64(toc.end(t)) * kSectorSamples);
            return true;
        }
        f = qint64(toc.end(t)) * kSectorSamples;
    }
    return false;
}

void CdDrive::startRun(qint64 from, qint64 to, quint64 generation)
{
    m_playFrom = from;
    m_playTo = to;
    m_written = 0;
    m_heardBase = 0;
    m_processedBaseUs = m_sink->PlayedUSecs();
    m_skipBytes = (from % kSectorSamples) * kBytesPerSample;
    m_pending.clear();
    m_readerDone = false;
    m_drainStartNs = 0;
    m_generation =
        generation ? generation : m_reader.start(qint32(from / kSectorSamples), qint32(sectorsFor(to)));
}

void CdDrive::feed()
{
    if (m_mode != MCI_MODE_PLAY || !m_sink)
        return;
    if (m_sink->Failed()) {
        qCInfo(lcCdDrive, "the sound output failed during a play");
        endPlay(MCI_NOTIFY_FAILURE);
        return;
    }
    const qint64 total = m_playTo - m_playFrom;
    qint64 room = m_sink->BytesFree();
    bool emptied = false;
    char buffer[kSectorBytes * 8];
    while (room >= kBytesPerSample) {
        if (m_pending.isEmpty()) {
            if (m_readerDone)
                break;
            bool finished = false, failed = false;
            const qint64 n = m_reader.take(buffer, sizeof buffer, m_generation, &finished, &failed);
            if (failed) {
                qCInfo(lcCdDrive, "the disc could not be read for more than %d sectors on end",
                       kUnreadableLimitSectors);
                endPlay(MCI_NOTIFY_FAILURE);
                return;
            }
            if (finished)
                m_readerDone = true;
            if (n == 0) {
                emptied = !finished;
                break;
            }
            m_pending.append(buffer, n);
            if (m_skipBytes > 0) {
                const qint64 drop = std::min<qint64>(m_skipBytes, m_pending.size());
                m_pending.remove(0, drop);
                m_skipBytes -= drop;
            }
            const qint64 left = (total - m_written) * kBytesPerSample;
            if (m_pending.size() > left)
                m_pending.truncate(left);
            continue;
        }
        const qint64 n = std::min<qint64>(room - room % kBytesPerSample, m_pending.size());
        const qint64 w = m_sink->Write(m_pending.constData(), n);
        if (w <= 0)
            break;
        if (!m_firstSampleNs)
            m_firstSampleNs = nowNs();
        m_pending.remove(0, w);
        m_written += w / kBytesPerSample;
        room -= w;
    }
    if (emptied)
        m_reader.requestWakeup();
    if (m_readerDone && m_pending.isEmpty()) {
        if (!m_drainStartNs) {
            m_drainStartNs = nowNs();
            m_sink->Drain();
        }
        // Done when the output has played out all it was given.
        if (m_sink->Drained() || nowNs() - m_drainStartNs > kDrainGraceNs) {
            // Past a data track the music goes on with the next audio track.
            qint64 nextFrom = 0, nextTo = 0;
            if (m_knownToc && m_playTo < m_finalTo
                && audioRun(*m_knownToc, m_playTo, m_finalTo, &nextFrom, &nextTo)) {
                startRun(nextFrom, nextTo);
                return;
            }
            m_playTo = std::max(m_playTo, m_finalTo);
            endPlay(MCI_NOTIFY_SUCCESSFUL);
        }
    }
}

MCIERROR CdDrive::stop()
{
    m_preparedSink.reset();
    if (inPlay(m_mode)) {
        endPlay(MCI_NOTIFY_ABORTED);
        return MMSYSERR_NOERROR;
    }
    return toc() ? MMSYSERR_NOERROR : MCIERR_DEVICE_NOT_READY;
}

MCIERROR CdDrive::pause()
{
    if (m_mode == MCI_MODE_PAUSE)
        return MMSYSERR_NOERROR;
    if (m_mode != MCI_MODE_PLAY)
        return toc() ? MMSYSERR_NOERROR : MCIERR_DEVICE_NOT_READY;
    feed();
    if (m_mode != MCI_MODE_PLAY)
        return MMSYSERR_NOERROR; // it ended just now
    // What was heard up to here; the output reports nothing new while paused.
    m_pausedHeard = heard();
    m_sink->Cork();
    m_timer->stop();
    m_mode = MCI_MODE_PAUSE;
    post(MCI_NOTIFY_ABORTED);
    return MMSYSERR_NOERROR;
}

MCIERROR CdDrive::resume(MCIDEVICEID id, const NotifyTarget &notify)
{
    if (m_mode == MCI_MODE_PLAY)
        return MMSYSERR_NOERROR;
    if (m_mode != MCI_MODE_PAUSE)
        return toc() ? MCIERR_NONAPPLICABLE_FUNCTION : MCIERR_DEVICE_NOT_READY;
    if (m_sink->Failed()) {
        // The sound server went away while paused: a new output goes on
        // from where the disc stands.
        const qint64 at = std::min(m_playFrom + m_pausedHeard, m_playTo), to = m_finalTo;
        stopOutput();
        m_mode = MCI_MODE_STOP;
        m_pos = at;
        return play(at, to, id, notify, m_alarmPlay);
    }
    m_sink->Uncork();
    m_heardBase = m_pausedHeard;
    m_processedBaseUs = m_sink->PlayedUSecs();
    m_mode = MCI_MODE_PLAY;
    m_notify = notify;
    m_notifyId = id;
    m_playStartedNs = nowNs();
    m_timer->start();
    feed();
    return MMSYSERR_NOERROR;
}

MCIERROR CdDrive::seek(qint64 to)
{
    if (inPlay(m_mode))
        endPlay(MCI_NOTIFY_ABORTED);
    const auto t = toc();
    if (!t)
        return MCIERR_DEVICE_NOT_READY;
    if (to < qint64(t->discStart()) * kSectorSamples || to > qint64(t->leadout) * kSectorSamples)
        return MCIERR_OUTOFRANGE;
    m_pos = to;
    return MMSYSERR_NOERROR;
}

MCIERROR CdDrive::eject()
{
    if (!m_disc->canEject())
        return MMSYSERR_NOERROR; // an image has no tray
    endPlay(MCI_NOTIFY_ABORTED);
    if (!m_disc->eject())
        return MCIERR_HARDWARE;
    m_ejected = true;
    m_knownToc.reset();
    m_pos = 0;
    return MMSYSERR_NOERROR;
}

void CdDrive::dropNotify(MCIDEVICEID id)
{
    if (m_notify.callback && m_notifyId == id)
        post(MCI_NOTIFY_ABORTED);
}

PlaybackStats CdDrive::stats()
{
    PlaybackStats s;
    s.playStartedNs = m_playStartedNs;
    s.firstSampleHandedNs = m_firstSampleNs;
    s.samplesHanded = m_written;
    s.samplesHeard = inPlay(m_mode) ? heard() : m_written;
    s.sectorsRead = m_reader.sectorsRead();
    s.sectorsSkipped = m_reader.sectorsSkipped();
    s.drivePath = m_disc->path();
    return s;
}

} // namespace mci::detail
