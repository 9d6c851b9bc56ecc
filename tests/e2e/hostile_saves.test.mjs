// End-to-end: the real app under Xvfb against a hostile console on loopback. A
// session page saves a large buffer, starts downloads of its own, loops forever
// or has its web process killed; the app must stay within its memory bound, write
// nothing outside the saving rules and come back on its own.
//
// Runs inside dbus-run-session with the fake notification service, like app.test.mjs.
// LUNVO_E2E_SAVE_MIB sets the size of the large save (1024 by default).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { appEnv, eventually, run, sleep, start, startNotifications, startX, stopRun } from './desktop.mjs';

const APP = process.env.LUNVO_E2E_APP;
const PORT = Number(process.env.LUNVO_E2E_PORT);
const SAVE_MIB = Number(process.env.LUNVO_E2E_SAVE_MIB || 1024);
// The whole app (UI, web and network processes) may grow by this much over its
// state just before the save, however large the save. The session page's own
// buffer is in that state already.
const SAVE_BOUND_MIB = 200;

// The app's process and every process below it (web, network, sandbox helpers).
function tree(root) {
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

// PSS of the whole app tree in MiB.
function pss(root) {
  let kib = 0;
  for (const pid of tree(root)) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (m) kib += Number(m[1]);
    } catch {}
  }
  return kib / 1024;
}

// Samples the tree's PSS until stopped; gives the peak.
function sampler(root) {
  let peak = 0, on = true;
  const done = (async () => {
    while (on) {
      peak = Math.max(peak, pss(root));
      await sleep(100);
    }
    return peak;
  })();
  return () => { on = false; return done; };
}

// The same pseudo-random bytes in the page and here: word i of the file is
// (i * 2654435761 + 12345) mod 2^32, little-endian.
const PATTERN = `async function fill(buf) {
  const a = new Uint32Array(buf);
  for (let from = 0; from < a.length; from += 1 << 22) {  // in steps, so that the page keeps answering
    for (let i = from, to = Math.min(a.length, from + (1 << 22)); i < to; i++) a[i] = Math.imul(i, 2654435761) + 12345;
    await new Promise(r => setTimeout(r, 0));
  }
}`;
function matchesPattern(file, size) {
  const fd = fs.openSync(file, 'r');
  try {
    const buf = Buffer.alloc(16 << 20);
    for (let off = 0; off < size;) {
      const n = fs.readSync(fd, buf, 0, Math.min(buf.length, size - off), off);
      if (n <= 0) return false;
      for (let j = 0; j < n; j += 4) {
        const i = (off + j) / 4;
        if (buf.readUInt32LE(j) !== ((Math.imul(i, 2654435761) + 12345) >>> 0)) return false;
      }
      off += n;
    }
    return true;
  } finally {
    fs.closeSync(fd);
  }
}

// A console whose session page for each code runs the script the test set for it.
// Every page can report to /report; /file/NAME answers an attachment.
function hostileConsole() {
  const plans = new Map();
  const reports = [];
  const go = new Set();  // codes whose pages may carry on
  const server = http.createServer((req, res) => {
    const u = new URL(req.url, 'http://x');
    const code = /^\/app\/rt\/([A-Z2-9]{6})$/.exec(u.pathname)?.[1];
    if (code) {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
      res.end(`<!doctype html><meta charset="utf-8"><title>${code}</title><body><script>
const report = r => fetch('/report', {method: 'POST', body: JSON.stringify({code: ${JSON.stringify(code)}, ...r})});
const waitGo = async () => { while ((await fetch('/go/${code}')).status !== 200) await new Promise(r => setTimeout(r, 200)); };
${PATTERN}
${plans.get(code) || ''}
report({loaded: true});
</script></body>`);
    } else if (u.pathname === '/blank') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end('<!doctype html><body></body>');
    } else if (u.pathname.startsWith('/go/')) {
      res.writeHead(go.has(u.pathname.slice(4)) ? 200 : 204).end();
    } else if (u.pathname.startsWith('/file/')) {
      res.writeHead(200, {
        'Content-Type': 'application/octet-stream',
        'Content-Disposition': `attachment; filename="${decodeURIComponent(u.pathname.slice(6))}"`,
      });
      res.end('#!/bin/sh\necho from ' + u.pathname + '\n');
    } else if (u.pathname === '/report' && req.method === 'POST') {
      let body = '';
      req.on('data', d => (body += d));
      req.on('end', () => { reports.push(JSON.parse(body)); res.writeHead(204).end(); });
    } else res.writeHead(404).end();
  });
  return { server, plans, reports, go, got: (code, key) => reports.find(r => r.code === code && r[key]) };
}

let X, notes, con, foreign, app, home, runtime, env;
const logLine = /^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d (.*)$/;
const appLog = () => app.err.map(l => logLine.exec(l)).filter(Boolean).map(m => m[1]);
const notified = () => notes.out.filter(l => l.startsWith('{')).map(l => JSON.parse(l));
const url = code => `http://127.0.0.1:${PORT}/app/rt/${code}`;
const launch = code => run(APP, ['lunvoremoteviewer:?u=' + encodeURIComponent(url(code))], { env });
const downloads = () => path.join(home, 'Downloads');

// Opens a session whose page runs `plan`, and waits for it to load.
async function session(code, plan) {
  con.plans.set(code, plan);
  const r = await launch(code);
  assert.equal(r.code, 0, r.stderr);
  await eventually(() => con.got(code, 'loaded'), `session ${code} to load`, 60000);
}

// Every file under HOME outside the app's and the desktop's own folders.
function filesInHome() {
  const out = [];
  const walk = dir => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (dir === home && ['.cache', '.config', '.local'].includes(e.name)) continue;
      if (e.isDirectory()) walk(p);
      else out.push(path.relative(home, p));
    }
  };
  walk(home);
  return out.sort();
}

before(async () => {
  assert.ok(APP && PORT, 'LUNVO_E2E_APP and LUNVO_E2E_PORT must be set');
  assert.ok(process.env.DBUS_SESSION_BUS_ADDRESS, 'run inside dbus-run-session');
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'lunvo-hostile-'));
  fs.mkdirSync(downloads());
  runtime = fs.mkdtempSync(path.join(os.tmpdir(), 'lunvo-hostile-run-'));  // kept out of HOME
  X = await startX();
  env = appEnv(home, X.display, runtime);
  notes = await startNotifications();
  con = hostileConsole();
  await new Promise(r => con.server.listen(PORT, '127.0.0.1', r));
  foreign = hostileConsole();  // the same pages on another origin
  await new Promise(r => foreign.server.listen(0, '127.0.0.1', r));
  foreign.url = `http://127.0.0.1:${foreign.server.address().port}`;
  app = start(APP, [], { env });
  await eventually(() => appLog().some(l => l.startsWith('Lunvo Remote: keep-awake')), 'the app to start', 60000);
});

after(async () => {
  await stopRun({ app, notes, X });
  con?.server.close();
  foreign?.server.close();
  if (process.env.LUNVO_E2E_KEEP) console.log('kept', home, '\n' + app?.err.join('\n'));
  else if (home) fs.rmSync(home, { recursive: true, force: true });
  if (runtime) fs.rmSync(runtime, { recursive: true, force: true });
});

test(`a ${SAVE_MIB} MiB save streams to disk: the app grows by less than ${SAVE_BOUND_MIB} MiB`, async () => {
  const size = SAVE_MIB << 20;
  await session('SAVEAA', `
    const buf = new ArrayBuffer(${size});
    fill(buf).then(async () => {
      report({ready: true});
      await waitGo();
      // The buffer is handed over, transferred rather than copied.
      parent.postMessage({lunvo: true, type: 'save', name: 'big.bin', blob: buf}, '*', [buf]);
    });
  `);
  await eventually(() => con.got('SAVEAA', 'ready'), 'the session page to fill its buffer', 120000);
  await sleep(2000);
  const idle = pss(app.pid);
  const stop = sampler(app.pid);
  const t0 = Date.now();
  con.go.add('SAVEAA');
  const note = await eventually(() => notified().find(n => n.summary === 'Downloaded' || n.summary === 'Download failed'),
    'the save to finish', 600000);
  const peak = await stop();
  const secs = (Date.now() - t0) / 1000;
  console.log(`# save of ${SAVE_MIB} MiB in ${secs.toFixed(1)} s: PSS ${idle.toFixed(0)} MiB before, ` +
    `peak ${peak.toFixed(0)} MiB (+${(peak - idle).toFixed(0)} MiB)`);
  assert.equal(note.summary, 'Downloaded', note.body);
  const file = path.join(downloads(), 'big.bin');
  assert.equal(fs.statSync(file).size, size);
  assert.ok(matchesPattern(file, size), 'the saved bytes are the page\'s bytes');
  assert.ok(peak - idle < SAVE_BOUND_MIB, `the app grew by ${(peak - idle).toFixed(0)} MiB`);
  fs.rmSync(file);
});

test("the engine's own downloads follow the saving rules or are refused", async () => {
  // Each link is clicked in a frame of its own: a click in a frame whose last
  // download is still being decided would replace it.
  const click = `const click = async (href, name) => {
    const f = document.createElement('iframe');
    f.src = '/blank';
    document.body.append(f);
    await new Promise(r => (f.onload = r));
    const a = f.contentDocument.createElement('a');
    a.href = href;
    if (name !== undefined) a.download = name;
    f.contentDocument.body.append(a);
    a.click();
  };`;
  foreign.plans.set('FORGN2', `${click} click('/file/foreign.sh', '').then(() => report({clicked: true}));`);
  await session('DLOADS', `${click}
    waitGo().then(async () => {
      const links = [
        ['/file/tool.sh', ''],                                      // a download link
        ['/file/..%2F..%2Fx.desktop'],                               // an attachment response
        [URL.createObjectURL(new Blob(['from a blob'])), '../evil-up.sh'],  // a blob link
        ['data:text/plain,from data', 'data.txt'],                   // data: has no origin
      ];
      for (const l of links) await click(...l);
      const f = document.createElement('iframe');
      f.src = ${JSON.stringify(foreign.url)} + '/app/rt/FORGN2';
      document.body.append(f);
      report({clicked: true});
    });`);
  const heard = notified().length;
  con.go.add('DLOADS');
  await eventually(() => foreign.got('FORGN2', 'clicked'), 'the foreign frame to click', 60000);
  const saved = await eventually(() => {
    const n = notified().slice(heard).filter(x => x.summary === 'Downloaded');
    return n.length >= 3 && n;
  }, 'three downloads', 60000).catch(e => {
    throw new Error(`${e.message}: ${JSON.stringify(notified().slice(heard))}\n${appLog().join('\n')}`);
  });
  await sleep(3000);  // time for anything else to land
  const files = filesInHome();
  assert.ok(files.every(f => f.startsWith('Downloads/')), files.join(', '));
  assert.deepEqual(files, ['Downloads/evil-up.sh', 'Downloads/tool.sh', 'Downloads/x.desktop']);
  assert.equal(fs.readFileSync(path.join(downloads(), 'evil-up.sh'), 'utf8'), 'from a blob');
  // The technician is told of every file written, by the name it has.
  assert.deepEqual(saved.map(n => n.body).sort(),
    ['evil-up.sh', 'tool.sh', 'x.desktop'].map(f => `${f} is in your Downloads folder.`));
  assert.equal(notified().length - heard, 3, 'refused downloads are not announced');
  assert.equal(appLog().filter(l => l.startsWith('refused download from ')).length, 2, appLog().join('\n'));
  for (const f of files) fs.rmSync(path.join(home, f));
});

// Every way the page can be lost; each must bring it back with links opening tabs.
const losses = [
  {
    what: 'its web process is killed',
    plan: '',
    act: async () => {
      const web = tree(app.pid).filter(pid => comm(pid).startsWith('WebKitWebProces'));
      assert.ok(web.length > 0, 'a web process runs');
      for (const pid of web) process.kill(pid, 'SIGKILL');
    },
  },
  {
    what: 'a session page in the background loops for ever',
    plan: 'waitGo().then(() => { for (;;) {} });',
    act: async code => { con.go.add(code); },
  },
];
for (const [i, loss] of losses.entries()) {
  test(`the page comes back when ${loss.what}`, async () => {
    const code = `LOSS${i + 2}A`, after = `BACK${i + 2}A`;
    await session(code, loss.plan);
    await session(`FRONT${i + 2}`, '');  // the looping page stays in the background
    const heard = notified().length;
    const t0 = Date.now();
    await loss.act(code);
    const note = await eventually(() => notified().slice(heard).find(n => n.summary === 'Sessions closed'),
      'the technician to be told', 60000);
    assert.match(note.body, /restarted/);
    await session(after, '');
    console.log(`# ${loss.what}: a new link's page loaded ${((Date.now() - t0) / 1000).toFixed(1)} s after`);
    assert.equal(app.exitCode, null, 'the app still runs');
  });
}
