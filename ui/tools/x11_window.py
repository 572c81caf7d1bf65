#!/usr/bin/env python3
"""Finds the mapped top-level window of a program on the X display and asks it
to close, the way a window manager's close box does (WM_DELETE_WINDOW).

  x11_window.py wait  CLASS [SECONDS]   exit 0 once a window of CLASS is mapped
  x11_window.py close CLASS             send it WM_DELETE_WINDOW
  x11_window.py frame CLASS             print the geometry of the window with
                                        its frame (WxH+X+Y, for import -crop)
"""
import ctypes
import sys
import time

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
Window = ctypes.c_ulong
Atom = ctypes.c_ulong


class XClassHint(ctypes.Structure):
    _fields_ = [("res_name", ctypes.c_char_p), ("res_class", ctypes.c_char_p)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", Window), ("c_class", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = Window
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                           ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
x11.XGetClassHint.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XClassHint)]
x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]
x11.XInternAtom.restype = Atom
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XFree.argtypes = [ctypes.c_void_p]

IS_VIEWABLE = 2
CLIENT_MESSAGE = 33


def children_of(display, window):
    parent, root_return = Window(), Window()
    children = ctypes.POINTER(Window)()
    count = ctypes.c_uint()
    if not x11.XQueryTree(display, window, ctypes.byref(root_return), ctypes.byref(parent),
                          ctypes.byref(children), ctypes.byref(count)):
        return []
    found = [children[i] for i in range(count.value)]
    if children:
        x11.XFree(children)
    return found


def find(display, wanted):
    """The mapped window of class `wanted` and the top-level window that holds
    it (itself, or the frame a window manager put around it)."""
    root = x11.XDefaultRootWindow(display)
    found = None
    for top in children_of(display, root):
        stack = [top]
        while stack:
            window = stack.pop()
            hint = XClassHint()
            attributes = XWindowAttributes()
            if x11.XGetClassHint(display, window, ctypes.byref(hint)):
                name = hint.res_name or b""
                if x11.XGetWindowAttributes(display, window, ctypes.byref(attributes)) and \
                        attributes.map_state == IS_VIEWABLE and name.decode() == wanted:
                    found = (window, top)
                    continue
            stack.extend(children_of(display, window))
    return found


def main():
    mode, wanted = sys.argv[1], sys.argv[2]
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("no X display")
    if mode == "wait":
        deadline = time.time() + float(sys.argv[3] if len(sys.argv) > 3 else 10)
        while time.time() < deadline:
            if find(display, wanted):
                return
            time.sleep(0.1)
        sys.exit("no mapped window of class " + wanted)
    found = find(display, wanted)
    if not found:
        sys.exit("no mapped window of class " + wanted)
    window, top = found
    if mode == "frame":
        attributes = XWindowAttributes()
        x11.XGetWindowAttributes(display, top, ctypes.byref(attributes))
        border = attributes.border_width
        print(f"{attributes.width + 2 * border}x{attributes.height + 2 * border}+{attributes.x}+{attributes.y}")
        return
    event = XEvent()
    event.xclient.type = CLIENT_MESSAGE
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.l[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.xclient.l[1] = 0  # CurrentTime
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)


main()
