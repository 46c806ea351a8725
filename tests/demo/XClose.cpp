// Asks a window to close as a window manager does when the user clicks its
// close button: WM_PROTOCOLS / WM_DELETE_WINDOW, sent through the X server.
// Kept apart from Qt code: Xlib's macros clash with Qt's names.
#include <X11/Xlib.h>

bool SendWindowClose(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    return sent != 0;
}

// True when no mapped window of the screen is stacked above `window` and
// overlaps it; without a window manager the top-level windows of every
// program are children of the root window, in stacking order.
bool NothingCovers(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    bool covered = false, found = false;
    XWindowAttributes own{};
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) &&
        XGetWindowAttributes(display, window, &own)) {
        for (unsigned int i = 0; i < count; ++i) {
            if (children[i] == window) {
                found = true;
                continue;
            }
            XWindowAttributes a{};
            if (!found || !XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
            covered = covered || (a.x < own.x + own.width && own.x < a.x + a.width && a.y < own.y + own.height &&
                                  own.y < a.y + a.height);
        }
    }
    if (children) XFree(children);
    XCloseDisplay(display);
    return found && !covered;
}
