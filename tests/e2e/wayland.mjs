// A headless Wayland desktop for the suites that drive the real app there: sway
// (wlroots' headless backend, software rendering, no input devices) with one
// output, and what acts on it: a virtual keyboard of the suite's own
// (wayland/keyboard.cpp), wl-clipboard, grim (screenshots) and swaymsg (windows).
//
// sway refuses to run as root. Run as root (as CI does), sway runs as the
// unprivileged user lunvo-wayland, made here when missing, in a runtime folder
// that user owns; the app and the tools stay this process's own and reach the
// compositor through that folder, which root may enter. Otherwise sway runs as
// this user. stopSway ends sway and removes the folder and all in it.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { eventually, run, start, stop } from './desktop.mjs';

export const swayUser = 'lunvo-wayland';

// The user sway runs as under root: {uid, gid}, made once (a run beside this one
// may be making it too: useradd then finds it there or the password file locked).
async function unprivilegedUser() {
  const ids = async () => {
    const u = await run('id', ['-u', swayUser]), g = await run('id', ['-g', swayUser]);
    return u.code === 0 && g.code === 0 ? { uid: Number(u.stdout), gid: Number(g.stdout) } : null;
  };
  return eventually(async () => {
    const have = await ids();
    if (have) return have;
    const made = await run(fs.existsSync('/usr/sbin/useradd') ? '/usr/sbin/useradd' : 'useradd', ['--system', '--no-create-home', '--home-dir', '/nonexistent',
      '--shell', '/usr/sbin/nologin', '--comment', 'Lunvo Remote Wayland tests', swayUser]);
    if (made.code !== 0 && made.code !== 9 && made.code !== 10) throw new Error(`useradd ${swayUser}: ${made.stderr.trim()}`);
    return ids();
  }, `the user ${swayUser}`);
}

// The config: one output of `size` at `scale`, a plain background, no title bars
// or borders of sway's own, windows floating as on a desktop, no Xwayland.
// `extra` adds lines (key bindings).
function config({ size, scale, extra }) {
  const [w, h] = size.split('x');
  return [
    'xwayland disable',
    `output HEADLESS-1 resolution ${w}x${h} scale ${scale} bg #2b3a4a solid_color`,
    'default_border none',
    'default_floating_border none',
    'focus_on_window_activation focus',
    'for_window [app_id=".*"] floating enable',
    ...extra,
  ].join('\n') + '\n';
}

// Starts sway: resolves, once it answers on its socket, with {proc, runtime, env}
// where env is what a client of it needs (WAYLAND_DISPLAY, SWAYSOCK, XDG_RUNTIME_DIR).
export async function startSway({ size = '1920x1080', scale = 1, extra = [] } = {}) {
  const root = process.getuid() === 0;
  const user = root ? await unprivilegedUser() : null;
  // Under root the folder is in /tmp, which the user can reach whatever TMPDIR says.
  const runtime = fs.mkdtempSync(path.join(user ? '/tmp' : os.tmpdir(), 'lunvo-wayland-'));
  fs.chmodSync(runtime, 0o700);
  const conf = path.join(runtime, 'sway.conf');
  fs.writeFileSync(conf, config({ size, scale, extra }));
  if (user) {
    fs.chownSync(runtime, user.uid, user.gid);
    fs.chownSync(conf, user.uid, user.gid);
  }
  const proc = start('sway', ['--config', conf], {
    cwd: runtime,
    env: { PATH: process.env.PATH, HOME: runtime, XDG_RUNTIME_DIR: runtime, WLR_BACKENDS: 'headless',
      WLR_LIBINPUT_NO_DEVICES: '1', WLR_RENDERER: 'pixman', WLR_HEADLESS_OUTPUTS: '1' },
    ...(user || {}),
  });
  const s = { proc, runtime, user };
  try {
    const names = await eventually(() => {
      if (proc.exitCode !== null) throw new Error(`sway exited with ${proc.exitCode}: ${proc.err.join('\n')}`);
      const files = fs.readdirSync(runtime);
      const display = files.find(f => /^wayland-\d+$/.test(f)), ipc = files.find(f => /^sway-ipc\..*\.sock$/.test(f));
      return display && ipc && { display, ipc };
    }, 'sway to start', 30000);
    s.env = { XDG_RUNTIME_DIR: runtime, WAYLAND_DISPLAY: names.display, SWAYSOCK: path.join(runtime, names.ipc) };
    await eventually(async () => (await swaymsg(s, '-t', 'get_version')).code === 0, 'sway to answer');
    // The headless seat has no keyboard of its own, and a client sees none while no
    // virtual one exists. One keyboard types every key of the run, as a real one does:
    // sway gives the focused window a new keymap, and the focus again, for every
    // keyboard that appears (a window would lose the focus for a moment at each).
    s.keyboard = start(process.env.LUNVO_WAYLAND_KEYBOARD, [], { env: waylandEnv(s, { PATH: process.env.PATH }) });
    await eventually(() => {
      if (s.keyboard.exitCode !== null) throw new Error(`the keyboard exited: ${s.keyboard.err.join('\n')}`);
      return s.keyboard.out.includes('ready');
    }, 'the keyboard');
    return s;
  } catch (e) {
    await stopSway(s);
    throw e;
  }
}

// Ends sway (its clients lose their connection) and removes its runtime folder.
export async function stopSway(s) {
  if (!s) return;
  await stop(s.keyboard);
  await stop(s.proc);
  fs.rmSync(s.runtime, { recursive: true, force: true });
}

// The environment of a Wayland client of `s` beside `env`; no X display.
export const waylandEnv = (s, env = {}) => {
  const e = { ...env, ...s.env, GDK_BACKEND: 'wayland' };
  delete e.DISPLAY;
  return e;
};

export const swaymsg = (s, ...args) => run('swaymsg', args, { env: { PATH: process.env.PATH, ...s.env } });

// sway's windows: every view in its tree, {name, app_id, pid, rect, focused, fullscreen_mode, ...}.
export async function windows(s) {
  const r = await swaymsg(s, '-t', 'get_tree');
  if (r.code !== 0) return [];
  const all = n => [n, ...(n.nodes || []).flatMap(all), ...(n.floating_nodes || []).flatMap(all)];
  return all(JSON.parse(r.stdout)).filter(n => n.pid);
}

// Types a key combination as xdotool writes it ("ctrl+shift+Page_Down", "F5",
// "alt+f", "Control_R") on the run's keyboard; resolves once sway has had it.
export async function press(s, keys) {
  const answers = s.keyboard.out.filter(l => l !== 'ready').length;
  s.keyboard.stdin.write(keys + '\n');
  const got = await eventually(() => s.keyboard.out.filter(l => l !== 'ready')[answers], `the keyboard to type ${keys}`);
  if (got !== 'ok') throw new Error(`the keyboard, typing ${keys}: ${got}`);
}

// A screenshot of the whole output into `file` (PNG, the output's own pixels).
export async function screenshot(s, file) {
  const r = await run('grim', [file], { env: waylandEnv(s, { PATH: process.env.PATH }) });
  if (r.code !== 0) throw new Error(`grim: ${r.stderr.trim()}`);
  return file;
}

// Holds `text` on the clipboard (wl-copy in the foreground) until the returned process ends.
export function copy(s, text) {
  const p = start('wl-copy', ['--foreground', '--type', 'text/plain;charset=utf-8'], { env: waylandEnv(s, { PATH: process.env.PATH }) });
  p.stdin.end(text);
  return p;
}

// The clipboard's text as another client reads it ('' when empty).
export async function paste(s) {
  const r = await run('wl-paste', ['--no-newline'], { env: waylandEnv(s, { PATH: process.env.PATH }) });
  return r.code === 0 ? r.stdout : '';
}
