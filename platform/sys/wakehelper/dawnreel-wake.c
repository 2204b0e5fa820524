// dawnreel-wake: holds the kernel's alarm timer that wakes the computer for
// an alarm, and nothing else.
//
// Installed with the file capability CAP_WAKE_ALARM alone (setcap
// cap_wake_alarm=ep). The program that starts it writes one request a line
// on standard input:
//
//     <seconds since the epoch>   arm the alarm timer for that moment
//     none                        disarm it
//
// and reads one answer a line on standard output: "armed <epoch>",
// "disarmed", or "error: <why>". After every answer the timer holds exactly
// what the answer says (a refused request leaves it disarmed). A moment must
// be in the future and at most 400 days ahead.
//
// The timer is a timerfd on CLOCK_REALTIME_ALARM with an absolute time: the
// kernel programs the RTC with it when the computer suspends. The helper ends
// when its standard input closes or its parent ends (the program's exit,
// crash or SIGKILL), and the timer ends with it: nothing wakes the computer
// for a program that is gone.
//
// It serves only a user whose parent process belongs to a local, active
// session of that same user (logind's sessions, read with sd-login; for a
// parent in no session, as the programs that a desktop starts through the
// user's service manager are, the user's graphical session), at the start
// and at every moment it arms; root is always served. Every capability
// but CAP_WAKE_ALARM is dropped at the start, and no new privileges can be
// gained afterwards.
#define _GNU_SOURCE
#include <errno.h>
#include <stdarg.h>
#include <inttypes.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <systemd/sd-login.h>
#include <time.h>
#include <unistd.h>

#define MAX_DAYS_AHEAD 400
#define LINE_MAX_CHARS 64

static pid_t parent;

static void answer(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void answer(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stdout, fmt, ap);
    va_end(ap);
    fputc('\n', stdout);
    fflush(stdout);
}

// Keeps CAP_WAKE_ALARM (when it is there) and drops every other capability.
// Returns whether CAP_WAKE_ALARM is held.
static int keep_wake_alarm_only(void)
{
    int held = 0;
    cap_t now = cap_get_proc();
    if (now) {
        cap_flag_value_t v = CAP_CLEAR;
        if (cap_get_flag(now, CAP_WAKE_ALARM, CAP_PERMITTED, &v) == 0 && v == CAP_SET)
            held = 1;
        cap_free(now);
    }
    cap_t caps = cap_init();
    if (!caps)
        return -1;
    if (held) {
        cap_value_t wake = CAP_WAKE_ALARM;
        cap_set_flag(caps, CAP_PERMITTED, 1, &wake, CAP_SET);
        cap_set_flag(caps, CAP_EFFECTIVE, 1, &wake, CAP_SET);
    }
    const int rc = cap_set_proc(caps);
    cap_free(caps);
    if (rc != 0)
        return -1;
    // Root's other powers went with the capabilities; none come back.
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    return held;
}

// NULL when the parent belongs to a local, active session of this user (or
// the user is root), else why not.
static const char *session_refusal(char *buf, size_t size)
{
    if (getuid() == 0)
        return NULL;
    if (getppid() != parent)
        return "the program that started the helper has ended";
    char *session = NULL;
    int r = sd_pid_get_session(parent, &session);
    if (r < 0) {
        // A program that the desktop started in the user's service manager
        // (GNOME, Plasma) is in no session: the user's graphical session
        // speaks for it, as polkit takes it.
        const int r2 = sd_uid_get_display(getuid(), &session);
        if (r2 < 0) {
            snprintf(buf, size,
                     "the program that started the helper is in no login session (%s), and its user has "
                     "no graphical one",
                     strerror(-r));
            return buf;
        }
    }
    const char *why = NULL;
    uid_t owner = (uid_t)-1;
    if (sd_session_get_uid(session, &owner) < 0 || owner != getuid())
        why = "the login session is another user's";
    else if (sd_session_is_remote(session) != 0)
        why = "the login session is a remote one";
    else if (sd_session_is_active(session) <= 0)
        why = "the login session is not the active one";
    if (why) {
        snprintf(buf, size, "%s (session %s)", why, session);
        why = buf;
    }
    free(session);
    return why;
}

// The timer, while one is armed; disarmed, none is held (the kernel's view
// of a disarmed alarm timer still shows its old moment).
static int alarm_fd = -1;

static void disarm(void)
{
    if (alarm_fd >= 0)
        close(alarm_fd);
    alarm_fd = -1;
}

// Whether `text` is a number of seconds (digits only, no sign, no blank).
static int parse_epoch(const char *text, long long *epoch)
{
    const size_t n = strlen(text);
    if (n == 0 || n > 12 || strspn(text, "0123456789") != n)
        return 0;
    *epoch = strtoll(text, NULL, 10);
    return 1;
}

static void serve(const char *line)
{
    char why[256];
    if (strcmp(line, "none") == 0) {
        disarm();
        answer("disarmed");
        return;
    }
    long long epoch = 0;
    if (!parse_epoch(line, &epoch)) {
        disarm();
        answer("error: not a moment: expected seconds since the epoch or \"none\"; nothing is armed");
        return;
    }
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (epoch <= now.tv_sec) {
        disarm();
        answer("error: the moment %lld is not in the future (now %lld); nothing is armed", epoch,
               (long long)now.tv_sec);
        return;
    }
    if (epoch - now.tv_sec > (long long)MAX_DAYS_AHEAD * 86400) {
        disarm();
        answer("error: the moment %lld is more than %d days ahead; nothing is armed", epoch, MAX_DAYS_AHEAD);
        return;
    }
    const char *refusal = session_refusal(why, sizeof why);
    if (refusal) {
        disarm();
        answer("error: refused: %s; nothing is armed", refusal);
        return;
    }
    const struct itimerspec at = {.it_value = {.tv_sec = (time_t)epoch}};
    if (alarm_fd < 0)
        alarm_fd = timerfd_create(CLOCK_REALTIME_ALARM, TFD_CLOEXEC);
    if (alarm_fd < 0 || timerfd_settime(alarm_fd, TFD_TIMER_ABSTIME, &at, NULL) != 0) {
        const int e = errno;
        disarm();
        answer("error: the alarm timer could not be armed (%s); nothing is armed", strerror(e));
        return;
    }
    answer("armed %lld", epoch);
}

int main(int argc, char **argv)
{
    (void)argc;
    char why[256];
    // Its parent's end ends it too (a stdin that some other process holds
    // open would otherwise keep it); the death signal is cleared by the exec
    // of a program with capabilities, so it is set here, and the parent
    // looked at again after.
    parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (getppid() != parent || parent == 1) {
        answer("error: refused: started by no program that waits for it");
        return 1;
    }
    // An answer to a program that has gone ends the helper.
    signal(SIGPIPE, SIG_DFL);

    const int held = keep_wake_alarm_only();
    if (held < 0) {
        answer("error: the capabilities could not be dropped (%s)", strerror(errno));
        return 1;
    }
    const char *refusal = session_refusal(why, sizeof why);
    if (refusal) {
        answer("error: refused: %s", refusal);
        return 1;
    }
    // Whether the kernel lets it hold an alarm timer at all, told at once.
    const int probe = timerfd_create(CLOCK_REALTIME_ALARM, TFD_CLOEXEC);
    if (probe < 0) {
        const int e = errno;
        if (e == EPERM)
            answer("error: %s lacks the capability CAP_WAKE_ALARM (setcap cap_wake_alarm=ep %s)", argv[0],
                   argv[0]);
        else
            answer("error: the kernel offers no alarm timer (%s)", strerror(e));
        return 1;
    }
    close(probe);

    char line[LINE_MAX_CHARS + 2];
    while (fgets(line, sizeof line, stdin)) {
        size_t n = strlen(line);
        if (n > 0 && line[n - 1] == '\n') {
            line[--n] = '\0';
        } else if (!feof(stdin)) {
            // Too long: the rest of the line goes, the request is refused.
            int c;
            while ((c = getchar()) != EOF && c != '\n') {
            }
            disarm();
            answer("error: a request longer than %d characters; nothing is armed", LINE_MAX_CHARS);
            continue;
        }
        serve(line);
    }
    // The pipe closed: the program ended, and the timer goes with the helper.
    return 0;
}
