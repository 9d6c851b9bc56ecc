# monitors.py WxH+X+Y: the X screen's one monitor (its one output, "screen" under
# Xvfb) becomes a RandR 1.5 monitor of that size at that place, as when the
# technician rearranges the monitors of a desktop.
import ctypes, sys

x, xr = ctypes.CDLL('libX11.so.6'), ctypes.CDLL('libXrandr.so.2')


class Monitor(ctypes.Structure):
    _fields_ = [('name', ctypes.c_ulong), ('primary', ctypes.c_int), ('automatic', ctypes.c_int),
                ('noutput', ctypes.c_int), ('x', ctypes.c_int), ('y', ctypes.c_int), ('width', ctypes.c_int),
                ('height', ctypes.c_int), ('mwidth', ctypes.c_int), ('mheight', ctypes.c_int),
                ('outputs', ctypes.POINTER(ctypes.c_ulong))]


class Resources(ctypes.Structure):
    _fields_ = [('timestamp', ctypes.c_ulong), ('configTimestamp', ctypes.c_ulong), ('ncrtc', ctypes.c_int),
                ('crtcs', ctypes.c_void_p), ('noutput', ctypes.c_int), ('outputs', ctypes.POINTER(ctypes.c_ulong))]


x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XInternAtom.restype = ctypes.c_ulong
xr.XRRGetScreenResources.restype = ctypes.POINTER(Resources)
d = ctypes.c_void_p(x.XOpenDisplay(None))
root = ctypes.c_ulong(x.XDefaultRootWindow(d))
size, mx, my = sys.argv[1].split('+')
w, h = map(int, size.split('x'))
res = xr.XRRGetScreenResources(d, root)
name = x.XInternAtom(d, b'LUNVO-TEST', 0)
n = ctypes.c_int()
xr.XRRGetMonitors.restype = ctypes.POINTER(Monitor)
have = xr.XRRGetMonitors(d, root, 0, ctypes.byref(n))
if any(have[i].name == name for i in range(n.value)):
    xr.XRRDeleteMonitor(d, root, ctypes.c_ulong(name))
# A monitor holding the output takes the place of the screen's own one. The X
# server must run with -noreset: it drops its monitors when its last client goes.
m = Monitor(name, 1, 0, 1, int(mx), int(my), w, h, w // 4, h // 4, res.contents.outputs)
xr.XRRSetMonitor(d, root, ctypes.byref(m))
x.XSync(d, 0)
