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
import { startConsole } from '../page/console.mjs';
import { eventually, run, sleep, startDesktop } from './desktop.mjs';

const APP = process.env.LUNVO_E2E_APP;
const PORT = Number(process.env.LUNVO_E2E_PORT);

let d, con, home, downloads, launched;
const launches = () => (fs.existsSync(launched) ? fs.readFileSync(launched, 'utf8').split('\n').filter(Boolean) : []);
const link = code => 'lunvoremoteviewer:?u=' + encodeURIComponent(`${con.url}/app/rt/${code}`);
const script = async (code, js, timeout = 20000) => (await con.send(code, { do: 'script', js }, timeout)).value;
const post = (code, msg) => con.send(code, { do: 'post', msg: { lunvo: true, ...msg } });
const notesFrom = title => d.notified().filter(n => n.summary === title);
const pastes = code => con.received(code).filter(r => r.data.type === 'paste').map(r => r.data.text);

async function open(code) {
  assert.equal((await run(APP, [link(code)], { env: d.env })).code, 0);
  // On a busy machine a first load can stall; a second launch of the same link
  // only brings that tab forward if it did come.
  await con.waitLoad(code, 1, 15000).catch(() => run(APP, [link(code)], { env: d.env }));
  await con.waitLoad(code, 1, 20000);
  await eventually(async () => (await d.title()) === `${code} · Lunvo Remote`, `${code} in front`);
}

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

after(async () => {
  await d?.stop();
  await con?.close();
  if (process.env.LUNVO_E2E_KEEP) console.log('kept', home, '\n' + d?.app.err.join('\n'));
  else if (home) fs.rmSync(home, { recursive: true, force: true });
});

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
  await sleep(1500);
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
  const calm = await titleDelay('calm-host');
  const flood = script('BEHIND', `for (let i = 0; i < 10000; i++)
      parent.postMessage({lunvo: true, type: 'chat', from: 'bot', text: 'spam ' + i}, '*');`);
  await flood;
  const took = await titleDelay('front-host');
  console.log(`title change: ${calm} ms calm, ${took} ms during the flood`);
  // Measured 1.3 s on a 2-core machine shared by several builds (21 s before the
  // merging); the bound leaves room for a busier one.
  assert.ok(took < calm + 3000, `the title took ${took} ms against ${calm} ms`);
  // Five as they came, then one for the rest of the ten seconds.
  const merged = await eventually(() => notesFrom('BEHIND').find(n => /more notifications/.test(n.body)),
    'the merged notification', 20000);
  assert.equal(merged.body, '9995 more notifications, the last: bot: spam 9999');
  await sleep(1000);
  assert.equal(notesFrom('BEHIND').length, 6);
  await post('FRONT2', { type: 'info', hostname: '' });  // named by its code again
  await eventually(async () => (await d.title()) === 'FRONT2 · Lunvo Remote', 'the code in the title');
});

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
      const click = () => run('xdotool', ['mousemove', '--window', d.wid, '680', '400', 'click', '1'], { env: d.env });
      await focusWindow();
      await click();
      await eventually(() => launches().length, 'the browser to start', 10000);
      await sleep(1500);
      this.burst = launches();
      await click();  // a click a second later opens again
      await eventually(() => launches().length > this.burst.length, 'the browser for the second click', 10000);
      await sleep(1500);
    },
    async outcome() {
      assert.equal(this.burst.length, 1, this.burst.join());
      assert.ok(this.burst[0].startsWith(`${con.url}/opened/`), this.burst[0]);
      assert.equal(launches().length, 2);
    },
  },
];

for (const row of rows) {
  test(row.what, async () => {
    await open(row.code);
    await row.act();
    await row.outcome();
    assert.equal(d.app.exitCode, null, 'the app is still running');
  });
}
