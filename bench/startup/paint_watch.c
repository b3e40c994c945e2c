/* Starts a program and reports the milliseconds until its page has painted: until the screen shows
 * heading text (#e6e8eb on a dark page) in a band of rows, by default the middle third where the
 * loading page draws its heading. With --white it also counts the screen samples, taken every few
 * milliseconds, that are mostly white (a window shown before its page has painted); that costs the
 * machine a little, so timings are taken without it. After the paint it waits --tail milliseconds
 * longer (still counting), then reads the program's resident memory, and stops the program and its
 * children.
 *   usage: paint_watch [--band TOP HEIGHT] [--tail MS] [--white] <limit-seconds> <program> [arguments...]
 *   prints: <milliseconds> <white samples, or -1 without --white> <resident KiB of the program's own
 *   process> */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Rows sampled for whiteness, spread over the screen: cheap enough to sample every few ms. */
#define WHITE_ROWS 9
/* A sample is white when this share of its pixels is: well above an X root's grey weave (half). */
#define WHITE_SHARE 0.75

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int near(unsigned value, unsigned target) { return value + 10 >= target && value <= target + 10; }

/* Enough pixels of the heading's colour in the band. */
static int heading_painted(Display* display, Window root, int width, int top, int height) {
    XImage* image = XGetImage(display, root, 0, top, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
    if (!image) return 0;
    int count = 0;
    for (int y = 0; y < height; y += 1)
        for (int x = 0; x < width; x += 1) {
            unsigned long p = XGetPixel(image, x, y);
            if (near((p >> 16) & 255, 0xe6) && near((p >> 8) & 255, 0xe8) && near(p & 255, 0xeb)) count++;
        }
    XDestroyImage(image);
    return count >= 40;
}

/* Whether the sampled rows are mostly white. The 24-bit screen comes as 32-bit pixels: read
 * directly, which keeps the watcher's own load small. */
static int mostly_white(Display* display, Window root, int width, int height) {
    long white = 0, total = 0;
    for (int row = 0; row < WHITE_ROWS; row++) {
        int y = height * (2 * row + 1) / (2 * WHITE_ROWS);
        XImage* image = XGetImage(display, root, 0, y, (unsigned)width, 1, AllPlanes, ZPixmap);
        if (!image) return 0;
        const unsigned char* pixels = (const unsigned char*)image->data;
        for (int x = 0; x < width; x++) {
            unsigned long p = image->bits_per_pixel == 32 ? ((const unsigned int*)pixels)[x] : XGetPixel(image, x, 0);
            if (((p >> 16) & 255) >= 0xf0 && ((p >> 8) & 255) >= 0xf0 && (p & 255) >= 0xf0) white++;
        }
        total += width;
        XDestroyImage(image);
    }
    return white >= WHITE_SHARE * total;
}

/* VmRSS of a process in KiB, or -1. */
static long resident_kib(pid_t pid) {
    char path[64], line[256];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* status = fopen(path, "r");
    if (!status) return -1;
    long kib = -1;
    while (fgets(line, sizeof line, status))
        if (sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
    fclose(status);
    return kib;
}

int main(int argc, char** argv) {
    int band_top = -1, band_height = -1;
    double tail = 0;
    int count_white = 0, first = 1;
    while (first < argc && strncmp(argv[first], "--", 2) == 0) {
        if (strcmp(argv[first], "--band") == 0 && first + 2 < argc) {
            band_top = atoi(argv[first + 1]);
            band_height = atoi(argv[first + 2]);
            first += 3;
        } else if (strcmp(argv[first], "--tail") == 0 && first + 1 < argc) {
            tail = atof(argv[first + 1]);
            first += 2;
        } else if (strcmp(argv[first], "--white") == 0) {
            count_white = 1;
            first += 1;
        } else {
            break;
        }
    }
    if (argc - first < 2) {
        fprintf(stderr,
                "usage: paint_watch [--band TOP HEIGHT] [--tail MS] [--white] <limit-seconds> <program> [arguments...]\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "paint_watch: no display\n");
        return 2;
    }
    Window root = DefaultRootWindow(display);
    int width = DisplayWidth(display, DefaultScreen(display));
    int height = DisplayHeight(display, DefaultScreen(display));
    if (band_top < 0) {
        band_top = height / 3;
        band_height = height / 3;
    }
    double limit = atof(argv[first]) * 1e3;
    char** command = argv + first + 1;

    double start = now_ms();
    pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        execvp(command[0], command);
        _exit(127);
    }
    double painted = -1;
    int white = count_white ? 0 : -1, ended = 0;
    for (;;) {
        double now = now_ms();
        if (painted < 0 ? now - start >= limit : now - start >= painted + tail) break;
        if (count_white && mostly_white(display, root, width, height)) white++;
        if (painted < 0 && heading_painted(display, root, width, band_top, band_height)) painted = now_ms() - start;
        if (waitpid(child, NULL, WNOHANG) == child) {
            ended = 1;
            break;
        }
        usleep(2000);
    }
    long resident = ended ? -1 : resident_kib(child);
    kill(-child, SIGKILL);
    if (!ended) waitpid(child, NULL, 0);
    if (painted < 0) {
        fprintf(stderr, "paint_watch: %s did not paint within the limit\n", command[0]);
        return 1;
    }
    printf("%.1f %d %ld\n", painted, white, resident);
    return 0;
}
