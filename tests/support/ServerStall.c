/* Preloaded into a test's PulseAudio server: when a client that handed the
 * server its sound in shared memory leaves, the server's main thread takes
 * the import's lock and turns each of that client's blocks still in use into
 * a copy of its own. This library holds the main thread there, lock taken
 * and the first such block in hand, for DAWNREEL_STALL_USEC microseconds
 * (100 ms unless set), as a busy machine can when it lets other processes
 * run at that point; the sink's real-time thread goes on meanwhile. A block
 * still in use is one that a recorder of the sink's monitor holds.
 *
 * Each hold is written to the server's error output as "stalled at a
 * client's leaving", so a test can tell a hold that found nothing to copy
 * from one that never came.
 *
 * Both functions are the server's own library's, called through its
 * procedure linkage table, so the preloaded ones come first. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

/* 0: not in a client's leaving; 1: in one, no hold yet; 2: held once. */
static __thread int g_leaving;

void pa_memimport_free(void *import)
{
    static void (*next)(void *);
    if (!next)
        next = (void (*)(void *))dlsym(RTLD_NEXT, "pa_memimport_free");
    g_leaving = 1;
    next(import);
    g_leaving = 0;
}

void *pa_hashmap_first(void *map)
{
    static void *(*next)(void *);
    if (!next)
        next = (void *(*)(void *))dlsym(RTLD_NEXT, "pa_hashmap_first");
    void *first = next(map);
    if (first && g_leaving == 1) {
        g_leaving = 2;
        const char *usec = getenv("DAWNREEL_STALL_USEC");
        fprintf(stderr, "stalled at a client's leaving\n");
        usleep(usec ? (useconds_t)atoi(usec) : 100000);
    }
    return first;
}
