#!/usr/bin/python3
"""Desktop benchmark: side by side in one run, under Xvfb on a private session bus,

  app       the real app (lunvo-remote-bench: the app with its console on loopback)
  bare      a bare WebKitGTK window (desktop_bare) on the same page and scheme
  chromium  Debian's Chromium in --app mode on the session page itself

all loading the same session page, which redraws a 640 x 360 canvas on every
animation frame, from a loopback console. Prints for each:

  fps          frames the session page drew per second (--anim seconds)
  CPU          CPU of the whole process tree meanwhile, % of one core
  UI           the part of it spent in the top process (the GTK process)
  ms/frame     CPU time per frame drawn
  PSS          MiB of the whole process tree with the session page
  start        ms from spawn to the session page's first report (a launch link on
               the first start's command line; Chromium opens the page directly)
  idle         CPU with the empty page, % of one core over --idle seconds (the app's
               and bare window's own page with its polls; a blank page for Chromium)
  static       the bare window with a static page and nothing polling: the floor
  link         the app: ms from a second start's spawn to the session page's
               request (the second start's own start-up included: the running
               app may have the link before that start has exited), median and
               worst of --links links; and from the second start's exit (the link
               handed over), each link once the app's spare tab view is ready

  --starts N   start to the session page, taking turns N times: the app, and a bare
               window with the app's rendering choices (no compositing, GTK's cairo
               renderer) on the app's page with the link, and on the session page
               alone; with the app's steps (strip's page, tab's view, request)
  --tabs N     PSS with one idle session tab and with N, the app against Chromium
               (a tab each, handed to the running browser), and per further tab

Repeat with --repeat to see the noise of a shared machine.
Usage: bench/desktop_bench.py [--build build] [--anim 10] [--idle 30] [--links 10] [--repeat 1] [--starts 0] [--tabs 0]
       [--app-env NAME=VALUE ...] [--bare-env NAME=VALUE ...] (environment of the app or the bare
       window only, to try rendering choices) [--idle 0] (animation figures only) [--anim 0] (idle figures only)
       [--variant NAME:VAR=VALUE,...] (one more animation row: the app with those variables)
"""
import argparse
import http.server
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from proctree import cpu, pss, stop, tree
from reports import take_report

CODES = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"

SESSION_PAGE = """<!doctype html><meta charset="utf-8"><title>Session</title>
<body style="margin:0;background:#050c16;color:#a3b2c5;font:14px sans-serif">
<p>Benchmark session page</p><canvas id="c" width="640" height="360"></canvas>
<script>
const code = location.pathname.slice(-6), anim = %s;
const report = (kind, body) => fetch('/report', {method: 'POST', body: JSON.stringify(Object.assign({kind, code}, body))});
report('loaded', {});
parent.postMessage({lunvo: true, type: 'status', text: 'Connected', cls: 'ok'}, '*');
if (anim) {
  const g = document.getElementById('c').getContext('2d');
  let frames = 0;
  const draw = t => {
    g.fillStyle = `hsl(${(t / 20) %% 360}, 60%%, 30%%)`;
    g.fillRect(0, 0, 640, 360);
    g.fillStyle = '#fff';
    for (let i = 0; i < 20; i++) g.fillRect((t / 3 + i * 37) %% 640, (i * 53 + t / 7) %% 360, 24, 24);
    frames++;
    requestAnimationFrame(draw);
  };
  requestAnimationFrame(draw);
  setInterval(() => report('frames', {frames}), 1000);
}
</script>
"""
EMPTY_PAGE = """<!doctype html><meta charset="utf-8"><title>Empty</title><body style="background:#0b1424">
<script>fetch('/report', {method: 'POST', body: JSON.stringify({kind: 'loaded', code: 'empty'})});</script>"""


class Console(http.server.BaseHTTPRequestHandler):
    lock = threading.Lock()
    requested = {}  # code -> monotonic time of the session page's request
    loaded = {}     # code -> monotonic time of its first report
    frames = {}     # code -> (monotonic time, frames drawn so far)

    def page(self, body):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body.encode())

    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        m = re.fullmatch(r"/app/rt/([A-Z2-9]{6})", u.path)
        if m:
            with Console.lock:
                Console.requested.setdefault(m[1], time.monotonic())
            self.page(SESSION_PAGE % ("false" if "still" in u.query else "true"))
        elif u.path == "/empty":
            self.page(EMPTY_PAGE)
        else:
            self.send_response(404)
            self.end_headers()

    def do_POST(self):
        r = take_report(self)
        if r is None:
            return
        now = time.monotonic()
        with Console.lock:
            if r.get("kind") == "loaded":
                Console.loaded.setdefault(r.get("code"), now)
            elif r.get("kind") == "frames":
                Console.frames[r.get("code")] = (now, int(r.get("frames", 0)))

    def log_message(self, *args):
        pass


def wait_for(what, check, timeout=60):
    until = time.monotonic() + timeout
    while True:
        v = check()
        if v is not None:
            return v
        if time.monotonic() > until:
            sys.exit(f"bench: timed out waiting for {what}")
        time.sleep(0.01)


class Proc:
    """A contender started with its stderr watched for the page-loaded mark."""

    def __init__(self, argv, env):
        self.t0 = time.monotonic()
        self.page = threading.Event()
        self.spare = threading.Event()  # the app: a spare tab view has loaded its page
        self.p = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.log = []
        self.marks = {}  # first time of each bench mark, ms from spawn
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.p.stderr:
            self.log.append(line.rstrip("\n"))
            if line.startswith("bench: "):
                self.marks.setdefault(line[7:].strip(), (time.monotonic() - self.t0) * 1000)
            if line.startswith("bench: page loaded"):
                self.page.set()
            elif line.startswith("bench: spare ready"):
                self.spare.set()

    def stop(self):
        stop(self.p)
        time.sleep(0.5)


def measure_window(proc, seconds, code=None):
    """CPU (% of one core) of the tree and of its top process over `seconds`, and
    the frames the session page `code` drew meanwhile."""
    pids = tree(proc.p.pid)
    f0 = Console.frames.get(code)
    c0 = cpu(pids)
    time.sleep(seconds)
    pids = tree(proc.p.pid)
    c1 = cpu(pids)
    f1 = Console.frames.get(code)
    total = sum(c1.get(p, 0) - c0.get(p, 0) for p in c1)
    top = c1.get(proc.p.pid, 0) - c0.get(proc.p.pid, 0)
    fps = None
    if code and f0 and f1 and f1[0] > f0[0]:
        fps = (f1[1] - f0[1]) / (f1[0] - f0[0])
    return total / seconds * 100, top / seconds * 100, fps, total


def fresh_code(used):
    while True:
        c = "".join(random.choice(CODES) for _ in range(6))
        if c not in used:
            used.add(c)
            return c


def run_once(a, exes, env, app_env, bare_env, port, used):
    base = f"http://127.0.0.1:{port}"
    launch = lambda code, q="": "lunvoremoteviewer:?u=" + urllib.parse.quote(f"{base}/app/rt/{code}{q}", safe="")
    profile = tempfile.mkdtemp(prefix="lunvo-bench-chromium-")
    chromium = [exes["chromium"], "--no-sandbox", "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--no-first-run", f"--user-data-dir={profile}", "--window-size=1360,860"]
    starts = {
        "app": lambda code: Proc([exes["app"], launch(code)], app_env),
        "bare": lambda code: Proc([exes["bare"], launch(code)], bare_env),
        "chromium": lambda code: Proc(chromium + [f"--app={base}/app/rt/{code}"], env),
    }
    for v in a.variant:
        name, _, assigns = v.partition(":")
        venv = dict(app_env, **dict(kv.split("=", 1) for kv in assigns.split(",") if kv))
        starts[name] = lambda code, venv=venv: Proc([exes["app"], launch(code)], venv)
    rows = {}
    try:
        for name, start in starts.items() if a.anim else ():
            code = fresh_code(used)
            p = start(code)
            loaded = wait_for("the session page of " + name, lambda: Console.loaded.get(code))
            asked = Console.requested.get(code, loaded)
            wait_for("frames from " + name, lambda: Console.frames.get(code))
            time.sleep(3)  # let it settle
            total, top, fps, secs = measure_window(p, a.anim, code)
            mem = pss(tree(p.p.pid))
            p.stop()
            rows[name] = {"start": (loaded - p.t0) * 1000, "cold": (asked - p.t0) * 1000, "fps": fps, "cpu": total, "ui": top,
                          "frame": secs / (fps * a.anim) * 1000 if fps else None, "pss": mem}

        # Idle with the empty page, then (the app) links handed to the running app.
        idles = {
            "app": lambda: Proc([exes["app"]], app_env),
            "bare": lambda: Proc([exes["bare"]], bare_env),
            "static": lambda: Proc([exes["bare"], "--static"], bare_env),
            "chromium": lambda: Proc(chromium + [f"--app={base}/empty"], env),
        }
        for name, start in idles.items() if a.idle else ():
            Console.loaded.pop("empty", None)
            p = start()
            if name == "chromium":
                wait_for("chromium's empty page", lambda: Console.loaded.get("empty"))
            elif not p.page.wait(60):
                sys.exit(f"bench: {name} did not load its page")
            time.sleep(3)
            total, _, _, _ = measure_window(p, a.idle)
            rows.setdefault(name, {})["idle"] = total
            if name == "app":
                # Each link once the spare view made after the last one is ready, as
                # links come from a technician's clicks; timed from the second start's
                # spawn and from its exit (the link handed over).
                spawned, handed, spares = [], [], 0
                for _ in range(a.links):
                    spares += p.spare.wait(30)
                    p.spare.clear()
                    code = fresh_code(used)
                    sent = time.monotonic()
                    subprocess.run([exes["app"], launch(code, "?still")], env=app_env, check=True, timeout=30)
                    exited = time.monotonic()
                    got = wait_for("the link's session page", lambda: Console.requested.get(code), 30)
                    spawned.append((got - sent) * 1000)
                    handed.append((got - exited) * 1000)
                rows["app"]["link"] = (statistics.median(spawned), max(spawned))
                rows["app"]["handed"] = (statistics.median(handed), max(handed), handed, spares)
                if a.verbose:
                    print("\n".join(p.log), file=sys.stderr)
            p.stop()
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    return rows


def starts(a, exes, app_env, bare_env, port, used):
    """Start to the session page, the app and the bare window with the app's
    rendering choices taking turns --starts times; each start's steps in ms from
    spawn: the strip's (bare: the only) page loaded, the tab's view loaded, the
    session page requested and its first report."""
    base = f"http://127.0.0.1:{port}"
    launch = lambda code: "lunvoremoteviewer:?u=" + urllib.parse.quote(f"{base}/app/rt/{code}", safe="")
    floor_env = dict(bare_env, WEBKIT_DISABLE_COMPOSITING_MODE="1", GSK_RENDERER="cairo")
    runs = {"app": [], "bare": [], "alone": []}
    argv = {"app": lambda code: [exes["app"], launch(code)], "bare": lambda code: [exes["bare"], launch(code)],
            "alone": lambda code: [exes["bare"], "--page", f"{base}/app/rt/{code}"]}
    for _ in range(a.starts):
        for name, env in (("app", app_env), ("bare", floor_env), ("alone", floor_env)):
            code = fresh_code(used)
            p = Proc(argv[name](code), env)
            loaded = wait_for("the session page of " + name, lambda: Console.loaded.get(code))
            runs[name].append({"page": p.marks.get("page loaded"), "tab": p.marks.get("spare ready"),
                               "asked": (Console.requested[code] - p.t0) * 1000, "shown": (loaded - p.t0) * 1000})
            p.stop()
    med = lambda name, k: statistics.median(r[k] for r in runs[name]) if all(r[k] for r in runs[name]) else None
    print(f"start -> session page, median of {a.starts} starts each, taking turns (ms from spawn):")
    print(f"{'':26}{'page':>7}{'tab view':>10}{'requested':>11}{'shown':>8}   each start's shown")
    for name, label in (("app", "app"), ("bare", "bare, app's rendering"), ("alone", "bare, session page alone")):
        print(f"{label:26}{fmt(med(name, 'page'), '7.0f'):>7}{fmt(med(name, 'tab'), '10.0f'):>10}"
              f"{med(name, 'asked'):11.0f}{med(name, 'shown'):8.0f}   "
              + ", ".join(f"{r['shown']:.0f}" for r in runs[name]))
    print(f"start: app {med('app', 'shown') / med('bare', 'shown'):.2f}x the bare window on the app's page (<= 1.1x), "
          f"{med('app', 'shown') / med('alone', 'shown'):.2f}x the bare window on the session page alone")


def renderers(pids):
    n = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                n += b"--type=renderer" in f.read()
        except OSError:
            pass
    return n


def private_kinds(pid):
    """A process's private memory by kind, MiB: {anonymous, shared buffers, files}."""
    kinds, kind = {"anonymous": 0, "buffers": 0, "files": 0}, "anonymous"
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                head = line.split()
                if head and "-" in head[0] and len(head) >= 5:  # a mapping's first line
                    name = head[5] if len(head) > 5 else ""
                    kind = ("buffers" if name.startswith(("/memfd:", "/dev/shm", "/SYSV")) or "(deleted)" in line
                            else "files" if name.startswith("/") else "anonymous")
                elif head and head[0] in ("Private_Clean:", "Private_Dirty:"):
                    kinds[kind] += int(head[1]) / 1024
    except OSError:
        pass
    return kinds


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def tabs_memory(a, exes, env, app_env, port, used):
    """PSS of the whole tree with one idle session tab and with --tabs of them, the
    app against Chromium (a normal window, each further tab handed to the running
    browser as a second start does, so each is a browsing instance of its own)."""
    base = f"http://127.0.0.1:{port}"
    page = lambda code: f"{base}/app/rt/{code}?still"
    launch = lambda code: "lunvoremoteviewer:?u=" + urllib.parse.quote(page(code), safe="")
    profile = tempfile.mkdtemp(prefix="lunvo-bench-chromium-")
    chromium = [exes["chromium"], "--no-sandbox", "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--no-first-run", f"--user-data-dir={profile}", "--window-size=1360,860"]
    out = {}
    try:
        for name in ("app", "chromium"):
            first = fresh_code(used)
            if name == "app":
                p = Proc([exes["app"]], app_env)
                p.spare.wait(60)
                p.spare.clear()
                more = lambda code: subprocess.run([exes["app"], launch(code)], env=app_env, check=True, timeout=30)
                more(first)
            else:
                p = Proc(chromium + [page(first)], env)
                more = lambda code: subprocess.run(chromium + [page(code)], env=env, check=True, timeout=30)
            figures = []
            for n in range(1, a.tabs + 1):
                code = first if n == 1 else fresh_code(used)
                if n > 1:
                    more(code)
                wait_for("the session page of " + name, lambda: Console.loaded.get(code))
                if name == "app":
                    p.spare.wait(30)  # the next spare is made, as it is after every link
                    p.spare.clear()
                if n in (1, a.tabs):
                    time.sleep(5)  # let the pages and the engines settle
                    pids = tree(p.p.pid)
                    figures.append((pss(pids), renderers(pids)))
            if name == "app":  # where a web process's own memory goes
                web = [q for q in tree(p.p.pid) if comm(q).startswith("WebKitWebProces")]
                each = [(pss([q]), private_kinds(q)) for q in web]
                print(f"app's web processes with {a.tabs} tabs (strip, tabs, spare), PSS and private MiB by kind:")
                for m, k in each:
                    print(f"  PSS {m:5.1f}  private: anonymous {k['anonymous']:5.1f}, shared buffers {k['buffers']:5.1f}, "
                          f"files {k['files']:4.1f}")
                helpers = [q for q in tree(p.p.pid) if comm(q) in ("bwrap", "xdg-dbus-proxy")]
                print(f"  sandbox helpers (bwrap, xdg-dbus-proxy): {len(helpers)} processes, PSS {pss(helpers):.1f} MiB")
            p.stop()
            out[name] = figures
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    print(f"PSS of the tree, idle session tabs (MiB): 1 tab, {a.tabs} tabs, per further tab")
    for name, label in (("app", "app (one spare view included)"), ("chromium", "Chromium")):
        (one, r1), (many, rn) = out[name]
        extra = f" ({r1} and {rn} renderers)" if name == "chromium" else ""
        print(f"  {label:32}{one:7.0f}{many:8.0f}{(many - one) / (a.tabs - 1):8.1f}{extra}")
    app, chrome = ((f[1][0] - f[0][0]) / (a.tabs - 1) for f in (out["app"], out["chromium"]))
    print(f"per idle tab: app {app:.1f} MiB against Chromium {chrome:.1f} MiB ({app / chrome:.2f}x; target <= 1x)")


def fmt(v, form, none="-"):
    return none if v is None else format(v, form)


def print_table(rows, a):
    print(f"{'':10}{'fps':>7}{'CPU %':>8}{'UI %':>7}{'ms/frame':>10}{'PSS MiB':>9}{'start ms':>10}{'idle %':>8}  link ms")
    for name in ["app", "bare", "chromium", "static"] + [v.partition(":")[0] for v in a.variant]:
        r = rows.get(name)
        if not r:
            continue
        link = r.get("link")
        print(f"{name:10}{fmt(r.get('fps'), '7.1f'):>7}{fmt(r.get('cpu'), '8.1f'):>8}{fmt(r.get('ui'), '7.1f'):>7}"
              f"{fmt(r.get('frame'), '10.1f'):>10}{fmt(r.get('pss'), '9.0f'):>9}{fmt(r.get('start'), '10.0f'):>10}"
              f"{fmt(r.get('idle'), '8.2f'):>8}  "
              + (f"median {link[0]:.0f}, worst {link[1]:.0f} ({a.links} links)" if link else "-"))
    if "handed" in rows.get("app", {}):
        h = rows["app"]["handed"]
        print(f"link handed over -> session page requested: median {h[0]:.0f} ms, worst {h[1]:.0f} "
              f"({', '.join(f'{x:.0f}' for x in h[2])}; a spare was ready for {h[3]} of {a.links})")
    for name in ["app", "bare"]:
        if "cold" in rows.get(name, {}):
            print(f"{name}: first start with a link -> session page requested {rows[name]['cold']:.0f} ms")
    if "static" not in rows or "fps" not in rows["app"]:
        return
    app, bare, chromium, static = rows["app"], rows["bare"], rows["chromium"], rows["static"]
    print(f"targets: fps {app['fps']:.1f} (>= 30), CPU {app['cpu']:.0f}% (<= 100%), "
          f"ms/frame {fmt(app['frame'], '.1f')} (<= 25), PSS {app['pss']:.0f} vs chromium {chromium['pss']:.0f} MiB, "
          f"link median {app['link'][0]:.0f} ms (<= 50), start {app['start'] / bare['start']:.2f}x bare (<= 1.1x), "
          f"idle {app['idle'] - static['idle']:+.2f}% of a core over the static floor (<= 0.5)")


def bench_port(build):
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            m = re.search(r"^LUNVO_BENCH_PORT:\w+=(\d+)$", f.read(), re.M)
            return int(m[1]) if m else 27614
    except OSError:
        return 27614


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--anim", type=int, default=10)
    ap.add_argument("--idle", type=int, default=30)
    ap.add_argument("--links", type=int, default=10)
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--app-env", action="append", default=[])
    ap.add_argument("--bare-env", action="append", default=[])
    ap.add_argument("--variant", action="append", default=[])
    ap.add_argument("--starts", type=int, default=0)
    ap.add_argument("--tabs", type=int, default=0)
    ap.add_argument("--verbose", action="store_true")
    a = ap.parse_args()
    if not os.environ.get("LUNVO_BENCH_BUS"):
        os.environ["LUNVO_BENCH_BUS"] = "1"
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv])
    exes = {"app": os.path.join(a.build, "bench", "lunvo-remote-bench"),
            "bare": os.path.join(a.build, "bench", "desktop_bare"),
            "chromium": shutil.which("chromium") or "/usr/bin/chromium"}
    for exe in exes.values():
        if not os.access(exe, os.X_OK):
            sys.exit(f"bench: {exe} is not there (cmake --build {a.build}; chromium from scripts/setup)")

    port = bench_port(a.build)
    home = tempfile.mkdtemp(prefix="lunvo-bench-")
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    display = ":" + xvfb.stdout.readline().strip()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Console)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    env = dict(os.environ, HOME=home, DISPLAY=display, GDK_BACKEND="x11", XDG_CACHE_HOME=f"{home}/.cache",
               XDG_CONFIG_HOME=f"{home}/.config", XDG_DATA_HOME=f"{home}/.local/share")
    app_env = dict(env, **dict(kv.split("=", 1) for kv in a.app_env))
    bare_env = dict(env, **dict(kv.split("=", 1) for kv in a.bare_env))
    used = set()
    try:
        for i in range(a.repeat):
            rows = run_once(a, exes, env, app_env, bare_env, port, used)
            print(f"run {i + 1} of {a.repeat} ({a.anim} s animation, {a.idle} s idle)")
            print_table(rows, a)
            if a.starts:
                starts(a, exes, app_env, bare_env, port, used)
            if a.tabs > 1:
                tabs_memory(a, exes, env, app_env, port, used)
            sys.stdout.flush()
    finally:
        server.shutdown()
        xvfb.terminate()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
