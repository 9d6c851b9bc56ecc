// A session page against what every tab shares beyond its own process: the
// console's connections, service workers, stored data and the engine's temporary
// files, with the real app under Xvfb and the scripted console on loopback. One
// row per attack; each fails where a tab's page could reach past its tab.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startConsole } from '../page/console.mjs';
import { eventually, run, start, endSuite, startDesktop, stop, webProcesses } from './desktop.mjs';

const APP = process.env.LUNVO_E2E_APP;
const PORT = Number(process.env.LUNVO_E2E_PORT);

let d, con, home, tmp;
const link = code => 'lunvoremoteviewer:?u=' + encodeURIComponent(`${con.url}/app/rt/${code}`);
const script = async (code, js, timeout = 20000) => (await con.send(code, { do: 'script', js }, timeout)).value;
// A session opens and its page comes, within `within` ms of the link.
async function open(code, within = 20000) {
  const t0 = Date.now();
  assert.equal((await run(APP, [link(code)], { env: d.env })).code, 0);
  await con.waitLoad(code, con.loads(code).length + 1, within);
  return Date.now() - t0;
}
const closeFront = () => run('xdotool', ['key', '--window', d.wid, 'ctrl+shift+w'], { env: d.env });
const blobFiles = () => fs.readdirSync(tmp, { recursive: true }).filter(f => /(^|\/)Blob/.test(f));

before(async () => {
  assert.ok(APP && PORT, 'LUNVO_E2E_APP and LUNVO_E2E_PORT must be set');
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'lunvo-network-'));
  // The app's temporary folder, to see what the engine leaves there.
  tmp = path.join(home, 'tmp');
  fs.mkdirSync(tmp);
  con = await startConsole({ port: PORT });
  d = await startDesktop({ app: APP, home, env: { TMPDIR: tmp } });
});

after(() => endSuite({ d, con, home }));

// The app keeps a tab's view ready ahead of need (its own web process and network
// session): the next link takes it, once; the view after it is a new process.
const webSet = n => eventually(() => { const w = webProcesses(d.app.pid); return w.length === n && w; },
  `${n} web processes`, 30000);
test('a link opens in the spare view made while the app was idle; the next tab gets a new one', async () => {
  const idle = await webSet(2);  // the strip's and the spare
  await open('SPARED');
  const withTab = await webSet(3);  // and the next spare
  assert.equal(withTab.filter(p => !idle.includes(p)).length, 1);
  // The tab's process ends with it, and it is the one that was spare before the link.
  await closeFront();
  const after = await webSet(2);
  const ended = withTab.filter(p => !after.includes(p));
  assert.equal(ended.length, 1);
  assert.ok(idle.includes(ended[0]) && after.some(p => !idle.includes(p)), `idle ${idle}, with the tab ${withTab}, after ${after}`);
});

test("while a tab is open the app checks the console's connections", async () => {
  await open('JAMCHK');
  const before = con.hits('/');
  await eventually(() => con.hits('/') > before, "the app's check of the console", 20000);
  assert.ok(!d.app.err.some(l => l.includes('network probe:')), d.app.err.join('\n'));
});

test("streams held open by one tab, or by six tabs together, stop no other tab's session page", async () => {
  // Six honest tabs: each session page holds one event stream to the console.
  for (const code of ['HONST2', 'HONST3', 'HONST4', 'HONST5', 'HONST6', 'HONST7']) await open(code);
  // And one that holds six more of its own.
  await open('GREEDY');
  await script('GREEDY', `window.held = [];
    for (let i = 0; i < 6; i++) window.held.push(new EventSource('/ctl/hold?' + i));`);
  // All the tab's own connections to the console: its page's stream and five of these.
  await con.until(() => con.held() >= 5, 'the held streams', 20000);
  const ms = await open('LATER2', 15000);
  console.log(`a new session page with ${6 + 1 + con.held()} streams held by 7 tabs: ${ms} ms`);
  // A tab opened before the streams still reaches the console.
  assert.equal(await script('HONST2', `return (await fetch('/ctl/echo?body=ok')).text();`), 'ok');
  assert.ok(!d.appLog().some(l => l.includes('jammed')), d.appLog().join('\n'));
  assert.equal(d.notified().filter(n => n.summary === 'Sessions closed').length, 0);
});

test('a session page cannot install a service worker', async () => {
  await open('WORKER');
  const worker = "self.addEventListener('fetch', e => e.respondWith(new Response('from the worker', {headers: {'Content-Type': 'text/html'}})));";
  const got = await script('WORKER', `
    if (!navigator.serviceWorker) return 'no service workers';
    try {
      await navigator.serviceWorker.register('/ctl/echo?type=text/javascript&body=' + encodeURIComponent(${JSON.stringify(worker)}), {scope: '/'});
      await navigator.serviceWorker.ready;
      return 'registered';
    } catch (e) { return 'refused: ' + e.message; }`);
  assert.notEqual(got, 'registered');
  // The next session of the console comes from the console.
  const hits = con.hits('/app/rt/NEXTSW');
  await open('NEXTSW');
  assert.equal(con.hits('/app/rt/NEXTSW'), hits + 1);
});

test("what a session page stores goes with its tab: no other tab, no later start and no file keeps it", async () => {
  await open('STORE2');
  // Local storage, a record in IndexedDB, and eight 8 MiB Blobs asked to join it.
  const stored = await script('STORE2', `
    localStorage.setItem('left', 'by STORE2');
    const db = await new Promise((ok, no) => {
      const r = indexedDB.open('hoard', 1);
      r.onupgradeneeded = () => r.result.createObjectStore('blobs');
      r.onsuccess = () => ok(r.result);
      r.onerror = () => no(String(r.error));
    });
    const put = value => new Promise(ok => {
      const tx = db.transaction('blobs', 'readwrite');
      tx.objectStore('blobs').put(value, Math.random());
      tx.oncomplete = () => ok(true);
      tx.onerror = tx.onabort = () => ok(false);
    });
    let blobs = 0;
    for (let i = 0; i < 8; i++) blobs += await put(new Blob([new Uint8Array(8 << 20).fill(i)]));
    return [localStorage.getItem('left'), await put('a record'), blobs];`, 60000);
  console.log(`stored: local storage, a record, ${stored[2]} of 8 Blobs`);
  assert.deepEqual(stored.slice(0, 2), ['by STORE2', true]);
  // Another tab of the same console sees none of it.
  await open('STORE3');
  const seen = `return [localStorage.getItem('left'), (await indexedDB.databases()).map(b => b.name)];`;
  assert.deepEqual(await script('STORE3', seen), [null, []]);
  // Closed, the tabs leave nothing in the engine's temporary folder.
  await closeFront();
  await closeFront();
  await eventually(() => blobFiles().length === 0, `no Blob files in ${tmp}: ${blobFiles()}`, 10000);
  // Nor does a later start see any of it.
  await stop(d.app);
  d.app = start(APP, [], { env: d.env });
  await eventually(() => d.appLog().some(l => l.startsWith('Lunvo Remote: keep-awake')), 'the app to start again', 30000);
  await open('STORE2');
  assert.deepEqual(await script('STORE2', seen), [null, []]);
});
