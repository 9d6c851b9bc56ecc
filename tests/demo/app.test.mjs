// The demo console with the real app: lunvo-remote (built with its console at
// http://127.0.0.1:$LUNVO_E2E_PORT) under Xvfb on a private session bus (this file
// runs inside dbus-run-session), with the fake notification service of the desktop
// end-to-end test. Launch links go through the desktop entry that the run command
// registers, as a browser's Connect would.
import {test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import {mkdirSync, mkdtempSync, readFileSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {dirname, join} from 'node:path';
import {fileURLToPath} from 'node:url';
import {demoBin, start, stop, sessions, session, act, seen, until} from './lib.mjs';
import {run as runCommand, startX} from '../e2e/desktop.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const APP = process.env.LUNVO_E2E_APP;
const PORT = process.env.LUNVO_E2E_PORT;

const run = (cmd, args, env) => runCommand(cmd, args, {env});

// A child whose standard output lines are collected.
function child(cmd, args, env) {
  const p = spawn(cmd, args, {env, stdio: ['ignore', 'pipe', 'pipe']});
  p.lines = [];
  p.log = '';
  let rest = '';
  p.stdout.on('data', d => { const parts = (rest + d).split('\n'); rest = parts.pop(); p.lines.push(...parts); });
  p.stderr.on('data', d => p.log += d);
  return p;
}

let X, notes, demo, app, home, env, wid, a, b;
const notified = () => notes.lines.filter(l => l.startsWith('{')).map(l => JSON.parse(l));
const note = (pred, what) => until(async () => notified().find(pred), Boolean, what);
const title = async () => (await run('xdotool', ['getwindowname', wid], env)).stdout.trim();
const connect = async s => {
  const r = await run('xdg-open', [s.launch], env);
  assert.equal(r.code, 0, `xdg-open: ${r.stderr}`);
};
async function keys(combo) {
  assert.equal((await run('xdotool', ['windowfocus', '--sync', wid], env)).code, 0);
  const r = await run('xdotool', ['key', '--clearmodifiers', combo], env);
  assert.equal(r.code, 0, r.stderr);
}

before(async () => {
  assert.ok(APP && PORT, 'LUNVO_E2E_APP and LUNVO_E2E_PORT must be set');
  assert.ok(process.env.DBUS_SESSION_BUS_ADDRESS, 'run inside dbus-run-session');
  home = mkdtempSync(join(tmpdir(), 'lunvo-demo-app-'));
  mkdirSync(join(home, 'Downloads'));
  X = await startX('1280x800x24');
  env = {
    PATH: process.env.PATH, HOME: home, DISPLAY: X.display, GDK_BACKEND: 'x11',
    DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS,
    XDG_CONFIG_HOME: join(home, '.config'), XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'), XDG_RUNTIME_DIR: home,
  };
  notes = child('/usr/bin/python3', [join(here, '../e2e/fake_notifications.py')], env);
  await until(async () => notes.lines.includes('ready'), Boolean, 'the fake notification service');
  demo = await start(demoBin, ['--port', PORT, '--sessions', '2', '--chat-every', '0']);
  [a, b] = await sessions(demo.base);
  const reg = await run(join(here, '../../demo/register-handler'), [APP], env);
  assert.equal(reg.code, 0, reg.stderr);
  app = child(APP, [], env);
  try {
    wid = await until(async () => (await run('xdotool', ['search', '--onlyvisible', '--name', '^Lunvo Remote$'], env))
      .stdout.trim().split('\n').filter(Boolean)[0], Boolean, 'the window', 60000);
  } catch (e) {
    throw new Error(`${e.message}; app exit ${app.exitCode}, log:\n${app.log}`);
  }
});

after(async () => {
  if (app && app.exitCode === null) app.kill('SIGTERM');
  notes?.kill();
  X?.proc.kill();
  stop(demo);
  if (home) rmSync(home, {recursive: true, force: true});
});

test('Connect through the registered desktop entry opens a live tab named after the host', async () => {
  await connect(a);
  await until(title, t => t === `${a.host} · Lunvo Remote`, 'the host name in the window title', 20000);
  await seen(demo.base, a.code, e => e.what === 'cmd' && e.op === 'focus', 'the focus command');
  assert.equal((await session(demo.base, a.code)).status, 'connected');
});

test('chat from a session in the background reaches the notification service', async () => {
  await connect(b);
  await until(title, t => t === `${b.host} · Lunvo Remote`, 'the second tab active', 20000);
  await act(demo.base, a.code, {do: 'chat', text: 'is anyone there?'});
  await note(n => n.summary === `${a.code} · ${a.host}` && /^\w+: is anyone there\?$/.test(n.body), 'the chat notification');
});

test('remote text reaches the system clipboard and comes back as a paste', async () => {
  await act(demo.base, b.code, {do: 'clip', text: 'serial 4711-AB ✓'});
  await seen(demo.base, b.code, e => e.what === 'clip', 'the clip sent');
  // The clipboard is read only for the tab in front of a focused window, as it is
  // when the technician clicks "Paste my clipboard".
  assert.equal((await run('xdotool', ['windowfocus', '--sync', wid], env)).code, 0);
  await act(demo.base, b.code, {do: 'paste-request'});
  await seen(demo.base, b.code, e => e.what === 'paste' && e.text === 'serial 4711-AB ✓', 'the paste');
});

test('a file from the session page lands in ~/Downloads', async () => {
  const text = 'line one\nline two ü\n';
  await act(demo.base, b.code, {do: 'save', name: 'printer-log.txt', text});
  await note(n => n.summary === 'Downloaded' && n.body === 'printer-log.txt is in your Downloads folder.', 'the download');
  assert.equal(readFileSync(join(home, 'Downloads', 'printer-log.txt'), 'utf8'), text);
});

test('Session menu keys reach the active session page', async () => {
  await keys('ctrl+alt+w');
  await seen(demo.base, b.code, e => e.what === 'cmd' && e.op === 'win', 'the Windows key command');
  await keys('ctrl+alt+0');
  await seen(demo.base, b.code, e => e.what === 'cmd' && e.op === 'screen' && e.i === -1, 'all screens');
  assert.ok(!(await session(demo.base, a.code)).seen.some(e => e.op === 'win'), 'the background session got nothing');
});

test('the end of a session: the customer leaving notifies, ending it from the menu does not', async () => {
  await act(demo.base, a.code, {do: 'leave'});
  await note(n => n.summary === 'Session ended' && n.body === `${a.code} · ${a.host}: the customer left`, 'the end notification');
  const before = notified().length;
  await keys('ctrl+alt+e');
  await seen(demo.base, b.code, e => e.what === 'ended' && e.mine === true, 'the session ended from the menu');
  assert.equal((await session(demo.base, b.code)).status, 'ended');
  await new Promise(r => setTimeout(r, 500));  // room for a notification that should not come
  assert.equal(notified().length, before, 'no notification for an end of our own');
  assert.equal(await title(), `${b.host} · Lunvo Remote`, 'the ended tab stays');
});
