// End to end (inside dbus-run-session): the package manager replaces the running
// app, or a helper program of its web engine, the way dpkg does (a new file beside
// the old one, renamed over it). The app is started from a copy of the V1.0.4 build
// under Xvfb; the V1.0.5 build is put over that copy. Its console is the page tests'
// scripted console on loopback, which sees every session page a tab loads.
//
// The engine's helpers are replaced in a private mount namespace: a copy of the
// system's helper folder is bind-mounted over it for the app alone, so the app finds
// its engine where the loader found it and the test renames a helper in the copy.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startConsole } from '../page/console.mjs';
import { appEnv, eventually, run, sleep, start, startX, stop } from '../e2e/desktop.mjs';

const OLD = process.env.LUNVO_REPLACED_OLD;
const NEW = process.env.LUNVO_REPLACED_NEW;
const PORT = Number(process.env.LUNVO_REPLACED_PORT);
const sha = file => createHash('sha256').update(fs.readFileSync(file)).digest('hex');
const logLine = /^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d (.*)$/;
const noticed = v => `updated on disk to ${v}; restarting when no session is open`;

let work, exe, X, con, env, marker;
const started = [];  // every process this test started, with its output

const link = code => 'lunvoremoteviewer:?u=' + encodeURIComponent(`${con.url}/app/rt/${code}`);
const logOf = p => p.err.map(l => logLine.exec(l)).filter(Boolean).map(m => m[1]);
const pidsOf = file => fs.readdirSync('/proc').filter(n => /^\d+$/.test(n)).map(Number).filter(pid => {
  try { return fs.readlinkSync(`/proc/${pid}/exe`) === file; } catch { return false; }
});
const alive = pid => { try { process.kill(pid, 0); return true; } catch { return false; } };

// The file at `target` replaced the dpkg way: written beside it, then renamed over it.
function replaceLikeDpkg(target, from) {
  fs.copyFileSync(from, `${target}.dpkg-new`);
  fs.chmodSync(`${target}.dpkg-new`, 0o755);
  fs.renameSync(`${target}.dpkg-new`, target);
}

function launch(args, prefix = []) {
  const [cmd, ...rest] = [...prefix, exe, ...args];
  const p = start(cmd, rest, { env });
  started.push(p);
  return p;
}

const visibleWindows = async () => {
  // The title carries the active tab's name ahead of the app's.
  const s = await run('xdotool', ['search', '--onlyvisible', '--name', 'Lunvo Remote$'], { env });
  return s.stdout.trim().split('\n').filter(Boolean);
};
const title = async wid => {
  const r = await run('xprop', ['-id', wid, '_NET_WM_NAME'], { env: { ...env, LC_ALL: 'C.UTF-8' } });
  const m = /= "(.*)"$/.exec(r.stdout.trim());
  return m ? JSON.parse(`"${m[1]}"`) : null;
};
// The app's own actions on the session bus, as the menu runs them.
const action = name => run('gdbus', ['call', '--session', '--dest', 'com.lunvo.Remote', '--object-path', '/com/lunvo/Remote',
  '--method', 'org.gtk.Actions.Activate', name, '[]', '{}'], { env });

async function startApp(prefix = []) {
  const app = launch([], prefix);
  await eventually(() => {
    if (app.exitCode !== null) throw new Error(`the app ended (${app.exitCode}):\n${app.err.join('\n')}`);
    return logOf(app).some(l => l.startsWith('Lunvo Remote: keep-awake'));
  }, 'the app to start', 30000);
  await eventually(async () => (await visibleWindows()).length === 1, 'its window', 30000);
  return app;
}

// The one process running the copy once the old one has gone, with its window.
async function restarted(old) {
  await eventually(() => !alive(old.pid) && pidsOf(exe).length === 1, 'the old app to end and one new one to run', 30000);
  await eventually(async () => (await visibleWindows()).length === 1, 'the window back', 30000);
  return pidsOf(exe)[0];
}

async function stopAll() {
  for (let round = 0; round < 3; round++) {
    for (const pid of fs.readdirSync('/proc').filter(n => /^\d+$/.test(n)).map(Number)) {
      if (pid === process.pid) continue;
      try {
        if (fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(marker)) process.kill(pid, 'SIGKILL');
      } catch { /* gone, or not ours */ }
    }
    await sleep(300);
  }
}

before(async () => {
  assert.ok(OLD && NEW && PORT, 'LUNVO_REPLACED_OLD, LUNVO_REPLACED_NEW and LUNVO_REPLACED_PORT must be set');
  assert.ok(process.env.DBUS_SESSION_BUS_ADDRESS, 'run inside dbus-run-session');
  assert.notEqual(sha(OLD), sha(NEW));
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'lunvo-replaced-'));
  marker = `LUNVO_REPLACED_RUN=${work}`;
  for (const d of ['home', 'bin']) fs.mkdirSync(path.join(work, d));
  exe = path.join(work, 'bin', 'lunvo-remote');
  fs.copyFileSync(OLD, exe);
  fs.chmodSync(exe, 0o755);
  X = await startX('1280x800x24');
  con = await startConsole({ port: PORT });
  env = { ...appEnv(path.join(work, 'home'), X.display), [marker.split('=')[0]]: work };
});

after(async () => {
  await stopAll();
  await stop(X?.proc);
  await con?.close();
  if (process.env.LUNVO_E2E_KEEP) console.log('kept', work, started.map(p => `${p.spawnargs.join(' ')}\n${p.err.join('\n')}`).join('\n---\n'));
  else if (work) fs.rmSync(work, { recursive: true, force: true });
});

test('a replaced app restarts into the new executable once no session tab is open, and keeps the links given meanwhile', async () => {
  const old = await startApp();
  const wid = (await visibleWindows())[0];
  const first = launch([link('ABC234')]);
  assert.equal((await first.exited).code, 0, first.err.join('\n'));
  await con.waitLoad('ABC234', 1, 20000);

  replaceLikeDpkg(exe, NEW);
  await eventually(() => logOf(old).includes(noticed('V1.0.5')), 'the replacement noticed', 20000);
  // The page asks every 3 s while no tab is open: with a tab open, three rounds pass by.
  await sleep(9000);
  assert.ok(alive(old.pid), 'the app restarted while a session tab was open');
  assert.deepEqual(await visibleWindows(), [wid]);
  assert.equal(logOf(old).filter(l => l.startsWith('updated on disk')).length, 1, 'logged once');

  // The tab closes; once the old window has gone, links keep coming until the new
  // window shows (at most five: the scripted console's session pages each hold a
  // connection open, and WebKit opens six at a time to one server). Each one must
  // open its tab in the app that runs at the end.
  assert.equal((await action('close-tab')).code, 0);
  await eventually(async () => (await title(wid)) === 'Lunvo Remote', 'the tab closed');
  await eventually(async () => !(await visibleWindows()).includes(wid), 'the old window to go', 20000);
  const codes = [];
  const alphabet = 'ABCDEFGHJKLMNPQRSTUVWXYZ';
  while (codes.length < 5) {
    const code = `QQ${alphabet[codes.length]}222`;
    codes.push(code);
    launch([link(code)]);
    await sleep(400);
    if (!alive(old.pid) && (await visibleWindows()).length === 1) break;
  }
  const now = await restarted(old);
  assert.deepEqual((await old.exited), { code: 0, signal: null });
  assert.equal(sha(`/proc/${now}/exe`), sha(NEW), 'the process that runs is the new build');
  for (const code of codes) await con.waitLoad(code, 1, 20000);
  assert.equal(con.loads('ABC234').length, 1, 'the closed tab was not opened again');
});

// The app started with a copy of the engine's helpers mounted over the system's
// for it alone, or null (with the reason) where this machine cannot.
function engineCopy(name) {
  const library = '/usr/lib/x86_64-linux-gnu/libwebkitgtk-6.0.so.4';
  if (!fs.existsSync(library)) return { skip: `no ${library} here` };
  const helpers = path.join(path.dirname(fs.realpathSync(library)), 'webkitgtk-6.0');
  if (!fs.existsSync(path.join(helpers, 'WebKitWebProcess'))) return { skip: `no WebKitGTK helpers in ${helpers}` };
  const ns = process.getuid() === 0 ? ['--mount'] : ['--map-current-user', '--keep-caps', '--mount'];
  if (spawnSync('unshare', [...ns, 'true']).status !== 0) return { skip: 'no private mount namespace here (unshare)' };
  const copy = path.join(work, name);
  execFileSync('cp', ['-a', helpers, copy]);
  const prefix = ['unshare', ...ns, '--propagation', 'private', '--', '/bin/sh', '-c',
    'mount --bind "$1" "$2" || exit 97; shift 2; exec "$@"', 'sh', copy, helpers];
  const owner = execFileSync('dpkg-query', ['-S', fs.realpathSync(library)], { encoding: 'utf8' }).split(': ')[0];
  const version = execFileSync('dpkg-query', ['-W', '-f=${Version}', owner], { encoding: 'utf8' });
  return { helpers, copy, prefix, version };
}

// The web processes among a process's descendants.
function webProcesses(pid) {
  const kids = new Map(), names = new Map();
  for (const d of fs.readdirSync('/proc').filter(n => /^\d+$/.test(n))) {
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      kids.set(ppid, [...(kids.get(ppid) || []), Number(d)]);
      names.set(Number(d), stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')));
    } catch { /* gone */ }
  }
  let n = 0;
  for (const todo = [...(kids.get(pid) || [])]; todo.length;) {
    const p = todo.pop();
    todo.push(...(kids.get(p) || []));
    if ((names.get(p) || '').startsWith('WebKitWebProces')) n++;
  }
  return n;
}

test('a replaced engine helper restarts the app the same way', async t => {
  await stopAll();
  const e = engineCopy('engine');
  if (e.skip) return t.skip(e.skip);
  const { helpers, copy, prefix, version } = e;

  const old = await startApp(prefix);
  const space = fs.readlinkSync(`/proc/${old.pid}/ns/mnt`);
  assert.notEqual(space, fs.readlinkSync('/proc/self/ns/mnt'));
  replaceLikeDpkg(path.join(copy, 'WebKitWebProcess'), path.join(helpers, 'WebKitWebProcess'));
  await eventually(() => logOf(old).includes(noticed(`WebKitGTK ${version}`)), 'the engine replacement noticed', 20000);
  const now = await restarted(old);
  assert.equal(fs.readlinkSync(`/proc/${now}/ns/mnt`), space, 'the new start runs where the old one ran');
  assert.equal(sha(`/proc/${now}/exe`), sha(NEW));
});

test('with the engine replaced, a new session waits for the restart instead of starting a web process of the new engine', async t => {
  await stopAll();
  const e = engineCopy('engine-tabs');
  if (e.skip) return t.skip(e.skip);
  const old = await startApp(e.prefix);
  const wid = (await visibleWindows())[0];
  assert.equal((await launch([link('ENGA22')], e.prefix).exited).code, 0);
  await con.waitLoad('ENGA22', 1, 20000);
  await eventually(() => webProcesses(old.pid) === 2, 'the strip\'s and the tab\'s web processes', 20000);

  replaceLikeDpkg(path.join(e.copy, 'WebKitWebProcess'), path.join(e.helpers, 'WebKitWebProcess'));
  await eventually(() => logOf(old).includes(noticed(`WebKitGTK ${e.version}`)), 'the engine replacement noticed', 20000);
  assert.equal((await launch([link('ENGB22')], e.prefix).exited).code, 0);
  await eventually(() => logOf(old).includes('session link kept for the restart: the web engine was replaced on disk'),
    'the link kept', 20000);
  await sleep(2000);
  assert.equal(webProcesses(old.pid), 2, 'no web process started for the new session');
  assert.equal(con.loads('ENGB22').length, 0);
  assert.ok(alive(old.pid), 'no restart while a tab is open');

  // The last tab closed, the app restarts into its update and opens the session kept.
  assert.equal((await action('close-tab')).code, 0);
  await eventually(async () => !(await visibleWindows()).includes(wid), 'the old window to go', 20000);
  await restarted(old);
  await con.waitLoad('ENGB22', 1, 20000);
});
