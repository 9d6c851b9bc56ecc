// End-to-end test of the real desktop app: lunvo-remote under Xvfb on a private
// session bus (this file runs inside dbus-run-session), with a fake notification
// service on that bus, HOME in a temporary folder and the scripted console of the
// page tests on loopback. The app under test is built with its console at
// http://127.0.0.1:$LUNVO_E2E_PORT.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startConsole } from '../page/console.mjs';
import { appEnv, eventually, run, sleep, start, startNotifications, startX, stopRun } from './desktop.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const APP = process.env.LUNVO_E2E_APP;
const PORT = Number(process.env.LUNVO_E2E_PORT);

let X, notes, con, app, home, env, wid, attacker;
const logLine = /^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d (.*)$/;
const appLog = () => app.err.map(l => logLine.exec(l)).filter(Boolean).map(m => m[1]);
const notified = () => notes.out.filter(l => l.startsWith('{')).map(l => JSON.parse(l));
const link = code => 'lunvoremoteviewer:?u=' + encodeURIComponent(`${con.url}/app/rt/${code}`);
const launch = l => run(APP, [l], { env });

async function title() {
  const r = await run('xprop', ['-id', wid, '_NET_WM_NAME'], { env: { ...env, LC_ALL: 'C.UTF-8' } });
  const m = /= "(.*)"$/.exec(r.stdout.trim());
  return m ? JSON.parse(`"${m[1]}"`) : null;
}

before(async () => {
  assert.ok(APP && PORT, 'LUNVO_E2E_APP and LUNVO_E2E_PORT must be set');
  assert.ok(process.env.DBUS_SESSION_BUS_ADDRESS, 'run inside dbus-run-session');
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'lunvo-e2e-'));
  fs.mkdirSync(path.join(home, 'Downloads'));  // where the saves land
  X = await startX();
  env = appEnv(home, X.display);
  notes = await startNotifications();
  con = await startConsole({ port: PORT });

  // A page on another loopback origin that tries every way to reach the local API.
  attacker = http.createServer((req, res) => {
    if (req.url === '/elsewhere') attacker.left = true;
    if (req.url === '/attack') {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(fs.readFileSync(path.join(here, 'attack.html')));
    } else if (req.url === '/report' && req.method === 'POST') {
      let body = '';
      req.on('data', d => (body += d));
      req.on('end', () => { attacker.reports.push(JSON.parse(body)); res.writeHead(204).end(); });
    } else res.writeHead(404).end();
  });
  attacker.reports = [];
  await new Promise(r => attacker.listen(0, '127.0.0.1', r));
  attacker.url = `http://127.0.0.1:${attacker.address().port}`;

  app = start(APP, [], { env });
  await eventually(() => appLog().some(l => l.startsWith('Lunvo Remote: keep-awake')), 'the app to start', 30000);
  const r = await eventually(async () => {
    const s = await run('xdotool', ['search', '--onlyvisible', '--name', '^Lunvo Remote$'], { env });
    return s.stdout.trim().split('\n').filter(Boolean)[0];
  }, 'the window');
  wid = r;
});

after(async () => {
  await stopRun({ app, notes, X });
  await con?.close();
  attacker?.close();
  if (process.env.LUNVO_E2E_KEEP) console.log('kept', home, '\n' + app?.err.join('\n'));
  else if (home) fs.rmSync(home, { recursive: true, force: true });
});

test('keep-awake switches the one web view and logs it once', async () => {
  const lines = appLog().filter(l => l.startsWith('Lunvo Remote: keep-awake'));
  assert.deepEqual(lines, ['Lunvo Remote: keep-awake on 1 web view(s)']);
  assert.equal(await title(), 'Lunvo Remote');
});

test("dragging the page's top strip moves the window", async () => {
  const where = async () => {
    const g = await run('xdotool', ['getwindowgeometry', wid], { env });
    return /Position: (-?\d+),(-?\d+)/.exec(g.stdout).slice(1).map(Number);
  };
  const [x, y] = await where();
  // The strip is the window's title bar; its right end holds no tab.
  assert.equal((await run('xdotool', ['mousemove', '--window', wid, '1100', '20', 'mousedown', '1'], { env })).code, 0);
  // The move starts once the page has seen the drag, which takes a while on a busy
  // machine: the button stays down and the pointer keeps moving until the window follows.
  const moved = async () => { const [nx, ny] = await where(); return nx > x + 50 && ny > y + 20; };
  try {
    await eventually(async () => {
      await run('xdotool', ['mousemove_relative', '10', '5'], { env });
      await sleep(50);
      return moved();
    }, 'the window to move');
  } finally {
    await run('xdotool', ['mouseup', '1'], { env });
  }
});

test('a launch link given to a second start opens a tab whose session page loads', async () => {
  const second = await launch(link('ABC234'));
  assert.equal(second.code, 0, second.stderr);
  const load = await con.waitLoad('ABC234', 1, 20000);
  assert.equal(load.href, `${con.url}/app/rt/ABC234`);
});

test('/api/title sets the window title as the X server reports it', async () => {
  await eventually(async () => (await title()) === 'ABC234 · Lunvo Remote', 'the tab title');
  await con.send('ABC234', { do: 'post', msg: { lunvo: true, type: 'info', hostname: 'desk-7' } });
  await eventually(async () => (await title()) === 'desk-7 · Lunvo Remote', 'the host name in the title');
});

test('Control-Alt-1 reaches the session page as the screen command', async () => {
  const r = await run('xdotool', ['windowfocus', wid], { env });
  assert.equal(r.code, 0, r.stderr);
  await sleep(300);
  const k = await run('xdotool', ['key', '--clearmodifiers', 'ctrl+alt+1'], { env });
  assert.equal(k.code, 0, k.stderr);
  const got = await con.waitReceived('ABC234', d => d.type === 'cmd' && d.op === 'screen', 20000);
  assert.deepEqual(got.data, { lunvo: true, type: 'cmd', op: 'screen', i: 0 });
});

test('a chat message from a session page in the background reaches the notification service', async () => {
  assert.equal((await launch(link('XYZ789'))).code, 0);
  await con.waitLoad('XYZ789', 1, 20000);
  await con.send('ABC234', { do: 'post', msg: { lunvo: true, type: 'chat', from: 'ann', text: 'hello <there>' } });
  const n = await eventually(() => notified().find(x => x.body === 'ann: hello <there>'), 'the chat notification');
  assert.equal(n.summary, 'ABC234 · desk-7');  // named by its session code first
});

test('clicking a chat notification shows the tab it came from', async () => {
  const n = notified().find(x => x.body === 'ann: hello <there>');
  assert.ok(n.actions.includes('default'), 'the notification can be clicked');
  assert.equal(await title(), 'XYZ789 · Lunvo Remote');
  notes.stdin.write(`invoke ${n.id} default\n`);
  await eventually(async () => (await title()) === 'desk-7 · Lunvo Remote', 'the chat tab to come forward');
});

test('a Blob of a few MB saved by a session page lands intact in ~/Downloads', async () => {
  const data = randomBytes(3 * 1024 * 1024 + 17);
  await con.send('XYZ789', {
    do: 'post',
    msg: { lunvo: true, type: 'save', name: 'capture.bin' },
    blob: { base64: data.toString('base64'), type: 'application/octet-stream' },
  }, 20000);
  const n = await eventually(() => notified().find(x => x.summary === 'Downloaded'), 'the saved notification', 20000);
  assert.equal(n.body, 'capture.bin is in your Downloads folder.');
  const saved = fs.readFileSync(path.join(home, 'Downloads', 'capture.bin'));
  const sha = b => createHash('sha256').update(b).digest('hex');
  assert.equal(saved.length, data.length);
  assert.equal(sha(saved), sha(data));
  assert.equal(app.exitCode, null, 'the app is still running');
});

test("a session page's attempts to call the local API reach no handler", async () => {
  assert.equal((await launch(link('HJK234'))).code, 0);
  await con.waitLoad('HJK234', 1, 20000);
  await eventually(async () => (await title()) === 'HJK234 · Lunvo Remote', 'the tab title');
  const before = await title();
  const heard = notified().length;
  await con.send('HJK234', { do: 'navigate', url: `${attacker.url}/attack` });
  const report = await eventually(() => attacker.reports[0], 'the attack page to finish', 20000);
  await sleep(1000);
  // fetch, no-cors fetch, image and form post: none was answered by the app.
  assert.match(report.fetch, /^failed/);
  assert.equal(report.image, 'error');
  assert.equal(await title(), before, 'no request set the title');
  assert.equal(notified().length, heard, 'no request posted a notification');
  // A click on a link to the top: the main view does not leave the app's page,
  // which still takes links afterwards.
  await eventually(() => attacker.reports[1]?.ready, 'the link to the top');
  const click = await run('xdotool', ['mousemove', '--window', wid, '680', '500', 'click', '1'], { env });
  assert.equal(click.code, 0, click.stderr);
  await sleep(1500);
  assert.equal(await title(), before);
  assert.equal((await launch(link('DEF456'))).code, 0);
  await con.waitLoad('DEF456', 1, 20000);
});

// A page that times a 100 ms interval and reports each gap with the page's visibility.
const timerPage = `<!doctype html><meta charset="utf-8"><title>timer</title><script>
let last = performance.now(), batch = [];
setInterval(() => {
  const now = performance.now();
  batch.push({gap: now - last, hidden: document.visibilityState === 'hidden'});
  last = now;
  if (batch.length >= 5) { fetch('/ticks', {method: 'POST', body: JSON.stringify(batch)}); batch = []; }
}, 100);
</script>`;

test("a session page's 100 ms interval keeps its rate while the window is unmapped", async () => {
  const ticks = [];
  const timers = http.createServer((req, res) => {
    if (req.url === '/timer') {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(timerPage);
    } else if (req.url === '/ticks' && req.method === 'POST') {
      let body = '';
      req.on('data', d => (body += d));
      req.on('end', () => { ticks.push(...JSON.parse(body)); res.writeHead(204).end(); });
    } else res.writeHead(404).end();
  });
  await new Promise(r => timers.listen(0, '127.0.0.1', r));
  try {
    assert.equal((await launch(link('KEEP23'))).code, 0);
    await con.waitLoad('KEEP23', 1, 20000);
    await con.send('KEEP23', { do: 'navigate', url: `http://127.0.0.1:${timers.address().port}/timer` });
    await eventually(() => ticks.length >= 5, 'the timer page to tick');
    assert.equal((await run('xdotool', ['windowunmap', '--sync', wid], { env })).code, 0);
    const hidden = () => ticks.filter(t => t.hidden);
    await eventually(() => hidden().length > 0, 'the page to report itself hidden');
    // 30 gaps at full rate take 3 s; a throttled page (one tick a second) gets
    // about 12 in the time allowed, and its median shows it.
    const until = Date.now() + 12000;
    while (hidden().length < 31 && Date.now() < until) await sleep(200);
    const gaps = hidden().slice(1).map(t => t.gap).sort((a, b) => a - b);
    assert.ok(gaps.length >= 5, `only ${gaps.length} ticks while hidden`);
    const median = gaps[Math.floor(gaps.length / 2)];
    assert.ok(median < 150, `median gap ${median.toFixed(1)} ms over ${gaps.length} ticks while hidden`);
  } finally {
    await run('xdotool', ['windowmap', '--sync', wid], { env });
    timers.close();
  }
});

test('without a session bus the app exits with status 1 and one log line', async () => {
  const r = await run(APP, [], { env: { ...env, DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' } });
  assert.equal(r.code, 1);
  const lines = r.stderr.split('\n').filter(l => logLine.test(l));
  assert.equal(lines.length, 1, r.stderr);
});
