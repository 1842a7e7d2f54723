/* Fake sibling program of the simulated board, copied into the install directory under each
 * sibling's name (scenario siblings). It appends its command line to $SIMBOARD_DIR/calls.log and
 * "start NAME" / "stop NAME SIGNAL" to $SIMBOARD_DIR/siblings.log. zarn_timeinit writes the boot's
 * time base to config/boot_timestamp.cfg and ends, like the other one-shot programs; the link
 * programs keep running until SIGTERM or SIGINT (SIGHUP is ignored: they outlive the terminal session of
 * their starter, as on a board where the boot shell stays). A file data/ignore-term/NAME makes one
 * ignore SIGTERM. */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t s_stop;
static void on_signal(int sig) { s_stop = sig; }

static void append(const char* file, const char* text)
{
    const char* dir = getenv("SIMBOARD_DIR");
    if (!dir) return;
    char path[1024];
    snprintf(path, sizeof(path), "%s/%s", dir, file);
    FILE* f = fopen(path, "a");
    if (!f) return;
    fputs(text, f);
    fclose(f);
}

int main(int argc, char** argv)
{
    const char* name = strrchr(argv[0], '/') ? strrchr(argv[0], '/') + 1 : argv[0];
    char line[4096];
    size_t n = (size_t)snprintf(line, sizeof(line), "%s", name);
    for (int i = 1; i < argc && n < sizeof(line); i++)
        n += (size_t)snprintf(line + n, sizeof(line) - n, " %s", argv[i]);
    if (n < sizeof(line) - 1) { line[n] = '\n'; line[n + 1] = 0; }
    append("calls.log", line);
    snprintf(line, sizeof(line), "start %s\n", name);
    append("siblings.log", line);
    /* Like a daemon, leave the starter's terminal and pipes alone. */
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0); dup2(null, 1); dup2(null, 2);
        if (null > 2) close(null);
    }

    static const char* oneShot[] = { "zarn_timeinit", "zarn_initradio", "zarn_update",
                                     "zarn_vehicle_link_ping", "zarn_video_proc" };
    for (size_t i = 0; i < sizeof(oneShot) / sizeof(oneShot[0]); i++) {
        if (strcmp(name, oneShot[i]) != 0) continue;
        if (strcmp(name, "zarn_timeinit") == 0) {
            struct timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            FILE* f = fopen("config/boot_timestamp.cfg", "w");
            if (f) {
                fprintf(f, "%lld\n", (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
                fclose(f);
            }
        }
        snprintf(line, sizeof(line), "stop %s 0\n", name);
        append("siblings.log", line);
        return 0;
    }

    char ignore[1024];
    const char* dir = getenv("SIMBOARD_DIR");
    snprintf(ignore, sizeof(ignore), "%s/data/ignore-term/%s", dir ? dir : "/nonexistent", name);
    signal(SIGTERM, access(ignore, F_OK) == 0 ? SIG_IGN : on_signal);
    signal(SIGINT, on_signal);
    signal(SIGHUP, SIG_IGN);
    while (!s_stop)
        pause();
    snprintf(line, sizeof(line), "stop %s %d\n", name, (int)s_stop);
    append("siblings.log", line);
    return 0;
}
