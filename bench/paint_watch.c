// SPDX-License-Identifier: MIT
// What the screen shows, as a stream of timed events: grabs the root window of the display named
// by DISPLAY every few milliseconds (MIT-SHM; Xvfb composes every window into it) and prints a
// line the first time each mark holds. A mark counts the pixels of a rectangle:
//
//   NAME=is:RRGGBB/TOL/MIN[@X,Y,W,H]     at least MIN pixels within TOL (per channel) of the colour
//   NAME=not:RRGGBB+RRGGBB/TOL/MIN[@...] at least MIN pixels farther than TOL from every colour
//
// Output: "ready T" once the first grab is done, then "mark NAME T COUNT" for each mark that
// holds, once; T is CLOCK_MONOTONIC in seconds at the end of the grab that showed it. Runs until
// it receives SIGTERM (or its standard input closes, when --stdin is given).
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

enum { kMaxMarks = 16, kMaxColours = 4 };

struct Mark {
    char name[64];
    int negate;
    unsigned colours[kMaxColours];
    int colour_count;
    int tolerance;
    long minimum;
    int x, y, w, h; // w == 0: the whole screen
    int done;
};

static volatile sig_atomic_t stop;
static void on_term(int signal_number) {
    (void)signal_number;
    stop = 1;
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int parse_mark(const char* text, struct Mark* mark) {
    memset(mark, 0, sizeof *mark);
    const char* equals = strchr(text, '=');
    if (!equals || equals - text >= (long)sizeof mark->name)
        return 0;
    memcpy(mark->name, text, (size_t)(equals - text));
    const char* rest = equals + 1;
    if (strncmp(rest, "is:", 3) == 0) {
        rest += 3;
    } else if (strncmp(rest, "not:", 4) == 0) {
        mark->negate = 1;
        rest += 4;
    } else {
        return 0;
    }
    for (;;) {
        char* end = NULL;
        unsigned long colour = strtoul(rest, &end, 16);
        if (end != rest + 6 || mark->colour_count == kMaxColours)
            return 0;
        mark->colours[mark->colour_count++] = (unsigned)colour;
        rest = end;
        if (*rest != '+')
            break;
        ++rest;
    }
    if (sscanf(rest, "/%d/%ld", &mark->tolerance, &mark->minimum) != 2)
        return 0;
    const char* at = strchr(rest, '@');
    if (at && sscanf(at, "@%d,%d,%d,%d", &mark->x, &mark->y, &mark->w, &mark->h) != 4)
        return 0;
    return 1;
}

static int near(unsigned pixel, unsigned colour, int tolerance) {
    for (int shift = 0; shift <= 16; shift += 8) {
        int a = (int)((pixel >> shift) & 255u), b = (int)((colour >> shift) & 255u);
        if (abs(a - b) > tolerance)
            return 0;
    }
    return 1;
}

static long count(const XImage* image, const struct Mark* mark) {
    int x0 = mark->x, y0 = mark->y, w = mark->w ? mark->w : image->width,
        h = mark->h ? mark->h : image->height;
    if (x0 < 0)
        x0 = 0;
    if (y0 < 0)
        y0 = 0;
    if (x0 + w > image->width)
        w = image->width - x0;
    if (y0 + h > image->height)
        h = image->height - y0;
    long found = 0;
    for (int y = y0; y < y0 + h; ++y) {
        const unsigned* row = (const unsigned*)(image->data + (long)y * image->bytes_per_line);
        for (int x = x0; x < x0 + w; ++x) {
            const unsigned pixel = row[x] & 0xffffffu;
            int matched = 0;
            for (int c = 0; c < mark->colour_count && !matched; ++c)
                matched = near(pixel, mark->colours[c], mark->tolerance);
            if (matched != mark->negate)
                ++found;
        }
    }
    return found;
}

int main(int argc, char** argv) {
    struct Mark marks[kMaxMarks];
    int mark_count = 0, watch_stdin = 0, interval_ms = 4;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--stdin") == 0) {
            watch_stdin = 1;
        } else if (strncmp(argv[i], "--interval=", 11) == 0) {
            interval_ms = atoi(argv[i] + 11);
        } else if (mark_count < kMaxMarks && parse_mark(argv[i], &marks[mark_count])) {
            ++mark_count;
        } else {
            fprintf(stderr, "paint_watch: cannot read the mark '%s'\n", argv[i]);
            return 2;
        }
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fputs("paint_watch: cannot open the display\n", stderr);
        return 1;
    }
    if (!XShmQueryExtension(display)) {
        fputs("paint_watch: the display has no MIT-SHM\n", stderr);
        return 1;
    }
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    XShmSegmentInfo segment;
    XImage* image = XShmCreateImage(display, DefaultVisual(display, screen),
                                    (unsigned)DefaultDepth(display, screen), ZPixmap, NULL,
                                    &segment, (unsigned)DisplayWidth(display, screen),
                                    (unsigned)DisplayHeight(display, screen));
    if (!image || image->bits_per_pixel != 32) {
        fputs("paint_watch: needs a 24-bit screen\n", stderr);
        return 1;
    }
    segment.shmid = shmget(IPC_PRIVATE, (size_t)image->bytes_per_line * (size_t)image->height,
                           IPC_CREAT | 0600);
    segment.shmaddr = image->data = shmat(segment.shmid, NULL, 0);
    segment.readOnly = False;
    XShmAttach(display, &segment);
    XSync(display, False);
    shmctl(segment.shmid, IPC_RMID, NULL); // goes when both sides have detached

    signal(SIGTERM, on_term);
    signal(SIGINT, on_term);
    int first = 1;
    while (!stop) {
        XShmGetImage(display, root, image, 0, 0, AllPlanes);
        const double at = now();
        if (first) {
            printf("ready %.6f\n", at);
            first = 0;
        }
        for (int m = 0; m < mark_count; ++m) {
            if (marks[m].done)
                continue;
            const long found = count(image, &marks[m]);
            if (found >= marks[m].minimum) {
                marks[m].done = 1;
                printf("mark %s %.6f %ld\n", marks[m].name, at, found);
            }
        }
        fflush(stdout);
        struct pollfd input = {.fd = 0, .events = POLLIN};
        if (watch_stdin) {
            if (poll(&input, 1, interval_ms) > 0) {
                char buffer[64];
                if (read(0, buffer, sizeof buffer) <= 0)
                    break;
            }
        } else {
            usleep((useconds_t)interval_ms * 1000u);
        }
    }
    XShmDetach(display, &segment);
    shmdt(segment.shmaddr);
    XCloseDisplay(display);
    return 0;
}
