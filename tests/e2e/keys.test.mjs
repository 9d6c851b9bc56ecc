// Keys under the real app: while a session page holds the keyboard focus, the key
// combinations a remote machine needs reach it (Shift+Tab as the key Tab), and the app's own commands use
// keys the remote does not (Ctrl+Shift+W, Ctrl+Shift+Q; F10 opens the primary
// menu). Runs lunvo-remote-e2e under Xvfb inside dbus-run-session, with the
// scripted console of the page tests on loopback.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startConsole } from '../page/console.mjs';
import { appEnv, eventually, mainWindow, sessionKeys, run, sleep, start, startX, stop } from './desktop.mjs';

const APP = process.env.LUNVO_E2E_APP;
const PORT = Number(process.env.LUNVO_E2E_PORT);
const CODE = 'KEY234';

let X, con, app, home, env, wid;
const xdo = (...args) => run('xdotool', args, { env });
const title = async () => (await xdo('getwindowname', wid)).stdout.trim();
// Windows of the X server that are mapped: the main window, and a popover while one is open.
const mapped = async () => (await xdo('search', '--onlyvisible', '--name', '')).stdout.trim().split('\n').filter(Boolean);

before(async () => {
  assert.ok(APP && PORT, 'LUNVO_E2E_APP and LUNVO_E2E_PORT must be set');
  assert.ok(process.env.DBUS_SESSION_BUS_ADDRESS, 'run inside dbus-run-session');
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'lunvo-keys-'));
  X = await startX();
  env = appEnv(home, X.display);
  con = await startConsole({ port: PORT });
  app = start(APP, [], { env });
  wid = await mainWindow(env);
  const link = 'lunvoremoteviewer:?u=' + encodeURIComponent(`${con.url}/app/rt/${CODE}`);
  assert.equal((await run(APP, [link], { env })).code, 0);
  await con.waitLoad(CODE, 1, 20000);
  await eventually(async () => (await title()) === `${CODE} · Lunvo Remote`, 'the tab');
  // A click into the session page gives it the keyboard focus, once the frame shows:
  // click until a probing Shift arrives there.
  await eventually(async () => {
    await xdo('windowfocus', wid);
    await xdo('mousemove', '--window', wid, '680', '400', 'click', '1');
    await xdo('key', 'shift');
    await sleep(300);
    return con.keys(CODE).some(k => k.key === 'Shift');
  }, 'the keyboard focus in the session page');
});

after(async () => {
  await stop(app);
  await stop(X?.proc);
  await con?.close();
  if (home) fs.rmSync(home, { recursive: true, force: true });
});

test('the keys a remote machine needs reach the session page and leave the app and the tab alone', async () => {
  // A remote screen keeps Tab for the remote machine, so the focus stays in the page.
  await con.send(CODE, { do: 'script', js: "addEventListener('keydown', e => { if (e.key === 'Tab') e.preventDefault(); });" });
  const windows = (await mapped()).length;
  for (const [combo, key, mods] of sessionKeys) {
    const seen = con.keys(CODE).length;
    assert.equal((await xdo('key', '--clearmodifiers', combo)).code, 0);
    const want = { key, ctrl: false, shift: false, alt: false, ...mods };
    await eventually(() => con.keys(CODE).slice(seen).some(k => JSON.stringify(k) === JSON.stringify(want)),
      `${combo} as a keydown in the session page`, 10000);
  }
  await sleep(1000);  // room for a tab closing, a reload or the app quitting, which must not come
  assert.equal((await mapped()).length, windows, 'no menu or popup opened');
  assert.equal(app.exitCode, null, 'the app still runs');
  assert.equal(await title(), `${CODE} · Lunvo Remote`, 'the tab is still there');
  assert.equal(con.loads(CODE).length, 1, 'the session page was loaded once');
});

test('F10 opens the primary menu and Escape closes it', async () => {
  const before = (await mapped()).length;
  const seen = con.keys(CODE).length;
  assert.equal((await xdo('key', '--clearmodifiers', 'F10')).code, 0);
  await eventually(async () => (await mapped()).length > before, 'the menu to open', 10000);
  assert.equal((await xdo('key', 'Escape')).code, 0);
  await eventually(async () => (await mapped()).length === before, 'the menu to close', 10000);
  assert.ok(!con.keys(CODE).slice(seen).some(k => k.key === 'F10'), 'F10 belongs to the app');
});

test('Ctrl+Shift+W closes the tab and Ctrl+Shift+Q quits the app', async () => {
  assert.equal((await xdo('key', '--clearmodifiers', 'ctrl+shift+w')).code, 0);
  await eventually(async () => (await title()) === 'Lunvo Remote', 'the tab to close');
  assert.equal(app.exitCode, null);
  assert.equal((await xdo('key', '--clearmodifiers', 'ctrl+shift+q')).code, 0);
  assert.deepEqual(await app.exited, { code: 0, signal: null });
});
