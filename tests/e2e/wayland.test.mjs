// The real app on Wayland (GDK_BACKEND=wayland) under sway's headless backend
// (wayland.mjs; as root, sway runs as an unprivileged user of its own), with the
// desktop services a Wayland desktop has on this run's session bus (the fake
// notification service, a settings portal) and the page tests' scripted console.
// Covers what can differ from X11: the window and its one bar, launch links to one
// instance, keys through the compositor, system keys through its
// keyboard-shortcuts-inhibit protocol and the release key, focus and the strip's
// keys, the clipboard both ways under Wayland's focus rules, notifications, full
// screen, and an output at scale 2. Any GLib critical or warning in the app's log
// (its web processes' included) fails the suite.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startConsole } from '../page/console.mjs';
import { appEnv, eventually, sessionKeys, run, sleep, start, startNotifications, stop } from './desktop.mjs';
import { copy, paste, press as type, screenshot, startSway, stopSway, swaymsg, waylandEnv, windows } from './wayland.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const APP = process.env.LUNVO_E2E_APP;
const PORT = Number(process.env.LUNVO_E2E_PORT);
const CODES = ['WLA234', 'WLB234', 'WLC234'];
const artifacts = path.join(here, '..', '..', 'artifacts', 'wayland');

let firstRect, sway, notes, portal, a11yBus, con, app, home, env, desktopKeys;
const link = code => 'lunvoremoteviewer:?u=' + encodeURIComponent(`${con.url}/app/rt/${code}`);
const press = keys => type(sway, keys);
const keysOf = code => con.keys(code);
const notified = () => notes.out.filter(l => l.startsWith('{')).map(l => JSON.parse(l));
const pastes = code => con.received(code).filter(r => r.data.type === 'paste').map(r => r.data.text);
const post = (code, msg) => con.send(code, { do: 'post', msg: { lunvo: true, ...msg } });
// The app's windows as sway has them.
const appWindows = async () => (await windows(sway)).filter(w => w.app_id === 'com.lunvo.Remote');
const mainWindow = async () => (await appWindows())[0];
const title = async () => (await mainWindow())?.name;
const showing = code => eventually(async () => (await title()) === `${code} · Lunvo Remote`, `the tab ${code} in front`);
const gtkAction = (method, ...args) => run('gdbus', ['call', '--session', '--dest', 'com.lunvo.Remote',
  '--object-path', '/com/lunvo/Remote', '--method', `org.gtk.Actions.${method}`, ...args], { env });
const checked = async action => /\[<true>\]/.test((await gtkAction('Describe', action)).stdout);
const activate = action => gtkAction('Activate', action, '[]', '{}');
// The lines sway's own key bindings wrote: the desktop took those keys.
const desktopGot = () => (fs.existsSync(desktopKeys) ? fs.readFileSync(desktopKeys, 'utf8') : '').split('\n').filter(Boolean);
const isAltTab = k => k.key === 'Tab' && k.alt;
const isSuper = k => ['Meta', 'OS', 'Super'].includes(k.key);
// GLib's log lines of warnings and criticals (Gdk-WARNING, Gtk-CRITICAL, ...).
const glibWarnings = p => p.err.filter(l => /(WARNING|CRITICAL) \*\*/.test(l));

// Waits until a probing Shift reaches the session page of `code`; presses the
// focus key between probes (it moves the keyboard from the strip to the page).
async function focusIn(code, { toggle = false } = {}) {
  await eventually(async () => {
    const seen = keysOf(code).length;
    await press('Shift_L');
    await sleep(200);
    if (keysOf(code).slice(seen).some(k => k.key === 'Shift')) return true;
    if (toggle) await press('ctrl+shift+F6');
  }, `the keyboard focus in ${code}'s session page`, 20000);
}

// The settings portal's stand-in, once it owns its name.
async function startPortal() {
  const p = start('/usr/bin/python3', [path.join(here, 'fake_settings_portal.py')]);
  await eventually(() => p.out.includes('ready'), 'the settings portal');
  return p;
}

// A window of another program (GTK 4, on the same compositor), which takes the focus when it maps.
function otherWindow() {
  const py = `import gi; gi.require_version('Gtk', '4.0'); from gi.repository import Gtk, GLib
app = Gtk.Application(application_id='com.lunvo.TestOther')
def up(a):
    w = Gtk.ApplicationWindow(application=a, title='other window'); w.present()
app.connect('activate', up); app.run([])`;
  return start('/usr/bin/python3', ['-c', py], { env });
}

// The app, once it has started.
async function startApp(extraEnv = {}) {
  const p = start(APP, [], { env: { ...env, ...extraEnv } });
  await eventually(() => p.err.some(l => l.includes('keep-awake on')), 'the app to start', 30000);
  return p;
}

before(async () => {
  assert.ok(APP && PORT, 'LUNVO_E2E_APP and LUNVO_E2E_PORT must be set');
  assert.ok(process.env.DBUS_SESSION_BUS_ADDRESS, 'run inside dbus-run-session');
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'lunvo-wayland-home-'));
  // sway's bindings write here; the folder is the compositor's, whoever it runs as.
  sway = await startSway({ extra: [
    'bindsym Mod1+Tab exec echo alt-tab >> desktop-keys',
    'bindsym Super_L exec echo super >> desktop-keys',
  ] });
  desktopKeys = path.join(sway.runtime, 'desktop-keys');
  env = waylandEnv(sway, appEnv(home, ''));
  notes = await startNotifications();
  portal = await startPortal();
  // The accessibility bus of this run, for every app the suite starts (one the bus
  // starts on demand may go with the app that asked for it).
  // Its output goes nowhere: what it starts lives on until the session bus goes.
  a11yBus = spawn('/usr/libexec/at-spi-bus-launcher', ['--launch-immediately'], { env, stdio: 'ignore' });
  con = await startConsole({ port: PORT });
  app = await startApp();
});

after(async () => {
  if (process.env.LUNVO_E2E_KEEP) console.log(app?.err.join('\n'));
  await stop(app);
  await Promise.all([stop(notes), stop(portal), stop(a11yBus)]);
  await stopSway(sway);
  await con?.close();
  if (home) fs.rmSync(home, { recursive: true, force: true });
});

test('one window of the app, its strip the only bar, and a second start hands its link to it', async () => {
  const [w] = await eventually(async () => { const ws = await appWindows(); return ws.length && ws; }, 'the window');
  firstRect = w.rect;
  assert.equal(w.pid, app.pid);
  assert.equal(w.name, 'Lunvo Remote');
  assert.equal(w.shell, 'xdg_shell', 'a Wayland window, not an X11 one');
  assert.deepEqual([w.rect.width, w.rect.height], [1360, 860]);
  for (const code of CODES) {
    const second = await run(APP, [link(code)], { env });
    assert.equal(second.code, 0, second.stderr);
    await con.waitLoad(code, 1, 20000);
    await showing(code);
    // As a remote screen does, the first two keep every key for the remote (no Tab
    // or Alt+Tab moves their focus); the third, where text is copied, only Tab.
    const keep = code === CODES[2] ? "e.key === 'Tab'" : 'true';
    await con.send(code, { do: 'script', js: `addEventListener('keydown', e => { if (${keep}) e.preventDefault(); })` });
  }
  const ws = await appWindows();
  assert.deepEqual(ws.map(x => x.pid), [app.pid], 'one window, of the first start');
  // The window's top rows are the strip: the page's own bar, drawn by the app, and
  // nothing above it inside the window.
  fs.mkdirSync(artifacts, { recursive: true });
  const png = await screenshot(sway, path.join(artifacts, 'window.png'));
  const strip = stripRows(png, w.rect);
  assert.ok(strip.top === w.rect.y && strip.height >= 30 && strip.height <= 60, JSON.stringify(strip));
});

// The strip in a screenshot: the rows from the window's top that have the strip's
// colour in the window's middle column, in the image's pixels.
function stripRows(png, rect, scale = 1) {
  const x = Math.round((rect.x + rect.width / 2) * scale);
  const raw = execFileSync('convert', [png, '-crop', `1x${Math.round(200 * scale)}+${x}+${Math.round(rect.y * scale)}`,
    '-depth', '8', 'rgb:-']);
  const rows = [];
  for (let i = 0; i + 2 < raw.length; i += 3) rows.push(raw.slice(i, i + 3).toString('hex'));
  const colour = rows[Math.round(4 * scale)];
  let height = 0;
  while (height < rows.length && rows[height] === colour) height++;
  return { top: rect.y, colour, height: height / scale, pixels: height };
}

test('the keys a remote machine needs reach the session page; the app, the tab and the page stay', async () => {
  const code = CODES[2];
  await focusIn(code, { toggle: true });
  for (const [combo, key, mods] of sessionKeys) {
    const seen = keysOf(code).length;
    await press(combo);
    const want = JSON.stringify({ key, ctrl: false, shift: false, alt: false, ...mods });
    await eventually(() => keysOf(code).slice(seen).some(k => JSON.stringify(k) === want), `${combo} as a keydown in the session page`, 10000);
  }
  // A tab closing, a reload or a quit would have come before the page answers this.
  await con.send(code, { do: 'script', js: 'return 1' });
  assert.equal(app.exitCode, null, 'the app still runs');
  assert.equal(await title(), `${code} · Lunvo Remote`, 'the tab is still there');
  assert.equal(con.loads(code).length, 1, 'the session page was loaded once');
});

test("Ctrl+C in a session page: other programs are offered only types they can read, and get the text", async () => {
  const code = CODES[2];
  // The clipboard's types as another program sees them; null while nobody owns it.
  const types = async () => {
    const r = await run('wl-paste', ['--list-types'], { env });
    return r.code === 0 ? r.stdout.split('\n').filter(Boolean) : null;
  };
  const readable = async offered => {
    for (const t of offered) {
      assert.match(t, /^[\w.+-]+\/[\w.+-]+(;.*)?$/, `offered ${t}`);
      assert.equal((await run('wl-paste', ['--no-newline', '--type', t], { env })).code, 0, `${t} readable`);
    }
  };
  assert.equal((await run('wl-copy', ['--clear'], { env })).code, 0);
  await eventually(async () => (await types()) === null, 'an empty clipboard');
  // Nothing selected: WebKit still makes a copy, of its own data only.
  await press('ctrl+c');
  await readable(await eventually(types, 'the copy of nothing'));
  // A selected text.
  await con.send(code, { do: 'script', js: "const i = document.createElement('input'); i.id = 'typed'; i.value = 'remote text'; document.body.appendChild(i); i.focus(); i.select();" });
  await focusIn(code);
  await press('ctrl+c');
  await eventually(async () => (await paste(sway)) === 'remote text', 'the copied text for other programs');
  await readable(await types());
  await con.send(code, { do: 'script', js: "document.getElementById('typed').remove()" });
  assert.deepEqual(glibWarnings(app), []);
});

test("the clipboard both ways: the desktop's text pasted into the session, the session's text to the desktop", async () => {
  const code = CODES[2];
  const holder = copy(sway, 'from the desktop');
  try {
    await eventually(async () => (await paste(sway)) === 'from the desktop', 'the desktop text on the clipboard');
    // Back at the session: the technician's next key in the app.
    await focusIn(code);
    await post(code, { type: 'paste-request' });
    await eventually(() => pastes(code).includes('from the desktop'), 'the paste in the session page');
    // The remote's copy replaces it, for every other program; a selection is set with
    // the serial of the app's latest input, which must be newer than the last owner's.
    await post(code, { type: 'clip', text: 'from the remote' });
    await eventually(async () => (await paste(sway)) === 'from the remote', 'the remote text for other programs');
    await holder.exited;  // wl-copy ends once another program owns the clipboard
  } finally {
    await stop(holder);
  }
});

test('next and previous tab and the focus key, from inside a session page that never sees them', async () => {
  const seen = Object.fromEntries(CODES.map(c => [c, keysOf(c).length]));
  await focusIn(CODES[2]);
  await press('ctrl+shift+Page_Up');
  await showing(CODES[1]);
  await focusIn(CODES[1]);
  await press('ctrl+shift+Page_Down');
  await showing(CODES[2]);
  await focusIn(CODES[2]);
  await press('ctrl+shift+Page_Down');  // wraps round to the first
  await showing(CODES[0]);
  await focusIn(CODES[0]);
  // To the strip: Right and Return there show the next tab, and no page sees them.
  await press('ctrl+shift+F6');
  const inStrip = Object.fromEntries(CODES.map(c => [c, keysOf(c).length]));
  await press('Right');
  await press('Return');
  await showing(CODES[1]);
  await focusIn(CODES[1]);
  for (const c of CODES) {
    assert.ok(!keysOf(c).slice(inStrip[c]).some(k => ['ArrowRight', 'Enter'].includes(k.key)), `${c} saw no key meant for the strip`);
    const got = keysOf(c).slice(seen[c]);
    assert.ok(!got.some(k => ['PageUp', 'PageDown', 'F6'].includes(k.key)), `${c} saw none of the app's keys: ${JSON.stringify(got)}`);
  }
});

test("system keys go to the session page through the compositor's shortcut inhibitor, and Right Ctrl gives them back", async () => {
  const code = CODES[1];
  await focusIn(code);
  // Off: sway takes Alt+Tab.
  let seen = keysOf(code).length;
  await press('alt+Tab');
  await eventually(() => desktopGot().includes('alt-tab'), 'sway to take Alt+Tab');
  assert.ok(!keysOf(code).slice(seen).some(isAltTab));

  assert.equal(await checked('system-keys'), false);
  assert.equal((await activate('system-keys')).code, 0);
  await eventually(() => checked('system-keys'), 'the menu item checked');
  const desktopBefore = desktopGot().length;
  seen = keysOf(code).length;
  await press('alt+Tab');
  await eventually(() => keysOf(code).slice(seen).some(isAltTab), 'Alt+Tab in the session page');
  await press('Super_L');
  await eventually(() => keysOf(code).slice(seen).some(isSuper), 'Super in the session page').catch(e => {
    throw new Error(`${e.message}: ${JSON.stringify(keysOf(code).slice(seen))} ${desktopGot()}`);
  });
  assert.equal(desktopGot().length, desktopBefore, 'sway took none of them');

  // The release key: the keys go back to sway, and the page never sees it.
  seen = keysOf(code).length;
  await press('Control_R');
  await eventually(async () => !(await checked('system-keys')), 'the menu item unchecked');
  await focusIn(code);  // a later key the page reports after any Control it saw
  assert.ok(!keysOf(code).slice(seen).some(k => k.key === 'Control'), JSON.stringify(keysOf(code).slice(seen)));
  await press('alt+Tab');
  await eventually(() => desktopGot().length > desktopBefore, 'sway to take Alt+Tab again');
  assert.ok(!keysOf(code).slice(seen).some(isAltTab));

});

test('system keys end when another window takes the focus, and stay off when it comes back', async () => {
  const code = CODES[1];
  await focusIn(code);
  assert.equal((await activate('system-keys')).code, 0);
  await eventually(() => checked('system-keys'), 'the menu item checked');
  const other = otherWindow();
  try {
    await eventually(async () => (await windows(sway)).some(w => w.name === 'other window' && w.focused), 'the other window focused');
    await eventually(async () => !(await checked('system-keys')), 'the item unchecked');
  } finally {
    await stop(other);
  }
  await eventually(async () => (await mainWindow())?.focused, 'the app focused again');
  await focusIn(code);
  assert.equal(await checked('system-keys'), false, 'the focus coming back does not turn them on again');
});

test('a chat from a tab behind is notified, and its click brings the tab forward', async () => {
  await showing(CODES[1]);
  await post(CODES[0], { type: 'chat', from: 'ann', text: 'over here' });
  const note = await eventually(() => notified().find(n => n.body === 'ann: over here'), 'the notification');
  const other = otherWindow();
  try {
    await eventually(async () => (await windows(sway)).some(w => w.name === 'other window' && w.focused), 'the other window focused');
    notes.stdin.write(`invoke ${note.id} default\n`);
    await showing(CODES[0]);
  } finally {
    await stop(other);
  }
});

test('full screen by its key: across the output, the strip kept, and back', async () => {
  const w0 = await mainWindow();
  await focusIn(CODES[0]);
  await press('ctrl+shift+F11');
  await eventually(async () => (await mainWindow()).fullscreen_mode === 1, 'full screen');
  await eventually(async () => { const r = (await mainWindow()).rect; return r.width === 1920 && r.height === 1080; }, 'the window across the output');
  assert.equal(await checked('fullscreen'), true);
  const shot = await screenshot(sway, path.join(artifacts, 'fullscreen.png'));
  const strip = stripRows(shot, (await mainWindow()).rect);
  assert.ok(strip.height >= 30, `the strip is still there: ${JSON.stringify(strip)}`);
  await press('ctrl+shift+F11');
  await eventually(async () => (await mainWindow()).fullscreen_mode === 0, 'full screen left');
  await eventually(async () => !(await checked('fullscreen')), 'the menu item unchecked');
  await eventually(async () => JSON.stringify((await mainWindow()).rect) === JSON.stringify(w0.rect), 'the window as it was');
});

test("the app's log holds no GLib warning or critical", () => {
  assert.deepEqual(glibWarnings(app), []);
});

test('Ctrl+Shift+Q quits', async () => {
  await focusIn(CODES[0]);
  await press('ctrl+shift+q');
  assert.deepEqual(await app.exited, { code: 0, signal: null });
});

test("an output at scale 2: the window keeps its size in the output's units and draws at twice the pixels", async () => {
  const one = stripRows(path.join(artifacts, 'window.png'), firstRect);
  const scaled = await startSway({ scale: 2, size: '3840x2160' });
  const senv = waylandEnv(scaled, appEnv(home, ''));
  const p = start(APP, [], { env: senv });
  try {
    const w = await eventually(async () => (await windows(scaled)).find(x => x.app_id === 'com.lunvo.Remote'), 'the window at scale 2', 30000);
    assert.deepEqual([w.rect.width, w.rect.height], [1360, 860]);
    // Shot until the page has drawn its strip.
    const png = path.join(artifacts, 'scale2.png');
    const two = await eventually(async () => {
      const s = stripRows(await screenshot(scaled, png), w.rect, 2);
      return s.colour === one.colour && s;
    }, 'the strip drawn');
    assert.equal(two.pixels, one.pixels * 2, `strip ${JSON.stringify({ one, two })}`);
    assert.deepEqual(glibWarnings(p), []);
  } finally {
    await stop(p);
    await stopSway(scaled);
  }
});

test("on GNOME's compositor (mutter, headless): the app starts, a link opens its session, and the log stays clean", async () => {
  const runtime = fs.mkdtempSync(path.join(os.tmpdir(), 'lunvo-mutter-'));
  fs.chmodSync(runtime, 0o700);
  const display = 'lunvo-mutter';
  const menv = { ...appEnv(home, ''), XDG_RUNTIME_DIR: runtime, WAYLAND_DISPLAY: display, GDK_BACKEND: 'wayland' };
  delete menv.DISPLAY;
  const mutter = start('mutter', ['--headless', '--wayland', '--no-x11', '--virtual-monitor', '1280x800',
    '--wayland-display', display], { env: menv });
  let p;
  try {
    await eventually(() => {
      if (mutter.exitCode !== null) throw new Error(`mutter exited: ${mutter.err.join('\n')}`);
      return fs.existsSync(path.join(runtime, display));
    }, 'mutter to start', 30000);
    p = start(APP, [], { env: menv });
    // After the window's first layout on the compositor.
    await eventually(() => p.err.some(l => l.includes('keep-awake on')), 'the app to start on mutter', 30000);
    const code = 'GNM234';
    const second = await run(APP, [link(code)], { env: menv });
    assert.equal(second.code, 0, second.stderr);
    await con.waitLoad(code, 1, 20000);
    await con.send(code, { do: 'script', js: 'return 1' });
    assert.deepEqual(glibWarnings(p), []);
    await stop(p);
    assert.deepEqual(p.exitCode, 0);
  } finally {
    await stop(p);
    await stop(mutter);
    fs.rmSync(runtime, { recursive: true, force: true });
  }
});
