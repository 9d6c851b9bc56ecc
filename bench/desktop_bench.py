#!/usr/bin/python3
"""Desktop benchmark: the real app (lunvo-remote-bench, its console on loopback)
next to a bare WebKitGTK window (desktop_bare) loading the same page, under Xvfb on
a private session bus. Prints, for each:

  start        ms from spawn to the page's first finished load (median of --runs)
  mem empty    MiB of the whole process tree with the empty page (PSS where readable)
  mem 1 tab    MiB of the process tree with one session tab open
  idle CPU     CPU time used in --idle seconds with the empty page polling, as %
               of one core

and the app's figures relative to the bare window.
Usage: bench/desktop_bench.py [--build build] [--runs 3] [--idle 60]
"""
import argparse
import http.server
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

PORT = 47614
CODE = "ABC234"
SESSION_PAGE = b"""<!doctype html><meta charset="utf-8"><title>Session</title>
<body style="background:#050c16;color:#a3b2c5;font:14px sans-serif">
<p>Benchmark session page</p>
<script>parent.postMessage({lunvo: true, type: 'status', text: 'Connected', cls: 'ok'}, '*');</script>
"""


class Console(http.server.BaseHTTPRequestHandler):
    hits = 0

    def do_GET(self):
        if self.path.startswith("/app/rt/"):
            Console.hits += 1
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.end_headers()
            self.wfile.write(SESSION_PAGE)
        else:
            self.send_response(404)
            self.end_headers()

    def log_message(self, *args):
        pass


def children():
    kids = {}
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                with open(f"/proc/{d}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                kids.setdefault(ppid, []).append(int(d))
            except (OSError, IndexError, ValueError):
                pass
    return kids


def tree(pid):
    kids, out, todo = children(), [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def memory(pids):
    """MiB over the tree: PSS from smaps_rollup, RSS where that is not readable."""
    total, kind = 0, "PSS"
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                total += next(int(l.split()[1]) for l in f if l.startswith("Pss:"))
        except (OSError, StopIteration):
            try:
                with open(f"/proc/{p}/status") as f:
                    total += next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
                kind = "RSS"
            except (OSError, StopIteration):
                pass
    return total / 1024, kind


def cpu_seconds(pids):
    tick, total = os.sysconf("SC_CLK_TCK"), 0
    for p in pids:
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except (OSError, IndexError, ValueError):
            pass
    return total / tick


def start(exe, args, env, timeout=60):
    t0 = time.monotonic()
    p = subprocess.Popen([exe, *args], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    loaded = threading.Event()

    def read():
        for line in p.stderr:
            if line.startswith("bench: page loaded"):
                loaded.set()

    threading.Thread(target=read, daemon=True).start()
    if not loaded.wait(timeout):
        stop(p)
        sys.exit(f"bench: {os.path.basename(exe)} did not load its page")
    return p, (time.monotonic() - t0) * 1000


def stop(p):
    p.terminate()
    try:
        p.wait(10)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    time.sleep(0.5)


def wait_tab(before, timeout=30):
    until = time.monotonic() + timeout
    while Console.hits <= before:
        if time.monotonic() > until:
            sys.exit("bench: the session tab did not load")
        time.sleep(0.05)
    time.sleep(3)  # let the frame settle


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--idle", type=int, default=60)
    a = ap.parse_args()
    if not os.environ.get("LUNVO_BENCH_BUS"):
        os.environ["LUNVO_BENCH_BUS"] = "1"
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv])
    app = os.path.join(a.build, "bench", "lunvo-remote-bench")
    bare = os.path.join(a.build, "bench", "desktop_bare")
    for exe in (app, bare):
        if not os.access(exe, os.X_OK):
            sys.exit(f"bench: {exe} is not built (cmake --build {a.build})")

    home = tempfile.mkdtemp(prefix="lunvo-bench-")
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    display = ":" + xvfb.stdout.readline().strip()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Console)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    env = dict(os.environ, HOME=home, DISPLAY=display, GDK_BACKEND="x11", XDG_CACHE_HOME=f"{home}/.cache",
               XDG_CONFIG_HOME=f"{home}/.config", XDG_DATA_HOME=f"{home}/.local/share")
    link = "lunvoremoteviewer:?u=" + urllib.parse.quote(f"http://127.0.0.1:{PORT}/app/rt/{CODE}", safe="")

    figures = {}
    try:
        starts = {"app": [], "bare": []}
        for _ in range(a.runs):  # alternate, so both see the same caches
            for name, exe in (("bare", bare), ("app", app)):
                p, ms = start(exe, [], env)
                starts[name].append(ms)
                stop(p)
        for name, exe in (("bare", bare), ("app", app)):
            p, _ = start(exe, [], env)
            time.sleep(3)
            empty, kind = memory(tree(p.pid))
            c0 = cpu_seconds(tree(p.pid))
            time.sleep(a.idle)
            idle = (cpu_seconds(tree(p.pid)) - c0) / a.idle * 100
            hits = Console.hits
            if name == "app":
                subprocess.run([app, link], env=env, check=True, timeout=30)
            else:
                stop(p)
                p, _ = start(exe, [link], env)
            wait_tab(hits)
            tab, _ = memory(tree(p.pid))
            stop(p)
            figures[name] = (statistics.median(starts[name]), empty, tab, idle, kind)
    finally:
        server.shutdown()
        xvfb.terminate()
        shutil.rmtree(home, ignore_errors=True)

    print(f"{'':10}{'start ms':>10}{'mem empty':>12}{'mem 1 tab':>12}{'idle CPU':>10}")
    for name in ("bare", "app"):
        s, e, t, i, kind = figures[name]
        print(f"{name:10}{s:10.0f}{e:9.1f} MiB{t:9.1f} MiB{i:9.2f}%   ({kind}, {a.runs} starts, {a.idle} s idle)")
    (s0, e0, t0, _, _), (s1, e1, t1, i1, _) = figures["bare"], figures["app"]
    print(f"app/bare  start {s1 / s0:.2f}x (target <= 1.2x), memory empty {e1 / e0:.2f}x, "
          f"1 tab {t1 / t0:.2f}x (target <= 1.2x), idle CPU {i1:.2f}% (target < 1%)")


if __name__ == "__main__":
    main()
