"""The test display's top-level windows, read and closed through Xlib (ctypes
over libX11), as a window manager's close button closes them: a
WM_DELETE_WINDOW message, which GTK turns into "delete-event"."""
import ctypes
import ctypes.util
import os

_x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_x.XOpenDisplay.restype = ctypes.c_void_p
_x.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x.XDefaultRootWindow.restype = ctypes.c_ulong
_x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x.XInternAtom.restype = ctypes.c_ulong
_x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                          ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                          ctypes.POINTER(ctypes.c_uint)]
_x.XFree.argtypes = [ctypes.c_void_p]
_x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
_x.XFlush.argtypes = [ctypes.c_void_p]
_x.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x.XGetTransientForHint.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)]
_x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                  ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                  ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                  ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]


class _Attributes(ctypes.Structure):
    # XWindowAttributes up to map_state, the field read here.
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("pad", ctypes.c_long * 16)]


_x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_Attributes)]
_IS_VIEWABLE = 2


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


_CLIENT_MESSAGE = 33

# Xlib's default error handler ends the process. A window can be destroyed
# between the tree's listing and the query of its attributes (the window a
# test is waiting to see closed, above all), so a failed request only makes
# its call return failure, which each caller checks.
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_x.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
_x.XSetErrorHandler.restype = ctypes.c_void_p
_ignore_errors = _ERROR_HANDLER(lambda display, event: 0)


class Display:
    def __init__(self):
        self.d = _x.XOpenDisplay(os.environ["DISPLAY"].encode())
        if not self.d:
            raise RuntimeError("no X display")
        _x.XSetErrorHandler(_ignore_errors)

    def close(self):
        _x.XCloseDisplay(self.d)

    def shown(self):
        """The top-level windows shown, each as (window, the window it is a dialog of or 0)."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        _x.XQueryTree(self.d, _x.XDefaultRootWindow(self.d), ctypes.byref(root), ctypes.byref(parent),
                      ctypes.byref(children), ctypes.byref(count))
        out = []
        for i in range(count.value):
            w = children[i]
            a = _Attributes()
            if _x.XGetWindowAttributes(self.d, w, ctypes.byref(a)) and a.map_state == _IS_VIEWABLE:
                owner = ctypes.c_ulong(0)
                _x.XGetTransientForHint(self.d, w, ctypes.byref(owner))
                out.append((w, owner.value))
        if children:
            _x.XFree(children)
        return out

    def pid_of(self, window):
        """The process that owns the window (its _NET_WM_PID), 0 when it says none."""
        kind, size = ctypes.c_ulong(), ctypes.c_int()
        count, rest, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        atom = _x.XInternAtom(self.d, b"_NET_WM_PID", 0)
        if _x.XGetWindowProperty(self.d, window, atom, 0, 1, 0, 6, ctypes.byref(kind), ctypes.byref(size),
                                 ctypes.byref(count), ctypes.byref(rest), ctypes.byref(data)) != 0 or not data:
            return 0
        pid = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0] if count.value else 0
        _x.XFree(data)
        return pid

    def ask_to_close(self, window):
        """What a window manager's close button sends."""
        e = _ClientMessage()
        e.type = _CLIENT_MESSAGE
        e.window = window
        e.message_type = _x.XInternAtom(self.d, b"WM_PROTOCOLS", 0)
        e.format = 32
        e.data[0] = _x.XInternAtom(self.d, b"WM_DELETE_WINDOW", 0)
        e.data[1] = 0  # CurrentTime
        _x.XSendEvent(self.d, window, 0, 0, ctypes.byref(e))
        _x.XFlush(self.d)
