/* Starts a program and reports the milliseconds until its first page has painted: until the
 * screen shows the loading page's heading (text in #e6e8eb on the dark page) in the band where
 * it is drawn. Then stops the program and its children.
 *   usage: paint_watch <limit-seconds> <program> [arguments...]   prints: <milliseconds>  */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: paint_watch <limit-seconds> <program> [arguments...]\n");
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
    double limit = atof(argv[1]) * 1e3;

    double start = now_ms();
    pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    double painted = -1;
    while (now_ms() - start < limit) {
        if (heading_painted(display, root, width, height / 3, height / 3)) {
            painted = now_ms() - start;
            break;
        }
        if (waitpid(child, NULL, WNOHANG) == child) break;
        usleep(2000);
    }
    kill(-child, SIGKILL);
    waitpid(child, NULL, 0);
    if (painted < 0) {
        fprintf(stderr, "paint_watch: %s did not paint within the limit\n", argv[2]);
        return 1;
    }
    printf("%.1f\n", painted);
    return 0;
}
