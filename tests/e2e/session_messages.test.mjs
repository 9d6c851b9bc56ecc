// What a session page sends and sees in the real app under Xvfb, one row per
// message kind and tab event: each tab's session page lies in a view of its own,
// and must still be treated as a frame of one page would be. Runs inside
// dbus-run-session with the scripted console on the app's console port and the
// fake notification service. The strip is read where the technician reads it:
// the window title, the notifications and the pixels of the tabs' dots and badges.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { eventually, run, sleep, start, endSuite, startDesktop, stop } from './desktop.mjs';
import { startWatchedConsole, tabBox, wideName } from './isolation.mjs';

const APP = process.env.LUNVO_E2E_APP;
const PORT = Number(process.env.LUNVO_E2E_PORT);

let d, con, home;
const link = code => 'lunvoremoteviewer:?u=' + encodeURIComponent(`${con.url}/app/rt/${code}`);
const post = (code, msg) => con.send(code, { do: 'post', msg: { lunvo: true, ...msg } });
const script = async (code, js, timeout = 20000) => (await con.send(code, { do: 'script', js }, timeout)).value;
const xdo = (...args) => run('xdotool', args, { env: d.env });
const press = combo => xdo('key', '--clearmodifiers', combo);
const titled = name => eventually(async () => (await d.title()) === `${name} · Lunvo Remote`, `"${name}" in the title`);
const focuses = code => con.received(code).filter(r => r.data.type === 'cmd' && r.data.op === 'focus').length;
const pastes = code => con.received(code).filter(r => r.data.type === 'paste').map(r => r.data.text);
const notes = () => d.notified();

// Opens a tab, named so that it is as wide as a tab gets (tabBox knows where it lies).
async function open(code) {
  const loads = con.loads(code).length;
  assert.equal((await run(APP, [link(code)], { env: d.env })).code, 0);
  await con.waitLoad(code, loads + 1, 30000);
  await post(code, { type: 'info', hostname: wideName(code) });
  await titled(wideName(code));
}

// Closes every tab, the one in front first (the menu's Ctrl+Shift+W).
async function closeAll() {
  await xdo('windowfocus', '--sync', d.wid);
  for (let i = 0; i < 10 && (await d.title()) !== 'Lunvo Remote'; i++) {
    await press('ctrl+shift+w');
    await sleep(500);
  }
  assert.equal(await d.title(), 'Lunvo Remote');
}

// Once the tab in front has been renamed by a message it posts now, the strip has
// handled every message posted before it by that tab.
async function judged(code) {
  await post(code, { type: 'info', hostname: `${wideName(code)}-judged` });
  await titled(`${wideName(code)}-judged`);
  await post(code, { type: 'info', hostname: wideName(code) });
  await titled(wideName(code));
}

// The colours of the window's pixels inside a box [x, y, w, h]: {"#RRGGBB": count}.
async function colours([x, y, w, h]) {
  const shot = path.join(home, 'window.png');
  assert.equal((await run('import', ['-window', d.wid, shot], { env: d.env })).code, 0);
  const r = await run('convert', [shot, '-crop', `${w}x${h}+${x}+${y}`, '-depth', '8', '-format', '%c', 'histogram:info:-']);
  const out = {};
  for (const m of r.stdout.matchAll(/^\s*(\d+):.*?(#[0-9A-F]{6})/gm)) out[m[2]] = (out[m[2]] || 0) + Number(m[1]);
  return out;
}
const DOT = { ok: '#2FC37A', wait: '#F0B13D', off: '#55657A' };
const BADGE = '#007BFF';
// Tab i's dot, and the part of the tab between its name and its close box.
const dotBox = i => [tabBox(i).body[0] - 88, 19, 9, 9];
const badgeBox = i => [tabBox(i).body[0] + 60, 12, 60, 24];
const dotIs = async (i, colour) => ((await colours(dotBox(i)))[colour] || 0) >= 9;
const badged = async i => ((await colours(badgeBox(i)))[BADGE] || 0) >= 20;

before(async () => {
  assert.ok(APP && PORT, 'LUNVO_E2E_APP and LUNVO_E2E_PORT must be set');
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'lunvo-messages-'));
  con = await startWatchedConsole({ port: PORT });
  d = await startDesktop({ app: APP, home });
});

// Each row leaves no tab open for the next, passed or not.
afterEach(closeAll);

after(() => endSuite({ d, con, home }));

test('"info" re-activates the tab in front every time, its name unchanged too; a click on a tab focuses its page', async () => {
  await open('INFB2A');
  await open('INFF2A');
  await xdo('windowfocus', '--sync', d.wid);
  await eventually(() => focuses('INFF2A') >= 1, 'the focus command of the opening');
  await sleep(300);
  const before = focuses('INFF2A');
  await post('INFF2A', { type: 'info', hostname: wideName('INFF2A') });
  await eventually(() => focuses('INFF2A') === before + 1, 'a focus command for the unchanged name');
  // A tab behind renaming itself activates nothing.
  const behind = focuses('INFB2A');
  await post('INFB2A', { type: 'info', hostname: 'renamed-behind' });
  await sleep(500);
  assert.equal(await d.title(), `${wideName('INFF2A')} · Lunvo Remote`);
  assert.equal(focuses('INFB2A'), behind);
  await run('xdotool', ['mousemove', '--window', d.wid, ...tabBox(0).body.map(String), 'click', '1'], { env: d.env });
  await titled('renamed-behind');
  await eventually(() => focuses('INFB2A') === behind + 1, 'the clicked tab focused');
});

test('"status" colours the dot; "ended" greys it once; Reconnect keeps it ended until a new link of the code', async () => {
  await open('ENDS2A');
  await post('ENDS2A', { type: 'status', text: 'Connected', cls: 'ok' });
  await eventually(() => dotIs(0, DOT.ok), 'a green dot');
  await post('ENDS2A', { type: 'ended', text: 'the customer left' });
  await eventually(() => dotIs(0, DOT.off), 'a grey dot');
  await eventually(() => notes().some(n => n.summary === 'Session ended' &&
    n.body === `ENDS2A · ${wideName('ENDS2A')}: the customer left`), 'the technician told');

  // Reconnect loads the session page again; the tab stays ended meanwhile.
  const loads = con.loads('ENDS2A').length;
  await xdo('windowfocus', '--sync', d.wid);
  await press('ctrl+alt+r');
  await con.waitLoad('ENDS2A', loads + 1, 20000);
  await sleep(1000);
  assert.ok(await dotIs(0, DOT.off), 'still grey after Reconnect');
  // The reloaded page says so again: the technician was told already.
  await post('ENDS2A', { type: 'ended', text: 'still gone' });
  await sleep(1000);
  assert.equal(notes().filter(n => n.summary === 'Session ended' && n.body.startsWith('ENDS2A')).length, 1);

  // A new link of the code clears it: the dot shows the last reported class again.
  assert.equal((await run(APP, [link('ENDS2A')], { env: d.env })).code, 0);
  await con.waitLoad('ENDS2A', loads + 2, 20000);
  await eventually(() => dotIs(0, DOT.ok), 'green again');
});

test('looking is the window active with the tab in front, wherever the keyboard sits: chats, clip and paste', async () => {
  await open('CHTB2A');
  await open('CHTF2A');
  await xdo('windowfocus', '--sync', d.wid);
  await press('ctrl+shift+F6');  // the keyboard on the strip
  await sleep(300);
  const chats = () => notes().filter(n => n.body.startsWith('bob: '));

  await post('CHTF2A', { type: 'chat', from: 'bob', text: 'looked at' });
  await post('CHTF2A', { type: 'clip', text: 'from the remote' });
  await post('CHTF2A', { type: 'paste-request' });
  await eventually(() => pastes('CHTF2A').includes('from the remote'), 'the clipboard pasted back');
  await judged('CHTF2A');
  await sleep(500);
  assert.deepEqual(chats(), [], 'no notification for the tab looked at');
  assert.ok(!(await badged(1)), 'no badge on the tab in front');

  // A chat from the tab behind: a badge and a notification; its paste requests get nothing.
  await post('CHTB2A', { type: 'chat', from: 'bob', text: 'from behind' });
  await post('CHTB2A', { type: 'paste-request' });
  await eventually(() => chats().some(n => n.body === 'bob: from behind' && n.summary === `CHTB2A · ${wideName('CHTB2A')}`),
    'the chat from behind notified');
  await eventually(() => badged(0), 'a badge on the tab behind');
  await judged('CHTF2A');
  assert.deepEqual(pastes('CHTB2A'), []);

  // The window in the background: the tab in front notifies, with no badge.
  const other = start('xmessage', ['-title', 'other-window', 'another window'], { env: d.env });
  try {
    const wid = await eventually(async () => (await xdo('search', '--onlyvisible', '--name', '^other-window$')).stdout.trim(), 'the other window');
    await xdo('windowfocus', '--sync', wid);
    await sleep(300);
    await post('CHTF2A', { type: 'chat', from: 'bob', text: 'in the background' });
    await eventually(() => chats().some(n => n.body === 'bob: in the background'), 'the chat notified');
    assert.ok(!(await badged(1)), 'no badge on the tab in front');
  } finally {
    await stop(other);
  }
});

test('reports keep their order: a chat names the tab as the info sent just before it did', async () => {
  await open('ORDB2A');
  await open('ORDF2A');
  await script('ORDB2A', `for (let i = 0; i < 5; i++) {
      parent.postMessage({lunvo: true, type: 'info', hostname: 'host-' + i}, '*');
      parent.postMessage({lunvo: true, type: 'chat', from: 'ann', text: 'after host-' + i}, '*');
    }`);
  await eventually(() => notes().filter(n => n.body.startsWith('ann: after host-')).length === 5, 'the five chats');
  for (const n of notes().filter(n => n.body.startsWith('ann: after host-')))
    assert.equal(n.summary, `ORDB2A · ${n.body.slice('ann: after '.length)}`);
});

test('an oversized report is cut, never dropped: the name fits the title and "ended" still arrives', async () => {
  await open('HUGE2A');
  await post('HUGE2A', { type: 'status', text: 'Connected', cls: 'ok' });
  await eventually(() => dotIs(0, DOT.ok), 'a green dot');
  await post('HUGE2A', { type: 'info', hostname: 'h'.repeat(70000) });
  await eventually(async () => /^h+… · Lunvo Remote$/.test(await d.title()), 'the long name in the title, cut');
  assert.ok(Buffer.byteLength(await d.title()) <= 300);
  await post('HUGE2A', { type: 'chat', from: 'x'.repeat(70000), text: 'y'.repeat(70000) });
  await post('HUGE2A', { type: 'ended', text: 'z'.repeat(70000) });
  await eventually(() => dotIs(0, DOT.off), 'a grey dot');
  await eventually(() => notes().some(n => n.summary === 'Session ended'), 'the end notified');
  assert.ok(!d.appLog().some(l => l.includes('report refused')), 'nothing refused');
});

test('closing a tab unloads its session page: its pagehide beacon and unload keepalive fetch go out', async () => {
  await open('CLOS2A');
  await script('CLOS2A', `
    addEventListener('pagehide', () => navigator.sendBeacon('/left/pagehide', 'bye'));
    addEventListener('unload', () => fetch('/left/unload', {method: 'POST', body: 'bye', keepalive: true}));`);
  await xdo('windowfocus', '--sync', d.wid);
  await press('ctrl+shift+w');
  await eventually(async () => (await d.title()) === 'Lunvo Remote', 'the tab closed');
  await con.requests.wait('/left/pagehide', 10000);
  await con.requests.wait('/left/unload', 10000);
});

test('a tab behind stays visible to its page: animation frames, timers at full rate, no visibility change at a switch', async () => {
  await open('SEEN2A');
  await script('SEEN2A', `window.seen = {frames: 0, ticks: 0, changes: 0};
    const loop = () => { seen.frames++; requestAnimationFrame(loop); };
    requestAnimationFrame(loop);
    setInterval(() => seen.ticks++, 100);
    addEventListener('visibilitychange', () => seen.changes++);`);
  await open('OVER2A');  // SEEN2A goes behind
  const counts = () => script('SEEN2A', 'return {...seen, state: document.visibilityState}');
  const a = await counts();
  await sleep(3000);
  const b = await counts();
  assert.equal(b.state, 'visible');
  assert.equal(b.changes, 0, 'no visibilitychange when it went behind');
  assert.ok(b.frames - a.frames >= 30, `animation frames in 3 s behind: ${b.frames - a.frames}`);
  assert.ok(b.ticks - a.ticks >= 20, `100 ms timer ticks in 3 s behind: ${b.ticks - a.ticks}`);
});
