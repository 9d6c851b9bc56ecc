// The technician's keyboard under the real app, on a desktop that takes keys of
// its own: Openbox as window manager, bound to Alt+Tab and Super as a desktop is,
// each binding writing a line to a file. Covers sending the system keys to the
// remote and giving them back, the keys for tabs and focus, full screen, and the
// strip as a screen reader reads it over AT-SPI (a private accessibility bus).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startConsole } from '../page/console.mjs';
import { appEnv, eventually, mainWindow, run, sleep, start, startX, stop } from './desktop.mjs';

const APP = process.env.LUNVO_E2E_APP;
const PORT = Number(process.env.LUNVO_E2E_PORT);
const CODES = ['KBA234', 'KBB234', 'KBC234'];
const here = path.dirname(fileURLToPath(import.meta.url));

let X, con, app, wm, bus, home, env, wid, desktopKeys;
const xdo = (...args) => run('xdotool', args, { env });
const press = combo => xdo('key', '--clearmodifiers', combo);
const title = async () => (await xdo('getwindowname', wid)).stdout.trim();
const gtkAction = (method, ...args) => run('gdbus', ['call', '--session', '--dest', 'com.lunvo.Remote',
  '--object-path', '/com/lunvo/Remote', '--method', `org.gtk.Actions.${method}`, ...args], { env });
// The state of a checked menu item: true or false.
const checked = async action => /\[<true>\]/.test((await gtkAction('Describe', action)).stdout);
const a11y = async what => JSON.parse((await run('/usr/bin/python3', [path.join(here, 'a11y_strip.py'), what], { env })).stdout);
// The desktop's own shortcuts that fired, one line each.
const desktopGot = () => (fs.existsSync(desktopKeys) ? fs.readFileSync(desktopKeys, 'utf8') : '').split('\n').filter(Boolean);
const keysOf = code => con.keys(code);
// Presses and releases one key by its keysym through XTEST. xdotool presses Left Ctrl
// along with Right Ctrl, as it does for every modifier key it is given.
const XKEY = `import ctypes, sys
x, t = ctypes.CDLL('libX11.so.6'), ctypes.CDLL('libXtst.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
d = ctypes.c_void_p(x.XOpenDisplay(None))
k = x.XKeysymToKeycode(d, ctypes.c_ulong(int(sys.argv[1], 16)))
t.XTestFakeKeyEvent(d, k, 1, 0); t.XTestFakeKeyEvent(d, k, 0, 0); x.XSync(d, 0)`;
const pressOnly = keysym => run('/usr/bin/python3', ['-c', XKEY, keysym], { env });
const isTab = k => k.key === 'Tab' && k.alt;
const isSuper = k => ['Meta', 'OS', 'Super'].includes(k.key);

// Waits until a probing Shift reaches the session page of `code` (the focus is there).
async function focusIn(code) {
  await eventually(async () => {
    const seen = keysOf(code).length;
    await xdo('key', 'shift');
    await sleep(200);
    return keysOf(code).slice(seen).some(k => k.key === 'Shift');
  }, `the keyboard focus in ${code}'s session page`, 15000);
}

function openbox() {
  const rc = path.join(home, 'rc.xml');
  const line = what => `<action name="Execute"><command>sh -c "echo ${what} &gt;&gt; ${desktopKeys}"</command></action>`;
  fs.writeFileSync(rc, `<?xml version="1.0"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <keyboard>
    <keybind key="A-Tab">${line('alt-tab')}</keybind>
    <keybind key="Super_L">${line('super')}</keybind>
  </keyboard>
  <mouse></mouse>
</openbox_config>
`);
  return start('openbox', ['--config-file', rc], { env });
}

before(async () => {
  assert.ok(APP && PORT, 'LUNVO_E2E_APP and LUNVO_E2E_PORT must be set');
  assert.ok(process.env.DBUS_SESSION_BUS_ADDRESS, 'run inside dbus-run-session');
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'lunvo-keyboard-'));
  desktopKeys = path.join(home, 'desktop-keys');
  X = await startX();
  env = appEnv(home, X.display);
  // The accessibility bus of this run, its socket in this run's runtime folder.
  bus = start('/usr/libexec/at-spi-bus-launcher', ['--launch-immediately'], { env });
  wm = openbox();
  // Openbox sometimes fails to open a display that Xvfb has only just announced
  // (right after another suite's server went): start it again when it gave up.
  await eventually(async () => {
    if (wm.exitCode !== null) wm = openbox();
    return /window id/.test((await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env })).stdout);
  }, 'Openbox to manage the screen').catch(e => { throw new Error(`${e.message}: ${wm.out.concat(wm.err).join('\n')}`); });
  con = await startConsole({ port: PORT });
  app = start(APP, [], { env });
  wid = await mainWindow(env);
  for (const code of CODES) {
    const link = 'lunvoremoteviewer:?u=' + encodeURIComponent(`${con.url}/app/rt/${code}`);
    assert.equal((await run(APP, [link], { env })).code, 0);
    await con.waitLoad(code, 1, 20000);
    await eventually(async () => (await title()) === `${code} · Lunvo Remote`, `the tab ${code}`);
    // As a remote screen does, the page keeps every key for the remote: no Tab moves its focus.
    await con.send(code, { do: 'script', js: "addEventListener('keydown', e => e.preventDefault())" });
  }
  await con.send(CODES[0], { do: 'post', msg: { lunvo: true, type: 'info', hostname: 'alpha.example' } });
  await con.send(CODES[0], { do: 'post', msg: { lunvo: true, type: 'status', text: 'Connected', cls: 'ok' } });
  await xdo('windowactivate', '--sync', wid);
  await eventually(async () => {
    await xdo('mousemove', '--window', wid, '680', '400', 'click', '1');
    await xdo('key', 'shift');
    await sleep(300);
    return keysOf(CODES[2]).some(k => k.key === 'Shift');
  }, 'the keyboard focus in the session page');
});

after(async () => {
  if (process.env.LUNVO_E2E_KEEP) console.log(app.err.join("\n"));
  await stop(app);
  await Promise.all([wm, bus, X?.proc].map(p => stop(p)));
  await con?.close();
  if (home) fs.rmSync(home, { recursive: true, force: true });
});

test('next and previous tab and the focus key work from inside a session page, which never sees them', async () => {
  const seen = Object.fromEntries(CODES.map(c => [c, keysOf(c).length]));
  await press('ctrl+shift+Page_Up');
  await eventually(async () => (await title()) === `${CODES[1]} · Lunvo Remote`, 'the previous tab');
  await focusIn(CODES[1]);
  await press('ctrl+shift+Page_Down');
  await eventually(async () => (await title()) === `${CODES[2]} · Lunvo Remote`, 'the next tab');
  await focusIn(CODES[2]);
  await press('ctrl+shift+Page_Down');  // wraps round to the first
  await eventually(async () => (await title()) === `alpha.example · Lunvo Remote`, 'the first tab');
  await focusIn(CODES[0]);

  // To the strip: keys reach no session page; arrows and Enter choose a tab there.
  await press('ctrl+shift+F6');
  await sleep(300);
  const inStrip = Object.fromEntries(CODES.map(c => [c, keysOf(c).length]));
  await xdo('key', 'shift');
  await press('Right');
  await press('Return');
  await eventually(async () => (await title()) === `${CODES[1]} · Lunvo Remote`, 'Enter on the next tab in the strip');
  for (const c of CODES) assert.ok(!keysOf(c).slice(inStrip[c]).some(k => k.key === 'Shift' || k.key === 'ArrowRight'), `${c} saw no key meant for the strip`);
  await focusIn(CODES[1]);
  // And back: F6 twice leaves the focus where it was.
  await press('ctrl+shift+F6');
  await press('ctrl+shift+F6');
  await focusIn(CODES[1]);

  for (const c of CODES) {
    const got = keysOf(c).slice(seen[c]);
    assert.ok(!got.some(k => ['PageUp', 'PageDown', 'F6'].includes(k.key)), `${c} saw none of the app's keys: ${JSON.stringify(got)}`);
  }
});

test("the Edit menu's commands act in the session page that has the keyboard", async () => {
  const front = (await title()).split(' · ')[0];
  const code = CODES.find(c => c === front) || CODES[0];  // the first tab is named alpha.example
  const typed = async () => (await con.send(code, { do: 'script', js: "return document.getElementById('typed').value" })).value;
  await con.send(code, { do: 'script', js: "const i = document.createElement('input'); i.id = 'typed'; i.value = 'remote text'; document.body.appendChild(i); i.focus();" });
  await focusIn(code);
  for (const action of ['select-all', 'delete']) assert.equal((await gtkAction('Activate', action, '[]', '{}')).code, 0);
  await eventually(async () => (await typed()) === '', 'the text deleted in the session page');
  await con.send(code, { do: 'script', js: "document.getElementById('typed').remove()" });
});

test('a screen reader finds a tab list with one named tab per session, the active one selected, each with a close button', async () => {
  await con.send(CODES[2], { do: 'post', msg: { lunvo: true, type: 'chat', from: 'Ann', text: 'hi' } });
  const want = [
    { name: 'alpha.example (KBA234)', description: 'Connected', selected: false, buttons: ['Close alpha.example'] },
    { name: 'KBB234', description: 'Connecting', selected: true, buttons: ['Close KBB234'] },
    { name: 'KBC234', description: 'Connecting, 1 unread', selected: false, buttons: ['Close KBC234'] },
  ];
  let strip;
  await eventually(async () => {
    strip = await a11y('strip');
    return JSON.stringify(strip.tabs) === JSON.stringify(want);
  }, 'the strip in the accessibility tree', 20000).catch(e => {
    throw new Error(`${e.message}: ${JSON.stringify(strip)}`);
  });
});

test('system keys: Alt+Tab and Super reach the session page while on, and Right Ctrl gives them back', async () => {
  const code = CODES[1];
  await focusIn(code);
  // Off: the desktop takes them.
  let seen = keysOf(code).length;
  await press('alt+Tab');
  await eventually(() => desktopGot().includes('alt-tab'), 'the desktop to take Alt+Tab');
  assert.ok(!keysOf(code).slice(seen).some(isTab), 'Alt+Tab stayed with the desktop');

  assert.equal(await checked('system-keys'), false);
  assert.equal((await gtkAction('Activate', 'system-keys', '[]', '{}')).code, 0);
  await eventually(() => checked('system-keys'), 'the menu item checked');
  await eventually(async () => (await a11y('labels')).labels.some(l => l.includes('Right Ctrl')), 'the release key shown in the strip');

  const desktopBefore = desktopGot().length;
  seen = keysOf(code).length;
  await press('alt+Tab');
  await eventually(() => keysOf(code).slice(seen).some(isTab), 'Alt+Tab in the session page');
  await press('super');
  await eventually(() => keysOf(code).slice(seen).some(isSuper), 'Super in the session page').catch(e => {
    throw new Error(`${e.message}: ${JSON.stringify(keysOf(code).slice(seen))} ${desktopGot()}`);
  });
  assert.equal(desktopGot().length, desktopBefore, 'the desktop took none of them');

  // Right Ctrl: the keys go back to the desktop, and the page never sees Right Ctrl.
  seen = keysOf(code).length;
  await pressOnly('ffe4');  // Right Ctrl
  await eventually(async () => !(await checked('system-keys')), 'the menu item unchecked');
  assert.ok(!keysOf(code).slice(seen).some(k => k.key === 'Control'), `Right Ctrl stayed with the app: ${JSON.stringify(keysOf(code).slice(seen))}`);
  assert.ok(!(await a11y('labels')).labels.some(l => l.includes('Right Ctrl')), 'the strip no longer shows the release key');
  await press('alt+Tab');
  await eventually(() => desktopGot().length > desktopBefore, 'the desktop to take Alt+Tab again');
  assert.ok(!keysOf(code).slice(seen).some(isTab), 'the session page no longer gets Alt+Tab');
});

test('system keys chosen in the menu; they end when the window loses the focus', async () => {
  await focusIn(CODES[1]);
  // F10, the Session submenu, its third item.
  for (const k of ['F10', 'Return', 'Down', 'Down', 'Down', 'Return']) {
    await press(k);
    await sleep(200);  // room for the menu to draw; the check below waits on the outcome
  }
  await eventually(() => checked('system-keys'), 'the menu item checked');
  const seen = keysOf(CODES[1]).length, desktopBefore = desktopGot().length;
  await press('alt+Tab');
  await eventually(() => keysOf(CODES[1]).slice(seen).some(isTab), 'Alt+Tab in the session page');
  assert.equal(desktopGot().length, desktopBefore);
  const other = start('xev', ['-name', 'other window'], { env });
  try {
    const w = await eventually(async () => (await xdo('search', '--name', '^other window$')).stdout.trim().split('\n')[0], 'the other window');
    await xdo('windowactivate', w);
    await eventually(async () => !(await checked('system-keys')), 'the item unchecked once another window has the focus');
  } finally {
    other.kill();
  }
  await xdo('windowactivate', '--sync', wid);
  await sleep(500);
  assert.equal(await checked('system-keys'), false, 'the focus coming back does not turn them on again');
});

test('full screen on and off by its key, the strip kept', async () => {
  const state = async () => (await run('xprop', ['-id', wid, '_NET_WM_STATE'], { env })).stdout;
  const width = async () => Number(/Width:\s+(\d+)/.exec((await run('xwininfo', ['-id', wid], { env })).stdout)?.[1]);
  await xdo('windowactivate', '--sync', wid);
  await press('ctrl+shift+F11');
  await eventually(async () => /_NET_WM_STATE_FULLSCREEN/.test(await state()), 'full screen');
  await eventually(async () => (await width()) === 1920, 'the window across the screen');
  assert.equal(await checked('fullscreen'), true);
  const strip = await a11y('strip');
  assert.equal(strip.tabs.length, CODES.length, 'the strip is still there');
  await press('ctrl+shift+F11');
  await eventually(async () => !/_NET_WM_STATE_FULLSCREEN/.test(await state()), 'full screen left');
  await eventually(async () => !(await checked('fullscreen')), 'the menu item unchecked');
});

test('system keys end when their tab closes', async () => {
  await xdo('windowactivate', '--sync', wid);
  await focusIn(CODES[1]);
  await gtkAction('Activate', 'system-keys', '[]', '{}');
  await eventually(() => checked('system-keys'), 'the menu item checked');
  await press('ctrl+shift+w');
  await eventually(async () => !(await checked('system-keys')), 'the item unchecked once the tab has closed');
  const desktopBefore = desktopGot().length;
  await press('alt+Tab');
  await eventually(() => desktopGot().length > desktopBefore, 'the desktop to take Alt+Tab again');
});
