// End-to-end run of the self-update in the real desktop app (this file runs inside
// dbus-run-session). An old build (V1.0.4) is started from a bundle laid out as
// "<tmp>/apps/Lunvo Remote.app/Contents/MacOS/lunvo-remote" under Xvfb, with HOME and
// TMPDIR in the test's folder and stand-ins for the macOS tools first on PATH. Its
// console is a loopback HTTPS release server offering V1.0.5, whose disk image (a tar
// of "Lunvo Remote.app" holding the new build) the stand-in hdiutil unpacks.
//
// The app trusts the test CA only through the system's trust store: libcurl reads
// neither SSL_CERT_FILE nor CURL_CA_BUNDLE, so the app runs in a private mount
// namespace where /etc/ssl/certs holds the test CA alone. Its restarted self inherits
// that namespace.
//
// First, with the image withheld, the release check and the download go through
// the proxy the desktop's proxy resolver names, from the environment and from the
// desktop's settings: logging proxies on loopback see the requests they carry.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { run, sleep, startX, stop } from '../e2e/desktop.mjs';


const here = path.dirname(fileURLToPath(import.meta.url));
const OLD = process.env.LUNVO_UPDATE_OLD;
const NEW = process.env.LUNVO_UPDATE_NEW;
const PORT = Number(process.env.LUNVO_UPDATE_PORT);
const TEAM = process.env.LUNVO_UPDATE_TEAM;
const sha = file => createHash('sha256').update(fs.readFileSync(file)).digest('hex');

// Polls check until it gives a value; on time-out the message carries the app's log.
async function eventually(check, what, timeout) {
  const until = Date.now() + timeout;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > until) throw new Error(`timed out after ${timeout / 1000} s waiting for ${what}${showLog()}`);
    await sleep(200);
  }
}

// The processes of this run: every one whose environment carries our marker.
function ourProcesses(marker) {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter(n => /^\d+$/.test(n))) {
    try {
      if (fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(marker)) found.push(Number(pid));
    } catch { /* gone, or not ours to read */ }
  }
  return found.filter(p => p !== process.pid);
}

// The session of a process: the fourth field after the command's closing parenthesis.
const sessionOf = pid => {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[3]);
};

const processOf = exe => fs.readdirSync('/proc').filter(n => /^\d+$/.test(n)).map(Number).find(pid => {
  try { return fs.readlinkSync(`/proc/${pid}/exe`) === exe; } catch { return false; }
});

let work, bundle, exe, X, server, app, marker, env, restarted, record;
const hits = { latest: [], image: [], withheld: [] };
let withhold = false;  // the image answers 404, so no round but the last installs
const logLine = /^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d (.*)$/;
let appErr = [];
const appLog = () => appErr.map(l => logLine.exec(l)).filter(Boolean).map(m => m[1]);
const tools = () => fs.existsSync(path.join(work, 'tools.log'))
  ? fs.readFileSync(path.join(work, 'tools.log'), 'utf8').trim().split('\n') : [];
const showLog = () => `\napp log:\n${appErr.join('\n')}\ntools:\n${tools().join('\n')}`;

// Lays out a bundle holding `program` as Contents/MacOS/lunvo-remote.
function layBundle(dir, program, sealed) {
  fs.mkdirSync(path.join(dir, 'Contents/MacOS'), { recursive: true });
  fs.copyFileSync(program, path.join(dir, 'Contents/MacOS/lunvo-remote'));
  fs.chmodSync(path.join(dir, 'Contents/MacOS/lunvo-remote'), 0o755);
  fs.writeFileSync(path.join(dir, 'Contents/Info.plist'), '<plist version="1.0"><dict/></plist>\n');
  if (!sealed) return;
  fs.mkdirSync(path.join(dir, 'Contents/_CodeSignature'));
  const seal = ['Contents/MacOS/lunvo-remote', 'Contents/Info.plist']
    .map(f => `${sha(path.join(dir, f))}  ${f}\n`).join('');
  fs.writeFileSync(path.join(dir, 'Contents/_CodeSignature/CodeResources'), seal);
  fs.writeFileSync(path.join(dir, 'Contents/_CodeSignature/TeamIdentifier'), TEAM + '\n');
}

// Starts the app from the bundle in a mount namespace of its own whose trust store
// is `trust`. As root a mount namespace is enough; otherwise a user namespace that
// maps the user to itself and keeps the capabilities for the mount.
function startApp(trust, extra = {}) {
  appErr = [];
  const ns = process.getuid() === 0 ? ['--mount'] : ['--map-current-user', '--keep-caps', '--mount'];
  const p = spawn('unshare', [...ns, '--propagation', 'private', '--', '/bin/sh', '-c',
    'mount --bind "$1" /etc/ssl/certs || exit 97; exec "$2"', 'sh', trust, exe],
  { env: { ...env, ...extra }, stdio: ['ignore', 'ignore', 'pipe'] });
  let rest = '';
  p.stderr.on('data', d => {
    const parts = (rest + d).split('\n');
    rest = parts.pop();
    appErr.push(...parts);
  });
  p.exited = new Promise(r => p.on('exit', (code, signal) => r({ code, signal })));
  return p;
}

before(async () => {
  assert.ok(OLD && NEW && PORT && TEAM, 'LUNVO_UPDATE_OLD, LUNVO_UPDATE_NEW, LUNVO_UPDATE_PORT and LUNVO_UPDATE_TEAM must be set');
  assert.ok(process.env.DBUS_SESSION_BUS_ADDRESS, 'run inside dbus-run-session');
  assert.ok(fs.existsSync('/etc/ssl/certs'), '/etc/ssl/certs must exist (the openssl package makes it)');
  assert.notEqual(sha(OLD), sha(NEW), 'the old and the new build must differ');
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'lunvo-update-e2e-'));
  marker = `LUNVO_UPDATE_E2E_RUN=${work}`;
  for (const d of ['home', 'tmp', 'apps', 'trust', 'image', 'ca']) fs.mkdirSync(path.join(work, d));

  // The test CA and the release server's certificate for 127.0.0.1.
  const ca = f => path.join(work, 'ca', f);
  fs.writeFileSync(ca('ext'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  const openssl = args => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  openssl(['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout', ca('ca.key'),
    '-out', ca('ca.crt'), '-subj', '/CN=Lunvo update e2e CA', '-days', '2',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  openssl(['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout', ca('server.key'),
    '-out', ca('server.csr'), '-subj', '/CN=127.0.0.1']);
  openssl(['x509', '-req', '-in', ca('server.csr'), '-CA', ca('ca.crt'), '-CAkey', ca('ca.key'), '-CAcreateserial',
    '-out', ca('server.crt'), '-days', '2', '-extfile', ca('ext')]);
  fs.copyFileSync(ca('ca.crt'), path.join(work, 'trust/ca-certificates.crt'));

  // The running bundle (a name with a blank, as installed) and the release's image.
  bundle = path.join(work, 'apps', 'Lunvo Remote.app');
  exe = path.join(bundle, 'Contents/MacOS/lunvo-remote');
  layBundle(bundle, OLD, false);
  layBundle(path.join(work, 'image', 'Lunvo Remote.app'), NEW, true);
  const image = path.join(work, 'release.dmg');
  execFileSync('tar', ['-cf', image, '-C', path.join(work, 'image'), '.']);
  record = {
    version: 'V1.0.5', sha256: sha(image), size: fs.statSync(image).size,
    url: `https://127.0.0.1:${PORT}/downloads/Lunvo%20Remote%201.0.5.dmg`,
  };

  server = https.createServer({ key: fs.readFileSync(ca('server.key')), cert: fs.readFileSync(ca('server.crt')) },
    (req, res) => {
      if (req.method === 'GET' && req.url === '/api/mac-app/latest') {
        hits.latest.push(Date.now());
        res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(record));
      } else if (req.method === 'GET' && req.url === '/downloads/Lunvo%20Remote%201.0.5.dmg' && withhold) {
        hits.withheld.push(Date.now());
        res.writeHead(404).end();
      } else if (req.method === 'GET' && req.url === '/downloads/Lunvo%20Remote%201.0.5.dmg') {
        hits.image.push(Date.now());
        res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': record.size });
        fs.createReadStream(image).pipe(res);
      } else res.writeHead(404).end();
    });
  await new Promise((resolve, reject) => {
    server.once('error', e => reject(new Error(`release server cannot listen on 127.0.0.1:${PORT}: ${e.message}`)));
    server.listen(PORT, '127.0.0.1', resolve);
  });

  X = await startX('1280x800x24');
  const home = path.join(work, 'home');
  env = {
    PATH: `${path.join(here, 'standins')}:${process.env.PATH}`, HOME: home, TMPDIR: path.join(work, 'tmp'),
    DISPLAY: X.display, GDK_BACKEND: 'x11', DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS,
    XDG_CONFIG_HOME: path.join(home, '.config'), XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'), XDG_RUNTIME_DIR: home, TZ: 'UTC',
    LUNVO_TOOLS_LOG: path.join(work, 'tools.log'), [marker.split('=')[0]]: work,
  };
});

after(async () => {
  // Everything this run started: the first app, the detached restart shell and the
  // restarted app (the last one up to a second late), then Xvfb and the server.
  for (let round = 0; round < 3; round++) {
    for (const pid of ourProcesses(marker)) try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
    await sleep(round < 2 ? 1500 : 0);
  }
  await stop(X?.proc);
  server?.close();
  if (process.env.LUNVO_E2E_KEEP) console.log('kept', work, showLog());
  else if (work) fs.rmSync(work, { recursive: true, force: true });
});

// A logging proxy on loopback: plain requests are refused, CONNECT tunnels are made
// and each is noted as "CONNECT host:port".
async function startProxy() {
  const p = { seen: [] };
  p.server = http.createServer((req, res) => {
    p.seen.push(`${req.method} ${req.url}`);
    res.writeHead(502).end();
  });
  p.server.on('connect', (req, client, head) => {
    p.seen.push(`CONNECT ${req.url}`);
    const at = req.url.lastIndexOf(':');
    const up = net.connect(Number(req.url.slice(at + 1)), req.url.slice(0, at), () => {
      client.write('HTTP/1.1 200 Connection Established\r\n\r\n');
      up.write(head);
      up.pipe(client);
      client.pipe(up);
    });
    up.on('error', () => client.destroy());
    client.on('error', () => up.destroy());
  });
  await new Promise(resolve => p.server.listen(0, '127.0.0.1', resolve));
  p.url = `http://127.0.0.1:${p.server.address().port}`;
  return p;
}

// One round with the image withheld: the check finds V1.0.5, its download fails.
async function withheldRound(extra) {
  withhold = true;
  const before = { latest: hits.latest.length, withheld: hits.withheld.length };
  app = startApp(path.join(work, 'trust'), extra);
  try {
    await eventually(() => {
      if (app.exitCode !== null) throw new Error(`the app ended (${app.exitCode})${showLog()}`);
      return appLog().includes('update: download: 404');
    }, 'the withheld download\'s failure in the app\'s log', 60000);
  } finally {
    await stop(app);
    withhold = false;
  }
  assert.equal(hits.latest.length - before.latest, 1, showLog());
  assert.equal(hits.withheld.length - before.withheld, 1, showLog());
}

// The release check is on 127.0.0.1 and the image on localhost, which each
// source exempts: the check goes through the proxy and the download goes direct.
test('the release check and the download take the proxies the environment names', async () => {
  const proxy = await startProxy();
  record.url = `https://localhost:${PORT}/downloads/Lunvo%20Remote%201.0.5.dmg`;
  try {
    await withheldRound({ https_proxy: proxy.url, no_proxy: 'localhost' });
    assert.deepEqual(proxy.seen, [`CONNECT 127.0.0.1:${PORT}`]);
  } finally {
    proxy.server.close();
  }
});

// GNOME's settings (through GSettings' keyfile back end) name one proxy and the
// environment another: the desktop's answer, which the web views get too, wins.
test('the release check and the download take the proxies the desktop\'s settings name', async () => {
  const [desktop, environment] = [await startProxy(), await startProxy()];
  record.url = `https://localhost:${PORT}/downloads/Lunvo%20Remote%201.0.5.dmg`;
  const settings = path.join(env.XDG_CONFIG_HOME, 'glib-2.0', 'settings');
  fs.mkdirSync(settings, { recursive: true });
  fs.writeFileSync(path.join(settings, 'keyfile'), [
    '[system/proxy]', "mode='manual'", "ignore-hosts=['localhost']", '',
    '[system/proxy/https]', "host='127.0.0.1'", `port=${desktop.server.address().port}`, '',
  ].join('\n'));
  try {
    await withheldRound({ XDG_CURRENT_DESKTOP: 'GNOME', GSETTINGS_BACKEND: 'keyfile', https_proxy: environment.url });
    assert.deepEqual(desktop.seen, [`CONNECT 127.0.0.1:${PORT}`]);
    assert.deepEqual(environment.seen, []);
  } finally {
    fs.rmSync(path.join(env.XDG_CONFIG_HOME, 'glib-2.0'), { recursive: true, force: true });
    desktop.server.close();
    environment.server.close();
  }
});

test('the running app installs the newer release in place of its own bundle', async () => {
  record.url = `https://127.0.0.1:${PORT}/downloads/Lunvo%20Remote%201.0.5.dmg`;
  app = startApp(path.join(work, 'trust'));
  const failed = () => appLog().find(l => l.startsWith('update: '));
  await eventually(() => {
    if (app.exitCode !== null && !appLog().includes('updating V1.0.4 to V1.0.5'))
      throw new Error(`the app ended (${app.exitCode}) before updating${app.exitCode === 97 ? ' (the trust store mount failed)' : ''}${showLog()}`);
    if (failed()) throw new Error(`the update failed: ${failed()}${showLog()}`);
    return appLog().includes('updating V1.0.4 to V1.0.5');
  }, '"updating V1.0.4 to V1.0.5" in the app\'s log', 60000);

  // The page's poll sees the installed version and asks for the restart: the app quits.
  const end = await eventually(() => {
    if (failed()) throw new Error(`the update failed: ${failed()}${showLog()}`);
    return app.exitCode !== null || app.signalCode !== null ? app.exited : null;
  }, 'the app to quit for the restart', 60000);
  assert.deepEqual(end, { code: 0, signal: null }, showLog());
  assert.equal(failed(), undefined);
  // The image is fetched after the log line, so it is counted once the installation is over.
  assert.ok(hits.latest.length >= 1 && hits.image.length === 1, `release asked ${hits.latest.length}, image ${hits.image.length} time(s)`);

  assert.equal(sha(exe), sha(NEW), 'the new build stands at the running bundle\'s path');
  assert.deepEqual(fs.readdirSync(path.join(work, 'apps')), ['Lunvo Remote.app'], 'no staging or old bundle is left');
  assert.deepEqual(fs.readdirSync(path.join(work, 'tmp')), [], 'the update folder is removed');
  const staging = path.join(work, 'apps', '.Lunvo Remote.update.app');
  const mount = tools()[0]?.split(' -mountpoint ')[1]?.split(' ')[0];
  assert.deepEqual(tools(), [
    `hdiutil attach -nobrowse -readonly -noautoopen -mountpoint ${mount} ${path.dirname(mount)}/update.dmg`,
    `ditto ${mount}/Lunvo Remote.app ${staging}`,
    `codesign --verify --deep --strict ${staging}`,
    `codesign -dv --verbose=2 ${staging}`,
    `codesign --verify --deep --strict -R=anchor apple generic and certificate leaf[subject.OU] = "${TEAM}" ${staging}`,
    `spctl --assess --type execute ${staging}`,
    `hdiutil detach -force ${mount}`,
  ]);
  assert.ok(mount.startsWith(path.join(work, 'tmp', 'lunvo-remote-update')), mount);
});

test('the restart runs the new build from the bundle, detached, as V1.0.5', async () => {
  assert.ok(app.exitCode === 0, 'needs the update of the test before');
  const quitAt = Date.now();
  restarted = await eventually(() => processOf(exe), `a process running ${exe}`, 30000);
  const argv = fs.readFileSync(`/proc/${restarted}/cmdline`, 'utf8').split('\0');
  assert.equal(argv[0], exe);
  assert.equal(createHash('sha256').update(fs.readFileSync(`/proc/${restarted}/exe`)).digest('hex'), sha(NEW),
    'the restarted process runs the new build');
  // Detached: a session of its own, standard streams on the null device.
  assert.notEqual(sessionOf(restarted), sessionOf('self'));
  for (const fd of [0, 1, 2]) assert.equal(fs.readlinkSync(`/proc/${restarted}/fd/${fd}`), '/dev/null');

  // Its window comes up, and its own release check (5 s after start) finds V1.0.5
  // not newer than itself: nothing more is downloaded.
  await eventually(async () => {
    const s = await run('xdotool', ['search', '--onlyvisible', '--name', '^Lunvo Remote$'], { env });
    return s.stdout.trim();
  }, 'the restarted app\'s window', 30000);
  await eventually(() => hits.latest.some(t => t > quitAt), 'the restarted app\'s release check', 40000);
  await sleep(3000);
  assert.equal(hits.image.length, 1, 'the restarted app fetched the image again: it is not V1.0.5');
  assert.equal(processOf(exe), restarted, 'the restarted app is still running');
});
