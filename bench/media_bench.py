#!/usr/bin/python3
"""Media benchmark: the session pages that show a remote screen, in the real app
(lunvo-remote-bench, its console on loopback) and in Chromium on the same machine,
under Xvfb on a private session bus. Two pages, from tests/e2e/media:

  H.264 MSE    an H.264 stream made at start (ffmpeg, --size, 30 fps) played
               through Media Source Extensions
  JPEG bitmap  JPEG frames of the same size sent over a WebSocket at 30 fps and
               drawn on a canvas, decoded with createImageBitmap
  JPEG img     the same, decoded through an <img> element

For each page and engine it prints, over --seconds after a warm-up:

  frames/s     frames shown per second, as the page counts them (video frames
               presented, or canvas draws)
  CPU %        CPU time of the engine's whole process tree, as % of one core
  ms/frame     CPU time per frame shown

Usage: bench/media_bench.py [--build build] [--seconds 15] [--size 1280x720] [--pages MSEPLY,JPEGWS,JPEGIM]
"""
import argparse
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from proctree import cpu, stop, tree
from wsstream import stream

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES_DIR = os.path.join(HERE, "..", "tests", "e2e", "media")
PAGES = {"MSEPLY": "mse.html", "JPEGWS": "jpeg.html", "JPEGIM": "jpeg.html"}
NAMES = {"MSEPLY": "H.264 MSE", "JPEGWS": "JPEG bitmap", "JPEGIM": "JPEG img"}
CHROMIUM = "/usr/bin/chromium"
FPS = 30


class Console(http.server.BaseHTTPRequestHandler):
    """The session pages, the clip, the pages' reports and the JPEG WebSocket."""
    protocol_version = "HTTP/1.1"
    media = ""      # folder holding clip.mp4 and the JPEG frames
    jpegs = []
    reports = {}    # code -> latest figures

    def send_bytes(self, body, ctype):
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        code = self.path.rsplit("/", 1)[-1]
        if self.path.startswith("/app/rt/") and code in PAGES:
            with open(os.path.join(PAGES_DIR, PAGES[code]), "rb") as f:
                self.send_bytes(f.read(), "text/html; charset=utf-8")
        elif self.path == "/media/report.js":
            with open(os.path.join(PAGES_DIR, "report.js"), "rb") as f:
                self.send_bytes(f.read(), "text/javascript")
        elif self.path == "/media/clip.mp4":
            with open(os.path.join(Console.media, "clip.mp4"), "rb") as f:
                self.send_bytes(f.read(), "video/mp4")
        elif self.path == "/ws" and self.headers.get("Upgrade", "").lower() == "websocket":
            self.stream_jpegs()
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        Console.reports[self.path.rsplit("/", 1)[-1]] = json.loads(body)
        self.send_response(204)
        self.end_headers()

    def stream_jpegs(self):
        stream(self, lambda i: [Console.jpegs[i % len(Console.jpegs)]], FPS)

    def log_message(self, *args):
        pass


def cpu_seconds(pid):
    """CPU seconds of the whole tree under pid."""
    return sum(cpu(tree(pid)).values())


def shown(code, r):
    """Frames shown so far: presented video frames where the engine counts them,
    else decoded less dropped; canvas draws for the JPEG page."""
    if code.startswith("JPEG"):
        return r["drawn"]
    return r["shown"] or r["decoded"] - r["dropped"]


def progress(code, timeout=60):
    until = time.monotonic() + timeout
    while time.monotonic() < until:
        r = Console.reports.get(code)
        if r and r.get("error"):
            sys.exit(f"bench: {NAMES[code]}: {r['error']}")
        if r and shown(code, r) > 0:
            return r
        time.sleep(0.2)
    sys.exit(f"bench: {NAMES[code]} showed no frame")


def measure(code, pid, seconds):
    progress(code)
    time.sleep(3)  # warm-up
    r0, c0 = Console.reports[code], cpu_seconds(pid)
    time.sleep(seconds)
    r1, c1 = Console.reports[code], cpu_seconds(pid)
    frames = shown(code, r1) - shown(code, r0)
    fps = frames / max(1e-3, (r1["t"] - r0["t"]) / 1000)
    cpu = (c1 - c0) / seconds * 100
    return fps, cpu, (c1 - c0) * 1000 / frames if frames else float("inf")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--seconds", type=int, default=15)
    ap.add_argument("--size", default="1280x720")
    ap.add_argument("--pages", default=",".join(PAGES), help="session codes of the pages to run")
    a = ap.parse_args()
    if not os.environ.get("LUNVO_BENCH_BUS"):
        os.environ["LUNVO_BENCH_BUS"] = "1"
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv])
    app = os.path.join(a.build, "bench", "lunvo-remote-bench")
    if not os.access(app, os.X_OK):
        sys.exit(f"bench: {app} is not built (cmake --build {a.build})")
    port = 27614
    with open(os.path.join(a.build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("LUNVO_BENCH_PORT:"):
                port = int(line.split("=", 1)[1])

    home = tempfile.mkdtemp(prefix="lunvo-media-bench-")
    Console.media = home
    src = ["-f", "lavfi", "-i", f"testsrc2=size={a.size}:rate={FPS}"]
    ff = ["ffmpeg", "-v", "error", "-nostdin", "-y"]
    subprocess.run([*ff, *src, "-t", str(a.seconds + 20), "-c:v", "libx264", "-preset", "veryfast",
                    "-profile:v", "baseline", "-pix_fmt", "yuv420p", "-g", str(FPS), "-movflags",
                    "frag_keyframe+empty_moov+default_base_moof", "-f", "mp4", f"{home}/clip.mp4"], check=True)
    subprocess.run([*ff, *src, "-frames:v", str(FPS), "-q:v", "5", f"{home}/%02d.jpg"], check=True)
    Console.jpegs = [open(os.path.join(home, n), "rb").read() for n in sorted(os.listdir(home)) if n.endswith(".jpg")]

    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    display = ":" + xvfb.stdout.readline().strip()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Console)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    env = dict(os.environ, HOME=home, DISPLAY=display, GDK_BACKEND="x11", XDG_CACHE_HOME=f"{home}/.cache",
               XDG_CONFIG_HOME=f"{home}/.config", XDG_DATA_HOME=f"{home}/.local/share")

    def run_app(code):
        p = subprocess.Popen([app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(5)  # registered on the bus and its page loaded
        url = f"http://127.0.0.1:{port}/app/rt/{code}"
        subprocess.run([app, "lunvoremoteviewer:?u=" + urllib.parse.quote(url, safe="")], env=env, check=True,
                       timeout=30)
        return p

    def run_chromium(code):
        profile = tempfile.mkdtemp(prefix="chromium-", dir=home)
        return subprocess.Popen([CHROMIUM, "--no-sandbox", "--disable-background-networking",
                                 "--disable-component-update", "--disable-sync", "--no-first-run",
                                 f"--user-data-dir={profile}", "--window-size=1360,860",
                                 "--autoplay-policy=no-user-gesture-required",
                                 f"http://127.0.0.1:{port}/app/rt/{code}"],
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    rows = []
    try:
        for code in a.pages.split(","):
            for name, launch in (("app", run_app), ("chromium", run_chromium)):
                Console.reports.pop(code, None)
                p = launch(code)
                try:
                    rows.append((NAMES[code], name, *measure(code, p.pid, a.seconds)))
                finally:
                    stop(p)
                    time.sleep(1)
    finally:
        server.shutdown()
        xvfb.terminate()
        shutil.rmtree(home, ignore_errors=True)

    print(f"{a.size} at {FPS} fps sent, {a.seconds} s measured after a 3 s warm-up")
    print(f"{'page':14}{'engine':10}{'frames/s':>10}{'CPU %':>9}{'ms/frame':>10}")
    for page, engine, fps, load, per in rows:
        print(f"{page:14}{engine:10}{fps:10.1f}{load:9.0f}{per:10.1f}")


if __name__ == "__main__":
    main()
