#!/usr/bin/python3
"""Remote-screen benchmark: a real remote screen in the real app and in Debian's
Chromium --app, taking turns in one run, under Xvfb on a private session bus.

  remote   a second Xvfb display (1024 x 768) playing a moving picture (ffplay of
           ffmpeg's testsrc2 at 30 fps), served by x11vnc (-nomodtweak) through
           websockify
  VNC      the session page tests/e2e/vnc/session.html: Debian's noVNC (its
           core/rfb.js) drawing the remote on a canvas
  tiles    bench/vnc_tiles.html: the same picture as 4 x 4 JPEG rectangles a frame
           (30 fps) over a WebSocket, decoded with createImageBitmap and drawn
           with drawImage

Both pages come from a loopback console (this script); the app opens them through
a launch link in a session tab, Chromium with --app, and the engine's floor
(bench/vnc_bare.py: a bare WebKitGTK window making the app's rendering choices)
at the top level; --bare picks its rows: 1 (one view), 2 (a second view under it,
as the strip's), framed (the page in a frame of another origin, as a tab's app
page holds it). For each workload and engine, over --seconds after a warm-up:

  fps        frames shown per second on the technician's display: changes of
             three rows of the window's pixels across the remote picture, read
             150 times a second
  CPU %      CPU of the whole process tree, % of one core, and per process
  ms/frame   CPU time per frame shown
  PSS        MiB of the whole tree at the end
  keys       (VNC) key press on the technician's display (XTest, as xdotool does)
             to its arrival at the remote machine (a key logger holding the remote's
             keyboard), median and p90 of --keys presses, in ms
  key path   (VNC) each key's way by stage: the press to GTK's key handling in
             a WebKit UI process (a perf uprobe; root only), to the page's first
             keydown listener, to its WebSocket send (stamps of a script put into
             the page), to the remote

With --repeat it ends with medians (lowest to highest) over the runs.

Where sway and bench/wayland_frames are there, one more row: the app on Wayland
(WaylandRow below), its frames counted on sway's output the same way.

Usage: bench/vnc_bench.py [--build build] [--seconds 15] [--keys 30] [--repeat 1]
       [--workloads vnc,tiles] [--bare 1,2,framed|none]
       [--variant NAME:VAR=VALUE,...] (one more app row with those variables)
       [--against NAME:PROGRAM] (one more app row: another build of lunvo-remote-bench)
       [--profile DIR] (perf record -g of the UI and web processes while frames are counted)
"""
import argparse
import glob
import http.server
import json
import os
import random
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from Xlib import X, XK, display
from Xlib.ext import xtest

from proctree import cpu, pss, stop, tree
from reports import take_report
from wsstream import stream

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(HERE, "..", "tests", "e2e")
NOVNC = "/usr/share/novnc"
CHROMIUM = "/usr/bin/chromium"
FPS = 30
SIZE = (1024, 768)
TILES = 4  # a frame is TILES x TILES rectangles
CODE = "VNC234"
TYPES = {".js": "text/javascript", ".html": "text/html; charset=utf-8"}

# Put into the noVNC session page ahead of its own script: the page's side of a
# key's way, on the wall clock (ms since the epoch): when the page's first keydown
# listener ran, and when the page next handed the WebSocket a message (noVNC
# sends the key from its keydown handler); reported once the key has gone, out
# of its way.
KEY_PATH = b"""<script>(() => {
  const now = () => performance.timeOrigin + performance.now();
  let key = null;
  addEventListener('keydown', e => { key = {kind: 'keypath', key: e.key, down: now()}; }, true);
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    if (key) {
      const k = key;
      key = null;
      k.sent = now();
      setTimeout(() => fetch('/report', {method: 'POST', body: JSON.stringify(k)}), 30);
    }
    return send.call(this, data);
  };
})();</script>
"""


class Console(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    tiles = []       # frames, each a list of (x, y, jpeg)
    reports = []

    def send_bytes(self, body, ctype):
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qs(u.query)
        f = None
        if u.path == f"/app/rt/{CODE}":
            f = os.path.join(HERE, "vnc_tiles.html") if "tiles" in q else os.path.join(E2E, "vnc", "session.html")
        elif u.path.startswith("/novnc/"):
            f = os.path.realpath(os.path.join(NOVNC, u.path[len("/novnc/"):]))
            if not f.startswith(NOVNC + "/"):
                f = None
        elif u.path == "/tiles" and self.headers.get("Upgrade", "").lower() == "websocket":
            return self.stream_tiles()
        if f and os.path.isfile(f):
            with open(f, "rb") as fh:
                body = fh.read()
            if u.path == f"/app/rt/{CODE}" and "tiles" not in q:
                body = body.replace(b'<div id="screen"></div>', b'<div id="screen"></div>\n' + KEY_PATH, 1)
            return self.send_bytes(body, TYPES.get(os.path.splitext(f)[1], "application/octet-stream"))
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_POST(self):
        r = take_report(self)
        if r is not None:
            Console.reports.append(r)

    def stream_tiles(self):
        stream(self, lambda i: [x.to_bytes(2, "big") + y.to_bytes(2, "big") + data
                                for x, y, data in Console.tiles[i % len(Console.tiles)]], FPS)

    def log_message(self, *args):
        pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, check, timeout=60):
    until = time.monotonic() + timeout
    while True:
        v = check()
        if v:
            return v
        if time.monotonic() > until:
            sys.exit(f"bench: timed out waiting for {what}")
        time.sleep(0.05)


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), 1).close()
        return True
    except OSError:
        return False


def make_tiles(home, seconds=1):
    """JPEG rectangles of testsrc2 frames: FPS frames, each TILES x TILES rectangles."""
    w, h = SIZE[0] // TILES, SIZE[1] // TILES
    ff = ["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", f"testsrc2=size={SIZE[0]}x{SIZE[1]}:rate={FPS}"]
    frames = [[] for _ in range(FPS * seconds)]
    for ty in range(TILES):
        for tx in range(TILES):
            out = os.path.join(home, f"t{tx}{ty}_%03d.jpg")
            subprocess.run([*ff, "-frames:v", str(len(frames)), "-vf", f"crop={w}:{h}:{tx * w}:{ty * h}", "-q:v", "5",
                            out], check=True)
            for i, fr in enumerate(frames):
                with open(out % (i + 1), "rb") as f:
                    fr.append((tx * w, ty * h, f.read()))
    return frames


class Frames:
    """Counts the frames a window shows: three rows of its pixels across the
    remote picture (whose middle rows change on every frame of testsrc2), read
    with XGetImage 150 times a second (about 16 KiB a read); every change counts
    as one frame shown."""

    def __init__(self, name):
        self.d = display.Display(name)

    def count(self, wid, seconds):
        w = self.d.create_resource_object("window", wid)
        g = w.get_geometry()
        ys = [g.height // 2 - 30, g.height // 2, g.height // 2 + 30]
        last, frames = None, 0
        tick, end = time.monotonic(), time.monotonic() + seconds
        while tick < end:
            rows = b"".join(w.get_image(0, y, g.width, 1, X.ZPixmap, 0xFFFFFFFF).data for y in ys)
            if last is not None and rows != last:
                frames += 1
            last = rows
            tick += 1 / 150
            time.sleep(max(0, tick - time.monotonic()))
        return frames


def kind(pid):
    """A process's part: the app's UI/web/network processes, Chromium's by --type."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            cmdline = f.read().replace(b"\0", b" ")
        with open(f"/proc/{pid}/comm") as f:
            comm = f.read().strip()
    except OSError:
        return "?"
    if comm.startswith("WebKitWebProces"):
        return "web"
    if comm.startswith("WebKitNetworkPr"):
        return "network"
    if comm.startswith("lunvo-remote") or b"vnc_bare.py" in cmdline:
        return "UI"
    t = re.search(rb"--type=([\w-]+)", cmdline)
    if not t:
        return "browser" if b"chrom" in cmdline else comm
    if t[1] == b"utility":
        return "network" if b"network" in cmdline else "utility"
    return {b"gpu-process": "GPU"}.get(t[1], t[1].decode())


def key_latency(remote_log, tech, n, presses=None):
    """Presses n letters on the technician's display one at a time (XTest, as
    xdotool does) and times each to its arrival in the remote's key log: ms.
    Each press's letter, press time and arrival (CLOCK_MONOTONIC s, None when it
    never came) go into presses."""
    d = display.Display(tech)
    lat = []
    presses = [] if presses is None else presses
    letters = "asdfghjkl"
    for i in range(n):
        ch = letters[i % len(letters)]
        code = d.keysym_to_keycode(XK.string_to_keysym(ch))
        seen = len(remote_log)
        xtest.fake_input(d, X.KeyPress, code)
        d.sync()
        t0 = time.monotonic()
        xtest.fake_input(d, X.KeyRelease, code)
        d.sync()
        until = t0 + 3
        got = None
        while time.monotonic() < until and got is None:
            got = next((r["t"] for r in remote_log[seen:] if r["key"] == ch), None)
            time.sleep(0.001)
        if got is not None:
            lat.append((got - t0) * 1000)
        presses.append((ch, t0, got))
        time.sleep(random.uniform(0.1, 0.2))
    d.close()
    return lat


STAGES = ("press→UI", "UI→keydown", "press→keydown", "keydown→send", "send→remote")
GTK = "/usr/lib/x86_64-linux-gnu/libgtk-4.so.1"
UI_KEY = "probe_libgtk:gtk_im_context_filter_keypress"


class UIProbe:
    """When a WebKitGTK UI process handles a key: a perf uprobe on GTK's input-method
    filter, which WebKit's key handler calls once GTK's own controllers (the app's
    among them) have passed the key on. Needs root; without it the stage is left out."""

    def __init__(self):
        self.added = False
        self.ok = os.geteuid() == 0 and shutil.which("perf") and os.path.exists(GTK)
        if self.ok and UI_KEY not in subprocess.run(["perf", "probe", "-l"], capture_output=True, text=True).stdout:
            self.added = subprocess.run(["perf", "probe", "-q", "-x", GTK, "--add", UI_KEY.split(":")[1]],
                                        capture_output=True).returncode == 0
            self.ok = self.added

    def start(self, pid, out):
        if not self.ok or pid is None:
            return None
        return subprocess.Popen(["perf", "record", "-q", "-k", "CLOCK_MONOTONIC", "-e", UI_KEY, "-p", str(pid),
                                 "-o", out], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @staticmethod
    def times(rec, out):
        """The probe's hits, CLOCK_MONOTONIC seconds."""
        if rec is None:
            return []
        rec.send_signal(2)
        rec.wait()
        lines = subprocess.run(["perf", "script", "-i", out, "-F", "time"], capture_output=True, text=True).stdout
        return [float(l.strip().rstrip(":")) for l in lines.split() if l.strip()]

    def close(self):
        if self.added:
            subprocess.run(["perf", "probe", "-q", "-d", UI_KEY], capture_output=True)


def key_path(presses, reports, ui):
    """Each stage of a key's way, {stage: [ms]}: the press to WebKit's key handler
    in the UI process (ui: its probe's hits), to the page's keydown listener, to
    the WebSocket send, to the remote. The page's wall-clock stamps are put on the
    monotonic clock."""
    off = (time.time() - time.monotonic()) * 1000
    marks = [r for r in reports if r.get("kind") == "keypath"]
    out = {s: [] for s in STAGES}
    i = 0
    for n, (ch, t0, got) in enumerate(presses):
        j = next((j for j in range(i, len(marks)) if marks[j].get("key") == ch), None)
        if j is None:
            continue
        i = j + 1
        down, sent = marks[j]["down"] - off, marks[j]["sent"] - off
        # The first hit after the press (the sync that follows it may come after the
        # UI process had it) and before the next press.
        until = presses[n + 1][1] if n + 1 < len(presses) else float("inf")
        hit = next((h * 1000 for h in ui if t0 - 0.005 <= h < until - 0.005), None)
        if hit is not None:
            out["press→UI"].append(hit - t0 * 1000)
            out["UI→keydown"].append(down - hit)
        out["press→keydown"].append(down - t0 * 1000)
        out["keydown→send"].append(sent - down)
        if got is not None:
            out["send→remote"].append(got * 1000 - sent)
    return out


def pct(xs, p):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(round(p * (len(xs) - 1))))]


class WaylandRow:
    """The app on Wayland: sway's headless backend (one 1920 x 1080 output at 120 Hz,
    windows floating, no borders), as the user lunvo-wayland under root (sway refuses
    root; the Wayland end-to-end suite makes that user, and so does this), frames
    counted by bench/wayland_frames (wlroots' screencopy, the same three rows)."""
    name = "app (Wayland)"

    def __init__(self, build, home, spawn, env):
        self.counter = os.path.join(build, "bench", "wayland_frames")
        user = None
        if os.getuid() == 0:
            if subprocess.run(["id", "-u", "lunvo-wayland"], capture_output=True).returncode:
                subprocess.run(["useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                                "/usr/sbin/nologin", "lunvo-wayland"], check=True)
            user = "lunvo-wayland"
        self.runtime = tempfile.mkdtemp(prefix="lunvo-wayland-", dir="/tmp")
        conf = os.path.join(self.runtime, "sway.conf")
        with open(conf, "w") as f:
            f.write("xwayland disable\noutput HEADLESS-1 mode 1920x1080@120Hz\ndefault_border none\n"
                    "default_floating_border none\nfor_window [app_id=\".*\"] floating enable\n")
        if user:
            shutil.chown(self.runtime, user, user)
            shutil.chown(conf, user, user)
        spawn(["sway", "--config", conf], dict(PATH=os.environ["PATH"], HOME=self.runtime, XDG_RUNTIME_DIR=self.runtime,
              WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman"), user=user, group=user,
              extra_groups=[] if user else None, cwd=self.runtime, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        sock = wait_for("sway", lambda: next((f for f in os.listdir(self.runtime) if re.fullmatch(r"wayland-\d+", f)), None), 30)
        self.env = {k: v for k, v in env.items() if k != "DISPLAY"}
        self.env.update(XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=sock, GDK_BACKEND="wayland")
        ipc = wait_for("sway's socket", lambda: next((f for f in os.listdir(self.runtime) if f.startswith("sway-ipc")), None))
        self.env["SWAYSOCK"] = os.path.join(self.runtime, ipc)

    def count(self, seconds):
        """Frames shown over seconds: the same three rows as on X11, across the window."""
        def rect():
            out = subprocess.run(["swaymsg", "-t", "get_tree"], env=self.env, capture_output=True, text=True).stdout
            todo = [json.loads(out)] if out else []
            while todo:
                n = todo.pop()
                if n.get("app_id") == "com.lunvo.Remote":
                    return [n["rect"][k] for k in ("x", "y", "width", "height")]
                todo += n.get("nodes", []) + n.get("floating_nodes", [])
            return None

        x, y, w, h = wait_for("the window on Wayland", rect)
        out = subprocess.run([self.counter, str(x), str(y + h // 2 - 30), str(w), "61", str(seconds)], env=self.env,
                             capture_output=True, text=True, check=True).stdout
        return int(out.split()[1])

    def close(self):
        shutil.rmtree(self.runtime, ignore_errors=True)


def spread(xs, fmt="{:.1f}"):
    xs = [x for x in xs if x is not None]
    if not xs:
        return "-"
    return (fmt + " (" + fmt + " to " + fmt + ")").format(statistics.median(xs), min(xs), max(xs))


def summary(every):
    """Medians over the runs, with the lowest and highest, and the app's figures
    over the other engines' run by run."""
    print(f"over {len(every)} runs: median (lowest to highest)")
    names = list(dict.fromkeys((r[0], r[1]) for rows in every for r in rows))
    per = lambda r, k: r[7].get(k, 0) * 10 / r[2] if r[2] else None  # noqa: E731  % of a core -> ms per frame
    for w, name in names:
        rs = [r for rows in every for r in rows if (r[0], r[1]) == (w, name)]
        kinds = sorted({k for r in rs for k, v in r[7].items() if v >= 0.5}, key=lambda k: -sum(r[7].get(k, 0) for r in rs))
        line = (f"{w:9}{name:15} fps {spread([r[2] for r in rs])}, ms/frame {spread([r[4] for r in rs])} "
                f"({', '.join(f'{k} {spread([per(r, k) for r in rs])}' for k in kinds)})")
        if any(r[6] for r in rs):
            line += f", key median {spread([statistics.median(r[6]) if r[6] else None for r in rs])}"
        print(line)
    print("key path, ms, median / p90 of every run's keys: " + "; ".join(STAGES))
    for w, name in names:
        pooled = {st: [x for rows in every for r in rows if (r[0], r[1]) == (w, name) for x in r[8][st]] for st in STAGES}
        if any(pooled.values()):
            print(f"{w:9}{name:15}" + "".join(f"{statistics.median(v):8.1f} /{pct(v, 0.9):5.1f}" if v else f"{'-':>15}"
                                             for v in pooled.values()))
    for w, name in names:
        if name == "app":
            continue
        ratios = {"fps": [], "ms/frame": [], "key median": []}
        for rows in every:
            got = {r[1]: r for r in rows if r[0] == w}
            if "app" in got and name in got and got[name][2] and got[name][4]:
                ratios["fps"].append(got["app"][2] / got[name][2])
                ratios["ms/frame"].append(got["app"][4] / got[name][4])
                if got["app"][6] and got[name][6]:
                    ratios["key median"].append(statistics.median(got["app"][6]) / statistics.median(got[name][6]))
        if ratios["fps"]:
            print(f"{w}: app / {name}: " + ", ".join(f"{k} {spread(v, '{:.2f}')}x" for k, v in ratios.items() if v))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--seconds", type=int, default=15)
    ap.add_argument("--keys", type=int, default=30)
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--workloads", default="vnc,tiles")
    ap.add_argument("--variant", action="append", default=[])
    ap.add_argument("--against", metavar="NAME:PROGRAM", action="append", default=[],
                    help="one more app row: another build of lunvo-remote-bench (before and after a change)")
    ap.add_argument("--profile", metavar="DIR", help="perf record -g the UI and web processes while frames are "
                    "counted, into DIR/WORKLOAD-ENGINE-RUN.data")
    ap.add_argument("--bare", default="1,2", help="rows of the bare window: its numbers of views (1, 2), "
                    "framed (the page in a frame), or none")
    a = ap.parse_args()
    if not os.environ.get("LUNVO_BENCH_BUS"):
        os.environ["LUNVO_BENCH_BUS"] = "1"
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv])
    app = os.path.join(a.build, "bench", "lunvo-remote-bench")
    for exe in (app, CHROMIUM, "/usr/bin/x11vnc", "/usr/bin/websockify", "/usr/bin/ffplay", NOVNC + "/core/rfb.js"):
        if not os.path.exists(exe):
            sys.exit(f"bench: {exe} is not there (cmake --build {a.build}; scripts/setup)")
    if a.bare.replace("none", "").strip(",") and not glob.glob("/usr/lib/*/girepository-1.0/WebKit-6.0.typelib"):
        sys.exit("bench: the bare window needs gir1.2-webkit-6.0 (scripts/setup scripts/packages/extra/bench.txt), "
                 "or --bare none")
    port = 27614
    with open(os.path.join(a.build, "CMakeCache.txt")) as f:
        m = re.search(r"^LUNVO_BENCH_PORT:\w+=(\d+)$", f.read(), re.M)
        port = int(m[1]) if m else port

    home = tempfile.mkdtemp(prefix="lunvo-vnc-bench-")
    procs = []

    def spawn(argv, env, **kw):
        p = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, **kw)
        procs.append(p)
        return p

    def xvfb(screen):
        p = spawn(["Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"], os.environ,
                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        return ":" + p.stdout.readline().strip()

    server = wayland = None
    probe = UIProbe()
    try:
        if "tiles" in a.workloads:
            Console.tiles = make_tiles(home)
        tech, remote = xvfb("1920x1080x24"), xvfb(f"{SIZE[0]}x{SIZE[1]}x24")
        base = dict(os.environ, HOME=home, XDG_CACHE_HOME=f"{home}/.cache", XDG_CONFIG_HOME=f"{home}/.config",
                    XDG_DATA_HOME=f"{home}/.local/share")
        renv = dict(base, DISPLAY=remote, SDL_AUDIODRIVER="dummy")
        spawn(["ffplay", "-loglevel", "error", "-noborder", "-left", "0", "-top", "0", "-an", "-f", "lavfi",
               "-i", f"testsrc2=size={SIZE[0]}x{SIZE[1]}:rate={FPS}"], renv, stdout=subprocess.DEVNULL,
              stderr=subprocess.DEVNULL)
        logger = spawn(["/usr/bin/python3", os.path.join(E2E, "remote_keys.py")], renv, stdout=subprocess.PIPE,
                       text=True)
        remote_log = []
        if logger.stdout.readline().strip() != "ready":
            sys.exit("bench: the remote key logger did not start")
        threading.Thread(target=lambda: [remote_log.append(json.loads(l)) for l in logger.stdout if l.startswith("{")],
                         daemon=True).start()
        rfb, wsp = free_port(), free_port()
        spawn(["x11vnc", "-display", remote, "-rfbport", str(rfb), "-localhost", "-nopw", "-forever", "-shared",
               "-nomodtweak", "-quiet"], dict(renv, X11VNC_AVOID_WINDOWS="never"), stdout=subprocess.DEVNULL,
              stderr=subprocess.DEVNULL)
        wait_for("x11vnc", lambda: listening(rfb), 30)
        spawn(["websockify", f"127.0.0.1:{wsp}", f"127.0.0.1:{rfb}"], renv, stdout=subprocess.DEVNULL,
              stderr=subprocess.DEVNULL)
        wait_for("websockify", lambda: listening(wsp), 30)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Console)
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
        tenv = dict(base, DISPLAY=tech, GDK_BACKEND="x11")
        frames = Frames(tech)

        def url(w):
            return f"http://127.0.0.1:{port}/app/rt/{CODE}?ws={wsp}" + ("&tiles" if w == "tiles" else "")

        engines = {"app": lambda w, env=tenv, exe=app: subprocess.Popen(
            [exe, "lunvoremoteviewer:?u=" + urllib.parse.quote(url(w), safe="")], env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)}
        for other in a.against:
            name, _, exe = other.partition(":")
            engines[name] = lambda w, exe=exe: engines["app"](w, tenv, exe)
        for v in a.variant:
            name, _, assigns = v.partition(":")
            venv = dict(tenv, **dict(kv.split("=", 1) for kv in assigns.split(",") if kv))
            engines[name] = lambda w, venv=venv: engines["app"](w, venv)
        for views in filter(None, a.bare.replace("none", "").split(",")):
            name = {"1": "bare", "framed": "bare, framed"}.get(views, f"bare, {views} views")
            opts = ["--framed"] if views == "framed" else ["--views", views]
            engines[name] = lambda w, opts=opts: subprocess.Popen(
                [sys.executable, os.path.join(HERE, "vnc_bare.py"), *opts, url(w)], env=tenv,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        profile = os.path.join(home, "chromium")
        engines["chromium"] = lambda w: subprocess.Popen(
            [CHROMIUM, "--no-sandbox", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--no-first-run", f"--user-data-dir={profile}", "--window-size=1360,860",
             f"--app={url(w)}"], env=tenv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if shutil.which("sway") and os.path.exists(os.path.join(a.build, "bench", "wayland_frames")):
            wayland = WaylandRow(a.build, home, spawn, base)
            engines[wayland.name] = lambda w: engines["app"](w, wayland.env)

        every = []  # the rows of all runs
        for run in range(a.repeat):
            rows = []
            for w in a.workloads.split(","):
                for name, launch in engines.items():
                    Console.reports.clear()
                    p = launch(w)
                    try:
                        wait_for(f"{name} to connect", lambda: any(r.get("kind") == "connected" for r in Console.reports))
                        time.sleep(3)  # warm-up
                        lat, presses, hits, prof = [], [], [], None
                        if wayland and name == wayland.name:
                            pids = tree(p.pid)
                            c0 = cpu(pids)
                            n = wayland.count(a.seconds)
                        else:
                            wid = wait_for("the window", lambda: subprocess.run(
                                ["xdotool", "search", "--onlyvisible", "--name", "Lunvo Remote|Remote screen"],
                                env=tenv, capture_output=True, text=True).stdout.split())[0]
                            if w == "vnc":
                                # The window forward, and a click on the remote screen: noVNC takes the keys.
                                subprocess.run(["xdotool", "windowfocus", "--sync", wid, "mousemove", "--window", wid,
                                                "600", "500", "click", "1"], env=tenv, capture_output=True)
                            pids = tree(p.pid)
                            c0 = cpu(pids)
                            if a.profile:
                                os.makedirs(a.profile, exist_ok=True)
                                some = [q for q in pids if kind(q) in ("UI", "web", "renderer", "browser", "GPU")]
                                prof = subprocess.Popen(
                                    ["perf", "record", "-q", "-g", "-F", "499", "-p", ",".join(map(str, some)), "-o",
                                     os.path.join(a.profile, f"{w}-{name.replace(', ', '-').replace(' ', '')}-{run + 1}.data")],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                            n = frames.count(int(wid), a.seconds)
                            if prof:
                                prof.send_signal(2)
                                prof.wait()
                        pids = tree(p.pid)
                        c1 = cpu(pids)
                        mem = pss(pids)
                        if w == "vnc" and a.keys and not (wayland and name == wayland.name):
                            ui = next((q for q in pids if kind(q) == "UI" and name != "chromium"), None)
                            rec = probe.start(ui, os.path.join(home, "keys.perf"))
                            time.sleep(0.5 if rec else 0)  # perf attached
                            lat = key_latency(remote_log, tech, a.keys, presses)
                            time.sleep(0.3)  # the page's last key report
                            hits = probe.times(rec, os.path.join(home, "keys.perf"))
                        parts = {}
                        for q in c1:
                            parts[kind(q)] = parts.get(kind(q), 0) + c1[q] - c0.get(q, 0)
                        total = sum(parts.values())
                        rows.append((w, name, n / a.seconds, total / a.seconds * 100,
                                     total * 1000 / n if n else float("inf"), mem, lat,
                                     {k: v / a.seconds * 100 for k, v in parts.items()},
                                     key_path(presses, Console.reports, hits)))
                    finally:
                        stop(p)
                        time.sleep(1)
            print(f"run {run + 1} of {a.repeat}: remote {SIZE[0]}x{SIZE[1]} at {FPS} fps, {a.seconds} s measured "
                  f"after a 3 s warm-up; load average {os.getloadavg()[0]:.1f}")
            print(f"{'workload':9}{'engine':15}{'fps':>7}{'CPU %':>8}{'ms/frame':>10}{'PSS MiB':>9}"
                  f"{'key median':>12}{'key p90':>9}  by process: % of a core (ms per frame)")
            for w, name, fps, load, per, mem, lat, parts, path in rows:
                keys = (f"{statistics.median(lat):12.0f}{pct(lat, 0.9):9.0f}" if lat else f"{'-':>12}{'-':>9}")
                frames_n = fps * a.seconds
                by = ", ".join(f"{k} {v:.0f} ({v * a.seconds * 10 / frames_n:.1f})" if frames_n else f"{k} {v:.0f}"
                               for k, v in sorted(parts.items(), key=lambda kv: -kv[1]) if v >= 0.5)
                lost = f" ({a.keys - len(lat)} keys lost)" if lat and len(lat) < a.keys else ""
                print(f"{w:9}{name:15}{fps:7.1f}{load:8.0f}{per:10.1f}{mem:9.0f}{keys}  {by}{lost}")
            for w in a.workloads.split(","):
                got = {name: r for r in rows if r[0] == w for name in [r[1]]}
                if "app" in got and "chromium" in got:
                    ap_, ch = got["app"], got["chromium"]
                    if not ch[2]:
                        continue
                    line = f"{w}: app / chromium: fps {ap_[2] / ch[2]:.2f}x (>= 0.95), ms/frame {ap_[4] / ch[4]:.2f}x (<= 1.2)"
                    if ap_[6] and ch[6]:
                        line += (f", key median {statistics.median(ap_[6]) / statistics.median(ch[6]):.2f}x (<= 1.2), "
                                 f"p90 {pct(ap_[6], 0.9) / pct(ch[6], 0.9):.2f}x (<= 1.5)")
                    print(line)
                for name in [n for n in got if n.startswith("bare")]:
                    ap_, fl = got.get("app"), got[name]
                    if not ap_ or not fl[2] or not fl[4]:
                        continue
                    line = f"{w}: app / {name}: fps {ap_[2] / fl[2]:.2f}x, ms/frame {ap_[4] / fl[4]:.2f}x (<= 1.05)"
                    for k in ("UI", "web"):
                        if fl[7].get(k):
                            line += f", {k} ms/frame {ap_[7].get(k, 0) / ap_[2] / (fl[7][k] / fl[2]):.2f}x"
                    if ap_[6] and fl[6]:
                        line += f", key median {statistics.median(ap_[6]) / statistics.median(fl[6]):.2f}x"
                    print(line)
            paths = [(w, name, path) for w, name, *_, path in rows if any(path.values())]
            if paths:
                print("key path, ms, median / p90: " + "; ".join(STAGES))
                for w, name, path in paths:
                    print(f"{w:9}{name:15}" + "".join(
                        f"{statistics.median(path[s]):8.1f} /{pct(path[s], 0.9):5.1f}" if path[s] else f"{'-':>15}"
                        for s in STAGES))
            sys.stdout.flush()
            every.append(rows)
        if a.repeat > 1:
            summary(every)
    finally:
        probe.close()
        if server:
            server.shutdown()
        for p in reversed(procs):
            if p.poll() is None:
                stop(p)
        if wayland:
            wayland.close()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
