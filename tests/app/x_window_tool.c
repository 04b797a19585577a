/* What the window tests ask of the X server about a window, as a window manager would:
 *   x-window-tool close WINDOW   sends WM_DELETE_WINDOW (what a click on the close box does)
 *   x-window-tool icon WINDOW    prints the size of the first icon in _NET_WM_ICON, as "W x H"
 * Uses $DISPLAY. Exit 0 on success, 1 on failure, 2 for bad arguments. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int Close(Display* display, Window window)
{
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    if (!XSendEvent(display, window, False, NoEventMask, &event))
        return 1;
    XSync(display, False);
    return 0;
}

static int Icon(Display* display, Window window)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = NULL;
    const Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
    if (XGetWindowProperty(display, window, icon, 0, 2, False, XA_CARDINAL, &type, &format, &items, &after, &data)
            != Success
        || data == NULL || format != 32 || items < 2) {
        if (data != NULL)
            XFree(data);
        fprintf(stderr, "x-window-tool: the window has no icon\n");
        return 1;
    }
    const long* values = (const long*)data; /* format 32 arrives as longs */
    printf("%ld x %ld\n", values[0], values[1]);
    XFree(data);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc != 3 || (strcmp(argv[1], "close") != 0 && strcmp(argv[1], "icon") != 0)) {
        fprintf(stderr, "usage: x-window-tool close|icon WINDOW-ID\n");
        return 2;
    }
    char* end = NULL;
    const unsigned long window = strtoul(argv[2], &end, 0);
    if (end == argv[2] || *end != '\0' || window == 0) {
        fprintf(stderr, "x-window-tool: '%s' is no window id\n", argv[2]);
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "x-window-tool: cannot open the display\n");
        return 1;
    }
    const int status = strcmp(argv[1], "close") == 0 ? Close(display, (Window)window) : Icon(display, (Window)window);
    XCloseDisplay(display);
    return status;
}
