// The window under the real app, one start per case: centred on its screen, on a
// scaled display too, and its controls placed by the desktop's button layout.
// Runs lunvo-remote-e2e under Xvfb inside dbus-run-session.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { appEnv, eventually, mainWindow, run, start as startApp, startX, stop } from './desktop.mjs';

const APP = process.env.LUNVO_E2E_APP;
let X, app, home;

// Starts the app on a screen of its own; settings go to GTK's settings.ini.
async function start(screen, extraEnv = {}, settings = '') {
  assert.ok(APP && process.env.DBUS_SESSION_BUS_ADDRESS, 'LUNVO_E2E_APP and dbus-run-session');
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'lunvo-window-'));
  if (settings) {
    fs.mkdirSync(path.join(home, '.config/gtk-4.0'), { recursive: true });
    fs.writeFileSync(path.join(home, '.config/gtk-4.0/settings.ini'), `[Settings]\n${settings}\n`);
  }
  X = await startX(screen);
  const env = { ...appEnv(home, X.display), ...extraEnv };
  app = startApp(APP, [], { env });
  // Centring comes before keep-awake in the started hook.
  await eventually(() => app.err.some(l => l.includes('keep-awake on')), 'the app to start', 30000);
  return { env, wid: await mainWindow(env) };
}

afterEach(async () => {
  await stop(app);
  await stop(X?.proc);
  if (home) fs.rmSync(home, { recursive: true, force: true });
});

for (const [name, screen, scale] of [['plain', [1920, 1080], '1'], ['scaled (GDK_SCALE=2)', [3840, 2160], '2']]) {
  test(`the window starts centred on a ${name} display`, async () => {
    const { env, wid } = await start(`${screen[0]}x${screen[1]}x24`, { GDK_SCALE: scale });
    const g = (await run('xdotool', ['getwindowgeometry', wid], { env })).stdout;
    const [x, y] = /Position: (-?\d+),(-?\d+)/.exec(g).slice(1).map(Number);
    const [w, h] = /Geometry: (\d+)x(\d+)/.exec(g).slice(1).map(Number);
    assert.equal(w, 1360 * Number(scale), g);
    assert.deepEqual([x, y], [(screen[0] - w) / 2, (screen[1] - h) / 2], g);
  });
}

test("one bar: no title bar from the window manager, and the close button where the button layout puts it", async () => {
  const { env, wid } = await start('1920x1080x24', {}, 'gtk-decoration-layout=close:');
  // Motif hints: flags, functions, decorations; decorations 0 asks the window manager for no frame.
  const hints = (await run('xprop', ['-id', wid, '_MOTIF_WM_HINTS'], { env })).stdout;
  const [flags, , decorations] = hints.split('=')[1].split(',').map(v => Number(v.trim()));
  assert.ok(flags & 2, hints);
  assert.equal(decorations, 0, hints);
  // Just inside the window's frame, centred on the tabs' row.
  assert.equal((await run('xdotool', ['mousemove', '--window', wid, '27', '28', 'click', '1'], { env })).code, 0);
  assert.deepEqual(await app.exited, { code: 0, signal: null });
});
