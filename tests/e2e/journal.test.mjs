// Where the app's log lines go (this file runs inside dbus-run-session). Each run
// has a stand-in journal of its own (fake_journal.py, in a private mount
// namespace) and standard error as a desktop's launcher, a terminal or a pipe
// gives it. The console on loopback answers 404, so the release check 5 s after
// start fails: an error among the ordinary lines.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { appEnv, eventually, startX, stop } from './desktop.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const APP = process.env.LUNVO_E2E_APP;
const PORT = Number(process.env.LUNVO_E2E_PORT);
const CODE = 'JRNL23';
const dated = /^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d (.*)$/;

let work, X, consoleServer, runs = 0;

before(async () => {
  assert.ok(APP && PORT, 'LUNVO_E2E_APP and LUNVO_E2E_PORT must be set');
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'lunvo-journal-e2e-'));
  // A session page that sends more requests than its budget, from its web process.
  consoleServer = http.createServer((req, res) => {
    if (req.url === `/app/rt/${CODE}`)
      res.writeHead(200, { 'Content-Type': 'text/html' })
        .end('<script>for (let i = 0; i < 1000; i++) fetch("/x?" + i).catch(() => {});</script>');
    else res.writeHead(404).end('not here');
  });
  await new Promise((resolve, reject) => {
    consoleServer.once('error', reject);
    consoleServer.listen(PORT, '127.0.0.1', resolve);
  });
  X = await startX('1280x800x24');
});

after(async () => {
  await stop(X?.proc);
  consoleServer?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// The app beside a journal of its own, its standard error given by `mode`.
function runBeside(mode, env, args = []) {
  const dir = path.join(work, `run${++runs}`);
  const home = path.join(dir, 'home');
  fs.mkdirSync(home, { recursive: true });
  const ns = process.getuid() === 0 ? ['--mount'] : ['--map-current-user', '--keep-caps', '--mount'];
  const p = spawn('unshare', [...ns, '--propagation', 'private', '--',
    '/usr/bin/python3', path.join(here, 'fake_journal.py'), dir, mode, APP, ...args],
  { env: { ...appEnv(home, X.display), ...env }, stdio: ['ignore', 'ignore', 'pipe'] });
  let err = '';
  p.stderr.on('data', d => { err += d; });
  p.exited = new Promise(r => p.on('exit', (code, signal) => r({ code, signal })));
  const read = name => fs.existsSync(path.join(dir, name)) ? fs.readFileSync(path.join(dir, name), 'utf8') : '';
  return {
    p,
    records: () => read('journal.jsonl').split('\n').filter(Boolean).map(l => JSON.parse(l))
      .filter(r => r.SYSLOG_IDENTIFIER === 'lunvo-remote'),
    stderrLines: () => err.split('\n').map(l => dated.exec(l)?.[1]).filter(Boolean),
    ttyLines: () => read('tty.txt').split(/\r?\n/).map(l => dated.exec(l)?.[1]).filter(Boolean),
    stream: () => read('stream.txt'),
    show: () => `\nrecords:\n${read('journal.jsonl')}\nstream:\n${read('stream.txt')}\ntty:\n${read('tty.txt')}\nstderr:\n${err}`,
  };
}

const find = (r, pattern) => r.records().find(rec => pattern.test(rec.MESSAGE));

// The session page's web process logs its refusals as the app does.
test('started from the desktop, the lines go to the journal as records with their priority, not down the stream', async () => {
  const r = runBeside('stream', { G_MESSAGES_DEBUG: 'all' }, [`lunvoremoteviewer:?u=http://127.0.0.1:${PORT}/app/rt/${CODE}`]);
  try {
    const rendering = await eventually(() => find(r, /^rendering: /), 'the rendering line in the journal', 30000);
    const awake = await eventually(() => find(r, /^Lunvo Remote: keep-awake on \d+ web view\(s\)$/), 'the keep-awake line', 30000);
    const budget = await eventually(() => find(r, new RegExp(`^requests: session page ${CODE} sends more than 50 a second`)),
      `the web process's line${r.show()}`, 30000);
    const failed = await eventually(() => find(r, /^update: release check: 404\b/), 'the failed release check', 30000);
    for (const [rec, priority] of [[rendering, '6'], [awake, '6'], [budget, '4'], [failed, '3']])
      assert.equal(rec.PRIORITY, priority, `${rec.MESSAGE}${r.show()}`);
    // The record's text is the line's, without the date the journal keeps itself.
    assert.ok(!dated.test(failed.MESSAGE), failed.MESSAGE);
    for (const rec of r.records()) assert.ok(!r.stream().includes(rec.MESSAGE), `"${rec.MESSAGE}" also came down the stream${r.show()}`);
    // GTK's own messages (its debug ones asked for) carry the identifier too.
    const gtk = r.records().find(rec => rec.GLIB_DOMAIN === 'Gtk');
    assert.equal(gtk?.PRIORITY, '7', `no debug record of GTK's with the app's identifier${r.show()}`);
  } finally {
    await stop(r.p);
  }
});

test('from a terminal, the dated lines go to the terminal and nothing to the journal', async () => {
  const r = runBeside('tty', {});
  try {
    await eventually(() => r.ttyLines().find(l => /^update: release check: 404\b/.test(l)), `the failed release check on the terminal${r.show()}`, 30000);
    assert.ok(r.ttyLines().some(l => l.startsWith('rendering: ')), r.show());
    assert.deepEqual(r.records(), [], r.show());
  } finally {
    await stop(r.p);
  }
});

test('with standard error on a pipe, a fatal error is an error record and a dated line', async () => {
  const r = runBeside('pipe', { DISPLAY: '' });
  assert.deepEqual(await r.p.exited, { code: 1, signal: null }, r.show());
  const rec = find(r, /^cannot open the display$/);
  assert.ok(rec, r.show());
  assert.equal(rec.PRIORITY, '3');
  assert.deepEqual(r.stderrLines(), ['cannot open the display'], r.show());
});
