// End-to-end test of a real remote screen in a session tab: Debian's noVNC in a
// session page of the real app connects through websockify to x11vnc, which serves
// a second Xvfb display (the remote machine). The remote shows a known picture and
// logs every key it receives (remote_keys.py). Runs inside dbus-run-session; the app
// under test has its console at http://127.0.0.1:$LUNVO_E2E_PORT, which this file serves.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { appEnv, eventually, mainWindow, run, sleep, start, startX, stop, stopRun } from './desktop.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const APP = process.env.LUNVO_E2E_APP;
const PORT = Number(process.env.LUNVO_E2E_PORT);
const NOVNC = '/usr/share/novnc';
const CODE = 'VNC234';
const TYPES = { '.js': 'text/javascript', '.html': 'text/html; charset=utf-8', '.json': 'application/json' };

let X, remote, logger, vnc, ws, server, app, home, env, wid;
const reports = [];

function freePort() {
  return new Promise(resolve => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const listening = port => new Promise(resolve => {
  const c = net.connect(port, '127.0.0.1', () => { c.destroy(); resolve(true); });
  c.on('error', () => resolve(false));
});

// The console: the session page, noVNC's files under /novnc/ and the page's reports.
function startConsole() {
  const s = http.createServer((req, res) => {
    const u = new URL(req.url, 'http://127.0.0.1');
    if (req.method === 'POST' && u.pathname === '/report') {
      let body = '';
      req.on('data', d => { body += d; });
      req.on('end', () => { reports.push(JSON.parse(body)); res.writeHead(204).end(); });
      return;
    }
    let file = null;
    if (u.pathname === `/app/rt/${CODE}`) file = path.join(here, 'vnc', 'session.html');
    else if (u.pathname.startsWith('/novnc/')) {
      file = path.join(NOVNC, path.normalize(u.pathname.slice('/novnc/'.length)));
      if (!file.startsWith(NOVNC + path.sep)) file = null;
    }
    if (!file || !fs.existsSync(file)) { res.writeHead(404).end(); return; }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    res.end(fs.readFileSync(file));
  });
  return new Promise((resolve, reject) => {
    s.once('error', reject);
    s.listen(PORT, '127.0.0.1', () => resolve(s));
  });
}

// Pixels of the app's window in the colour given (ImageMagick's histogram of a screenshot).
async function pixels(colour) {
  const shot = path.join(home, 'window.png');
  assert.equal((await run('import', ['-window', wid, shot], { env })).code, 0);
  const h = await run('convert', [shot, '-format', '%c', 'histogram:info:-']);
  const line = h.stdout.split('\n').find(l => l.includes(colour));
  return line ? Number(line.trim().split(':')[0]) : 0;
}

const remoteKeys = () => logger.out.filter(l => l.startsWith('{')).map(l => JSON.parse(l));

before(async () => {
  assert.ok(APP && PORT, 'LUNVO_E2E_APP and LUNVO_E2E_PORT must be set');
  assert.ok(process.env.DBUS_SESSION_BUS_ADDRESS, 'run inside dbus-run-session');
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'lunvo-vnc-'));
  X = await startX();
  remote = await startX('1024x768x24');
  const remoteEnv = { PATH: process.env.PATH, HOME: home, DISPLAY: remote.display };
  logger = start('/usr/bin/python3', [path.join(here, 'remote_keys.py'), '--paint'], { env: remoteEnv });
  await eventually(() => logger.out.includes('ready'), 'the remote key logger');
  const rfbPort = await freePort(), wsPort = await freePort();
  // -nomodtweak: keys arrive with the modifiers as typed (Shift+Tab stays Shift and Tab).
  vnc = start('x11vnc', ['-display', remote.display, '-rfbport', String(rfbPort), '-localhost', '-nopw', '-forever',
    '-shared', '-nomodtweak', '-quiet'], { env: { ...remoteEnv, X11VNC_AVOID_WINDOWS: 'never' } });
  await eventually(() => listening(rfbPort), 'x11vnc', 30000);
  ws = start('websockify', [`127.0.0.1:${wsPort}`, `127.0.0.1:${rfbPort}`], { env: remoteEnv });
  await eventually(() => listening(wsPort), 'websockify', 30000);
  server = await startConsole();

  env = appEnv(home, X.display);
  app = start(APP, [], { env });
  wid = await mainWindow(env);
  const link = 'lunvoremoteviewer:?u=' + encodeURIComponent(`http://127.0.0.1:${PORT}/app/rt/${CODE}?ws=${wsPort}`);
  assert.equal((await run(APP, [link], { env })).code, 0);
  await eventually(() => reports.some(r => r.kind === 'connected'), 'noVNC to connect', 30000);
});

after(async () => {
  await stopRun({ app, X });
  await Promise.all([ws, vnc, logger, remote?.proc].map(p => stop(p)));
  await new Promise(r => server ? server.close(r) : r());
  if (home) fs.rmSync(home, { recursive: true, force: true });
});

test('the remote screen shows in the session tab', async () => {
  // Left half magenta, right half green on the remote; noVNC draws it 1:1.
  await eventually(async () => await pixels('#FF00FF') > 100000 && await pixels('#00FF00') > 100000,
    'the remote picture in the app window', 30000);
});

test('typed keys reach the remote machine with their modifiers', async () => {
  const xdo = (...args) => run('xdotool', args, { env });
  // A click on the remote screen gives noVNC's canvas the keyboard focus; probe with a
  // letter until it arrives at the remote.
  await eventually(async () => {
    await xdo('windowfocus', wid);
    await xdo('mousemove', '--window', wid, '400', '400', 'click', '1');
    await xdo('key', 'q');
    await sleep(300);
    return remoteKeys().some(k => k.key === 'q');
  }, 'the keyboard focus in the remote screen');
  const keys = [
    ['a', 'a', {}],
    ['shift+Tab', 'Tab', { shift: true }],
    ['Tab', 'Tab', {}],
    ['ctrl+c', 'c', { ctrl: true }],
    ['ctrl+w', 'w', { ctrl: true }],
    ['shift+Tab', 'Tab', { shift: true }],
    ['alt+f', 'f', { alt: true }],
    ['Escape', 'Escape', {}],
    ['b', 'b', {}],
  ];
  for (const [combo, key, mods] of keys) {
    const seen = remoteKeys().length;
    assert.equal((await xdo('key', '--clearmodifiers', combo)).code, 0);
    const want = { key, shift: false, ctrl: false, alt: false, ...mods };
    await eventually(() => remoteKeys().slice(seen).some(k => k.key === want.key && k.shift === want.shift &&
      k.ctrl === want.ctrl && k.alt === want.alt), `${combo} at the remote machine`, 10000);
  }
  assert.equal(app.exitCode, null, 'the app still runs');
});
