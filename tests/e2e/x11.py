"""What the X server shows of the program's windows, and the window manager's close request."""

import ctypes
import re
import subprocess

_TREE_LINE = re.compile(r'^\s*(0x[0-9a-f]+) "([^"]*)".*?\s(\d+)x(\d+)\+-?\d+\+-?\d+', re.M)


def _pid_of(wid):
    out = subprocess.run(["xprop", "-id", wid, "_NET_WM_PID"], capture_output=True,
                         text=True).stdout
    m = re.search(r"= (\d+)", out)
    return int(m.group(1)) if m else None


def wm_class(wid):
    """The window's WM_CLASS as (instance, class), or None when it has none."""
    out = subprocess.run(["xprop", "-id", str(wid), "WM_CLASS"], capture_output=True,
                         text=True).stdout
    m = re.search(r'= "([^"]*)", "([^"]*)"', out)
    return (m.group(1), m.group(2)) if m else None


def windows(title, pid):
    """Top-level windows of process `pid` named `title`: a list of (id, width, height, viewable)."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True,
                          check=True).stdout
    out = []
    for wid, name, w, h in _TREE_LINE.findall(tree):
        if name != title or _pid_of(wid) != pid:
            continue
        info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
        out.append((int(wid, 16), int(w), int(h), "IsViewable" in info))
    return out


def viewable(title, pid):
    return [(wid, w, h) for wid, w, h, shown in windows(title, pid) if shown]


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def request_close(window_id):
    """Sends WM_DELETE_WINDOW, as a window manager does for the close button."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.POINTER(_Event)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    if not display:
        raise RuntimeError("no X display")
    event = _Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window_id
    event.xclient.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.xclient.data[1] = 0  # CurrentTime
    x.XSendEvent(display, window_id, 0, 0, ctypes.byref(event))
    x.XFlush(display)
    x.XCloseDisplay(display)


class StartupMessages:
    """The startup-notification messages broadcast on the root window from now on (a launch's
    "new:" and its end, "remove: ID=..."), each reassembled from its 20-byte pieces."""

    def __init__(self):
        x = self._x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Event)]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._display = x.XOpenDisplay(None)
        if not self._display:
            raise RuntimeError("no X display")
        self._begin = x.XInternAtom(self._display, b"_NET_STARTUP_INFO_BEGIN", 0)
        self._more = x.XInternAtom(self._display, b"_NET_STARTUP_INFO", 0)
        # Senders address the root window with the property-change mask.
        x.XSelectInput(self._display, x.XDefaultRootWindow(self._display), 1 << 22)
        x.XSync(self._display, 0)
        self._pending = b""
        self.messages = []

    def read(self):
        """Takes in what has arrived; answers every message so far."""
        event = _Event()
        while self._x.XPending(self._display):
            self._x.XNextEvent(self._display, ctypes.byref(event))
            message = event.xclient
            if event.xclient.type != 33 or message.message_type not in (self._begin, self._more):
                continue
            if message.message_type == self._begin:
                self._pending = b""
            self._pending += ctypes.string_at(ctypes.addressof(message.data), 20)
            if b"\0" in self._pending:
                text, _, _ = self._pending.partition(b"\0")
                self.messages.append(text.decode())
                self._pending = b""
        return self.messages

    def close(self):
        self._x.XCloseDisplay(self._display)


def icon_sizes(wid):
    """The sizes, as (width, height), of the pictures in the window's _NET_WM_ICON."""
    out = subprocess.run(["xprop", "-id", str(wid), "_NET_WM_ICON"], capture_output=True,
                         text=True).stdout
    return [(int(w), int(h)) for w, h in re.findall(r"Icon \((\d+) x (\d+)\)", out)]
