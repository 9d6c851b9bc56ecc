// End-to-end: the real app under Xvfb against a hostile console on loopback. A
// session page saves a large buffer, starts downloads of its own, loops forever
// or has its web process killed; the app must stay within its memory bound, write
// nothing outside the saving rules and come back on its own.
//
// Runs inside dbus-run-session with the fake notification service, like app.test.mjs.
// LUNVO_E2E_SAVE_MIB sets the size of the large save (1024 by default).
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { appEnv, eventually, run, sleep, start, startNotifications, startX, stopRun, tree, webProcesses } from './desktop.mjs';

const APP = process.env.LUNVO_E2E_APP;
const PORT = Number(process.env.LUNVO_E2E_PORT);
const SAVE_MIB = Number(process.env.LUNVO_E2E_SAVE_MIB || 1024);
// The whole app (UI, web and network processes) may grow by this much over its
// state just before the save, however large the save. The session page's own
// buffer is in that state already.
const SAVE_BOUND_MIB = 200;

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
function matchesPattern(file, size, periodWords = Infinity) {
  const fd = fs.openSync(file, 'r');
  try {
    const buf = Buffer.alloc(16 << 20);
    for (let off = 0; off < size;) {
      const n = fs.readSync(fd, buf, 0, Math.min(buf.length, size - off), off);
      if (n <= 0) return false;
      for (let j = 0; j < n; j += 4) {
        const i = ((off + j) / 4) % periodWords;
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
  let slow = 0;  // trickling answers still open
  const server = http.createServer((req, res) => {
    const u = new URL(req.url, 'http://x');
    const code = /^\/app\/rt\/([A-Z2-9]{6})$/.exec(u.pathname)?.[1];
    if (code) {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
      res.end(`<!doctype html><meta charset="utf-8"><title>${code}</title><body><script>
const report = r => fetch('/report', {method: 'POST', body: JSON.stringify({code: ${JSON.stringify(code)}, ...r})});
const waitKey = async k => { while ((await fetch('/go/' + k)).status !== 200) await new Promise(r => setTimeout(r, 200)); };
const waitGo = () => waitKey('${code}');
const clickLink = (href, name = '') => { const a = document.createElement('a'); a.href = href; a.download = name; document.body.append(a); a.click(); };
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
    } else if (u.pathname.startsWith('/slow/')) {
      // An attachment that trickles in and never ends while the client listens.
      res.writeHead(200, {
        'Content-Type': 'application/octet-stream', 'Content-Length': String(1 << 30),
        'Content-Disposition': `attachment; filename="${decodeURIComponent(u.pathname.slice(6))}"`,
      });
      const timer = setInterval(() => res.write(Buffer.alloc(64 << 10, 0x61)), 50);
      slow++;
      res.on('close', () => { clearInterval(timer); slow--; });
    } else if (u.pathname === '/report' && req.method === 'POST') {
      let body = '';
      req.on('data', d => (body += d));
      req.on('end', () => { reports.push(JSON.parse(body)); res.writeHead(204).end(); });
    } else res.writeHead(404).end();
  });
  return { server, plans, reports, go, got: (code, key) => reports.find(r => r.code === code && r[key]), slow: () => slow };
}

let X, notes, con, foreign, app, home, runtime, env, shown;
const logLine = /^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d (.*)$/;
const appLog = () => app.err.map(l => logLine.exec(l)).filter(Boolean).map(m => m[1]);
const notified = () => notes.out.filter(l => l.startsWith('{')).map(l => JSON.parse(l));
const url = code => `http://127.0.0.1:${PORT}/app/rt/${code}`;
const launch = code => run(APP, ['lunvoremoteviewer:?u=' + encodeURIComponent(url(code))], { env });
const downloads = () => path.join(home, 'Downloads');
const listing = () => fs.readdirSync(downloads()).sort();
const xdo = (...args) => run('xdotool', args, { env });
// The app's window, whichever tab names it.
const appWindow = () => eventually(async () => (await xdo('search', '--onlyvisible', '--name', 'Lunvo Remote$')).stdout.trim().split('\n').filter(Boolean)[0],
  'the window', 30000);
// Whether a file stands under its partial name, or is the app's own staging folder.
const unfinished = f => f.endsWith('.part') || f.startsWith('.lunvo-download-');

// Watches Downloads while saves run: every file seen under a real name must
// already have `size` bytes. Gives a function that stops and returns what was wrong.
function watchRealNames(size) {
  const wrong = new Set();
  const timer = setInterval(() => {
    for (const f of listing()) {
      if (unfinished(f)) continue;
      try { if (fs.statSync(path.join(downloads(), f)).size !== size) wrong.add(f); } catch {}
    }
  }, 50);
  return () => { clearInterval(timer); return [...wrong]; };
}

// What the notifications of a burst of saves told: the files named one by one,
// those counted in a fold (with the names it lists), and the refusals.
function burstTold(notes) {
  const named = [], folded = [], wrong = [];
  let counted = 0, refused = 0;
  for (const x of notes) {
    let m;
    if (x.summary === 'Downloaded' && (m = /^(.*) is in your Downloads folder\.$/.exec(x.body))) named.push(m[1]);
    else if ((m = /^(\d+) files downloaded to Downloads$/.exec(x.summary))) {
      counted += Number(m[1]);
      folded.push(...x.body.split(', '));
    } else if (x.summary === 'Download failed' && (m = /^(\d+) files couldn't be saved\.$/.exec(x.body))) refused += Number(m[1]);
    else if (x.summary === 'Download failed' && / couldn't be saved\.$/.test(x.body)) refused++;
    else wrong.push(x);
  }
  return { named, folded, counted, refused, wrong, told: named.length + counted + refused };
}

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
  // The desktop's file manager notes each folder it is asked to show.
  // (kept under .local, which the rows that look for stray files leave out).
  shown = path.join(home, '.local/shown');
  const apps = path.join(home, '.local/share/applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(path.join(home, '.local/files.sh'), `#!/bin/sh\necho "$1" >> '${shown}'\n`, { mode: 0o755 });
  fs.writeFileSync(path.join(apps, 'test-files.desktop'), '[Desktop Entry]\nType=Application\nName=Test files\n' +
    `Exec="${path.join(home, '.local/files.sh')}" %u\nMimeType=inode/directory;\n`);
  fs.mkdirSync(path.join(home, '.config'), { recursive: true });
  fs.writeFileSync(path.join(home, '.config/mimeapps.list'), '[Default Applications]\ninode/directory=test-files.desktop\n');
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

// Each row starts from an empty Downloads, whatever the row before left.
afterEach(() => { for (const f of listing()) fs.rmSync(path.join(downloads(), f), { recursive: true, force: true }); });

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
      await waitKey('DLOADS-last');
      await click('/file/last.txt', '');
    });`);
  const heard = notified().length;
  con.go.add('DLOADS');
  await eventually(() => foreign.got('FORGN2', 'clicked'), 'the foreign frame to click', 60000);
  // One more download, started after all the others: once it is told, they have been decided.
  const refused = () => appLog().filter(l => l.startsWith('refused download from ')).length;
  await eventually(() => refused() === 2, 'the two refusals', 60000).catch(e => {
    throw new Error(`${e.message}: ${JSON.stringify(notified().slice(heard))}\n${appLog().join('\n')}`);
  });
  con.go.add('DLOADS-last');
  await eventually(() => notified().slice(heard).some(x => x.body === 'last.txt is in your Downloads folder.'), 'the last download', 60000)
    .catch(e => { throw new Error(`${e.message}: ${JSON.stringify(notified().slice(heard))}\n${appLog().join('\n')}`); });
  const saved = notified().slice(heard).filter(x => x.summary === 'Downloaded');
  const files = filesInHome();
  assert.ok(files.every(f => f.startsWith('Downloads/')), files.join(', '));
  assert.deepEqual(files, ['Downloads/evil-up.sh', 'Downloads/last.txt', 'Downloads/tool.sh', 'Downloads/x.desktop']);
  assert.equal(fs.readFileSync(path.join(downloads(), 'evil-up.sh'), 'utf8'), 'from a blob');
  // The technician is told of every file written, by the name it has.
  assert.deepEqual(saved.map(n => n.body).sort(),
    ['evil-up.sh', 'last.txt', 'tool.sh', 'x.desktop'].map(f => `${f} is in your Downloads folder.`));
  assert.equal(notified().length - heard, 4, 'refused downloads are not announced');
  assert.equal(refused(), 2, appLog().join('\n'));
  for (const f of files) fs.rmSync(path.join(home, f));
});

test("a link planted under WebKit's temporary name is neither followed nor renamed", async () => {
  const outside = path.join(home, 'outside.txt');
  fs.symlinkSync(outside, path.join(downloads(), 'notes.txt.wkdownload'));
  fs.writeFileSync(path.join(downloads(), 'minutes.txt.wkdownload'), 'minutes');
  const heard = notified().length;
  await session('PLANT2', "clickLink('/file/notes.txt');");
  const note = await eventually(() => notified().slice(heard).find(n => n.summary.startsWith('Download')), 'the download', 60000);
  assert.deepEqual([note.summary, note.body], ['Downloaded', 'notes.txt is in your Downloads folder.']);
  assert.equal(fs.existsSync(outside), false, 'nothing was written through the link');
  assert.deepEqual(listing(), ['minutes.txt.wkdownload', 'notes.txt', 'notes.txt.wkdownload']);
  assert.ok(fs.lstatSync(path.join(downloads(), 'notes.txt')).isFile());
  assert.equal(fs.readFileSync(path.join(downloads(), 'notes.txt'), 'utf8'), '#!/bin/sh\necho from /file/notes.txt\n');
  assert.ok(fs.lstatSync(path.join(downloads(), 'notes.txt.wkdownload')).isSymbolicLink());
  assert.equal(fs.readFileSync(path.join(downloads(), 'minutes.txt.wkdownload'), 'utf8'), 'minutes');
  for (const f of listing()) fs.rmSync(path.join(downloads(), f));
});

test('saved names lose invisible characters; a name the page cannot encode fails and is logged', async () => {
  const heard = notified().length;
  await session('NAMES2', `for (const n of ['\\u200B', '\\u2060', '\\uFEFF', '\\u3164', '\\u2800'.repeat(40)])
    parent.postMessage({lunvo: true, type: 'save', name: n + '.desktop', blob: new Blob(['x'])}, '*');`);
  await session('NAMES3', `parent.postMessage({lunvo: true, type: 'save', name: '\\uD800x.txt', blob: new Blob(['x'])}, '*');`);
  await eventually(() => listing().length === 5, 'five saves', 30000);
  assert.deepEqual(listing(), ['desktop', 'desktop (1)', 'desktop (2)', 'desktop (3)', 'desktop (4)']);
  const failed = await eventually(() => notified().slice(heard).find(n => n.summary === 'Download failed'), 'the failure', 30000);
  assert.match(failed.body, /x\.txt couldn't be saved\.$/);
  assert.ok(appLog().some(l => /^save: name .*x\.txt: not valid text$/.test(l)), appLog().join('\n'));
  for (const f of listing()) fs.rmSync(path.join(downloads(), f));
});

test('a burst of 100 whole 8 MiB saves: one at a time, every one told, the page lives', async () => {
  const size = 8 << 20;
  await session('BURST2', `const blob = new Blob([new Uint8Array(${size}).fill(7)]);
    report({ready: true});
    waitGo().then(() => { for (let i = 0; i < 100; i++) parent.postMessage({lunvo: true, type: 'save', name: 'burst.bin', blob}, '*'); });`);
  await sleep(2000);
  const heard = notified().length, idle = pss(app.pid), stop = sampler(app.pid), watch = watchRealNames(size);
  const t0 = Date.now();
  con.go.add('BURST2');
  await eventually(() => burstTold(notified().slice(heard)).told >= 100, 'every save to be told', 240000).catch(e => {
    throw new Error(`${e.message}: ${JSON.stringify(notified().slice(heard))}`);
  });
  const peak = await stop(), wrong = watch();
  const files = listing();
  console.log(`# burst of 100 x 8 MiB: ${files.length} written, the rest refused, in ${((Date.now() - t0) / 1000).toFixed(1)} s; ` +
    `PSS ${idle.toFixed(0)} MiB before, peak ${peak.toFixed(0)} MiB (+${(peak - idle).toFixed(0)} MiB)`);
  assert.deepEqual(wrong, [], 'no file stood under its real name before it was whole');
  assert.equal(burstTold(notified().slice(heard)).told, 100);
  assert.ok(files.length > 0 && files.every(f => !unfinished(f) && fs.statSync(path.join(downloads(), f)).size === size), files.join(', '));
  assert.ok(!notified().slice(heard).some(n => n.summary === 'Sessions closed'), 'the page lived');
  await session('AFTER5', '');
  for (const f of files) fs.rmSync(path.join(downloads(), f));
});

test('a burst of 300 saves from a tab behind: every file written is named or counted, every refusal counted', async () => {
  const size = 8 << 20;
  await session('BURST3', `const blob = new Blob([new Uint8Array(${size}).fill(3)]);
    waitGo().then(() => { for (let i = 0; i < 300; i++) parent.postMessage({lunvo: true, type: 'save', name: 'many.bin', blob}, '*'); });`);
  await session('FRONT3', '');  // the saving tab is behind
  const heard = notified().length, t0 = Date.now();
  con.go.add('BURST3');
  const mine = () => notified().slice(heard);
  const show = () => JSON.stringify(mine().map(n => [n.summary, n.body.slice(0, 80)]));
  await eventually(() => burstTold(mine()).told >= 300, 'all 300 saves to be told', 240000)
    .catch(e => { throw new Error(`${e.message}: ${listing().length} written; ${show()}`); });
  await sleep(1000);  // nothing more is told
  const files = listing(), got = burstTold(mine());
  console.log(`# burst of 300 x 8 MiB from a tab behind: ${files.length} written, ${got.refused} refused, ` +
    `${mine().length} notifications, in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
  assert.deepEqual(got.wrong, [], 'only outcomes of saves were told');
  assert.ok(files.length > 0 && files.every(f => fs.statSync(path.join(downloads(), f)).size === size), files.join(', '));
  assert.equal(got.named.length + got.counted, files.length, show());
  assert.equal(got.refused, 300 - files.length, show());
  assert.deepEqual([...got.named, ...got.folded].sort(), files, 'each file told by the name it has');
  assert.ok(mine().every(n => !n.replaces), 'no notification took the place of another');
  // A click on the one that counts files written shows them in the download folder.
  const counted = mine().find(n => / files downloaded to Downloads$/.test(n.summary));
  assert.ok(counted, show());
  notes.stdin.write(`invoke ${counted.id} default\n`);
  await eventually(() => fs.existsSync(shown) && fs.readFileSync(shown, 'utf8').split('\n').some(l => [downloads(), pathToFileURL(downloads()).href].includes(l)),
    'the download folder in the file manager');
  for (const f of files) fs.rmSync(path.join(downloads(), f));
});

test(`a ${SAVE_MIB} MiB Blob is read into one reused buffer: the app grows by less than ${SAVE_BOUND_MIB} MiB`, async () => {
  const size = SAVE_MIB << 20, piece = 64 << 20;
  await session('BLOBAA', `
    const chunk = new ArrayBuffer(${piece});
    fill(chunk).then(async () => {
      const part = new Blob([chunk]);
      const blob = new Blob(Array(${size / piece}).fill(part));  // no more memory than one part
      report({ready: true});
      await waitGo();
      parent.postMessage({lunvo: true, type: 'save', name: 'blob.bin', blob}, '*');
    });
  `);
  await eventually(() => con.got('BLOBAA', 'ready'), 'the session page to make its Blob', 120000);
  await sleep(2000);
  const heard = notified().length, idle = pss(app.pid), stop = sampler(app.pid);
  const t0 = Date.now();
  con.go.add('BLOBAA');
  const note = await eventually(() => notified().slice(heard).find(n => n.summary.startsWith('Download')), 'the save', 600000);
  const peak = await stop();
  console.log(`# Blob save of ${SAVE_MIB} MiB in ${((Date.now() - t0) / 1000).toFixed(1)} s: PSS ${idle.toFixed(0)} MiB before, ` +
    `peak ${peak.toFixed(0)} MiB (+${(peak - idle).toFixed(0)} MiB)`);
  assert.equal(note.summary, 'Downloaded', note.body);
  const file = path.join(downloads(), 'blob.bin');
  assert.equal(fs.statSync(file).size, size);
  assert.ok(matchesPattern(file, size, piece / 4), 'the saved bytes are the Blob\'s bytes');
  assert.ok(peak - idle < SAVE_BOUND_MIB, `the app grew by ${(peak - idle).toFixed(0)} MiB`);
  fs.rmSync(file);
});

test('a save above 2 GiB waits for the technician; closing the tab removes it and the download it started', async () => {
  const code = 'LARGE2', wid = await appWindow();
  await session(code, `
    let focused = 0;
    window.addEventListener('focus', () => report({focused: ++focused}));
    const piece = new Blob([new Uint8Array(64 << 20).fill(1)]);
    const big = new Blob(Array(48).fill(piece));  // 3 GiB from 64 MiB of data
    const blurred = async () => { while (document.hasFocus()) await new Promise(r => setTimeout(r, 100)); };
    (async () => {
      await waitKey('${code}-1');
      parent.postMessage({lunvo: true, type: 'save', name: 'large.bin', blob: big}, '*');
      parent.postMessage({lunvo: true, type: 'save', name: 'after.txt', blob: new Blob(['after'])}, '*');
      await blurred();
      report({asked: 1});
      await waitKey('${code}-2');
      clickLink('/slow/report.pdf');
      parent.postMessage({lunvo: true, type: 'save', name: 'large.bin', blob: big}, '*');
      await blurred();
      report({asked: 2});
    })();
  `);
  // The session page holds the keyboard focus, as when the technician works in it.
  const focusIn = n => eventually(async () => {
    await xdo('windowfocus', wid);
    await xdo('mousemove', '--window', wid, '680', '400', 'click', '1');
    await sleep(300);
    return con.reports.some(r => r.code === code && r.focused >= n);
  }, 'the focus in the session page');
  const heard = notified().length;
  await focusIn(1);
  con.go.add(`${code}-1`);
  await eventually(() => con.got(code, 'asked'), 'the question', 30000);
  assert.deepEqual(listing(), [], 'nothing is written before the technician says yes');
  await xdo('key', 'Return');  // the default answer: Cancel
  const after = await eventually(() => notified().slice(heard).find(n => n.summary.startsWith('Download')), 'the next save', 30000);
  assert.deepEqual([after.summary, after.body], ['Downloaded', 'after.txt is in your Downloads folder.']);
  assert.deepEqual(listing(), ['after.txt']);
  fs.rmSync(path.join(downloads(), 'after.txt'));

  await focusIn(2);
  con.go.add(`${code}-2`);
  await eventually(() => con.reports.some(r => r.code === code && r.asked === 2), 'the question again', 30000);
  await xdo('key', 'shift+Tab', 'Return');  // Save
  await eventually(() => {
    const l = listing();
    return l.includes('report.pdf.part') && l.includes('large.bin.part') && fs.statSync(path.join(downloads(), 'large.bin.part')).size > 0;
  }, 'the save and the download to be written', 60000);
  await xdo('key', 'ctrl+shift+w');
  await eventually(() => listing().length === 0, 'the unfinished files to go', 30000).catch(e => {
    throw new Error(`${e.message}: ${listing().join(', ')}`);
  });
  // The trickling download's connection closes once the engine has stopped it: no
  // more of it can be written.
  await eventually(() => con.slow() === 0, 'the download to stop', 30000);
  assert.deepEqual(listing(), []);
  assert.ok(appLog().some(l => /^save: tab LARGE2 closed: cancelled [12] unfinished save\(s\)$/.test(l)), appLog().join('\n'));
});

test("a download belongs to the tab whose page started it, whatever address that page shows", async () => {
  const wid = await appWindow();
  await session('OTHER3', '');
  // The page takes another session's address, then starts a download that never ends.
  await session('OWNER3', `(async () => {
    await waitGo();
    history.pushState(null, '', '/app/rt/OTHER3');
    clickLink('/slow/owned.bin');
  })();`);
  con.go.add('OWNER3');
  await eventually(() => listing().includes('owned.bin.part'), 'the download to be written', 30000);
  // Closing the page's own tab (in front) stops it; the tab whose address it took stays.
  await xdo('windowfocus', wid);
  await xdo('key', 'ctrl+shift+w');
  await eventually(() => con.slow() === 0, 'the download to stop with its tab', 30000);
  await eventually(() => listing().length === 0, 'its unfinished file to go', 30000);
  assert.ok(appLog().some(l => /^save: tab OWNER3 closed: cancelled 1 unfinished save\(s\)$/.test(l)), appLog().join('\n'));
  await xdo('key', 'ctrl+shift+w');
});

// Every way a page can be lost; each must bring the app back with links opening
// tabs. When the strip's process goes, every session goes with it; a session page
// that stops answering ends only its own tab.
const losses = [
  {
    what: 'its web process is killed',
    told: { summary: 'Sessions closed', body: /restarted/ },
    plan: '',
    act: async () => {
      const web = webProcesses(app.pid);
      assert.ok(web.length > 0, 'a web process runs');
      for (const pid of web) process.kill(pid, 'SIGKILL');
    },
  },
  {
    what: 'a session page in the background loops for ever',
    told: { summary: 'Session ended', body: /LOSS3A.*stopped answering/ },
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
    const note = await eventually(() => notified().slice(heard).find(n => n.summary === loss.told.summary),
      'the technician to be told', 60000);
    assert.match(note.body, loss.told.body);
    await session(after, '');
    console.log(`# ${loss.what}: a new link's page loaded ${((Date.now() - t0) / 1000).toFixed(1)} s after`);
    assert.equal(app.exitCode, null, 'the app still runs');
  });
}

// Every way the app ends: what it was writing goes with it, and nothing stands
// under a real name.
const quits = [
  { how: 'SIGTERM', act: () => process.kill(app.pid, 'SIGTERM') },
  { how: 'SIGINT', act: () => process.kill(app.pid, 'SIGINT') },
  {
    how: 'Quit (Ctrl+Shift+Q)',
    act: async () => {
      await xdo('windowfocus', await appWindow());
      await xdo('key', 'ctrl+shift+q');
    },
  },
];
// A session that starts a slow engine download and a 1.9 GiB save, once both are
// being written.
async function savingAndDownloading(code) {
  await session(code, `
    clickLink('/slow/report.pdf');
    const part = new Blob([new Uint8Array(64 << 20).fill(2)]);
    parent.postMessage({lunvo: true, type: 'save', name: 'contract.pdf', blob: new Blob(Array(30).fill(part))}, '*');
  `);
  await eventually(() => {
    const l = listing();
    return l.includes('report.pdf.part') && l.includes('contract.pdf.part') && fs.statSync(path.join(downloads(), 'contract.pdf.part')).size > 0;
  }, 'the save and the download to be written', 60000);
}

// An end the app cannot see (SIGKILL, a crash, a power cut): the next start removes
// what it was writing, and only that.
test('after an abrupt end during a save and a download, the next start removes what they left', async () => {
  fs.writeFileSync(path.join(downloads(), 'theirs.zip.part'), 'a download of another program');
  await savingAndDownloading('KILL2A');
  process.kill(app.pid, 'SIGKILL');
  await app.exited;
  assert.ok(listing().some(f => f.startsWith('.lunvo-download-')), listing().join(' '));
  app = start(APP, [], { env });
  await eventually(() => appLog().some(l => l.startsWith('Lunvo Remote: keep-awake')), 'the app to start again', 60000);
  assert.ok(appLog().includes('start: removed 3 unfinished file(s) an earlier run left'), appLog().join('\n'));
  assert.deepEqual(listing(), ['theirs.zip.part']);
  fs.unlinkSync(path.join(downloads(), 'theirs.zip.part'));
});

for (const [i, q] of quits.entries()) {
  test(`quitting by ${q.how} during a save and a download leaves no file`, async () => {
    const code = `QUIT${i + 2}A`;
    await savingAndDownloading(code);
    await q.act();
    const end = await app.exited;
    const log = appLog(), files = listing();
    app = start(APP, [], { env });  // the next rows need an app, whatever this one found
    assert.equal(end.signal, null, `the app ended by itself (${JSON.stringify(end)})`);
    assert.deepEqual(files, []);
    assert.ok(log.some(l => /^quit: cancelled 2 unfinished save\(s\)$/.test(l)), log.join('\n'));
    await eventually(() => appLog().some(l => l.startsWith('Lunvo Remote: keep-awake')), 'the app to start again', 60000);
  });
}
