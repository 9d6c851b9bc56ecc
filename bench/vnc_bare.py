#!/usr/bin/python3
"""The engine's floor for bench/vnc_bench.py: a bare WebKitGTK window making the
app's rendering choices, showing one page (argv[1]) at the top level.

What it copies from the app: GTK's cairo renderer on the software path (unless
GSK_RENDERER is set) and WebKit's hardware-acceleration policy (never without a
DRM render node, always with one), client-side decorations (a hidden title-bar
widget), the dark theme, a 1360 x 860 window, the view's background colour, an
ephemeral network session, a web context with the same memory-pressure limits,
the media switches, service workers off and the hidden-page throttling switches
off. What it leaves out: everything of the app's own (its page around the
session frame, the strip, scripts, key and press watches, the scheme, timers).

With --views 2 the window holds two views as the app's does: a plain page filling
the window (the strip's place) and the given page over it below a 40 px strip.
With --framed the view shows the page in a frame filling a page of another origin,
as a tab's view of the app holds its session page.
The window's title is "Remote screen (bare)".
"""
import argparse
import os

if not os.path.exists("/dev/dri") or not any(n.startswith("renderD") for n in os.listdir("/dev/dri")):
    os.environ.setdefault("GSK_RENDERER", "cairo")

import gi

gi.require_version("Gtk", "4.0")
gi.require_version("Gdk", "4.0")
gi.require_version("WebKit", "6.0")
from gi.repository import Gdk, GLib, Gtk, WebKit  # noqa: E402

STRIP = 40
BACKGROUND = "#0B1424"
THROTTLING = ("PageVisibilityBasedProcessSuppression", "HiddenPageDOMTimerThrottling",
              "HiddenPageDOMTimerThrottlingAutoIncreases")


def render_node():
    try:
        names = os.listdir("/dev/dri")
    except OSError:
        return False
    for n in names:
        if n.startswith("renderD"):
            try:
                os.close(os.open(f"/dev/dri/{n}", os.O_RDWR | os.O_CLOEXEC))
                return True
            except OSError:
                pass
    return False


def context():
    m = WebKit.MemoryPressureSettings.new()
    m.set_memory_limit(2048)
    m.set_conservative_threshold(0.5)
    m.set_strict_threshold(0.75)
    m.set_kill_threshold(1.0)
    m.set_poll_interval(2.0)
    return WebKit.WebContext(memory_pressure_settings=m)


def feature(settings, name, on):
    features = WebKit.Settings.get_all_features()
    for i in range(features.get_length()):
        f = features.get(i)
        if f.get_identifier() == name:
            settings.set_feature_enabled(f, on)


def view(ctx, gpu):
    v = WebKit.WebView(web_context=ctx, network_session=WebKit.NetworkSession.new_ephemeral())
    s = v.get_settings()
    s.set_hardware_acceleration_policy(WebKit.HardwareAccelerationPolicy.ALWAYS if gpu
                                       else WebKit.HardwareAccelerationPolicy.NEVER)
    bg = Gdk.RGBA()
    bg.parse(BACKGROUND)
    v.set_background_color(bg)
    s.set_enable_mediasource(True)
    s.set_enable_media_stream(True)
    s.set_enable_webrtc(True)
    feature(s, "ServiceWorkers", False)
    for name in THROTTLING:
        feature(s, name, False)
    return v


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("url")
    ap.add_argument("--views", type=int, choices=(1, 2), default=1)
    ap.add_argument("--framed", action="store_true")
    a = ap.parse_args()
    Gtk.init()
    Gtk.Settings.get_default().set_property("gtk-application-prefer-dark-theme", True)
    gpu = render_node()
    ctx = context()
    win = Gtk.Window(title="Remote screen (bare)")
    win.set_default_size(1360, 860)
    hidden = Gtk.Label()
    hidden.set_visible(False)
    win.set_titlebar(hidden)
    page = view(ctx, gpu)
    if a.views == 2:
        strip = view(ctx, gpu)
        strip.load_html(f"<!doctype html><body style=\"margin:0;background:{BACKGROUND}\">"
                        f"<div style=\"height:{STRIP}px;border-bottom:1px solid #223\"></div>", None)
        area = Gtk.Overlay()
        area.set_child(page)
        overlay = Gtk.Overlay()
        overlay.set_child(strip)
        overlay.add_overlay(area)
        area.set_margin_top(STRIP)
        win.set_child(overlay)
    else:
        win.set_child(page)
    if a.framed:
        page.load_html(f"<!doctype html><body style=\"margin:0;background:{BACKGROUND}\"><iframe src=\"{a.url}\" "
                       "style=\"position:absolute;top:0;left:0;width:100%;height:100%;border:0\"></iframe>",
                       "http://localhost/")
    else:
        page.load_uri(a.url)
    loop = GLib.MainLoop()
    win.connect("destroy", lambda *_: loop.quit())
    win.present()
    page.grab_focus()
    loop.run()


if __name__ == "__main__":
    main()
