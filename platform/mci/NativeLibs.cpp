// The forwarding functions of the libraries loaded on first use (see
// NativeLibs.h). Each list below names every function of a library that the
// program calls, with its return type, its parameters as its header writes
// them and the arguments passed on. The headers are included: a definition
// that differs from the library's own declaration does not compile. The
// definitions are hidden: the program exports none of them, so that the
// library, once loaded, never finds ours in place of its own functions.
//
// To call another function of these libraries, add it to its list (the
// undefined pa_, sf_ and FLAC__ symbols of the objects, `nm -u`, are the
// reliable list of what is called).
#include "platform/mci/NativeLibs.h"

#include <FLAC/format.h>
#include <FLAC/metadata.h>
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>
#include <pulse/thread-mainloop.h>
#include <sndfile.h>

#include <QLoggingCategory>

#include <dlfcn.h>
#include <mutex>
#include <type_traits>

// Opens three shared libraries at run time and stands in for their functions, so that callers use
// the usual names without linking to the libraries. Each function list is expanded three times:
// into a struct of typed pointers, into the symbol look-ups that fill it, and into the global
// functions that call through it. A forwarded call and LoadNativeLib both go through load(), which
// tries a library once, keeps the outcome for the rest of the run and logs a failure as a warning.
// A library counts as loaded only when each function on its list was found; otherwise its
// forwarding functions return a zero value.
Q_LOGGING_CATEGORY(lcNativeLibs, "dawnreel.libs", QtWarningMsg)

// X(return type, name, (parameters), (arguments))
#define DAWNREEL_PULSE_FUNCTIONS(X)                                                                          \
    X(pa_usec_t, pa_bytes_to_usec, (uint64_t length, const pa_sample_spec *format), (length, format))        \
    X(int, pa_context_connect,                                                                               \
      (pa_context * c, const char *server, pa_context_flags_t flags, const pa_spawn_api *api),               \
      (c, server, flags, api))                                                                               \
    X(void, pa_context_disconnect, (pa_context * c), (c))                                                    \
    X(int, pa_context_errno, (const pa_context *c), (c))                                                     \
    X(pa_operation *, pa_context_get_sink_info_by_index,                                                     \
      (pa_context * c, uint32_t idx, pa_sink_info_cb_t cb, void *userdata), (c, idx, cb, userdata))          \
    X(pa_operation *, pa_context_get_sink_input_info,                                                        \
      (pa_context * c, uint32_t idx, pa_sink_input_info_cb_t cb, void *userdata), (c, idx, cb, userdata))    \
    X(pa_operation *, pa_context_get_sink_input_info_list,                                                   \
      (pa_context * c, pa_sink_input_info_cb_t cb, void *userdata), (c, cb, userdata))                       \
    X(pa_context_state_t, pa_context_get_state, (const pa_context *c), (c))                                  \
    X(pa_context *, pa_context_new, (pa_mainloop_api * mainloop, const char *name), (mainloop, name))        \
    X(pa_context *, pa_context_new_with_proplist,                                                            \
      (pa_mainloop_api * mainloop, const char *name, const pa_proplist *proplist),                           \
      (mainloop, name, proplist))                                                                            \
    X(pa_time_event *, pa_context_rttime_new,                                                                \
      (const pa_context *c, pa_usec_t usec, pa_time_event_cb_t cb, void *userdata), (c, usec, cb, userdata)) \
    X(pa_operation *, pa_context_set_sink_mute_by_index,                                                     \
      (pa_context * c, uint32_t idx, int mute, pa_context_success_cb_t cb, void *userdata),                  \
      (c, idx, mute, cb, userdata))                                                                          \
    X(pa_operation *, pa_context_set_sink_volume_by_index,                                                   \
      (pa_context * c, uint32_t idx, const pa_cvolume *volume, pa_context_success_cb_t cb, void *userdata),  \
      (c, idx, volume, cb, userdata))                                                                        \
    X(void, pa_context_set_state_callback, (pa_context * c, pa_context_notify_cb_t cb, void *userdata),      \
      (c, cb, userdata))                                                                                     \
    X(void, pa_context_set_subscribe_callback,                                                               \
      (pa_context * c, pa_context_subscribe_cb_t cb, void *userdata), (c, cb, userdata))                     \
    X(pa_operation *, pa_context_subscribe,                                                                  \
      (pa_context * c, pa_subscription_mask_t m, pa_context_success_cb_t cb, void *userdata),                \
      (c, m, cb, userdata))                                                                                  \
    X(void, pa_context_unref, (pa_context * c), (c))                                                         \
    X(int, pa_cvolume_equal, (const pa_cvolume *a, const pa_cvolume *b), (a, b))                             \
    X(pa_volume_t, pa_cvolume_max, (const pa_cvolume *a), (a))                                               \
    X(pa_cvolume *, pa_cvolume_scale, (pa_cvolume * v, pa_volume_t max), (v, max))                           \
    X(pa_cvolume *, pa_cvolume_set, (pa_cvolume * a, unsigned channels, pa_volume_t v), (a, channels, v))    \
    X(char *, pa_cvolume_snprint, (char *s, size_t l, const pa_cvolume *c), (s, l, c))                       \
    X(void, pa_operation_cancel, (pa_operation * o), (o))                                                    \
    X(pa_operation_state_t, pa_operation_get_state, (const pa_operation *o), (o))                            \
    X(void, pa_operation_unref, (pa_operation * o), (o))                                                     \
    X(void, pa_proplist_free, (pa_proplist * p), (p))                                                        \
    X(const char *, pa_proplist_gets, (const pa_proplist *p, const char *key), (p, key))                     \
    X(pa_proplist *, pa_proplist_new, (void), ())                                                            \
    X(int, pa_proplist_sets, (pa_proplist * p, const char *key, const char *value), (p, key, value))         \
    X(pa_usec_t, pa_rtclock_now, (void), ())                                                                 \
    X(int, pa_stream_connect_playback,                                                                       \
      (pa_stream * s, const char *dev, const pa_buffer_attr *attr, pa_stream_flags_t flags,                  \
       const pa_cvolume *volume, pa_stream *sync_stream),                                                    \
      (s, dev, attr, flags, volume, sync_stream))                                                            \
    X(pa_operation *, pa_stream_cork, (pa_stream * s, int b, pa_stream_success_cb_t cb, void *userdata),     \
      (s, b, cb, userdata))                                                                                  \
    X(int, pa_stream_disconnect, (pa_stream * s), (s))                                                       \
    X(pa_operation *, pa_stream_drain, (pa_stream * s, pa_stream_success_cb_t cb, void *userdata),           \
      (s, cb, userdata))                                                                                     \
    X(const pa_sample_spec *, pa_stream_get_sample_spec, (pa_stream * s), (s))                               \
    X(pa_stream_state_t, pa_stream_get_state, (const pa_stream *p), (p))                                     \
    X(const pa_timing_info *, pa_stream_get_timing_info, (pa_stream * s), (s))                               \
    X(pa_stream *, pa_stream_new_with_proplist,                                                              \
      (pa_context * c, const char *name, const pa_sample_spec *ss, const pa_channel_map *map,                \
       pa_proplist *p),                                                                                      \
      (c, name, ss, map, p))                                                                                 \
    X(void, pa_stream_set_latency_update_callback,                                                           \
      (pa_stream * p, pa_stream_notify_cb_t cb, void *userdata), (p, cb, userdata))                          \
    X(void, pa_stream_set_state_callback, (pa_stream * s, pa_stream_notify_cb_t cb, void *userdata),         \
      (s, cb, userdata))                                                                                     \
    X(void, pa_stream_set_underflow_callback, (pa_stream * p, pa_stream_notify_cb_t cb, void *userdata),     \
      (p, cb, userdata))                                                                                     \
    X(void, pa_stream_unref, (pa_stream * s), (s))                                                           \
    X(pa_operation *, pa_stream_update_timing_info,                                                          \
      (pa_stream * p, pa_stream_success_cb_t cb, void *userdata), (p, cb, userdata))                         \
    X(size_t, pa_stream_writable_size, (const pa_stream *p), (p))                                            \
    X(int, pa_stream_write,                                                                                  \
      (pa_stream * p, const void *data, size_t nbytes, pa_free_cb_t free_cb, int64_t offset,                 \
       pa_seek_mode_t seek),                                                                                 \
      (p, data, nbytes, free_cb, offset, seek))                                                              \
    X(const char *, pa_strerror, (int error), (error))                                                       \
    X(void, pa_threaded_mainloop_free, (pa_threaded_mainloop * m), (m))                                      \
    X(pa_mainloop_api *, pa_threaded_mainloop_get_api, (pa_threaded_mainloop * m), (m))                      \
    X(void, pa_threaded_mainloop_lock, (pa_threaded_mainloop * m), (m))                                      \
    X(pa_threaded_mainloop *, pa_threaded_mainloop_new, (void), ())                                          \
    X(void, pa_threaded_mainloop_signal, (pa_threaded_mainloop * m, int wait_for_accept),                    \
      (m, wait_for_accept))                                                                                  \
    X(int, pa_threaded_mainloop_start, (pa_threaded_mainloop * m), (m))                                      \
    X(void, pa_threaded_mainloop_stop, (pa_threaded_mainloop * m), (m))                                      \
    X(void, pa_threaded_mainloop_unlock, (pa_threaded_mainloop * m), (m))                                    \
    X(void, pa_threaded_mainloop_wait, (pa_threaded_mainloop * m), (m))                                      \
    X(pa_usec_t, pa_timeval_age, (const struct timeval *tv), (tv))

#define DAWNREEL_SNDFILE_FUNCTIONS(X)                                                                        \
    X(int, sf_close, (SNDFILE * sndfile), (sndfile))                                                         \
    X(const char *, sf_get_string, (SNDFILE * sndfile, int str_type), (sndfile, str_type))                   \
    X(SNDFILE *, sf_open_fd, (int fd, int mode, SF_INFO *sfinfo, int close_desc),                            \
      (fd, mode, sfinfo, close_desc))                                                                        \
    X(sf_count_t, sf_readf_short, (SNDFILE * sndfile, short *ptr, sf_count_t frames),                        \
      (sndfile, ptr, frames))                                                                                \
    X(sf_count_t, sf_seek, (SNDFILE * sndfile, sf_count_t frames, int whence), (sndfile, frames, whence))    \
    X(const char *, sf_strerror, (SNDFILE * sndfile), (sndfile))

#define DAWNREEL_FLAC_FUNCTIONS(X)                                                                           \
    X(FLAC__bool, FLAC__format_cuesheet_is_legal,                                                            \
      (const FLAC__StreamMetadata_CueSheet *cue_sheet, FLAC__bool check_cd_da_subset,                        \
       const char **violation),                                                                              \
      (cue_sheet, check_cd_da_subset, violation))                                                            \
    X(FLAC__bool, FLAC__metadata_get_cuesheet, (const char *filename, FLAC__StreamMetadata **cuesheet),      \
      (filename, cuesheet))                                                                                  \
    X(void, FLAC__metadata_object_delete, (FLAC__StreamMetadata * object), (object))

namespace {

// One library: its functions' addresses, filled by the first Load().
template<class Functions> struct Library
{
    // Passed to dlopen as it stands and quoted in the failure text. The definitions of the three
    // libraries further down fill the members by position, so a member added or moved here has to
    // be matched there.
    const char *soname;
    // Second half of the logged warning, after the reason and a semicolon.
    const char *without; // what can't be done without it
    // Guards the members below: they are written only inside the call_once in load() and read only
    // after it has returned, so no further lock is needed. It also makes a Library impossible to
    // copy, which is why it is passed by reference everywhere.
    std::once_flag once;
    // False both before the first try and after a failed one, so it says something only once
    // call_once has returned.
    bool loaded = false;
    // Stays empty unless loading fails; after that it keeps the first reason, which LoadNativeLib
    // hands out on each later request.
    QString why;
    // Once load() has returned, the pointers are either all set or all null.
    Functions fn;
};

// Looks up one symbol and stores it in `slot`. F is deduced from the slot, so the untyped address
// is cast to exactly the pointer type that the library's header declares. On failure the slot is
// left alone and only `why` is written.
template<class F> bool resolve(void *handle, const char *soname, const char *name, F *slot, QString *why)
{
    ::dlerror();
    // The dlerror() just before drops any older message, so that what is read afterwards belongs
    // to this look-up.
    void *address = ::dlsym(handle, name);
    // A null address is refused even if dlsym reports no error for it, because a forwarding
    // function would jump to it.
    if (!address) {
        // Reading dlerror() also clears it, so the answer is kept in a variable: a second call
        // would give null. It is null here too when the symbol exists but its address is null,
        // hence the substitute text below.
        const char *error = ::dlerror();
        *why = QStringLiteral("%1 lacks %2: %3")
                   .arg(QString::fromLocal8Bit(soname), QLatin1String(name),
                        QString::fromLocal8Bit(error ? error : "the symbol is null"));
        return false;
    }
    *slot = reinterpret_cast<F>(address);
    return true;
}

// Makes a member such as `decltype(&::sf_close) sf_close = nullptr;`. The `::` is needed to reach
// the library's declaration, since the member takes the same name. The type comes from the header,
// not from the list, so `ret`, `params` and `args` go unused.
#define DAWNREEL_POINTER(ret, name, params, args) decltype(&::name) name = nullptr;
// Begins with && so that the entries chain up behind the `true` in resolveAll. `handle`, `soname`
// and `why` are the parameters of resolveAll, picked up by name: renaming them there breaks this
// macro.
#define DAWNREEL_RESOLVE(ret, name, params, args) &&resolve(handle, soname, #name, &name, why)
struct PulseFunctions
{
    // Inside the struct a bare function name means the member, which hides the library's function.
    // That is what makes `&name` in the look-ups the slot to fill.
    DAWNREEL_PULSE_FUNCTIONS(DAWNREEL_POINTER)
    bool resolveAll(void *handle, const char *soname, QString *why)
    {
        // Becomes `true && resolve(handle, soname, "pa_bytes_to_usec", &pa_bytes_to_usec, why) &&
        // ...` in list order. The chain stops at the first name not found, so `why` tells of that
        // one, the slots before it are already filled and those after it are still null.
        return true DAWNREEL_PULSE_FUNCTIONS(DAWNREEL_RESOLVE);
    }
};
struct SndfileFunctions
{
    DAWNREEL_SNDFILE_FUNCTIONS(DAWNREEL_POINTER)
    bool resolveAll(void *handle, const char *soname, QString *why)
    {
        // One missing name is enough to refuse the whole library: if sf_strerror, the last entry,
        // is not found, the other five are given up as well.
        return true DAWNREEL_SNDFILE_FUNCTIONS(DAWNREEL_RESOLVE);
    }
};
struct FlacFunctions
{
    DAWNREEL_FLAC_FUNCTIONS(DAWNREEL_POINTER)
    bool resolveAll(void *handle, const char *soname, QString *why)
    {
        // Three look-ups, starting with FLAC__format_cuesheet_is_legal. A name added to the list
        // is looked up here without further change, but it then also becomes a condition for
        // loading.
        return true DAWNREEL_FLAC_FUNCTIONS(DAWNREEL_RESOLVE);
    }
};
#undef DAWNREEL_POINTER
#undef DAWNREEL_RESOLVE

// The last braces stand for the function pointers and leave each at its default of null.
Library<PulseFunctions> pulseLib{DAWNREEL_PULSE_SONAME, "nothing can be played", {}, false, {}, {}};
Library<SndfileFunctions> sndfileLib{
    DAWNREEL_SNDFILE_SONAME, "no audio file of a rip can be read", {}, false, {}, {}};
Library<FlacFunctions> flacLib{
    DAWNREEL_FLAC_SONAME, "no cue sheet inside a FLAC file can be read", {}, false, {}, {}};

// Makes sure that the one attempt to load this library has been made, and tells how it ended.
// Threads that arrive during the attempt wait for it. A failure is final for the run: a library
// installed later is found only after a restart.
template<class Functions> bool load(Library<Functions> &lib)
{
    // A lambda that returns normally counts as done, whether it loaded the library or not. Nothing
    // in it may call a forwarding function of the same library, as that would enter the same
    // once_flag again and wait for itself.
    std::call_once(lib.once, [&lib] {
        ::dlerror();
        // RTLD_LOCAL: the library's functions are reached only through ours.
        void *handle = ::dlopen(lib.soname, RTLD_NOW | RTLD_LOCAL);
        // With RTLD_NOW the library's undefined functions are bound before dlopen returns, so a
        // dependency that does not fit shows here as a null handle and not in the middle of a
        // later call.
        if (!handle) {
            const char *error = ::dlerror();
            // Both texts go in through one arg() call, so a percent sign followed by a digit in
            // the system's message is not taken for a placeholder.
            lib.why = QStringLiteral("%1 cannot be loaded: %2")
                          .arg(QString::fromLocal8Bit(lib.soname),
                               QString::fromLocal8Bit(error ? error : "no reason given"));
        } else if (!lib.fn.resolveAll(handle, lib.soname, &lib.why)) {
            // The pointers found before the missing one lead into the library that is about to be
            // closed, so all are set back to null first. The reason is already in `why`, written
            // by resolve().
            lib.fn = Functions{};
            ::dlclose(handle);
        } else {
            // The handle is deliberately not closed or kept: the pointers stay valid only while
            // the library remains mapped, which is now until the program ends.
            lib.loaded = true;
            // Skips the warning below, which both failure branches fall through to.
            return;
        }
        // Runs inside call_once, so a missing library is logged once and not at each forwarded
        // call.
        qCWarning(lcNativeLibs, "%s; %s", qPrintable(lib.why), lib.without);
    });
    // Reading this without a lock is sound because the return of call_once makes the finished
    // attempt's writes visible to the calling thread.
    return lib.loaded;
}

// What a forwarding function returns when its library is not there.
template<class R> R unloaded()
{
    // Gives 0 for numbers and null for pointers; for void functions the statement drops out. A 0
    // can also be a real answer, as pa_context_connect returns it for success, so a caller that
    // must know whether the library is there asks LoadNativeLib.
    if constexpr (!std::is_void_v<R>)
        return R{};
}

} // namespace

namespace mci::detail {

// Loads the library if that has not been tried yet and tells whether it can be used. `why` may be
// null; it is written only on failure, so a caller's text survives a success. Calling this first
// is optional, since the forwarding functions load by themselves.
bool LoadNativeLib(NativeLib lib, QString *why)
{
    // Generic because the three libraries are objects of different types, each with its own struct
    // of pointers.
    auto loadAndSay = [why](auto &library) {
        const bool loaded = load(library);
        if (!loaded && why)
            *why = library.why;
        return loaded;
    };
    // Without a default label, a compiler that checks switches over enums can point out a library
    // added to NativeLib but not handled here.
    switch (lib) {
    case NativeLib::Pulse:
        return loadAndSay(pulseLib);
    case NativeLib::Sndfile:
        return loadAndSay(sndfileLib);
    case NativeLib::Flac:
        return loadAndSay(flacLib);
    }
    // Reached only by a value that matches no case; `why` is then left untouched.
    return false;
}

} // namespace mci::detail

// The forwarding functions, under the libraries' names.
#define DAWNREEL_FORWARD(lib, ret, name, params, args)                                                       \
    extern "C" __attribute__((visibility("hidden"))) ret name params                                         \
    {                                                                                                        \
        if (!load(lib))                                                                                      \
            return unloaded<ret>();                                                                          \
        return lib.fn.name args;                                                                             \
    }
// The lists hand four arguments to the macro they are given, while DAWNREEL_FORWARD needs the
// library object as well; these three wrappers add it.
#define DAWNREEL_FORWARD_PULSE(ret, name, params, args) DAWNREEL_FORWARD(pulseLib, ret, name, params, args)
// For sf_close this yields a function that returns `unloaded<int>()`, that is 0, if
// load(sndfileLib) fails, and otherwise `sndfileLib.fn.sf_close(sndfile)`. The list's `args` bring
// their own parentheses, so none are written in the macro.
#define DAWNREEL_FORWARD_SNDFILE(ret, name, params, args)                                                    \
    DAWNREEL_FORWARD(sndfileLib, ret, name, params, args)
#define DAWNREEL_FORWARD_FLAC(ret, name, params, args) DAWNREEL_FORWARD(flacLib, ret, name, params, args)
// These expansions must stay outside the namespaces: with C linkage and global scope they define
// the very functions that the included headers declare, and the program's calls link to them. A
// function missing from its list gets no definition here.
DAWNREEL_PULSE_FUNCTIONS(DAWNREEL_FORWARD_PULSE)
DAWNREEL_SNDFILE_FUNCTIONS(DAWNREEL_FORWARD_SNDFILE)
DAWNREEL_FLAC_FUNCTIONS(DAWNREEL_FORWARD_FLAC)
