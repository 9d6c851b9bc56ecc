#!/usr/bin/python3
"""The remote machine's side of the VNC tests: on the X display in $DISPLAY, grabs
the keyboard and prints one JSON line per key press, as the remote machine saw it:

  {"key": "Tab", "shift": true, "ctrl": false, "alt": false, "t": <CLOCK_MONOTONIC seconds>}

With --paint it also shows a window over the whole screen in two known colours
(left half magenta, right half green), so a viewer's picture of the remote can be
recognised. Prints "ready" once the grab holds. Runs until killed.
"""
import json
import sys
import time

from Xlib import X, XK, display


def keysym_names():
    names = {}
    for k, v in vars(XK).items():
        if k.startswith("XK_"):
            names.setdefault(v, k[3:])
    return names


def main():
    names = keysym_names()
    d = display.Display()
    screen = d.screen()
    root = screen.root
    if "--paint" in sys.argv:
        w, h = screen.width_in_pixels, screen.height_in_pixels
        win = root.create_window(0, 0, w, h, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
                                 background_pixel=screen.black_pixel, override_redirect=True,
                                 event_mask=X.ExposureMask)
        cmap = screen.default_colormap
        left = win.create_gc(foreground=cmap.alloc_color(0xFFFF, 0, 0xFFFF).pixel)
        right = win.create_gc(foreground=cmap.alloc_color(0, 0xFFFF, 0).pixel)
        win.map()
        paint = lambda: (win.fill_rectangle(left, 0, 0, w // 2, h), win.fill_rectangle(right, w // 2, 0, w - w // 2, h))
    else:
        paint = None
    # The grab gives this client every key whatever window has the pointer or the focus.
    until = time.monotonic() + 10
    while root.grab_keyboard(False, X.GrabModeAsync, X.GrabModeAsync, X.CurrentTime) != X.GrabSuccess:
        if time.monotonic() > until:
            sys.exit("remote_keys: could not grab the keyboard")
        time.sleep(0.05)
    if paint:
        paint()
    d.flush()
    print("ready", flush=True)
    while True:
        e = d.next_event()
        if e.type == X.Expose and paint:
            paint()
            d.flush()
        elif e.type == X.KeyPress:
            sym = d.keycode_to_keysym(e.detail, 0)
            print(json.dumps({"key": names.get(sym, hex(sym)), "shift": bool(e.state & X.ShiftMask),
                              "ctrl": bool(e.state & X.ControlMask), "alt": bool(e.state & X.Mod1Mask),
                              "t": time.monotonic()}), flush=True)


if __name__ == "__main__":
    main()
