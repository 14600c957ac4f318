/* Asks the shown top-level windows whose title contains TITLE to close, as a
 * window manager's close button does: a WM_DELETE_WINDOW client message
 * (ICCCM), sent to each window that takes it.
 *   close_request TITLE    exit 0 when at least one window was asked */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Tries the UTF-8 _NET_WM_NAME first and falls back to WM_NAME through XFetchName. The caller
   releases the result with XFree; NULL means neither gave a title. */
static char *title_of(Display *d, Window w)
{
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char *data = NULL;
    /* Success alone is not enough: a window without the property also returns Success, with data
       left NULL. The length 1024 counts 32-bit units, so up to 4096 bytes are read, and Xlib adds
       a zero byte that makes them a C string. */
    if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success &&
        data)
        return (char *)data;
    char *name = NULL;
    if (XFetchName(d, w, &name) && name)
        return name;
    return NULL;
}

/* A window without WM_PROTOCOLS makes XGetWMProtocols return 0, so the answer stays 0. */
static int takes_delete(Display *d, Window w, Atom delete_window)
{
    Atom *protocols = NULL;
    int n = 0, found = 0;
    if (XGetWMProtocols(d, w, &protocols, &n)) {
        for (int i = 0; i < n; ++i)
            found |= protocols[i] == delete_window;
        XFree(protocols);
    }
    return found;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: close_request TITLE\n");
        return 2;
    }
    Display *d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "close_request: no X display\n");
        return 2;
    }
    Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    Atom delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
    Window root_return, parent, *children = NULL;
    unsigned int count = 0;
    int asked = 0;
    /* Looks at direct children of the root window only, without descending further. */
    if (XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable)
                continue;
            char *title = title_of(d, children[i]);
            /* Case-sensitive; an empty TITLE matches every window that has a title. The result is
               kept because the string is freed before it is used. */
            const int match = title && strstr(title, argv[1]);
            if (title)
                XFree(title);
            if (!match || !takes_delete(d, children[i], delete_window))
                continue;
            XEvent e;
            memset(&e, 0, sizeof e);
            e.xclient.type = ClientMessage;
            e.xclient.window = children[i];
            e.xclient.message_type = protocols;
            e.xclient.format = 32;
            e.xclient.data.l[0] = (long)delete_window;
            e.xclient.data.l[1] = CurrentTime;
            /* With an empty event mask the server delivers the event to the client that created
               the window, whatever events it selected. */
            XSendEvent(d, children[i], False, NoEventMask, &e);
            ++asked;
        }
        XFree(children);
    }
    XSync(d, False);
    XCloseDisplay(d);
    if (!asked)
        fprintf(stderr, "close_request: no shown window titled \"%s\"\n", argv[1]);
    /* 1 means nothing was asked, as distinct from 2 for wrong usage or no display. */
    return asked ? 0 : 1;
}
