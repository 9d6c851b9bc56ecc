// Browser tests of the tab shell page: the real page served by lunvo-remote-harness,
// in Debian's headless Chromium, talking to session pages of a scripted console.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { scene, launchBrowser, eventually, sleep, artifacts } from './lib.mjs';

after(async () => (await launchBrowser()).close());

const FOCUS = { lunvo: true, type: 'cmd', op: 'focus' };
const chat = (from, text) => ({ lunvo: true, type: 'chat', from, text });

// Puts the browser window in the background (document.hasFocus() false) until the returned
// function brings it back.
async function background(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setFocusEmulationEnabled', { enabled: false });
  const other = await page.context().newPage();
  await other.bringToFront();
  await eventually(() => page.evaluate(() => !document.hasFocus()), 'the page to lose the focus');
  return async () => {
    await other.close();
    await page.bringToFront();
    await cdp.send('Emulation.setFocusEmulationEnabled', { enabled: true });
    await eventually(() => page.evaluate(() => document.hasFocus()), 'the page to get the focus');
  };
}

// Notifications go out as separate requests, so their order among close neighbours is not fixed.
const sorted = notes => [...notes].sort();

const displays = page => page.$$eval('#frames iframe', fs => fs.map(f => getComputedStyle(f).display));

test('links open one tab per code; a repeated link only activates it; an ended tab reopens with the fresh link', async t => {
  const s = await scene(t);
  const { page, con, h } = s;
  assert.equal(await page.isVisible('#empty'), true);
  await eventually(() => s.titles().includes('Lunvo Remote'), 'the start-up title');

  const a1 = await s.open('ABC234', '?n=1');
  assert.equal(a1.href, s.link('ABC234', '?n=1'));
  assert.deepEqual(await s.strip(), [{ name: 'ABC234', dot: 'dot ', badge: '', tip: 'ABC234 · Connecting', on: true }]);
  assert.equal(await page.isHidden('#empty'), true);
  await s.title('ABC234 · Lunvo Remote');
  assert.equal(await page.getAttribute('#frames iframe', 'allow'), 'clipboard-read; clipboard-write');
  assert.equal(await page.getAttribute('#frames iframe', 'sandbox'), null);

  await s.open('XYZ789', '?n=1');
  assert.deepEqual((await s.strip()).map(x => [x.name, x.on]), [['ABC234', false], ['XYZ789', true]]);
  assert.deepEqual(await displays(page), ['none', 'block']);

  // The same code again: the tab is activated, its frame is not loaded again.
  h.launch(s.link('ABC234', '?n=2'));
  await eventually(async () => (await s.strip())[0].on, 'ABC234 to be active again');
  const focus = await con.waitReceived('ABC234', d => d.op === 'focus');
  assert.deepEqual(focus.data, FOCUS);
  assert.equal(focus.origin, new URL(h.url).origin, 'posted by the page');
  await sleep(200);
  assert.equal(con.loads('ABC234').length, 1);
  assert.deepEqual(await displays(page), ['block', 'none']);

  // A code written with percent-escapes passes the app's intake but makes no tab here,
  // and the active tab stays as it was.
  const titles = s.titles().length;
  const seen = page.waitForResponse(async r => r.url().endsWith('/api/opens') && (await r.text()).includes('%51RS234'));
  h.launch(`${con.url}/app/rt/%51RS234`);
  await seen;
  await sleep(150);
  assert.deepEqual((await s.strip()).map(x => [x.name, x.on]), [['ABC234', true], ['XYZ789', false]]);
  assert.equal(s.titles().length, titles);
  assert.equal(con.loads('QRS234').length, 0);

  // An ended session greys its tab; a fresh link loads in the same frame and clears it.
  await s.say('ABC234', { lunvo: true, type: 'status', text: 'Connected', cls: 'ok' });
  await s.say('ABC234', { lunvo: true, type: 'ended', text: 'Technician left' });
  await eventually(async () => (await s.strip())[0].dot === 'dot off', 'the grey dot');
  assert.equal((await s.strip())[0].tip, 'ABC234 · Technician left');
  await eventually(() => s.notes().length, 'the end notification');
  assert.deepEqual(s.notes(), [['Session ended', 'ABC234: Technician left']]);

  await s.tab(1).click();
  const a2 = await s.open('ABC234', '?n=3', 2);
  assert.equal(a2.href, s.link('ABC234', '?n=3'));
  await eventually(async () => (await s.strip())[0].on, 'the reopened tab to be active');
  const [reopened] = await s.strip();
  assert.equal(reopened.dot, 'dot ok', 'the last reported class again');
  assert.equal(reopened.tip, 'ABC234 · Technician left');
  assert.equal(await page.locator('#frames iframe').count(), 2);
  assert.deepEqual(s.errors, []);
});

test('session messages paint the tabs, title the window and notify; the layout holds', async t => {
  const s = await scene(t);
  const { page, con, h } = s;
  fs.mkdirSync(artifacts, { recursive: true });

  const info = await (await fetch(h.url + '/api/info')).json();
  await eventually(async () => (await page.textContent('#ver')) === 'Version ' + info.version, 'the version line');
  await page.screenshot({ path: path.join(artifacts, 'empty.png') });
  await page.click('#openConsole');
  const browserOp = await h.waitOp(o => o.op === 'browser', 'the console in the browser');
  assert.equal(browserOp.url, con.url + '/staff');

  await s.open('AAA222');
  await s.open('BBB333');
  await s.open('CCC444');
  const focused = s.focuses('CCC444');

  // The active tab: green dot, host name, window title, a new focus command.
  await s.say('CCC444', { lunvo: true, type: 'status', text: 'Connected', cls: 'ok' });
  await s.say('CCC444', { lunvo: true, type: 'info', hostname: 'design-mac' });
  await s.title('design-mac · Lunvo Remote');
  // The opening's own focus command may still be on its way (or lost, when it went out
  // before the page had loaded), so any new one counts.
  await eventually(() => s.focuses('CCC444') > focused, 'a new focus command');

  // An inactive tab: named without touching the title; an empty host name falls back to the code.
  await s.say('BBB333', { lunvo: true, type: 'info', hostname: 'front-desk' });
  await s.say('BBB333', { lunvo: true, type: 'status', text: 'Waiting for approval', cls: 'busy' });
  await s.say('BBB333', chat('Ann', 'hello'));
  await s.say('BBB333', chat('Ann', 'are you there?'));
  await s.say('AAA222', { lunvo: true, type: 'info', hostname: 'reception' });
  await s.say('AAA222', { lunvo: true, type: 'info', hostname: '' });
  await s.say('AAA222', { lunvo: true, type: 'status', text: 'Connected', cls: 'ok' });
  await s.say('AAA222', { lunvo: true, type: 'ended' });
  await s.say('AAA222', { lunvo: true, type: 'ended', text: 'bye', mine: true });
  await eventually(async () => (await s.strip())[0].tip === 'AAA222 · bye', 'the last end');
  await eventually(() => s.notes().length === 3, 'three notifications');
  assert.deepEqual(await s.strip(), [
    { name: 'AAA222', dot: 'dot off', badge: '', tip: 'AAA222 · bye', on: false },
    { name: 'front-desk', dot: 'dot busy', badge: '2', tip: 'front-desk · Waiting for approval', on: false },
    { name: 'design-mac', dot: 'dot ok', badge: '', tip: 'design-mac · Connected', on: true },
  ]);
  assert.deepEqual(sorted(s.notes()), sorted([
    ['front-desk', 'Ann: hello'],
    ['front-desk', 'Ann: are you there?'],
    ['Session ended', 'AAA222: the session ended'],
  ]));
  await s.title('design-mac · Lunvo Remote');

  const look = await page.$$eval('#tabs .tab', els => els.map(el => {
    const css = e => getComputedStyle(e);
    const [dot, , badge] = el.children;
    return { dot: css(dot).backgroundColor, badge: css(badge).display, badgeBg: css(badge).backgroundColor,
      height: el.offsetHeight, bg: css(el).backgroundColor, color: css(el).color };
  }));
  assert.deepEqual(look.map(x => x.dot), ['rgb(85, 101, 122)', 'rgb(240, 177, 61)', 'rgb(47, 195, 122)']);
  assert.deepEqual(look.map(x => x.badge), ['none', 'block', 'none']);
  assert.equal(look[1].badgeBg, 'rgb(0, 123, 255)');
  assert.deepEqual(look.map(x => x.height), [32, 32, 32]);
  assert.equal(look[2].bg, 'rgb(11, 20, 36)');
  assert.equal(look[2].color, 'rgb(255, 255, 255)');
  await page.mouse.move(500, 400);
  await page.screenshot({ path: path.join(artifacts, 'tabs.png') });

  // Activation clears the badge; an empty host name gives the code back to the active tab.
  await s.tab(1).click();
  await eventually(async () => (await s.strip())[1].badge === '', 'the cleared badge');
  await s.title('front-desk · Lunvo Remote');
  await s.tab(2).click();
  await s.title('design-mac · Lunvo Remote');
  await s.say('CCC444', { lunvo: true, type: 'info' });
  await s.title('CCC444 · Lunvo Remote');

  // A long name is cut with an ellipsis in a tab of at most 240 px; the tooltip keeps it whole.
  const long = 'workstation-'.repeat(8);
  await s.say('BBB333', { lunvo: true, type: 'info', hostname: long });
  await eventually(async () => (await s.strip())[1].name === long, 'the long name');
  const cut = await s.tab(1).evaluate(el => {
    const n = el.querySelector('.n');
    return { width: el.getBoundingClientRect().width, clipped: n.scrollWidth > n.clientWidth,
      overflow: getComputedStyle(n).textOverflow, tip: el.title };
  });
  assert.deepEqual(cut, { width: 240, clipped: true, overflow: 'ellipsis', tip: `${long} · Waiting for approval` });

  // More tabs than fit: one row, none narrower than 120 px, the rest cut off at the right edge.
  for (const code of ['DDD555', 'EEE666', 'FFF777', 'GGG888', 'HHH999', 'JJJ222', 'KKK333']) h.launch(s.link(code));
  await eventually(async () => (await s.strip()).length === 10, 'ten tabs');
  const row = await page.$$eval('#tabs .tab', els => els.map(el => el.getBoundingClientRect()).map(r => ({ top: r.top, w: r.width, right: r.right })));
  assert.equal(new Set(row.map(r => r.top)).size, 1, 'the tabs do not wrap');
  assert.ok(row.every(r => r.w >= 120), 'no tab under 120 px');
  assert.ok(row.at(-1).right > 1000, 'the last tabs run past the window edge');
  assert.deepEqual(await page.$eval('#tabs', el => [el.offsetHeight, el.scrollLeft]), [40, 0]);
  assert.deepEqual(s.errors, []);
});

test('chat notifies unless the user looks at its tab, and raises the badge of other tabs', async t => {
  const s = await scene(t);
  const { page, con } = s;
  await s.open('AAA222');
  await s.open('BBB333');

  // Looking at B: its chat changes nothing. A's chat after it shows that both were handled.
  await s.say('BBB333', chat('Bob', 'seen'));
  await s.say('AAA222', chat('Ann', 'one'));
  await eventually(() => s.notes().length === 1, 'a notification');
  assert.deepEqual(s.notes(), [['AAA222', 'Ann: one']]);

  const foreground = await background(page);
  await s.say('BBB333', chat('Bob', 'away'));
  await s.say('AAA222', chat('Ann', 'two'));
  await eventually(() => s.notes().length === 3, 'two more notifications');
  await foreground();
  await s.say('AAA222', chat('Ann', 'three'));
  await eventually(() => s.notes().length === 4, 'a fourth notification');
  assert.deepEqual(sorted(s.notes().slice(1)), sorted([['BBB333', 'Bob: away'], ['AAA222', 'Ann: two'], ['AAA222', 'Ann: three']]));
  assert.deepEqual((await s.strip()).map(x => [x.badge, x.on]), [['3', false], ['', true]]);

  await s.tab(0).click();
  await eventually(async () => (await s.strip())[0].badge === '', 'the cleared badge');
});

test('clipboard and downloads round trip through the local API', async t => {
  const s = await scene(t);
  const { page, con, h } = s;
  await s.open('AAA222');

  // An empty clipboard answers no paste.
  const read = page.waitForResponse(r => r.url().endsWith('/api/clipboard') && r.request().method() === 'GET');
  await s.say('AAA222', { lunvo: true, type: 'paste-request' });
  await read;
  await sleep(150);
  await s.say('AAA222', { lunvo: true, type: 'clip', text: 'héllo ✓\nline 2' });
  const set = await h.waitOp(o => o.op === 'clipboard.set', 'the clipboard');
  assert.equal(set.text, 'héllo ✓\nline 2');

  // Only the tab in front, while the window has the focus, reads the clipboard; a
  // tab behind it neither reads nor writes it.
  await s.open('BBB333');
  await s.say('AAA222', { lunvo: true, type: 'paste-request' });
  await s.say('AAA222', { lunvo: true, type: 'clip', text: 'from behind' });
  await s.say('BBB333', { lunvo: true, type: 'paste-request' });
  await con.waitReceived('BBB333', d => d.type === 'paste');
  assert.deepEqual(con.received('BBB333').filter(r => r.data.type === 'paste').map(r => r.data),
    [{ lunvo: true, type: 'paste', text: 'héllo ✓\nline 2' }]);
  assert.equal(con.received('AAA222').filter(r => r.data.type === 'paste').length, 0);
  const foreground = await background(page);
  await s.say('BBB333', { lunvo: true, type: 'paste-request' });
  // Messages from one frame arrive in order: once the status shows, the request before it
  // has been judged while the window was still in the background.
  await s.say('BBB333', { lunvo: true, type: 'status', text: 'Connected', cls: 'ok' });
  await eventually(async () => (await s.strip())[1].tip.includes('Connected'), 'the status after the request');
  await foreground();
  await s.say('BBB333', { lunvo: true, type: 'paste-request' });
  await eventually(() => con.received('BBB333').filter(r => r.data.type === 'paste').length === 2, 'the second paste');
  await sleep(300);
  assert.equal(con.received('BBB333').filter(r => r.data.type === 'paste').length, 2, 'no paste while in the background');
  assert.equal(h.opsOf('clipboard.set').length, 1, 'the tab behind wrote nothing');

  // Saves: the raw bytes land in Downloads under the cleaned name; the notification names
  // the file as it was written.
  const bytes = Buffer.from([0, 1, 2, 13, 10, 0x7f, 0x80, 0xfe, 0xff, 0x25, 0x32, 0x30]);
  // The request bodies as Chromium saw them: the bytes themselves, never a Blob.
  const bodies = [];
  page.on('request', r => { if (r.url().includes('/api/save')) bodies.push(r.postDataBuffer()); });
  const saves = [
    { name: 'report.bin', as: 'blob', file: 'report.bin' },
    { name: '../../up/notes.txt', as: 'buffer', file: 'notes.txt' },
    { name: 'a b&name=x+y%.txt', as: 'blob', file: 'a b&name=x+y%.txt' },
  ];
  for (const [i, c] of saves.entries()) {
    await s.say('BBB333', { lunvo: true, type: 'save', name: c.name }, { blob: { base64: bytes.toString('base64'), as: c.as } });
    await eventually(() => s.notes().length === i + 1, `the notification for ${c.name}`);
    assert.deepEqual(s.notes()[i], ['Downloaded', `${c.file} is in your Downloads folder.`]);
    assert.deepEqual(fs.readFileSync(path.join(h.downloads, c.file)), bytes, c.name);
  }
  assert.deepEqual(fs.readdirSync(h.downloads).sort(), saves.map(c => c.file).sort());

  // A file where Downloads should be: the folder can be neither used nor made.
  fs.rmSync(h.downloads, { recursive: true });
  fs.writeFileSync(h.downloads, 'not a folder');
  await s.say('BBB333', { lunvo: true, type: 'save', name: 'lost.txt' }, { blob: { base64: bytes.toString('base64') } });
  await eventually(() => s.notes().length === 4, 'the failure notification');
  assert.deepEqual(s.notes()[3], ['Download failed', "lost.txt couldn't be saved."]);
  await eventually(() => bodies.length === 4, 'four save requests');
  assert.deepEqual(bodies, [bytes, bytes, bytes, bytes]);
});

test('a save larger than one part reaches Downloads whole, a part at a time', async t => {
  const s = await scene(t);
  const { page, con, h } = s;
  await s.open('BBB333');
  const parts = [];
  page.on('request', r => { if (r.url().includes('/api/save')) parts.push(new URL(r.url()).search); });
  // 20 MiB and a few bytes: two full parts of 8 MiB and a short one.
  const big = Buffer.alloc((20 << 20) + 5);
  for (let i = 0; i < big.length; i++) big[i] = (i * 7 + (i >> 20)) & 0xff;
  for (const [i, as] of ['blob', 'buffer'].entries()) {
    const msg = { lunvo: true, type: 'save', name: `big-${as}.bin` };
    await con.send('BBB333', { do: 'post', msg, blob: { base64: big.toString('base64'), as } }, 60000);
    await eventually(() => s.notes().length === i + 1, `the notification for the ${as}`, 60000);
    assert.deepEqual(s.notes()[i], ['Downloaded', `big-${as}.bin is in your Downloads folder.`]);
    assert.ok(fs.readFileSync(path.join(h.downloads, `big-${as}.bin`)).equals(big), as);
  }
  const id = new URLSearchParams(parts[1]).get('stream');
  assert.deepEqual(parts.slice(0, 5), [`?stream=start&name=big-blob.bin&tab=BBB333&size=${big.length}`, `?stream=${id}&at=0`,
    `?stream=${id}&at=${8 << 20}`, `?stream=${id}&at=${16 << 20}`, `?stream=${id}&end=${big.length}`]);
});

test('messages count only from the console origin, with the marker, from a tab frame, once /api/info has answered', async t => {
  let release;
  const held = new Promise(r => { release = r; });
  const s = await scene(t, {
    beforeOpen: page => page.route('**/api/info', async route => { await held; await route.continue(); }),
  });
  const { page, con } = s;

  // Before /api/info answers: no focus commands go out and messages are dropped.
  await s.open('AAA222');
  await s.open('BBB333');
  await s.open('CCC444');
  await s.tab(1).click();
  await sleep(150);
  await s.say('AAA222', chat('early', 'dropped'));
  await sleep(100);
  release();
  await eventually(async () => (await page.textContent('#ver')) !== '', 'the version line');
  for (const code of ['AAA222', 'BBB333', 'CCC444']) assert.equal(s.focuses(code), 0, code);
  await s.tab(2).click();
  await con.waitReceived('CCC444', d => d.op === 'focus');

  // A (inactive) sends chats that must all be dropped, then one that counts.
  const bad = [
    ['no marker', { do: 'post', msg: { type: 'chat', from: 'x', text: 'no marker' } }],
    ['false marker', { do: 'post', msg: { lunvo: false, type: 'chat', from: 'x', text: 'false' } }],
    ['zero marker', { do: 'post', msg: { lunvo: 0, type: 'chat', from: 'x', text: 'zero' } }],
    ['text data', { do: 'post', msg: 'lunvo chat' }],
    ['null data', { do: 'post', msg: null }],
    ['unknown type', { do: 'post', msg: { lunvo: true, type: 'chatter', from: 'x', text: 'unknown' } }],
    ['nested frame', { do: 'nested', msg: { lunvo: true, type: 'chat', from: 'x', text: 'nested' } }],
  ];
  for (const [what, command] of bad) await con.send('AAA222', command).catch(e => assert.fail(`${what}: ${e.message}`));
  await s.say('AAA222', { lunvo: 1, type: 'chat', from: 'Ann', text: 'counted' });
  await eventually(() => s.notes().length, 'the counted chat');
  await sleep(100);
  assert.deepEqual(s.notes(), [['AAA222', 'Ann: counted']]);
  assert.equal((await s.strip())[0].badge, '1');

  // A's frame moves to another origin: the tab's own frame, but not the console's origin.
  // Its messages are dropped and nothing posted reaches it.
  await con.send('AAA222', { do: 'navigate', url: `${con.foreign}/app/rt/AAA222` });
  const moved = await con.waitLoad('AAA222', 2);
  assert.equal(moved.origin, con.foreign);
  await s.say('AAA222', chat('forged', 'from elsewhere'));
  await s.say('BBB333', chat('Bob', 'counted too'));
  await eventually(() => s.notes().length === 2, 'the chat from B');
  await sleep(100);
  assert.deepEqual(s.notes()[1], ['BBB333', 'Bob: counted too']);
  assert.equal((await s.strip())[0].badge, '1');
  await s.tab(0).click();
  await page.evaluate(() => shell.cmd({ op: 'cad' }));
  await sleep(300);
  assert.deepEqual(moved.received, []);

  // reload() brings the frame back to the link it was given, on the console's origin.
  await page.evaluate(() => shell.reload());
  const back = await con.waitLoad('AAA222', 3);
  assert.equal(back.href, s.link('AAA222'));
  await page.evaluate(() => shell.cmd({ op: 'panel', panel: 'chat' }));
  const got = await con.waitReceived('AAA222', d => d.op === 'panel');
  assert.deepEqual(got.data, { lunvo: true, type: 'cmd', op: 'panel', panel: 'chat' });
  assert.equal(got.load, back.id);
  assert.deepEqual(s.errors, []);
});

test('closing tabs, the menu\'s window.shell and the strip\'s double-click', async t => {
  const s = await scene(t);
  const { page, con, h } = s;
  await eventually(() => s.titles().length === 1, 'the start-up title');

  // Without tabs the menu's calls do nothing.
  await page.evaluate(() => { shell.cmd({ op: 'end' }); shell.reload(); shell.closeTab(); });
  await sleep(200);
  assert.deepEqual(s.titles(), ['Lunvo Remote']);

  await s.open('AAA222');
  await s.open('BBB333');
  await s.open('CCC444', '?n=1');

  // The drag region is marked for the desktop layer; a double-click zooms only off the tabs.
  assert.equal(await page.getAttribute('#tabs', 'data-drag'), 'region');
  assert.deepEqual(await page.$$eval('#tabs .tab', els => els.map(el => el.dataset.drag)), ['none', 'none', 'none']);
  await s.tab(1).dblclick();
  await page.mouse.dblclick(900, 20);
  await page.mouse.dblclick(40, 20);
  await eventually(() => h.opsOf('zoom').length === 2, 'two zooms');
  await sleep(150);
  assert.equal(h.opsOf('zoom').length, 2, 'a double-click on a tab does not zoom');

  // Closing an inactive tab activates the rightmost remaining one.
  await s.tab(0).click();
  await s.title('AAA222 · Lunvo Remote');
  await s.tab(1).locator('.x').click();
  await eventually(async () => (await s.strip()).length === 2, 'B closed');
  assert.deepEqual((await s.strip()).map(x => [x.name, x.on]), [['AAA222', false], ['CCC444', true]]);
  await s.title('CCC444 · Lunvo Remote');
  assert.equal(await page.locator('#frames iframe').count(), 2);

  await page.evaluate(() => shell.cmd({ op: 'screen', i: -1 }));
  const cmd = await con.waitReceived('CCC444', d => d.op === 'screen');
  assert.deepEqual(cmd.data, { lunvo: true, type: 'cmd', op: 'screen', i: -1 });
  assert.equal(con.received('AAA222').filter(r => r.data.op === 'screen').length, 0);

  // reload() loads the link the frame was given, wherever the session page went since.
  await con.send('CCC444', { do: 'navigate', url: '/app/rt/CCC444?moved=1' });
  await con.waitLoad('CCC444', 2);
  await page.evaluate(() => shell.reload());
  assert.equal((await con.waitLoad('CCC444', 3)).href, s.link('CCC444', '?n=1'));

  await page.evaluate(() => shell.closeTab());
  await eventually(async () => (await s.strip()).length === 1, 'C closed by the menu');
  assert.deepEqual((await s.strip()).map(x => [x.name, x.on]), [['AAA222', true]]);
  await s.tab(0).locator('.x').click();
  await eventually(() => page.isVisible('#empty'), 'the empty state');
  await s.title('Lunvo Remote');
  assert.equal(await page.locator('#frames iframe').count(), 0);
  assert.equal(await page.locator('#tabs > *').count(), 1, 'only the spacer is left');
  assert.deepEqual(s.errors, []);
});

test('a double-click on a close box closes only its tab and never zooms; one on the free strip zooms', async t => {
  const s = await scene(t);
  const { page, h } = s;
  // The second click lands on whatever slid under the pointer: the next tab's close box,
  // or the free strip when the rightmost tab went.
  for (const which of [0, 2]) {
    for (const code of ['AAA222', 'BBB333', 'CCC444']) await s.open(code);
    await eventually(async () => (await s.strip()).length === 3, 'three tabs');
    // In the second round the first loads waited for have already happened, so the three
    // links race (the harness opens each on a task of its own): the tabs' order is not fixed.
    const names = (await s.strip()).map(x => x.name);
    const left = names.filter((_, i) => i !== which);
    const zooms = h.opsOf('zoom').length;
    await s.tab(which).locator('.x').dblclick();
    await sleep(300);
    assert.deepEqual((await s.strip()).map(x => x.name), left, `double-click on close box ${which}`);
    assert.equal(h.opsOf('zoom').length, zooms, `double-click on close box ${which} zoomed`);
    await page.evaluate(() => { shell.closeTab(); shell.closeTab(); });
    await eventually(() => page.isVisible('#empty'), 'no tab left');
  }
  await s.open('AAA222');
  await page.mouse.dblclick(900, 20);
  await eventually(() => h.opsOf('zoom').length === 1, 'the zoom of the free strip');
  assert.deepEqual(s.errors, []);
});

test('an installed update restarts the app only while no tab is open, an ended one included', async t => {
  const s = await scene(t);
  const { page, h, requests } = s;
  const updates = () => requests.filter(r => r.path === '/api/update').map(r => r.method);

  // Nothing installed: the poll asks and does not restart.
  await eventually(() => updates().length, 'the first update poll', 8000);
  await sleep(200);
  assert.deepEqual(updates(), ['GET']);

  await s.open('AAA222');
  await s.say('AAA222', { lunvo: true, type: 'ended', mine: true });
  await eventually(async () => (await s.strip())[0].dot === 'dot off', 'the ended tab');
  h.updated('V9.9.9');
  const before = updates().length;
  await sleep(3500);
  assert.equal(updates().length, before, 'no update request while a tab is open');

  await s.tab(0).locator('.x').click();
  await h.waitOp(o => o.op === 'relaunch', 'the restart', 8000);
  // The browser reports its request on a channel of its own, which can trail the harness.
  await eventually(() => updates().length >= before + 2, 'the restart request', 8000);
  assert.deepEqual(updates().slice(before), ['GET', 'POST']);
  assert.ok(await page.isVisible('#empty'));
});
