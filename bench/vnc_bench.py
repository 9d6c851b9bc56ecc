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
a launch link in a session tab, Chromium with --app. For each workload and engine,
over --seconds after a warm-up:

  fps        frames shown per second on the technician's display: changes of
             three rows of the window's pixels across the remote picture, read
             150 times a second
  CPU %      CPU of the whole process tree, % of one core, and per process
  ms/frame   CPU time per frame shown
  PSS        MiB of the whole tree at the end
  keys       (VNC) key press on the technician's display (XTest, as xdotool does)
             to its arrival at the remote machine (a key logger holding the remote's
             keyboard), median and p90 of --keys presses, in ms

Where sway and bench/wayland_frames are there, one more row: the app on Wayland
(WaylandRow below), its frames counted on sway's output the same way.

Usage: bench/vnc_bench.py [--build build] [--seconds 15] [--keys 30] [--repeat 1]
       [--workloads vnc,tiles] [--variant NAME:VAR=VALUE,...] (one more app row with those variables)
"""
import argparse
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
                return self.send_bytes(fh.read(), TYPES.get(os.path.splitext(f)[1], "application/octet-stream"))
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
    if comm.startswith("lunvo-remote"):
        return "UI"
    t = re.search(rb"--type=([\w-]+)", cmdline)
    if not t:
        return "browser" if b"chrom" in cmdline else comm
    if t[1] == b"utility":
        return "network" if b"network" in cmdline else "utility"
    return {b"gpu-process": "GPU"}.get(t[1], t[1].decode())


def key_latency(remote_log, tech, n):
    """Presses n letters on the technician's display one at a time (XTest, as
    xdotool does) and times each to its arrival in the remote's key log: ms."""
    d = display.Display(tech)
    lat = []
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
        time.sleep(random.uniform(0.1, 0.2))
    d.close()
    return lat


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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--seconds", type=int, default=15)
    ap.add_argument("--keys", type=int, default=30)
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--workloads", default="vnc,tiles")
    ap.add_argument("--variant", action="append", default=[])
    a = ap.parse_args()
    if not os.environ.get("LUNVO_BENCH_BUS"):
        os.environ["LUNVO_BENCH_BUS"] = "1"
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv])
    app = os.path.join(a.build, "bench", "lunvo-remote-bench")
    for exe in (app, CHROMIUM, "/usr/bin/x11vnc", "/usr/bin/websockify", "/usr/bin/ffplay", NOVNC + "/core/rfb.js"):
        if not os.path.exists(exe):
            sys.exit(f"bench: {exe} is not there (cmake --build {a.build}; scripts/setup)")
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

        engines = {"app": lambda w, env=tenv: subprocess.Popen(
            [app, "lunvoremoteviewer:?u=" + urllib.parse.quote(url(w), safe="")], env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)}
        for v in a.variant:
            name, _, assigns = v.partition(":")
            venv = dict(tenv, **dict(kv.split("=", 1) for kv in assigns.split(",") if kv))
            engines[name] = lambda w, venv=venv: engines["app"](w, venv)
        profile = os.path.join(home, "chromium")
        engines["chromium"] = lambda w: subprocess.Popen(
            [CHROMIUM, "--no-sandbox", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--no-first-run", f"--user-data-dir={profile}", "--window-size=1360,860",
             f"--app={url(w)}"], env=tenv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if shutil.which("sway") and os.path.exists(os.path.join(a.build, "bench", "wayland_frames")):
            wayland = WaylandRow(a.build, home, spawn, base)
            engines[wayland.name] = lambda w: engines["app"](w, wayland.env)

        for run in range(a.repeat):
            rows = []
            for w in a.workloads.split(","):
                for name, launch in engines.items():
                    Console.reports.clear()
                    p = launch(w)
                    try:
                        wait_for(f"{name} to connect", lambda: any(r.get("kind") == "connected" for r in Console.reports))
                        time.sleep(3)  # warm-up
                        lat = []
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
                            n = frames.count(int(wid), a.seconds)
                        pids = tree(p.pid)
                        c1 = cpu(pids)
                        mem = pss(pids)
                        if w == "vnc" and a.keys and not (wayland and name == wayland.name):
                            lat = key_latency(remote_log, tech, a.keys)
                        parts = {}
                        for q in c1:
                            parts[kind(q)] = parts.get(kind(q), 0) + c1[q] - c0.get(q, 0)
                        total = sum(parts.values())
                        rows.append((w, name, n / a.seconds, total / a.seconds * 100,
                                     total * 1000 / n if n else float("inf"), mem, lat,
                                     {k: v / a.seconds * 100 for k, v in parts.items()}))
                    finally:
                        stop(p)
                        time.sleep(1)
            print(f"run {run + 1} of {a.repeat}: remote {SIZE[0]}x{SIZE[1]} at {FPS} fps, {a.seconds} s measured "
                  f"after a 3 s warm-up; load average {os.getloadavg()[0]:.1f}")
            print(f"{'workload':9}{'engine':15}{'fps':>7}{'CPU %':>8}{'ms/frame':>10}{'PSS MiB':>9}"
                  f"{'key median':>12}{'key p90':>9}  CPU by process (% of a core)")
            for w, name, fps, load, per, mem, lat, parts in rows:
                keys = (f"{statistics.median(lat):12.0f}{pct(lat, 0.9):9.0f}" if lat else f"{'-':>12}{'-':>9}")
                by = ", ".join(f"{k} {v:.0f}" for k, v in sorted(parts.items(), key=lambda kv: -kv[1]) if v >= 0.5)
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
            sys.stdout.flush()
    finally:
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
