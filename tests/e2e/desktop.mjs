// Helpers shared by the suites that drive the real app under Xvfb.
import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { pollUntil, sleep } from '../page/wait.mjs';

export { sleep };

// The keys a remote machine needs, as xdotool writes them, with the keydown a session
// page sees for each: [keys, key, modifiers held].
export const sessionKeys = [
  // WebKitGTK alone reports Shift+Tab as the key "Unidentified", which remote-screen clients drop.
  ['shift+Tab', 'Tab', { shift: true }],
  ['Tab', 'Tab', {}],
  ['ctrl+c', 'c', { ctrl: true }],
  ['ctrl+v', 'v', { ctrl: true }],
  ['ctrl+x', 'x', { ctrl: true }],
  ['ctrl+a', 'a', { ctrl: true }],
  ['ctrl+z', 'z', { ctrl: true }],
  ['ctrl+w', 'w', { ctrl: true }],
  ['ctrl+q', 'q', { ctrl: true }],
  ['ctrl+m', 'm', { ctrl: true }],
  ['F5', 'F5', {}],
  ['F7', 'F7', {}],
  // The remote's context menu; a menu of the app's own would take the keys after it.
  ['shift+F10', 'F10', { shift: true }],
  ['Menu', 'ContextMenu', {}],
  ['alt+f', 'f', { alt: true }],
];

// Runs a command to its end: {code, stdout, stderr}; code -1 when it could not run.
export function run(cmd, args, opts = {}) {
  return new Promise(resolve => {
    execFile(cmd, args, { timeout: 20000, ...opts }, (err, stdout, stderr) =>
      resolve({ code: err ? (typeof err.code === 'number' ? err.code : -1) : 0, stdout, stderr }));
  });
}

// The app's process and every process below it (web, network, sandbox helpers).
export function tree(root) {
  const kids = new Map();
  for (const pid of fs.readdirSync('/proc').filter(d => /^\d+$/.test(d))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(pid));
    } catch {}
  }
  const all = [];
  for (const todo = [root]; todo.length;) {
    const pid = todo.pop();
    all.push(pid);
    todo.push(...(kids.get(pid) || []));
  }
  return all;
}

const comm = pid => { try { return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return ''; } };

// The web processes (WebKit's, one for each view) below the app's process.
export const webProcesses = root => tree(root).filter(pid => comm(pid).startsWith('WebKitWebProces'));

// Xvfb on a free display number, which it writes to the pipe given as fd 3;
// `args` go to the server as well.
export function startX(screen = '1920x1080x24', args = []) {
  const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp', ...args],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  return new Promise((resolve, reject) => {
    let got = '';
    x.stdio[3].on('data', d => {
      got += d;
      if (got.includes('\n')) resolve({ proc: x, display: ':' + got.trim() });
    });
    x.on('exit', code => reject(new Error(`Xvfb exited with ${code}`)));
  });
}

// Polls check every 100 ms until it gives a truthy value, which it returns.
export const eventually = (check, what, timeout = 20000) => pollUntil(check, what, timeout, 100);

// A child process whose output lines are collected in p.out and p.err.
export function start(cmd, args, opts = {}) {
  const p = spawn(cmd, args, { stdio: ['pipe', 'pipe', 'pipe'], ...opts });
  p.out = [];
  p.err = [];
  const collect = (stream, into) => {
    let rest = '';
    stream.on('data', d => {
      const parts = (rest + d).split('\n');
      rest = parts.pop();
      into.push(...parts);
    });
  };
  collect(p.stdout, p.out);
  collect(p.stderr, p.err);
  p.exited = new Promise(r => p.on('exit', (code, signal) => r({ code, signal })));
  return p;
}

// The environment of the app under test: HOME and the XDG folders inside home,
// X on display, and this process's session bus; the runtime folder is home unless given.
export function appEnv(home, display, runtime = home) {
  return {
    PATH: process.env.PATH, HOME: home, DISPLAY: display, GDK_BACKEND: 'x11',
    DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS,
    XDG_CONFIG_HOME: path.join(home, '.config'), XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'), XDG_RUNTIME_DIR: runtime, TZ: 'UTC',
  };
}

// The fake notification service on the session bus, once it owns its name;
// `markup`: it says it renders body markup.
export async function startNotifications({ markup = false } = {}) {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const notes = start('/usr/bin/python3', [path.join(here, 'fake_notifications.py'), ...(markup ? ['--markup'] : [])]);
  await eventually(() => notes.out.includes('ready'), 'the fake notification service');
  return notes;
}

// Stops a process and waits until it has gone. An X server that is still going
// down keeps its display's socket, and the next suite's server may reuse the number.
export function stop(p, signal = 'SIGTERM') {
  if (!p || p.exitCode !== null || p.signalCode !== null) return Promise.resolve();
  const gone = new Promise(r => p.once('exit', r));
  p.kill(signal);
  return gone;
}

// Stops the app, the notification service and Xvfb, and waits for them.
export async function stopRun({ app, notes, X }) {
  await stop(app);
  await Promise.all([stop(notes), stop(X?.proc)]);
}

// The id of the app's visible main window.
export function mainWindow(env) {
  return eventually(async () => {
    const s = await run('xdotool', ['search', '--onlyvisible', '--name', '^Lunvo Remote$'], { env });
    return s.stdout.trim().split('\n').filter(Boolean)[0];
  }, 'the window', 30000);
}

const logLine = /^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d (.*)$/;

// The app under Xvfb with HOME in `home`, with the fake notification service
// (options as startNotifications) and `env` added to its environment. Resolves once the app has started and its
// window is mapped, with what a suite needs to drive and read it.
export async function startDesktop({ app, home, markup = false, env = {} }) {
  const d = { home };
  d.X = await startX();
  d.env = { ...appEnv(home, d.X.display), ...env };
  d.notes = await startNotifications({ markup });
  d.notified = () => d.notes.out.filter(l => l.startsWith('{')).map(l => JSON.parse(l));
  d.app = start(app, [], { env: d.env });
  d.appLog = () => d.app.err.map(l => logLine.exec(l)).filter(Boolean).map(m => m[1]);
  await eventually(() => d.appLog().some(l => l.startsWith('Lunvo Remote: keep-awake')), 'the app to start', 30000);
  d.wid = await mainWindow(d.env);
  // The window's title as the X server reports it.
  d.title = async () => {
    const r = await run('xprop', ['-id', d.wid, '_NET_WM_NAME'], { env: { ...d.env, LC_ALL: 'C.UTF-8' } });
    const m = /= "(.*)"$/.exec(r.stdout.trim());
    return m ? JSON.parse(`"${m[1]}"`) : null;
  };
  d.stop = () => stopRun(d);
  return d;
}

// A suite's end: the app and its desktop, the console, then its home (kept, with the
// app's log printed, when LUNVO_E2E_KEEP is set).
export async function endSuite({ d, con, home }) {
  await d?.stop();
  await con?.close();
  if (process.env.LUNVO_E2E_KEEP) console.log('kept', home, '\n' + d?.app.err.join('\n'));
  else if (home) fs.rmSync(home, { recursive: true, force: true });
  // GLib's critical warnings are failed checks of a call's arguments: the call did nothing.
  const critical = (d?.app.err ?? []).filter(l => l.includes('CRITICAL **'));
  if (critical.length) throw new Error(`the app logged critical warnings:\n${critical.join('\n')}`);
}
