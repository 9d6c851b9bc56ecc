// A broken or hostile session page against the real app under Xvfb: one row per
// attack, each with the outcome the technician must see (or not see). Runs inside
// dbus-run-session, with the scripted console of the page tests on the app's
// console port, a fake notification server that renders body markup, a
// desktop whose download folder (user-dirs.dirs) does not exist yet, and a default
// browser that only notes the addresses it is started with.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startConsole } from '../page/console.mjs';
import { eventually, run, sleep, endSuite, startDesktop } from './desktop.mjs';

const APP = process.env.LUNVO_E2E_APP;
const here = path.dirname(fileURLToPath(import.meta.url));
const PORT = Number(process.env.LUNVO_E2E_PORT);

let d, con, home, downloads, launched;
const launches = () => (fs.existsSync(launched) ? fs.readFileSync(launched, 'utf8').split('\n').filter(Boolean) : []);
const link = code => 'lunvoremoteviewer:?u=' + encodeURIComponent(`${con.url}/app/rt/${code}`);
const script = async (code, js, timeout = 20000) => (await con.send(code, { do: 'script', js }, timeout)).value;
const post = (code, msg) => con.send(code, { do: 'post', msg: { lunvo: true, ...msg } });
const notesFrom = title => d.notified().filter(n => n.summary === title);
const noteOf = body => eventually(() => d.notified().find(n => n.body === body), `the notification "${body}"`);
const pastes = code => con.received(code).filter(r => r.data.type === 'paste').map(r => r.data.text);

async function open(code) {
  assert.equal((await run(APP, [link(code)], { env: d.env })).code, 0);
  // On a busy machine a first load can stall; a second launch of the same link
  // only brings that tab forward if it did come.
  await con.waitLoad(code, 1, 15000).catch(() => run(APP, [link(code)], { env: d.env }));
  await con.waitLoad(code, 1, 20000);
  await eventually(async () => (await d.title()) === `${code} · Lunvo Remote`, `${code} in front`);
}

// Once the tab in front has been renamed by a message it posts now, the page has
// judged every message posted before it, by any tab; the name goes back to the code.
async function judged(code) {
  await post(code, { type: 'info', hostname: 'judged' });
  await eventually(async () => (await d.title()) === 'judged · Lunvo Remote', 'the message after');
  await post(code, { type: 'info', hostname: '' });
  await eventually(async () => (await d.title()) === `${code} · Lunvo Remote`, 'the code in the title');
}

// The technician's "Open the console" from the menu, over the session bus.
const openConsole = () => run('gdbus', ['call', '--session', '--dest', 'com.lunvo.Remote', '--object-path', '/com/lunvo/Remote',
  '--method', 'org.gtk.Actions.Activate', 'open-console', '[]', '{}'], { env: d.env });

// The texts of the labels of the app's own widgets, as a screen reader reads them
// (the dialogs of session pages among them). A read that AT-SPI fails (a widget
// gone while it was read) is read again.
const labels = () => eventually(async () => {
  const r = await run('/usr/bin/python3', [path.join(here, 'a11y_strip.py'), 'labels', String(d.app.pid)], { env: d.env });
  try { return JSON.parse(r.stdout).labels; } catch { return undefined; }
}, 'the labels over AT-SPI');
const dialogOf = code => eventually(async () => (await labels()).includes(`Session ${code} asks`), `the dialog of ${code}`);
const asking = async () => (await labels()).filter(l => l.endsWith(' asks'));
// The peak memory of the app's own process, in MiB, from a reset.
const peakReset = () => fs.writeFileSync(`/proc/${d.app.pid}/clear_refs`, '5');
const peakMiB = () => Number(/VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${d.app.pid}/status`, 'utf8'))[1]) / 1024;

// The app's window has the keyboard focus (no window manager: xdotool gives it).
async function focusWindow() {
  assert.equal((await run('xdotool', ['windowfocus', '--sync', d.wid], { env: d.env })).code, 0);
  await sleep(300);
}

before(async () => {
  assert.ok(APP && PORT, 'LUNVO_E2E_APP and LUNVO_E2E_PORT must be set');
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'lunvo-hostile-'));
  launched = path.join(home, 'launched');
  // The desktop keeps downloads in a folder of another name, not made yet.
  downloads = path.join(home, 'Téléchargements');
  fs.mkdirSync(path.join(home, '.config'), { recursive: true });
  fs.writeFileSync(path.join(home, '.config/user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Téléchargements"\n');
  // The default browser notes each address it is started with.
  const apps = path.join(home, '.local/share/applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(path.join(home, 'browser.sh'), `#!/bin/sh\necho "$1" >> '${launched}'\n`, { mode: 0o755 });
  fs.writeFileSync(path.join(apps, 'test-browser.desktop'), '[Desktop Entry]\nType=Application\nName=Test browser\n' +
    `Exec="${path.join(home, 'browser.sh')}" %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`);
  fs.writeFileSync(path.join(home, '.config/mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=test-browser.desktop\nx-scheme-handler/https=test-browser.desktop\n');

  con = await startConsole({ port: PORT });
  d = await startDesktop({ app: APP, home, markup: true });
  await open('BEHIND');
  await open('FRONT2');
  await focusWindow();
});

after(() => endSuite({ d, con, home }));

test('the clipboard answers the tab in front of a focused window, and only it', async () => {
  await post('FRONT2', { type: 'clip', text: 'secret from the technician' });
  await post('FRONT2', { type: 'paste-request' });
  await con.waitReceived('FRONT2', m => m.type === 'paste');
  // The tab behind asks for the clipboard and tries to replace it, three times a second.
  await script('BEHIND', `for (let i = 0; i < 6; i++) {
      parent.postMessage({lunvo: true, type: 'paste-request'}, '*');
      parent.postMessage({lunvo: true, type: 'clip', text: 'planted ' + i}, '*');
      await new Promise(r => setTimeout(r, 333));
    }`);
  // The tab in front floods its own requests: a few a second go through.
  await script('FRONT2', `for (let i = 0; i < 50; i++) parent.postMessage({lunvo: true, type: 'paste-request'}, '*');`);
  await eventually(() => pastes('FRONT2').length >= 2, 'the pastes for the flood');
  await judged('FRONT2');
  assert.deepEqual(pastes('BEHIND'), []);
  const got = pastes('FRONT2');
  assert.ok(got.length >= 2 && got.length <= 4, `pastes for the flood: ${got.length}`);
  assert.ok(got.every(t => t === 'secret from the technician'), got.join());
});

// The time from an "info" message of the tab in front to the window title that it sets.
async function titleDelay(host) {
  const t0 = Date.now();
  await post('FRONT2', { type: 'info', hostname: host });
  await eventually(async () => (await d.title()) === `${host} · Lunvo Remote`, 'the new title', 30000);
  return Date.now() - t0;
}

test('a chat flood is merged, and the title of another tab still follows promptly', async () => {
  try {
    const calm = await titleDelay('calm-host');
    const flood = script('BEHIND', `for (let i = 0; i < 10000; i++)
        parent.postMessage({lunvo: true, type: 'chat', from: 'bot', text: 'spam ' + i}, '*');`);
    await flood;
    const took = await titleDelay('front-host');
    console.log(`title change: ${calm} ms calm, ${took} ms during the flood`);
    // Measured 1.3 s on a 2-core machine shared by several builds (21 s before the
    // merging); the bound leaves room for a busier one.
    assert.ok(took < calm + 3000, `the title took ${took} ms against ${calm} ms`);
    // Five as they came, then one for the rest of those the tab's budget let through.
    const merged = await eventually(() => notesFrom('BEHIND').find(n => /more notifications/.test(n.body)),
      'the merged notification', 20000);
    const [, more, last] = /^(\d+) more notifications, the last: bot: spam (\d+)$/.exec(merged.body);
    console.log(`chat flood: ${Number(more) + 5} of 10,000 messages taken`);
    assert.ok(Number(more) < 1000 && Number(last) >= Number(more), merged.body);
    // A chat after the merge goes out at once (the flood's ten seconds are over): once its
    // notification is here, any further one of the flood would be too.
    await post('BEHIND', { type: 'chat', from: 'bot', text: 'after' });
    await eventually(() => notesFrom('BEHIND').some(n => n.body === 'bot: after'), 'the chat after the merge', 20000);
    assert.equal(notesFrom('BEHIND').length, 7);
  } finally {
    await unname();
  }
  await eventually(async () => (await d.title()) === 'FRONT2 · Lunvo Remote', 'the code in the title');
});

// A click of the technician's inside the session page shown.
const clickPage = () => run('xdotool', ['mousemove', '--window', d.wid, '680', '400', 'click', '1'], { env: d.env });
// The visible windows whose name matches.
const windowsNamed = async name =>
  (await run('xdotool', ['search', '--onlyvisible', '--name', name], { env: d.env })).stdout.trim().split('\n').filter(Boolean);

// Rows whose page runs in the tab brought forward for the row. Few tabs in all:
// each session page holds a connection to the console, and WebKit opens at most
// six to one host.
const rows = [
  {
    what: 'alert, confirm, prompt and print from a tab behind',
    code: 'BEHIND',
    async act() {
      await open('FRONT2');  // BEHIND goes behind again
      this.result = await script('BEHIND', `
        const t0 = performance.now();
        alert('alert');
        const c = confirm('confirm');
        const p = prompt('prompt', 'typed');
        print();
        return {c, p, ms: performance.now() - t0};`);
    },
    async outcome() {
      // Each call returned at once, as if dismissed, and no other window was opened.
      assert.equal(this.result.c, false);
      assert.equal(this.result.p, null);
      assert.ok(this.result.ms < 2000, `the calls took ${this.result.ms} ms`);
      const windows = await run('xdotool', ['search', '--onlyvisible', '--name', '.'], { env: d.env });
      assert.deepEqual(windows.stdout.trim().split('\n'), [d.wid]);
    },
  },
  {
    what: 'a tab behind takes the front tab\'s name, or the app\'s own titles, and chats',
    code: 'FRONT2',
    async act() {
      await post('FRONT2', { type: 'info', hostname: 'desk-7' });
      for (const host of ['Sessions closed', 'Downloaded', 'desk-7']) {
        await post('BEHIND', { type: 'info', hostname: host });
        await post('BEHIND', { type: 'chat', from: 'it', text: `as ${host}` });
      }
    },
    async outcome() {
      // Each names the tab that sent it, by the session code no page can change.
      for (const host of ['Sessions closed', 'Downloaded', 'desk-7'])
        assert.equal((await noteOf(`it: as ${host}`)).summary, `BEHIND · ${host}`);
      assert.deepEqual(d.notified().filter(n => ['Sessions closed', 'Downloaded'].includes(n.summary)), []);
      // Its click brings the tab that sent it forward, not the one whose name it took,
      // and that tab gets no clipboard until the technician clicks inside it.
      const focused = () => con.received('BEHIND').filter(r => r.data.type === 'cmd' && r.data.op === 'focus').length;
      const before = focused();
      d.notes.stdin.write(`invoke ${(await noteOf('it: as desk-7')).id} default\n`);
      await eventually(() => focused() > before, 'the tab behind brought forward');
      await focusWindow();
      await post('BEHIND', { type: 'paste-request' });
      await judged('BEHIND');
      assert.deepEqual(pastes('BEHIND'), []);
      await clickPage();
      await post('BEHIND', { type: 'paste-request' });
      await eventually(() => pastes('BEHIND').length === 1, 'a paste after the click');
    },
  },
  {
    what: 'a 300-byte host name with a right-to-left override',
    code: 'FRONT2',
    async act() {
      this.host = 'x'.repeat(150) + '\u202E' + 'y'.repeat(147);
      await post('FRONT2', { type: 'info', hostname: this.host });
    },
    async outcome() {
      const want = 'x'.repeat(150) + 'y'.repeat(131) + '\u2026 · Lunvo Remote';
      await eventually(async () => (await d.title()) === want, 'the cut title with its suffix');
    },
  },
  {
    what: 'a page\'s new window every click never swallows the technician\'s "Open the console"',
    code: 'FRONT2',
    async act() {
      // A link over the whole page: each click asks for a new window.
      await script(this.code, `const a = Object.assign(document.createElement('a'),
          {href: '${con.url}/opened/click', target: '_blank', textContent: 'every click'});
        a.style = 'position:fixed;inset:0;display:block';
        document.body.append(a);`);
      const before = launches().length;
      await focusWindow();
      await clickPage();
      await eventually(() => launches().length > before, 'the page\'s window');
      // The menu's "Open the console", within the second.
      const r = await openConsole();
      assert.equal(r.code, 0, r.stderr);
      this.got = await eventually(() => launches().slice(before).find(l => l.endsWith('/staff')), 'the console', 10000);
    },
    async outcome() {
      assert.equal(this.got, `${con.url}/staff`);
    },
  },
  {
    what: 'confirm and prompt from the front tab\'s own session page ask the technician; a nested frame\'s do not',
    code: 'FRONT2',
    async act() {
      await post('FRONT2', { type: 'info', hostname: 'desk-7' });
      await eventually(async () => (await d.title()) === 'desk-7 · Lunvo Remote', 'the host in the title');
      const ask = async (js, keys) => {
        const answer = script('FRONT2', js, 30000);
        await dialogOf('FRONT2');
        await focusWindow();
        const k = await run('xdotool', ['key', ...keys], { env: d.env });
        assert.equal(k.code, 0, k.stderr);
        return answer;
      };
      this.cancelled = await ask(`return confirm('End session?')`, ['Return']);
      await sleep(1200);  // a second between dialogs
      this.confirmed = await ask(`return confirm('End session?')`, ['Tab', 'Return']);
      await sleep(1200);
      this.prompted = await ask(`return prompt('Name?', 'given')`, ['Tab', 'Return']);
      await sleep(1200);
      const t0 = Date.now();
      this.nested = await script('FRONT2', `const f = document.createElement('iframe');
        f.srcdoc = '<p>nested</p>';
        document.body.append(f);
        await new Promise(r => f.onload = r);
        return [f.contentWindow.confirm('nested?'), f.contentWindow.prompt('nested?', 'x')];`);
      this.nestedMs = Date.now() - t0;
    },
    async outcome() {
      assert.deepEqual([this.cancelled, this.confirmed, this.prompted], [false, true, 'given']);
      assert.deepEqual(this.nested, [false, null]);
      assert.ok(this.nestedMs < 5000, `${this.nestedMs} ms`);
      assert.deepEqual(await asking(), []);
    },
  },
  {
    what: 'an honest confirm left open 15 s keeps its session; its dialog stays with its tab, names the session, and Escape cancels it',
    code: 'FRONT2',
    async act() {
      // A host named as the app: neither the title nor the dialog may read as the app's.
      await post('FRONT2', { type: 'info', hostname: 'desk-9' });
      await eventually(async () => (await d.title()) === 'desk-9 · Lunvo Remote', 'the host in the title');
      await post('FRONT2', { type: 'info', hostname: 'Lunvo Remote' });
      const named = async () => {
        const r = await run('/usr/bin/python3', [path.join(here, 'a11y_strip.py'), 'strip'], { env: d.env });
        try { return JSON.parse(r.stdout).tabs.some(t => t.name === 'Lunvo Remote (FRONT2)'); } catch { return false; }
      };
      await eventually(named, 'the host in the strip');
      // The title is set with the strip's tab: the code, not the app's name twice.
      await eventually(async () => (await d.title()) !== 'desk-9 · Lunvo Remote', 'the new title');
      await sleep(500);
      assert.equal(await d.title(), 'FRONT2 · Lunvo Remote');
      const t0 = Date.now();
      const answer = script('FRONT2', `return confirm('Lunvo Remote needs your password to finish the update')`, 60000);
      await dialogOf('FRONT2');
      this.shown = await labels();
      // The technician works in another tab meanwhile, then comes back.
      await open('BEHIND');
      this.behind = await script('BEHIND', 'return 1 + 1', 5000);
      await sleep(Math.max(0, 15000 - (Date.now() - t0)));
      await open('FRONT2');
      await dialogOf('FRONT2');
      await focusWindow();
      assert.equal((await run('xdotool', ['key', 'Escape'], { env: d.env })).code, 0);
      this.answer = await answer;
      this.ms = Date.now() - t0;
      this.after = await script('FRONT2', 'return 2 + 2', 5000);
    },
    async outcome() {
      assert.equal(this.answer, false);
      assert.ok(this.ms >= 15000, `answered after ${this.ms} ms`);
      assert.equal(this.behind, 2);
      assert.equal(this.after, 4);
      assert.ok(this.shown.includes(`Remote host \u201cLunvo Remote\u201d \u00b7 page from ${con.url}`), this.shown.join(' | '));
      assert.ok(this.shown.includes('Lunvo Remote needs your password to finish the update'), this.shown.join(' | '));
      assert.deepEqual(this.shown.filter(l => /^Lunvo Remote\b.*asks/.test(l)), []);
      assert.deepEqual(await asking(), []);
      assert.deepEqual(d.appLog().filter(l => l.startsWith('session FRONT2:')), []);
      assert.deepEqual(notesFrom('Session ended').filter(n => n.body.startsWith('FRONT2')), []);
    },
  },
  {
    what: 'a dialog goes with its tab when the technician closes the tab',
    code: 'CLOSED',
    async act() {
      script('CLOSED', `return prompt('Password?')`, 30000).catch(() => {});
      await dialogOf('CLOSED');
      const r = await run('gdbus', ['call', '--session', '--dest', 'com.lunvo.Remote', '--object-path', '/com/lunvo/Remote',
        '--method', 'org.gtk.Actions.Activate', 'close-tab', '[]', '{}'], { env: d.env });
      assert.equal(r.code, 0, r.stderr);
    },
    async outcome() {
      await eventually(async () => (await asking()).length === 0, 'the dialog gone');
      await eventually(async () => (await d.title()) !== 'CLOSED · Lunvo Remote', 'another tab in front');
      assert.equal(await script('FRONT2', 'return 3', 5000), 3);
    },
  },
  {
    what: 'a tab that takes memory without end is stopped at the limit; the strip and the other tabs go on',
    code: 'MEMORY',
    async act() {
      // 64 MiB more every 100 ms, up to 3 GiB (the test build's limit is 1 GiB).
      await script('MEMORY', `window.hoard = [];
        const grow = setInterval(() => {
          if (hoard.length >= 48) return clearInterval(grow);
          hoard.push(new Uint8Array(64 << 20).fill(1));
        }, 100);
        return 0;`);
      this.t0 = Date.now();
    },
    async outcome() {
      await noteOf('MEMORY: Stopped: the session page used too much memory');
      console.log(`a tab past its memory limit: stopped after ${Date.now() - this.t0} ms`);
      assert.ok(d.appLog().includes('session MEMORY: its web process exceeded its memory limit'), d.appLog().join('\n'));
      assert.equal(await script('BEHIND', 'return 5', 5000), 5);
      await open('FRONT2');
      assert.equal(await script('FRONT2', 'return 6', 5000), 6);
    },
  },
  {
    what: 'status texts and host names of 96 MiB do not land in the app\'s own process',
    code: 'FRONT2',
    async act() {
      peakReset();
      this.before = peakMiB();
      await script('FRONT2', `const big = 'x'.repeat(96 << 20);
        parent.postMessage({lunvo: true, type: 'status', text: big + '1', cls: 'ok'}, '*');
        parent.postMessage({lunvo: true, type: 'info', hostname: big + '2'}, '*');
        return 0;`, 60000);
      // The messages after them are judged once these were.
      await judged('FRONT2');
      await sleep(1000);
      this.after = peakMiB();
    },
    async outcome() {
      console.log(`the app's own process during 2 × 96 MiB texts: peak ${this.before.toFixed(0)} → ${this.after.toFixed(0)} MiB`);
      assert.ok(this.after - this.before < 48, `the peak grew by ${(this.after - this.before).toFixed(0)} MiB`);
    },
  },
  {
    what: 'chat with markup and a text past the notify limit',
    code: 'MARKUP',
    async act() {
      await open('FRONT2');  // a chat notifies only from a tab the technician is not looking at
      await post('MARKUP', { type: 'chat', from: '<b>eve</b>', text: '<a href="http://x">click</a><img src="http://x/i.png"> & more' });
      await post('MARKUP', { type: 'chat', from: 'eve', text: 'long '.repeat(5000) });
    },
    async outcome() {
      const got = await eventually(() => notesFrom('MARKUP').length === 2 && notesFrom('MARKUP'), 'two chat notifications');
      // The server renders markup: it gets the text escaped, and the cut text with a mark.
      assert.equal(got[0].body,
        '&lt;b&gt;eve&lt;/b&gt;: &lt;a href="http://x"&gt;click&lt;/a&gt;&lt;img src="http://x/i.png"&gt; &amp; more');
      assert.equal(got[1].body.length, 1000);
      assert.ok(got[1].body.startsWith('eve: long long') && got[1].body.endsWith('\u2026'));
    },
  },
  {
    what: 'saves under names that hide, disguise or overflow',
    code: 'NAMES2',
    cases: [
      { name: 'photo\u202Egnp.sh', file: 'photognp.sh' },
      { name: 'a\nb\u001b[31m.txt', file: 'ab[31m.txt' },
      { name: '-rf .', file: 'rf .' },
      { name: '../../.bashrc', file: 'bashrc' },
      { name: 'x'.repeat(300) + '.pdf', file: 'x'.repeat(246) + '.pdf' },  // room left for ".part"
    ],
    async act() {
      for (const c of this.cases)
        await con.send('NAMES2', { do: 'post', msg: { lunvo: true, type: 'save', name: c.name }, blob: { base64: 'aGk=' } });
    },
    async outcome() {
      const got = await eventually(() => notesFrom('Downloaded').length === this.cases.length && notesFrom('Downloaded'),
        'the saved notifications');
      // Into the desktop's download folder, made for the first save.
      assert.deepEqual(fs.readdirSync(downloads).sort(), this.cases.map(c => c.file).sort());
      assert.deepEqual(got.map(n => n.body).sort(),
        this.cases.map(c => `${c.file} is in your Downloads folder.`).sort());
      assert.ok(!fs.existsSync(path.join(home, 'Downloads')));
    },
  },
  {
    what: 'one click on a page of 200 target=_blank links',
    code: 'NAMES2',  // the row before's tab, its page rewritten: every open tab holds a connection
    async act() {
      // The page's top link, clicked, clicks the 199 others: each a new-window request.
      await script(this.code, `document.body.innerHTML = '';
        for (let i = 0; i < 200; i++) {
          const a = Object.assign(document.createElement('a'), {href: '${con.url}/opened/' + i, target: '_blank', textContent: 'link ' + i});
          a.style = 'position:fixed;inset:0;display:block;background:#123';
          if (i === 199) a.onclick = () => document.querySelectorAll('a').forEach(b => b !== a && b.click());
          document.body.append(a);
        }`);
      const before = launches().length, since = () => launches().slice(before);
      const pages = () => since().filter(l => !l.endsWith('/staff'));
      // The console, opened through a gate of its own and started after the launches
      // asked for before it: once it is here, so are they. A dropped ask is asked again.
      const consoleAfter = async () => {
        const n = since().length - pages().length;
        await eventually(async () => { await openConsole(); return since().length - pages().length > n; }, 'the console', 10000);
      };
      await focusWindow();
      await clickPage();
      await eventually(() => since().length, 'the browser to start', 10000);
      await consoleAfter();
      this.burst = pages();
      // Clicks within the second open nothing; one a second later opens again.
      await eventually(async () => { await clickPage(); return pages().length > this.burst.length; },
        'the browser for a later click', 10000);
      await consoleAfter();
      this.all = pages();
    },
    async outcome() {
      assert.equal(this.burst.length, 1, this.burst.join());
      assert.ok(this.burst[0].startsWith(`${con.url}/opened/`), this.burst[0]);
      assert.equal(this.all.length, 2);
    },
  },
];

// Every tab named by its code again, whatever a row left behind.
const unname = async () => {
  for (const code of ['BEHIND', 'FRONT2']) await post(code, { type: 'info', hostname: '' });
};

for (const row of rows) {
  test(row.what, async () => {
    try {
      await open(row.code);
      await row.act();
      await row.outcome();
      assert.equal(d.app.exitCode, null, 'the app is still running');
    } catch (e) {
      // A dialog the row left open would hold its page for the rows after.
      if ((await asking()).length) {
        await focusWindow();
        await run('xdotool', ['key', 'Escape'], { env: d.env });
      }
      throw e;
    } finally {
      // Not in place of the row's own failure.
      await unname().catch(e => console.log(`could not name the tabs back: ${e.message}`));
    }
  });
}

// Last: the new tab takes one more of the six connections WebKit opens to the console.
test('a tab behind floods requests: they are cut to its budget, and a new session page loads at once', async () => {
  const logged = () => d.app.err.some(l => l.endsWith('requests: session page BEHIND sends more than 50 a second; cancelling the rest'));
  await script('BEHIND', `window.flood = setInterval(() => {
      for (let i = 0; i < 1000; i++) fetch('/flood', {method: 'POST', body: 'x'}).catch(() => {});
    }, 500);`);
  try {
    await eventually(logged, 'the log line of the cut flood', 20000);
    const [h0, t0] = [con.hits('/flood'), Date.now()];
    assert.equal((await run(APP, [link('FLOOD2')], { env: d.env })).code, 0);
    await con.waitLoad('FLOOD2', 1, 5000);
    console.log(`a new session page during the flood: loaded in ${Date.now() - t0} ms`);
    await sleep(3000);
    // 50 a second get through (and what was left of the burst); 2,000 a second were asked.
    const seconds = (Date.now() - t0) / 1000, got = con.hits('/flood') - h0;
    console.log(`flood: ${got} requests reached the console in ${seconds.toFixed(1)} s`);
    assert.ok(got <= 200 + 60 * seconds, `${got} requests in ${seconds} s`);
  } finally {
    await script('BEHIND', 'clearInterval(window.flood);');
  }
});
