/*
 * Turns commands on device handles into work on the drives' own threads. A command that works the
 * drive takes a shared reference to it from the registry under a mutex, lets the mutex go, and has
 * the drive run the work and hand back the result code. On the way, positions are converted
 * between the handle's time format and samples of the disc. Drives are kept by path and outlast
 * their handles, so opening the same path again meets the same drive and its music. Notices go the
 * other way: they wait in one locked queue until the application's thread takes them out and
 * passes them to their receivers. An application object must exist before the first Open, and
 * Shutdown ends the drives and empties the queue.
 */
#include "platform/mci/Mci.h"
#include "platform/mci/MciTexts.h"

#include "platform/mci/CdDisc.h"
#include "platform/mci/CdDrive.h"
#include "platform/mci/Mci_p.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace mci {

using namespace detail;

namespace {

// What one open owns. Commands mostly work on a copy taken by find(), so a change meant to last
// must go through withHandle(), which reaches the registry's own record.
struct Handle
{
    std::shared_ptr<CdDrive> drive;
    quint32 timeFormat = MCI_FORMAT_MSF;
    bool shareable = true;
    bool alarmPlay = false; // the next play is the alarm's
};

// The drives (one per canonical path, kept until the end) and the open
// handles. Lives on the application's thread and relays the notices there.
class Registry : public QObject
{
public:
    Registry() : QObject(QCoreApplication::instance()) {}
    ~Registry() override { shutdownDrives(); }

    // Drives and handles leave the registry together under the lock, so a later lookup finds
    // neither. A second call meets an empty map and does nothing.
    void shutdownDrives()
    {
        std::map<QString, std::shared_ptr<CdDrive>> drives;
        {
            std::lock_guard<std::mutex> lock(mutex);
            drives.swap(this->drives);
            handles.clear();
        }
        // Runs with the mutex released, so lookups needn't wait for the drives to end. A command
        // that still holds a shared reference keeps its drive object alive beyond this function.
        for (auto &entry : drives)
            entry.second->shutdown();
    }

    std::mutex mutex;
    std::map<QString, std::shared_ptr<CdDrive>> drives;
    std::map<MCIDEVICEID, Handle> handles;
    // Starts at 1 because Open stores 0 for a refused open.
    MCIDEVICEID nextId = 1;
};

// Set and cleared on the application's thread, read by the drives' threads
// when they post a notice.
std::atomic<Registry *> g_registry{nullptr};

// The texts of refused opens, by code: the same text keeps its code, and the
// oldest text gives its code up when the range is full.
struct Refusals
{
    std::mutex lock;
    std::vector<QString> texts; // index = code - MCIERR_CD_REFUSAL_FIRST
    // The slot for the next new text. It equals texts.size() until the range has filled once, then
    // goes round from 0.
    size_t next = 0;
};

Refusals &refusals()
{
    static Refusals r;
    return r;
}

// Gives a text its code. The range runs from 768 to 1791: the first text gets 768, the second 769,
// and the 1025th different text takes over slot 0 and with it code 768.
MCIERROR refusalCode(const QString &text)
{
    Refusals &r = refusals();
    std::lock_guard<std::mutex> lock(r.lock);
    for (size_t i = 0; i < r.texts.size(); ++i)
        if (r.texts[i] == text)
            return MCIERROR(MCIERR_CD_REFUSAL_FIRST + int(i));
    // Both ends of the range count: 1791 - 768 + 1 = 1024 slots.
    const size_t size = size_t(MCIERR_CD_REFUSAL_LAST - MCIERR_CD_REFUSAL_FIRST + 1);
    const size_t slot = r.next;
    r.next = (r.next + 1) % size;
    if (slot < r.texts.size())
        r.texts[slot] = text;
    else
        r.texts.push_back(text);
    return MCIERROR(MCIERR_CD_REFUSAL_FIRST + int(slot));
}

// Gives an empty string for a slot not filled yet. A code whose slot was taken over gives the
// newer text.
QString refusalText(MCIERROR code)
{
    Refusals &r = refusals();
    std::lock_guard<std::mutex> lock(r.lock);
    const size_t i = size_t(code - MCIERR_CD_REFUSAL_FIRST);
    return i < r.texts.size() ? r.texts[i] : QString();
}

void postRoutine()
{
    Shutdown();
}

// Makes the registry at the first use, and returns null while there is no application object.
// Checking and creating are separate steps, so this relies on commands coming from one thread.
// After a Shutdown, the next command makes a new, empty registry if the application still exists.
Registry *registry()
{
    if (!g_registry.load() && QCoreApplication::instance()) {
        g_registry = new Registry;
        qAddPostRoutine(postRoutine);
    }
    return g_registry.load();
}

// Runs `f(handle)` on the registry's own record of the handle, locked.
template<class F> MCIERROR withHandle(MCIDEVICEID id, F f)
{
    Registry *r = registry();
    if (!r)
        return MCIERR_INVALID_DEVICE_ID;
    std::lock_guard<std::mutex> lock(r->mutex);
    auto it = r->handles.find(id);
    if (it == r->handles.end())
        return MCIERR_INVALID_DEVICE_ID;
    // Runs with the mutex held, and std::mutex can't be locked twice by one thread: `f` must not
    // call anything that looks up a handle. Its result is ignored.
    f(it->second);
    return MMSYSERR_NOERROR;
}

// Looks up a handle; the drive comes back shared, so a close elsewhere can't
// pull it away during the command.
bool find(MCIDEVICEID id, Handle *out)
{
    return withHandle(id, [out](const Handle &h) { *out = h; }) == MMSYSERR_NOERROR;
}

// Reads and clears the handle's alarm mark.
bool takeAlarmMark(MCIDEVICEID id)
{
    bool marked = false;
    // Reading and clearing happen under one lock, so a mark serves a single play. An unknown id
    // leaves `marked` false, and the caller's own lookup then reports the bad handle.
    withHandle(id, [&](Handle &h) { marked = std::exchange(h.alarmPlay, false); });
    return marked;
}

// Positions: a value of the handle's time format to a sample of the disc.
MCIERROR toSample(const Toc &toc, quint32 format, quint32 value, qint64 *sample)
{
    qint64 sector = 0;
    switch (format) {
    // Track 2 at 01:30:15 gives start(2) + 90 * 75 + 15, which is 6765 sectors into the track. An
    // offset longer than the track isn't refused here: it runs on into the following tracks, up to
    // the lead-out.
    case MCI_FORMAT_TMSF: {
        const int t = int(TmsfTrack(value));
        if (!toc.hasTrack(t) || TmsfSecond(value) >= 60 || TmsfFrame(value) >= 75)
            return MCIERR_OUTOFRANGE;
        sector = qint64(toc.start(t)) + (TmsfMinute(value) * 60 + TmsfSecond(value)) * 75 + TmsfFrame(value);
        break;
    }
    // MSF fills three bytes, so anything in the top byte is refused. 00:10:00 is 750 frames of
    // disc time, and taking off kMsfOffset turns that into a sector number.
    case MCI_FORMAT_MSF: {
        const quint32 m = value & 0xFF, s = (value >> 8) & 0xFF, f = (value >> 16) & 0xFF;
        if (s >= 60 || f >= 75 || (value >> 24) != 0)
            return MCIERR_OUTOFRANGE;
        sector = qint64((m * 60 + s) * 75 + f) - kMsfOffset;
        break;
    }
    case MCI_FORMAT_FRAMES:
        sector = qint64(value) - kMsfOffset;
        break;
    case MCI_FORMAT_MILLISECONDS:
        // Widened to 64 bits before multiplying, so large values can't overflow. The division
        // rounds down: at 75 sectors a second, 1013 ms is 75 sectors.
        sector = qint64(value) * kSectorsPerSecond / 1000 - kMsfOffset;
        break;
    default:
        return MCIERR_BAD_TIME_FORMAT;
    }
    // Disc time before the first track (its lead-in gap) means the first track's start.
    if (format != MCI_FORMAT_TMSF && sector < toc.discStart())
        sector = toc.discStart();
    // The lead-out itself is allowed, since it is the end position of a play to the end of the
    // disc. The three disc-time formats were already raised to the disc's start above.
    if (sector < toc.discStart() || sector > toc.leadout)
        return MCIERR_OUTOFRANGE;
    *sample = sector * kSectorSamples;
    return MMSYSERR_NOERROR;
}

// Splits a count of sectors into minutes, seconds and frames: 10000 sectors are 133 seconds and 25
// frames, so 02:13:25. MakeMsf keeps eight bits of the minutes.
quint32 msfOfLength(qint64 sectors)
{
    return MakeMsf(quint32(sectors / (60 * 75)), quint32((sectors / 75) % 60), quint32(sectors % 75));
}

// A sample of the disc as a position in the time format. In TMSF the end of
// the disc is the last track's start plus its length.
quint32 fromSample(const Toc &toc, quint32 format, qint64 sample)
{
    // Rounds down to the sector that holds the sample.
    const qint64 sector = sample / kSectorSamples;
    switch (format) {
    case MCI_FORMAT_TMSF: {
        const int t = toc.trackOf(qint32(sector));
        const qint64 off = sector - toc.start(t);
        return MakeTmsf(quint32(t), quint32(off / (60 * 75)), quint32((off / 75) % 60), quint32(off % 75));
    }
    case MCI_FORMAT_MSF:
        return msfOfLength(sector + kMsfOffset);
    case MCI_FORMAT_FRAMES:
        return quint32(sector + kMsfOffset);
    // Rounds down, as toSample does, so going through milliseconds and back can land one frame
    // earlier: frame 100 is 1333 ms, and 1333 ms is frame 99.
    case MCI_FORMAT_MILLISECONDS:
    default:
        return quint32((sector + kMsfOffset) * 1000 / kSectorsPerSecond);
    }
}

// A length isn't a place on the disc, so kMsfOffset isn't added. TMSF shares the MSF packing here,
// because a bare length has no track number.
quint32 lengthIn(quint32 format, qint64 sectors)
{
    switch (format) {
    case MCI_FORMAT_TMSF:
    case MCI_FORMAT_MSF:
        return msfOfLength(sectors);
    case MCI_FORMAT_FRAMES:
        return quint32(sectors);
    default:
        return quint32(sectors * 1000 / kSectorsPerSecond);
    }
}

// What a command finds when the drive was shut down while its handle was
// looked up: the handle names no device any more.
constexpr MCIERROR kDriveGone = MCIERR_INVALID_DEVICE_ID;

// Runs `f(drive, toc)` for a command that needs the disc, on the drive's thread.
template<class F> MCIERROR withDisc(MCIDEVICEID id, F f)
{
    Handle h;
    if (!find(id, &h))
        return MCIERR_INVALID_DEVICE_ID;
    // The lambda may capture locals by reference because call() comes back with its result. If the
    // drive has been shut down, kDriveGone is returned instead.
    return h.drive->call(
        [&]() -> MCIERROR {
            const auto toc = h.drive->toc();
            // No table of contents means no disc: the command ends here and `f` never runs.
            if (!toc)
                return MCIERR_DEVICE_NOT_READY;
            return f(*h.drive, *toc, h);
        },
        kDriveGone);
}

} // namespace

namespace {

// The notices on their way to the application's thread, oldest first: each
// is posted as one queued call that carries nothing and takes the oldest, so
// that what crosses the threads goes through this lock alone.
struct Notice
{
    NotifyTarget target;
    MCIDEVICEID id = 0;
    int code = 0;
};
struct Notices
{
    std::mutex lock;
    std::deque<Notice> waiting;
} g_notices;

// On the application's thread: the receiver may only be looked at there;
// then on to the receiver's own thread.
void deliverOldestNotice()
{
    Notice n;
    {
        std::lock_guard<std::mutex> lock(g_notices.lock);
        // The queue can be empty although a call arrived: Shutdown clears the notices, while a
        // call queued on the application object may still be pending.
        if (g_notices.waiting.empty())
            return;
        // Taken out under the lock but delivered after it is released, so a callback may issue
        // commands that post further notices.
        n = std::move(g_notices.waiting.front());
        g_notices.waiting.pop_front();
    }
    QObject *receiver = n.target.receiver.data();
    if (!receiver || !n.target.callback)
        return;
    // On another thread the notice is copied into a queued call with the receiver as its context,
    // so Qt drops the call if the receiver is destroyed before it runs.
    if (receiver->thread() == QThread::currentThread())
        n.target.callback(n.id, n.code);
    else
        QMetaObject::invokeMethod(
            receiver, [n] { n.target.callback(n.id, n.code); }, Qt::QueuedConnection);
}

} // namespace

namespace detail {

// May be called from a drive's thread. The registry normally carries the queued call; when there
// is none, the application object does, and with neither the notice is dropped.
void PostNotice(const NotifyTarget &target, MCIDEVICEID id, int code)
{
    Registry *r = g_registry.load();
    QObject *context = r ? static_cast<QObject *>(r) : QCoreApplication::instance();
    if (!context)
        return;
    {
        std::lock_guard<std::mutex> lock(g_notices.lock);
        g_notices.waiting.push_back(Notice{target, id, code});
    }
    // Queued only after the notice is in the list, otherwise the call could run first, find
    // nothing and leave the notice waiting. Being queued even on the application's own thread, a
    // callback doesn't run inside the command that caused it.
    QMetaObject::invokeMethod(
        context, [] { deliverOldestNotice(); }, Qt::QueuedConnection);
}

} // namespace detail

// Checks the device type, resolves the path, then finds or opens the drive and adds a handle to
// it. Each refusal leaves `*id` at 0.
MCIERROR Open(const OpenParams &params, MCIDEVICEID *id)
{
    *id = 0;
    if (params.deviceType.compare(QLatin1String("cdaudio"), Qt::CaseInsensitive) != 0)
        return MCIERR_INVALID_DEVICE_NAME;
    Registry *r = registry();
    if (!r)
        return MCIERR_INTERNAL;
    DrivePath path;
    QString why;
    // A reason that comes with its own text gets a code from the refusal range, so GetErrorString
    // can give that text back; otherwise the general code stands.
    if (MCIERROR rc = ResolveDrivePath(params.element, &path, &why))
        return why.isEmpty() ? rc : refusalCode(why);
    // Drives are known by the path's own bytes: two names that differ only in
    // bytes that are not UTF-8 are two drives.
    const QString key = QString::fromLatin1(path.native);

    std::shared_ptr<CdDrive> drive;
    {
        std::lock_guard<std::mutex> lock(r->mutex);
        auto it = r->drives.find(key);
        if (it != r->drives.end())
            drive = it->second;
        if (drive) {
            // One unshareable side is enough to refuse: a shareable open fails beside an exclusive
            // handle, and an exclusive open fails beside a shareable one. A known drive without
            // open handles takes either kind.
            for (const auto &h : r->handles)
                if (h.second.drive == drive && (!h.second.shareable || !params.shareable))
                    return MCIERR_MUST_USE_SHAREABLE;
        }
    }
    if (!drive) {
        MCIERROR rc = MMSYSERR_NOERROR;
        // The disc is opened with the mutex free, so other lookups don't wait for it. That is why
        // the drive has to be entered in the map as a separate step.
        std::unique_ptr<CdDisc> disc = CdDisc::Open(path, &rc, &why);
        if (!disc)
            return why.isEmpty() ? rc : refusalCode(why);
        drive = std::make_shared<CdDrive>(std::move(disc));
        std::lock_guard<std::mutex> lock(r->mutex);
        // emplace leaves an existing entry alone. If the same path was registered meanwhile, the
        // new drive is shut down and the registered one used, which keeps one drive per path.
        auto [it, inserted] = r->drives.emplace(key, drive);
        if (!inserted) {
            drive->shutdown();
            drive = it->second;
        }
    }
    std::lock_guard<std::mutex> lock(r->mutex);
    // Ids count up, so a closed handle's id finds nothing until the counter wraps. A registry made
    // after a Shutdown counts from 1 again.
    const MCIDEVICEID newId = r->nextId++;
    r->handles[newId] = Handle{drive, MCI_FORMAT_MSF, params.shareable, false};
    *id = newId;
    return MMSYSERR_NOERROR;
}

// Takes the handle out under the lock and talks to the drive afterwards. The drive's answer isn't
// looked at, so closing succeeds even if the drive was shut down in between.
MCIERROR Close(MCIDEVICEID id)
{
    Registry *r = registry();
    if (!r)
        return MCIERR_INVALID_DEVICE_ID;
    std::shared_ptr<CdDrive> drive;
    {
        std::lock_guard<std::mutex> lock(r->mutex);
        auto it = r->handles.find(id);
        if (it == r->handles.end())
            return MCIERR_INVALID_DEVICE_ID;
        drive = it->second.drive;
        r->handles.erase(it);
    }
    // The drive and its music go on; only this handle's notice ends.
    drive->call([&] { drive->dropNotify(id); });
    return MMSYSERR_NOERROR;
}

MCIERROR Play(MCIDEVICEID id, std::optional<quint32> from, std::optional<quint32> to,
              const NotifyTarget &notify)
{
    // Taken before the positions are checked, so a play refused as out of range uses the mark up
    // too.
    const bool alarm = takeAlarmMark(id);
    return withDisc(id, [&](CdDrive &d, const Toc &toc, const Handle &h) -> MCIERROR {
        // -1 stands for a bound the caller left out. That differs from a given 0, which in MSF
        // means the start of the first track.
        qint64 f = -1, t = -1;
        if (from)
            if (MCIERROR rc = toSample(toc, h.timeFormat, *from, &f))
                return rc;
        if (to)
            if (MCIERROR rc = toSample(toc, h.timeFormat, *to, &t))
                return rc;
        return d.play(f, t, id, notify, alarm);
    });
}

// Only sets a flag in the handle's record; the drive learns of it when Play passes it on.
MCIERROR MarkAlarmPlay(MCIDEVICEID id)
{
    return withHandle(id, [](Handle &h) { h.alarmPlay = true; });
}

// Works on the drive and leaves the handle's mark alone, so MarkAlarmPlay is still needed for the
// play to count as the alarm's.
MCIERROR PrepareAlarmPlay(MCIDEVICEID id)
{
    Handle h;
    if (!find(id, &h))
        return MCIERR_INVALID_DEVICE_ID;
    return h.drive->call([&] { return h.drive->prepareAlarm(); }, kDriveGone);
}

MCIERROR Stop(MCIDEVICEID id)
{
    // Clears the mark even when the drive has nothing to stop. Pause and Resume leave it in place.
    takeAlarmMark(id);
    Handle h;
    if (!find(id, &h))
        return MCIERR_INVALID_DEVICE_ID;
    return h.drive->call([&] { return h.drive->stop(); }, kDriveGone);
}

MCIERROR Pause(MCIDEVICEID id)
{
    Handle h;
    if (!find(id, &h))
        return MCIERR_INVALID_DEVICE_ID;
    return h.drive->call([&] { return h.drive->pause(); }, kDriveGone);
}

// The id goes along with `notify` because Close drops notices by id.
MCIERROR Resume(MCIDEVICEID id, const NotifyTarget &notify)
{
    Handle h;
    if (!find(id, &h))
        return MCIERR_INVALID_DEVICE_ID;
    return h.drive->call([&] { return h.drive->resume(id, notify); }, kDriveGone);
}

MCIERROR Seek(MCIDEVICEID id, quint32 to)
{
    return withDisc(id, [&](CdDrive &d, const Toc &toc, const Handle &h) -> MCIERROR {
        qint64 sample = 0;
        if (MCIERROR rc = toSample(toc, h.timeFormat, to, &sample))
            return rc;
        return d.seek(sample);
    });
}

// Goes to the first track's start, which needn't be sector 0.
MCIERROR SeekToStart(MCIDEVICEID id)
{
    return withDisc(id, [&](CdDrive &d, const Toc &toc, const Handle &) {
        return d.seek(qint64(toc.discStart()) * kSectorSamples);
    });
}

MCIERROR SeekToEnd(MCIDEVICEID id)
{
    return withDisc(id, [&](CdDrive &d, const Toc &toc, const Handle &) {
        return d.seek(qint64(toc.leadout) * kSectorSamples);
    });
}

// The format is checked before the handle, so a bad format is reported even for an unknown id. The
// change concerns this handle alone; others on the same drive keep theirs.
MCIERROR SetTimeFormat(MCIDEVICEID id, quint32 format)
{
    if (format != MCI_FORMAT_TMSF && format != MCI_FORMAT_MSF && format != MCI_FORMAT_FRAMES
        && format != MCI_FORMAT_MILLISECONDS)
        return MCIERR_BAD_TIME_FORMAT;
    return withHandle(id, [format](Handle &h) { h.timeFormat = format; });
}

MCIERROR SetDoorOpen(MCIDEVICEID id)
{
    Handle h;
    if (!find(id, &h))
        return MCIERR_INVALID_DEVICE_ID;
    return h.drive->call([&] { return h.drive->eject(); }, kDriveGone);
}

// The result code is dropped: a bad handle, an ended drive or a missing disc all leave the title
// empty.
QString DiscTitle(MCIDEVICEID id)
{
    QString title;
    withDisc(id, [&](CdDrive &, const Toc &toc, const Handle &) -> MCIERROR {
        title = toc.title;
        return MMSYSERR_NOERROR;
    });
    return title;
}

// Answers in two stages: the time format, mode and readiness are available without a disc, while
// the remaining items go through withDisc and fail with MCIERR_DEVICE_NOT_READY when there is
// none. A failed query leaves `*value` at 0.
MCIERROR Status(MCIDEVICEID id, StatusItem item, quint32 *value, std::optional<quint32> track)
{
    *value = 0;
    Handle h;
    if (!find(id, &h))
        return MCIERR_INVALID_DEVICE_ID;
    switch (item) {
    case MCI_STATUS_TIME_FORMAT:
        *value = h.timeFormat;
        return MMSYSERR_NOERROR;
    case MCI_STATUS_MODE:
        // With a function that returns nothing, call() tells whether it was run.
        return h.drive->call([&] { *value = h.drive->mode(); }) ? MMSYSERR_NOERROR : kDriveGone;
    case MCI_STATUS_READY:
    case MCI_STATUS_MEDIA_PRESENT:
        return h.drive->call([&] { *value = h.drive->toc() ? 1 : 0; }) ? MMSYSERR_NOERROR : kDriveGone;
    default:
        break;
    }
    return withDisc(id, [&](CdDrive &d, const Toc &toc, const Handle &) -> MCIERROR {
        // Only position and length look at `track`; the other items ignore it.
        if (track && (item == MCI_STATUS_POSITION || item == MCI_STATUS_LENGTH) && !toc.hasTrack(int(*track)))
            return MCIERR_OUTOFRANGE;
        switch (item) {
        // In TMSF the disc's length is the position of its end: with three tracks, the last one
        // 03:20:00 long, it is track 3 at 03:20:00. The other formats count from the first track's
        // start to the lead-out.
        case MCI_STATUS_LENGTH:
            if (track)
                *value = lengthIn(h.timeFormat, toc.end(int(*track)) - toc.start(int(*track)));
            else if (h.timeFormat == MCI_FORMAT_TMSF)
                *value = fromSample(toc, MCI_FORMAT_TMSF, qint64(toc.leadout) * kSectorSamples);
            else
                *value = lengthIn(h.timeFormat, toc.leadout - toc.discStart());
            return MMSYSERR_NOERROR;
        // In TMSF a track's start is its number with zero time, so only the other formats need the
        // table of contents. Without a track, this is the drive's current position.
        case MCI_STATUS_POSITION:
            if (track && h.timeFormat == MCI_FORMAT_TMSF)
                *value = MakeTmsf(*track, 0, 0, 0);
            else if (track)
                *value = fromSample(toc, h.timeFormat, qint64(toc.start(int(*track))) * kSectorSamples);
            else
                *value = fromSample(toc, h.timeFormat, d.position());
            return MMSYSERR_NOERROR;
        case MCI_STATUS_NUMBER_OF_TRACKS:
            *value = quint32(toc.count());
            return MMSYSERR_NOERROR;
        case MCI_STATUS_CURRENT_TRACK:
            *value = quint32(toc.trackOf(qint32(d.position() / kSectorSamples)));
            return MMSYSERR_NOERROR;
        default:
            return MCIERR_UNSUPPORTED_FUNCTION;
        }
    });
}

// The answers don't depend on a disc, but the handle must be valid. canEject() is asked directly
// on the calling thread, not through call().
MCIERROR GetDevCaps(MCIDEVICEID id, DevCapsItem item, quint32 *value)
{
    *value = 0;
    Handle h;
    if (!find(id, &h))
        return MCIERR_INVALID_DEVICE_ID;
    switch (item) {
    case MCI_GETDEVCAPS_CAN_EJECT:
        *value = h.drive->canEject() ? 1 : 0;
        return MMSYSERR_NOERROR;
    case MCI_GETDEVCAPS_CAN_PLAY:
    case MCI_GETDEVCAPS_HAS_AUDIO:
        *value = 1;
        return MMSYSERR_NOERROR;
    case MCI_GETDEVCAPS_CAN_RECORD:
    case MCI_GETDEVCAPS_HAS_VIDEO:
    case MCI_GETDEVCAPS_USES_FILES:
    case MCI_GETDEVCAPS_COMPOUND_DEVICE:
    case MCI_GETDEVCAPS_CAN_SAVE:
        *value = 0;
        return MMSYSERR_NOERROR;
    case MCI_GETDEVCAPS_DEVICE_TYPE:
        *value = MCI_DEVTYPE_CD_AUDIO;
        return MMSYSERR_NOERROR;
    }
    return MCIERR_UNSUPPORTED_FUNCTION;
}

// Needs neither the registry nor an application object, so it can explain a failure before the
// first successful open and after Shutdown. Unknown codes give an empty string.
QString GetErrorString(MCIERROR code)
{
    switch (code) {
    case MMSYSERR_NOERROR:
        return texts::Done;
    case MCIERR_INVALID_DEVICE_ID:
        return texts::NotOpen;
    case MCIERR_HARDWARE:
        return texts::Hardware;
    case MCIERR_INVALID_DEVICE_NAME:
        return texts::OnlyCdAudio;
    case MCIERR_UNSUPPORTED_FUNCTION:
        return texts::Unsupported;
    case MCIERR_DEVICE_NOT_READY:
        return texts::NotReady;
    case MCIERR_INTERNAL:
        return texts::BeforeApplication;
    case MCIERR_OUTOFRANGE:
        return texts::OutOfRange;
    case MCIERR_FLAGS_NOT_COMPATIBLE:
        return texts::FlagsNotCompatible;
    case MCIERR_MUST_USE_SHAREABLE:
        return texts::MustShare;
    case MCIERR_BAD_TIME_FORMAT:
        return texts::BadTimeFormat;
    case MCIERR_NONAPPLICABLE_FUNCTION:
        return texts::NotApplicable;
    case MCIERR_CD_NO_DRIVE:
        return texts::NoDrive;
    case MCIERR_CD_PATH_NOT_FOUND:
        return texts::PathNotFound;
    case MCIERR_CD_PATH_NOT_A_DISC:
        return texts::PathNotADisc;
    case MCIERR_CD_PATH_UNREADABLE:
        return texts::PathUnreadable;
    case MCIERR_CD_IMAGE_INVALID:
        return texts::ImageInvalid;
    case MCIERR_CD_DRIVE_UNUSABLE:
        return texts::DriveUnusable;
    case MCIERR_CD_NO_AUDIO_OUTPUT:
        return texts::NoAudioOutput;
    default:
        if (code >= MCIERR_CD_REFUSAL_FIRST && code <= MCIERR_CD_REFUSAL_LAST)
            return refusalText(code);
        return QString();
    }
}

// An unknown handle and an ended drive both give zero figures and an empty path.
PlaybackStats Stats(MCIDEVICEID id)
{
    Handle h;
    if (!find(id, &h))
        return {};
    return h.drive->call([&] { return h.drive->stats(); }, PlaybackStats{});
}

void Shutdown()
{
    // The pointer is cleared before the registry is deleted, so a drive that posts a notice while
    // it ends finds no registry and uses the application object. A repeated call deletes null,
    // which does nothing.
    delete g_registry.exchange(nullptr);
    // Notices whose queued calls went with the registry are dropped with them.
    std::lock_guard<std::mutex> lock(g_notices.lock);
    // Comes after the drives have ended, so notices they posted on the way out are cleared too.
    g_notices.waiting.clear();
}

} // namespace mci
