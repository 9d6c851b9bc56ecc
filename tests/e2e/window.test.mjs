// The window under the real app, one start per case: centred on its screen, on a
// scaled display too, its controls placed by the desktop's button layout, and its
// size, maximised state and place kept from one run to the next.
// Runs lunvo-remote-e2e under Xvfb inside dbus-run-session.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { appEnv, eventually, mainWindow, run, start as startApp, startX, stop } from './desktop.mjs';

const APP = process.env.LUNVO_E2E_APP;
const here = path.dirname(fileURLToPath(import.meta.url));
let X, app, wm, home;

// A home of its own for the test; settings go to GTK's settings.ini.
function makeHome(settings = '') {
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'lunvo-window-'));
  if (settings) {
    fs.mkdirSync(path.join(home, '.config/gtk-4.0'), { recursive: true });
    fs.writeFileSync(path.join(home, '.config/gtk-4.0/settings.ini'), `[Settings]\n${settings}\n`);
  }
  return home;
}

const stateFile = () => path.join(home, '.local/state/lunvo-remote/window.json');
const kept = () => { try { return JSON.parse(fs.readFileSync(stateFile(), 'utf8')); } catch { return null; } };

// Starts the app on the running X server with the test's home.
async function startOn(env) {
  app = startApp(APP, [], { env });
  // Placing the window comes before keep-awake in the started hook.
  await eventually(() => app.err.some(l => l.includes('keep-awake on')), 'the app to start', 30000);
  return mainWindow(env);
}

// Starts the app on a screen of its own.
async function start(screen, extraEnv = {}, { settings = '', xArgs = [] } = {}) {
  assert.ok(APP && process.env.DBUS_SESSION_BUS_ADDRESS, 'LUNVO_E2E_APP and dbus-run-session');
  if (!home) makeHome(settings);
  X = await startX(screen, xArgs);
  const env = { ...appEnv(home, X.display), ...extraEnv };
  return { env, wid: await startOn(env) };
}

// Ends the app as the technician does (Ctrl+Shift+Q), after whatever the X server has told it before.
async function quit(env, wid) {
  await run('xdotool', ['windowfocus', '--sync', wid], { env });
  await run('xdotool', ['key', '--clearmodifiers', 'ctrl+shift+q'], { env });
  assert.deepEqual(await app.exited, { code: 0, signal: null });
}

async function geometry(env, wid) {
  const g = (await run('xdotool', ['getwindowgeometry', wid], { env })).stdout;
  const [x, y] = /Position: (-?\d+),(-?\d+)/.exec(g).slice(1).map(Number);
  const [w, h] = /Geometry: (\d+)x(\d+)/.exec(g).slice(1).map(Number);
  return { x, y, w, h };
}

const wmState = async (env, wid) => (await run('xprop', ['-id', wid, '_NET_WM_STATE'], { env })).stdout;
const action = (env, name) => run('gdbus', ['call', '--session', '--dest', 'com.lunvo.Remote', '--object-path',
  '/com/lunvo/Remote', '--method', 'org.gtk.Actions.Activate', name, '[]', '{}'], { env });

afterEach(async () => {
  await stop(app);
  await stop(wm);
  await stop(X?.proc);
  if (home) fs.rmSync(home, { recursive: true, force: true });
  X = app = wm = home = undefined;
});

for (const [name, screen, scale] of [['plain', [1920, 1080], 1], ['scaled (GDK_SCALE=2)', [3840, 2160], 2]]) {
  test(`the window starts centred on a ${name} display`, async () => {
    const { env, wid } = await start(`${screen[0]}x${screen[1]}x24`, { GDK_SCALE: String(scale) });
    const { x, y, w, h } = await geometry(env, wid);
    assert.equal(w, 1360 * scale);
    assert.deepEqual([x, y], [(screen[0] - w) / 2, (screen[1] - h) / 2]);
  });

  test(`on a ${name} display the window comes back at the size and place it had`, async () => {
    const s = scale;
    let { env, wid } = await start(`${screen[0]}x${screen[1]}x24`, { GDK_SCALE: String(s) });
    await run('xdotool', ['windowsize', '--sync', wid, `${1000 * s}`, `${700 * s}`], { env });
    await run('xdotool', ['windowmove', '--sync', wid, `${100 * s}`, `${50 * s}`], { env });
    // Written once the change has settled, in application pixels.
    await eventually(() => kept()?.x === 100 && kept()?.height === 700, 'the state written');
    assert.deepEqual(kept(), { width: 1000, height: 700, maximized: false, monitor: 'screen', x: 100, y: 50 });
    // A change the app quits before it has settled is written too.
    await run('xdotool', ['windowsize', '--sync', wid, `${1100 * s}`, `${750 * s}`], { env });
    await quit(env, wid);
    assert.equal(kept().width, 1100);
    wid = await startOn(env);
    assert.deepEqual(await geometry(env, wid), { x: 100 * s, y: 50 * s, w: 1100 * s, h: 750 * s });
  });
}

test('its place is kept on its monitor: the window follows the monitor when the monitors are rearranged', async () => {
  // A screen wider than its monitor; the server keeps its monitors while no client is connected.
  X = await startX('2880x1080x24', ['-noreset']);
  makeHome();
  const env = appEnv(home, X.display);
  const monitor = async geo => assert.equal((await run('/usr/bin/python3', [path.join(here, 'monitors.py'), geo], { env })).code, 0);
  await monitor('1920x1080+960+0');
  let wid = await startOn(env);
  assert.deepEqual(await geometry(env, wid), { x: 960 + 280, y: 110, w: 1360, h: 860 });  // centred on it
  await run('xdotool', ['windowmove', '--sync', wid, '1060', '40'], { env });
  await eventually(() => kept()?.x === 100, 'the state written');
  assert.equal(kept().y, 40);
  await quit(env, wid);
  await monitor('1920x1080+0+0');
  wid = await startOn(env);
  assert.deepEqual(await geometry(env, wid), { x: 100, y: 40, w: 1360, h: 860 });
});

test('maximised comes back maximised, full screen does not, and the size before either stays', async () => {
  X = await startX();
  makeHome();
  const env = appEnv(home, X.display);
  wm = startApp('openbox', ['--config-file', '/dev/null'], { env });
  await eventually(async () => /window id/.test((await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env })).stdout),
    'Openbox to manage the screen');
  let wid = await startOn(env);
  await run('xdotool', ['windowsize', '--sync', wid, '1000', '700'], { env });
  await eventually(() => kept()?.width === 1000, 'the size written');
  assert.equal((await action(env, 'zoom')).code, 0);
  await eventually(async () => /MAXIMIZED_HORZ/.test(await wmState(env, wid)), 'the window maximised');
  await eventually(() => kept()?.maximized === true, 'maximised written');
  assert.deepEqual([kept().width, kept().height], [1000, 700]);
  assert.equal((await action(env, 'fullscreen')).code, 0);
  await eventually(async () => /FULLSCREEN/.test(await wmState(env, wid)), 'the window full screen');
  await quit(env, wid);

  wid = await startOn(env);
  await eventually(async () => /MAXIMIZED_HORZ/.test(await wmState(env, wid)), 'the window maximised again');
  assert.doesNotMatch(await wmState(env, wid), /FULLSCREEN/);
  assert.equal((await action(env, 'zoom')).code, 0);
  await eventually(async () => !/MAXIMIZED/.test(await wmState(env, wid)), 'the window unmaximised');
  await eventually(async () => (await geometry(env, wid)).w === 1000, 'the size it had before');
  assert.equal((await geometry(env, wid)).h, 700);
});

// What the state folder may hold that the window must not follow: the defaults
// (centred, 1360 x 860) and one line saying why.
const IGNORED = [
  ['corrupt', '{"width":1000,"hei', 'not a JSON object'],
  ['larger than the screen', '{"width":2500,"height":1000,"monitor":"screen"}', 'size 2500 x 1000 is larger than the screen (1920 x 1080)'],
  ['too small', '{"width":300,"height":200}', 'size 300 x 200 is below 720 x 480'],
  ['oversized', ' '.repeat(5000) + '{"width":1000,"height":700}', 'larger than 4096 bytes'],
];
for (const [what, text, why] of IGNORED) {
  test(`a kept state that is ${what} gives the default window and a log line`, async () => {
    makeHome();
    fs.mkdirSync(path.dirname(stateFile()), { recursive: true });
    fs.writeFileSync(stateFile(), text);
    const { env, wid } = await start('1920x1080x24');
    assert.deepEqual(await geometry(env, wid), { x: 280, y: 110, w: 1360, h: 860 });
    const line = `window: ignored ${stateFile()}: ${why}; the window opens at its default size`;
    assert.equal(app.err.filter(l => l.includes('window: ')).map(l => l.slice(20)).join('\n'), line);
  });
}

test('a kept size whose monitor has gone stays, centred on the monitor there is', async () => {
  makeHome();
  fs.mkdirSync(path.dirname(stateFile()), { recursive: true });
  fs.writeFileSync(stateFile(), '{"width":1000,"height":700,"monitor":"HDMI-1","x":1500,"y":30}');
  const { env, wid } = await start('1920x1080x24');
  assert.deepEqual(await geometry(env, wid), { x: 460, y: 190, w: 1000, h: 700 });
  assert.ok(!app.err.some(l => l.includes('window: ')), app.err.join('\n'));
});

test("one bar: no title bar from the window manager, and the close button where the button layout puts it", async () => {
  const { env, wid } = await start('1920x1080x24', {}, { settings: 'gtk-decoration-layout=close:' });
  // Motif hints: flags, functions, decorations; decorations 0 asks the window manager for no frame.
  const hints = (await run('xprop', ['-id', wid, '_MOTIF_WM_HINTS'], { env })).stdout;
  const [flags, , decorations] = hints.split('=')[1].split(',').map(v => Number(v.trim()));
  assert.ok(flags & 2, hints);
  assert.equal(decorations, 0, hints);
  // Just inside the window's frame, centred on the tabs' row.
  assert.equal((await run('xdotool', ['mousemove', '--window', wid, '27', '28', 'click', '1'], { env })).code, 0);
  assert.deepEqual(await app.exited, { code: 0, signal: null });
});
