/* Preloaded into the program by the start-up failure test. Qt keeps the
 * font database's families in an array of pointers that it grows with
 * realloc() while it fills the database, under the database's lock. Here,
 * when that happens on a thread other than the main one (the program's
 * start-up warm-up fills the database beside the window's build), the array
 * always moves to a new block, as the allocator may make it, and that thread
 * is held for DAWNREEL_FONT_HOLD_USEC microseconds (3 ms unless set) after
 * the old block is freed and before the database gets the new block's
 * address. Each QString comparison on the main thread takes 20 us longer,
 * so that a walk over the families there lasts long enough to meet a hold.
 * A reader of the families on the main thread that does not take the
 * database's lock reads the freed block meanwhile and crashes; one that
 * takes the lock waits for the filling to end.
 *
 * Each hold is written to the error output as "held the font families'
 * array", so a test can tell that one came.
 *
 * Both functions are called through the procedure linkage table of Qt's
 * libraries, so the preloaded ones come first; the next ones (the C
 * library's, or a sanitizer's) are looked up behind them. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static int onMainThread(void)
{
    return syscall(SYS_gettid) == getpid();
}

/* Whether the realloc() returning to ret is the one in Qt's lookup of a
 * family (which also creates a family that is missing). */
static int fromFamilyLookup(void *ret)
{
    Dl_info info;
    return dladdr(ret, &info) && info.dli_sname
           && strncmp(info.dli_sname, "_ZN20QFontDatabasePrivate6family", 32) == 0;
}

void *realloc(void *old, size_t size)
{
    static void *(*next)(void *, size_t);
    if (!next)
        next = (void *(*)(void *, size_t))dlsym(RTLD_NEXT, "realloc");
    if (!old || size == 0 || onMainThread() || !fromFamilyLookup(__builtin_return_address(0)))
        return next(old, size);

    static void *(*nextMalloc)(size_t);
    static void (*nextFree)(void *);
    static size_t (*nextUsable)(void *);
    if (!nextMalloc) {
        nextMalloc = (void *(*)(size_t))dlsym(RTLD_NEXT, "malloc");
        nextFree = (void (*)(void *))dlsym(RTLD_NEXT, "free");
        nextUsable = (size_t (*)(void *))dlsym(RTLD_NEXT, "malloc_usable_size");
    }
    void *moved = nextMalloc(size);
    if (!moved)
        return NULL;
    const size_t had = nextUsable(old);
    memcpy(moved, old, had < size ? had : size);
    nextFree(old);
    const char *text = getenv("DAWNREEL_FONT_HOLD_USEC");
    fputs("held the font families' array\n", stderr);
    usleep(text ? (useconds_t)strtoul(text, NULL, 10) : 3000);
    return moved;
}

/* int QString::compare(const QString &, Qt::CaseSensitivity) const */
int _ZNK7QString7compareERKS_N2Qt15CaseSensitivityE(const void *self, const void *other, int cs)
{
    static int (*next)(const void *, const void *, int);
    if (!next)
        next = (int (*)(const void *, const void *, int))dlsym(
            RTLD_NEXT, "_ZNK7QString7compareERKS_N2Qt15CaseSensitivityE");
    if (onMainThread())
        usleep(20);
    return next(self, other, cs);
}
