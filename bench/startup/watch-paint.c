// Waits until the mapped top-level window with the given title shows dark text on a light ground
// in the rectangle X Y W H (window coordinates): at least MIN dark pixels and half of the
// rectangle light. Then prints the moment in seconds since 1970. Exit code 2 after 30 s.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

static double now(void) {
    struct timeval tv;
    gettimeofday(&tv, NULL);
    return tv.tv_sec + tv.tv_usec / 1e6;
}

static Window find_window(Display* display, const char* title) {
    Window root = DefaultRootWindow(display), parent, *children = NULL, found = None;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return None;
    for (unsigned int i = 0; i < count && found == None; ++i) {
        XWindowAttributes attributes;
        char* name = NULL;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            XFetchName(display, children[i], &name) && name && strcmp(name, title) == 0) {
            found = children[i];
        }
        if (name) XFree(name);
    }
    if (children) XFree(children);
    return found;
}

static int ignore_errors(Display* display, XErrorEvent* error) {
    (void)display;
    (void)error;
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 7) {
        fprintf(stderr, "usage: %s TITLE X Y W H MIN\n", argv[0]);
        return 1;
    }
    const int x = atoi(argv[2]), y = atoi(argv[3]), w = atoi(argv[4]), h = atoi(argv[5]), min = atoi(argv[6]);
    Display* display = XOpenDisplay(NULL);
    if (!display) return 1;
    // The window may go away between finding it and reading it.
    XSetErrorHandler(ignore_errors);
    const double end = now() + 30;
    const struct timespec pause = {0, 2000000};
    while (now() < end) {
        Window window = find_window(display, argv[1]);
        XImage* image = window == None ? NULL : XGetImage(display, window, x, y, w, h, AllPlanes, ZPixmap);
        if (image) {
            int dark = 0, light = 0;
            for (int row = 0; row < h; ++row) {
                for (int column = 0; column < w; ++column) {
                    unsigned long pixel = XGetPixel(image, column, row);
                    const unsigned long sum = ((pixel >> 16) & 0xff) + ((pixel >> 8) & 0xff) + (pixel & 0xff);
                    if (sum < 3 * 0x60) ++dark;
                    if (sum > 3 * 0xe0) ++light;
                }
            }
            XDestroyImage(image);
            if (dark >= min && light * 2 >= w * h) {
                printf("%.6f\n", now());
                return 0;
            }
        }
        nanosleep(&pause, NULL);
    }
    return 2;
}
