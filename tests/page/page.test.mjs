// Browser tests of the tab shell page: the real page served by lunvo-remote-harness,
// in Debian's headless Chromium, talking to session pages of a scripted console.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { scene, launchBrowser, eventually, artifacts } from './lib.mjs';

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

// Starts watching for a window message to the page whose text is `text`; the returned
// function resolves once the page has handled it. The watching listener is added after
// the page's own, so it runs after the page has judged the message.
async function watchMessage(page, text) {
  await page.evaluate(text => {
    window.__handled ||= {};
    window.__handled[text] = new Promise(r => addEventListener('message', e => { if (e.data && e.data.text === text) r(); }));
  }, text);
  return () => page.evaluate(text => window.__handled[text], text);
}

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
  const asked = s.requests.length;
  h.launch(s.link('ABC234', '?n=2'));
  await eventually(async () => (await s.strip())[0].on, 'ABC234 to be active again');
  const focus = await con.waitReceived('ABC234', d => d.op === 'focus');
  assert.deepEqual(focus.data, FOCUS);
  assert.equal(focus.origin, new URL(h.url).origin, 'posted by the page');
  // A new load would be asked for before the focus goes out, so before the frame's
  // report of the focus among the page's requests.
  await eventually(() => s.requests.slice(asked).some(r => r.path === '/ctl/report'), 'the report of the focus');
  assert.deepEqual(s.requests.slice(asked).filter(r => r.path.startsWith('/app/rt/')), []);
  assert.equal(con.loads('ABC234').length, 1);
  assert.deepEqual(await displays(page), ['block', 'none']);

  // A code written with percent-escapes passes the app's intake but makes no tab here,
  // and the active tab stays as it was.
  const titles = s.titles().length;
  const focused = s.focuses('ABC234');
  h.launch(`${con.url}/app/rt/%51RS234`);
  // Links are handled in order: once the one after it has focused its tab, this one was handled.
  h.launch(s.link('ABC234'));
  await eventually(() => s.focuses('ABC234') > focused, 'the focus from the link after it');
  assert.deepEqual((await s.strip()).map(x => [x.name, x.on]), [['ABC234', true], ['XYZ789', false]]);
  await eventually(() => s.titles().length > titles, 'the title from the link after it');
  assert.deepEqual(s.titles().slice(titles), ['ABC234 · Lunvo Remote']);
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
    ['BBB333 · front-desk', 'Ann: hello'],
    ['BBB333 · front-desk', 'Ann: are you there?'],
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

  // An empty clipboard answers no paste (checked below, once B's paste has come).
  const read = page.waitForResponse(r => r.url().endsWith('/api/clipboard') && r.request().method() === 'GET');
  await s.say('AAA222', { lunvo: true, type: 'paste-request' });
  await read;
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
  // A text of its own for the paste in front: a paste of the request made in the
  // background would carry the old text and come before it.
  await s.say('BBB333', { lunvo: true, type: 'clip', text: 'in front' });
  await h.waitOp(o => o.op === 'clipboard.set' && o.text === 'in front', 'the clipboard from the tab in front');
  await s.say('BBB333', { lunvo: true, type: 'paste-request' });
  await con.waitReceived('BBB333', d => d.type === 'paste' && d.text === 'in front');
  assert.deepEqual(con.received('BBB333').filter(r => r.data.type === 'paste').map(r => r.data.text),
    ['héllo ✓\nline 2', 'in front'], 'no paste while in the background');
  assert.deepEqual(h.opsOf('clipboard.set').map(o => o.text), ['héllo ✓\nline 2', 'in front'], 'the tab behind wrote nothing');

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
  // A timer of the page's own, set after the click's 50 ms focus timer, fires after it.
  await page.evaluate(() => new Promise(r => setTimeout(r, 50)));
  const early = await watchMessage(page, 'dropped');
  await s.say('AAA222', chat('early', 'dropped'));
  await early();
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
  // The dropped ones came before it: a note of theirs would be there first.
  await eventually(() => s.notes().some(n => n[1] === 'Ann: counted'), 'the counted chat');
  assert.deepEqual(s.notes(), [['AAA222', 'Ann: counted']]);
  assert.equal((await s.strip())[0].badge, '1');

  // A's frame moves to another origin: the tab's own frame, but not the console's origin.
  // Its messages are dropped and nothing posted reaches it.
  await con.send('AAA222', { do: 'navigate', url: `${con.foreign}/app/rt/AAA222` });
  const moved = await con.waitLoad('AAA222', 2);
  assert.equal(moved.origin, con.foreign);
  await s.say('AAA222', chat('forged', 'from elsewhere'));
  await s.say('BBB333', chat('Bob', 'counted too'));
  await eventually(() => s.notes().some(n => n[1] === 'Bob: counted too'), 'the chat from B');
  assert.deepEqual(s.notes(), [['AAA222', 'Ann: counted'], ['BBB333', 'Bob: counted too']]);
  assert.equal((await s.strip())[0].badge, '1');
  await s.tab(0).click();
  await page.evaluate(() => shell.cmd({ op: 'cad' }));
  // Messages to one window arrive in order: one sent to any origin after the command
  // shows whether the command got there.
  await page.evaluate(() => document.querySelector('#frames iframe').contentWindow.postMessage({ text: 'after' }, '*'));
  await eventually(() => moved.received.length, 'the message after the command');
  assert.deepEqual(moved.received.map(r => r.data), [{ text: 'after' }]);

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
  // A title they set would come before the first tab's.
  await s.open('AAA222');
  await s.title('AAA222 · Lunvo Remote');
  assert.deepEqual(s.titles(), ['Lunvo Remote', 'AAA222 · Lunvo Remote']);
  await s.open('BBB333');
  await s.open('CCC444', '?n=1');

  // The drag region is marked for the desktop layer; a double-click zooms only off the tabs.
  assert.equal(await page.getAttribute('#tabs', 'data-drag'), 'region');
  assert.deepEqual(await page.$$eval('#tabs .tab', els => els.map(el => el.dataset.drag)), ['none', 'none', 'none']);
  await s.tab(1).dblclick();
  await page.mouse.dblclick(900, 20);
  await page.mouse.dblclick(40, 20);
  await eventually(() => h.opsOf('zoom').length >= 2, 'two zooms');

  // Closing an inactive tab activates the rightmost remaining one.
  await s.tab(0).click();
  await s.title('AAA222 · Lunvo Remote');
  // That title came after the double-clicks: a zoom of theirs would be here by now.
  assert.equal(h.opsOf('zoom').length, 2, 'a double-click on a tab does not zoom');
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
    assert.deepEqual((await s.strip()).map(x => x.name), left, `double-click on close box ${which}`);
    await page.evaluate(() => { shell.closeTab(); shell.closeTab(); });
    await eventually(() => page.isVisible('#empty'), 'no tab left');
    // The last close's title came after the double-click: a zoom of its would be here by now.
    await s.title('Lunvo Remote');
    assert.equal(h.opsOf('zoom').length, zooms, `double-click on close box ${which} zoomed`);
  }
  await s.open('AAA222');
  await page.mouse.dblclick(900, 20);
  await eventually(() => h.opsOf('zoom').length === 1, 'the zoom of the free strip');
  assert.deepEqual(s.errors, []);
});

test('an installed update restarts the app only while no tab is open, an ended one included', async t => {
  // Counts the page's finished update polls, the events the checks below wait on.
  const s = await scene(t, {
    beforeOpen: page => page.addInitScript(() => {
      const every = window.setInterval;
      window.updatePolls = 0;
      window.setInterval = (fn, ms, ...rest) =>
        every(fn.name === 'pollUpdate' ? async () => { await fn(); window.updatePolls++; } : fn, ms, ...rest);
    }),
  });
  const { page, h, requests } = s;
  const updates = () => requests.filter(r => r.path === '/api/update').map(r => r.method);
  const polls = () => page.evaluate(() => window.updatePolls);

  // Nothing installed: the poll asks and does not restart.
  await eventually(async () => (await polls()) >= 1 && updates().length, 'the first update poll', 8000);
  assert.deepEqual(updates(), ['GET']);

  await s.open('AAA222');
  await s.say('AAA222', { lunvo: true, type: 'ended', mine: true });
  await eventually(async () => (await s.strip())[0].dot === 'dot off', 'the ended tab');
  h.updated('V9.9.9');
  const before = updates().length, polled = await polls();
  await eventually(async () => (await polls()) > polled, 'a poll while the tab is open', 8000);
  assert.equal(updates().length, before, 'no update request while a tab is open');

  await s.tab(0).locator('.x').click();
  await h.waitOp(o => o.op === 'relaunch', 'the restart', 8000);
  // The browser reports its request on a channel of its own, which can trail the harness.
  await eventually(() => updates().length >= before + 2, 'the restart request', 8000);
  assert.deepEqual(updates().slice(before), ['GET', 'POST']);
  assert.ok(await page.isVisible('#empty'));
});

// The centre of a tab's frame in page coordinates, where the app reports a press.
const frameCentre = page => page.$eval('#frames iframe.on', f => {
  const r = f.getBoundingClientRect();
  return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];
});

test('a notification names its tab in a form no page can take, and its click shows exactly that tab, without the clipboard', async t => {
  const s = await scene(t);
  const { page, con, h } = s;
  await s.open('AAA222');
  await s.open('BBB333');
  await s.open('CCC444');
  await s.say('CCC444', { lunvo: true, type: 'clip', text: 'the technician\'s' });
  await h.waitOp(o => o.op === 'clipboard.set', 'the clipboard');

  // The tab behind takes the front tab's host name, and names that read as the app's own.
  const hosts = [
    ['AAA222', 'desk-7', 'AAA222 · desk-7'],
    ['BBB333', 'desk-7\u200b', 'BBB333 · desk-7'],
    ['BBB333', 'Downloaded', 'BBB333 · Downloaded'],
    ['BBB333', '\u2066Sessions closed\u2069', 'BBB333 · Sessions closed'],
    ['BBB333', 'AAA222 · desk-7', 'BBB333 · AAA222 · desk-7'],
  ];
  const foreground = await background(page);
  for (const [code, host, title] of hosts) {
    await s.say(code, { lunvo: true, type: 'info', hostname: host });
    await s.say(code, chat('eve', host));
    const n = await h.waitOp(o => o.op === 'notify' && o.body === `eve: ${host}`, `the chat of ${code} as ${host}`);
    assert.equal(n.title, title);
  }
  const notes = h.opsOf('notify');
  assert.ok(notes.every(n => n.title.startsWith(n.tab === notes[0].tab ? 'AAA222' : 'BBB333')), 'each titled by its own tab');
  assert.notEqual(notes[0].tab, notes[1].tab);
  await foreground();

  // A click on one whose tab has closed shows nothing; a click on the first shows the
  // tab that sent it, though another had taken its name.
  const closing = s.titles().length;
  await s.tab(1).locator('.x').click();
  await eventually(() => s.titles().length > closing, 'the title after the close');
  const titled = s.titles().length;
  await page.evaluate(id => shell.reveal(id), notes[1].tab);
  assert.deepEqual((await s.strip()).map(x => [x.name, x.on]), [['desk-7', false], ['CCC444', true]]);
  await page.evaluate(id => shell.reveal(id), notes[0].tab);
  await eventually(async () => (await s.strip())[0].on, 'AAA222 in front');
  await s.title('desk-7 · Lunvo Remote');
  // Any tab shown for the closed one would have set its title before this one.
  assert.deepEqual(s.titles().slice(titled), ['desk-7 · Lunvo Remote']);

  // The tab brought forward gets no clipboard until the technician presses inside it.
  await s.say('AAA222', { lunvo: true, type: 'paste-request' });
  await s.say('AAA222', { lunvo: true, type: 'clip', text: 'planted' });
  await s.say('AAA222', { lunvo: true, type: 'status', text: 'after', cls: 'ok' });
  await eventually(async () => (await s.strip())[0].tip.endsWith('after'), 'the message after the requests');
  const [x, y] = await frameCentre(page);
  await page.evaluate(() => shell.pressed(5, 5));  // on the strip: not inside the tab
  await s.say('AAA222', { lunvo: true, type: 'paste-request' });
  // After a press inside it the tab writes and reads the clipboard, through the same
  // routes as the refused asks before: a planted text or a paste of theirs would come first.
  await page.evaluate(([x, y]) => shell.pressed(x, y), [x, y]);
  await s.say('AAA222', { lunvo: true, type: 'clip', text: 'after the press' });
  await h.waitOp(o => o.op === 'clipboard.set' && o.text === 'after the press', 'the clipboard after the press');
  assert.deepEqual(h.opsOf('clipboard.set').map(o => o.text), ['the technician\'s', 'after the press']);
  await s.say('AAA222', { lunvo: true, type: 'paste-request' });
  await con.waitReceived('AAA222', d => d.type === 'paste');
  assert.deepEqual(con.received('AAA222').filter(r => r.data.type === 'paste').map(r => r.data.text), ['after the press']);
  assert.deepEqual(s.errors, []);
});

test('names lose bidirectional and invisible characters, and the window title keeps its suffix', async t => {
  const s = await scene(t);
  const { h } = s;
  await s.open('AAA222');
  const enc = s => Buffer.byteLength(s);
  const cases = [
    { host: 'desk\u202Egnp.exe', name: 'deskgnp.exe' },
    { host: '\u200b\u2060\ufeff\u3164' + '\u2800'.repeat(40) + 'pc\u{E0041}', name: 'pc' },
    { host: 'é'.repeat(150), name: null },          // 300 bytes of a two-byte letter
    { host: 'x'.repeat(299) + '\u202E', name: null },
    { host: 'lone \ud800 half', name: 'lone \ufffd half' },
  ];
  for (const c of cases) {
    await s.say('AAA222', { lunvo: true, type: 'info', hostname: c.host });
    const got = await eventually(() => {
      const last = s.titles().at(-1);
      return last !== 'AAA222 · Lunvo Remote' && last;
    }, `the title for ${c.host.slice(0, 20)}`);
    assert.ok(got.endsWith(' · Lunvo Remote'), got);
    assert.ok(enc(got) <= 300, `${enc(got)} bytes`);
    assert.doesNotMatch(got, /[\u202E\u200b\u2060\ufeff\u3164\u2800]|\u{E0041}/u);
    const strip = (await s.strip())[0];
    if (c.name) {
      assert.equal(got, `${c.name} · Lunvo Remote`);
      assert.equal(strip.name, c.name);
    } else {
      assert.ok(got.endsWith('\u2026 · Lunvo Remote'), 'the name is cut, with a mark');
    }
    await s.say('AAA222', { lunvo: true, type: 'info', hostname: '' });
    await s.title('AAA222 · Lunvo Remote');
  }
});

test('held chats keep their order and fold into a count; a download\'s outcome waits for none, a session\'s end is never folded', async t => {
  const s = await scene(t, {
    beforeOpen: page => page.route('**/api/save?name=fail*', route => route.fulfill({ status: 500, body: 'no\n' })),
  });
  const { h } = s;
  await s.open('AAA222');
  await s.open('BBB333');
  const bytes = { base64: 'aGk=' };
  // Five go out at once; then three chats and a session's end (said twice) wait for
  // the ten seconds to allow them. A failed download among them is told at once.
  for (let i = 1; i <= 5; i++) await s.say('AAA222', chat('ann', `${i}`));
  await s.say('AAA222', chat('ann', '6'));
  await s.say('AAA222', { lunvo: true, type: 'save', name: 'fail.txt' }, { blob: bytes });
  await eventually(() => s.notes().length === 6, 'the failure told');
  assert.equal(await s.page.evaluate(() => tabs[0].line.length), 1, 'the chat still waits');
  await s.say('AAA222', chat('ann', '7'));
  await s.say('AAA222', chat('ann', '8'));
  await s.say('AAA222', { lunvo: true, type: 'ended', text: 'bye' });
  await s.say('AAA222', { lunvo: true, type: 'ended', text: 'bye again' });
  await eventually(() => s.notes().length >= 8, 'the held notifications', 20000);
  // Once A's line is empty, all it held has been handed on; notifications go out one at
  // a time, in order, so one of the other tab's, sent now, comes after all of them.
  await eventually(() => s.page.evaluate(() => !tabs[0].line.length), 'A\'s line to empty');
  await s.say('BBB333', { lunvo: true, type: 'ended', text: 'after' });
  await eventually(() => s.notes().some(n => n[1] === 'BBB333: after'), 'the other tab\'s notification');
  assert.deepEqual(s.notes().slice(5), [
    ['Download failed', "fail.txt couldn't be saved."],
    ['AAA222', '3 more notifications, the last: ann: 8'],
    ['Session ended', 'AAA222: bye'],
    ['Session ended', 'BBB333: after'],
  ]);
  const ofA = h.opsOf('notify').slice(0, -1);
  assert.ok(ofA.every(n => n.tab === ofA[0].tab), 'all carry their tab');
});

test('a burst of saves: five files named, the rest counted, every refusal counted in one', async t => {
  const s = await scene(t);
  const { con, h } = s;
  await s.open('AAA222');
  // More than the page takes from a tab at once (its message budget) and more than
  // may wait (its saves' line): those are refused.
  await con.send('AAA222', { do: 'script', js: `for (let i = 0; i < 150; i++)
      parent.postMessage({lunvo: true, type: 'save', name: 'x.txt', blob: new Blob(['x'])}, '*');` });
  const outcomes = () => {
    let named = [], counted = [], refused = 0;
    for (const [title, body] of s.notes()) {
      let m;
      if (title === 'Downloaded') named.push(body.replace(/ is in your Downloads folder\.$/, ''));
      else if ((m = /^(\d+) files downloaded to Downloads$/.exec(title))) counted.push([Number(m[1]), body.split(', ')]);
      else if (title === 'Download failed') refused += Number(/^(\d+) files/.exec(body)?.[1] || 1);
    }
    const written = named.length + counted.reduce((n, [c]) => n + c, 0);
    return { named, counted, refused, written };
  };
  await eventually(() => outcomes().written + outcomes().refused === 150, 'every save told', 30000);
  const files = fs.readdirSync(h.downloads).sort(), o = outcomes();
  assert.ok(files.length > 5 && files.length < 150, files.length);
  assert.deepEqual(o.named, ['x.txt', 'x (1).txt', 'x (2).txt', 'x (3).txt', 'x (4).txt']);
  assert.equal(o.written, files.length);
  assert.deepEqual([...o.named, ...o.counted.flatMap(([n, names]) => (assert.equal(names.length, n), names))].sort(), files);
  assert.equal(o.refused, 150 - files.length);
  assert.ok(s.notes().filter(([title]) => title === 'Download failed').length <= 2, JSON.stringify(s.notes()));
  assert.ok(s.notes().length <= 9, JSON.stringify(s.notes()));
  // Each names its tab, whose id a click hands back to show it, as for one file.
  const tabIDs = new Set(h.opsOf('notify').map(n => n.tab));
  assert.equal(tabIDs.size, 1);
  assert.ok([...tabIDs][0]);
});

test('a flood of messages from one tab is cut to its budget and leaves the others prompt', async t => {
  const s = await scene(t);
  const { page, con, h } = s;
  // The page's title requests not answered yet.
  const titling = new Set();
  page.on('request', r => { if (r.url().includes('/api/title')) titling.add(r); });
  for (const end of ['requestfinished', 'requestfailed']) page.on(end, r => titling.delete(r));
  await s.open('AAA222');
  await s.open('BBB333');
  // The tab in front renames itself 20,000 times, each rename a window title; the tab
  // behind then sends one chat.
  const start = Date.now();
  await con.send('BBB333', { do: 'script', js: `for (let i = 0; i < 20000; i++)
      parent.postMessage({lunvo: true, type: 'info', hostname: 'flood ' + i}, '*');` });
  const t0 = Date.now();
  await s.say('AAA222', chat('ann', 'still heard'));
  await h.waitOp(o => o.op === 'notify' && o.body === 'ann: still heard', 'the other tab\'s chat', 30000);
  const took = Date.now() - t0;
  // The chat came after the flood, so its notification asked after every title of the
  // flood: once it is seen and those are answered, every title set is counted.
  await eventually(() => s.requests.some(r => r.path === '/api/notify'), 'the chat\'s request');
  await eventually(() => titling.size === 0, 'the flood\'s titles to be answered');
  const titles = s.titles().filter(x => x.startsWith('flood')).length;
  console.log(`flood of 20,000 renames: ${titles} titles set; another tab's chat took ${took} ms`);
  // At most the budget: 100 at once and 50 a second while the flood lasted.
  const budget = 100 + 50 * (Date.now() - start) / 1000;
  assert.ok(titles <= budget, `${titles} titles against a budget of ${budget}`);
  // The budget refills: the tab is heard again.
  await eventually(async () => {
    await s.say('BBB333', { lunvo: true, type: 'info', hostname: 'calm' });
    return s.titles().at(-1) === 'calm · Lunvo Remote';
  }, 'the tab heard again');
});

test('screen readers: the strip is a tab list, and a chat behind or a session\'s end is announced', async t => {
  const s = await scene(t);
  const { page } = s;
  await s.open('AAA222');
  await s.open('BBB333');
  await s.say('AAA222', { lunvo: true, type: 'info', hostname: 'host-a' });
  await s.say('AAA222', { lunvo: true, type: 'status', text: 'Connected', cls: 'ok' });
  const said = () => page.textContent('#said');
  await s.say('AAA222', chat('Ann', 'hi'));
  await eventually(async () => (await said()) === 'Chat from Ann in host-a', 'the chat behind announced');
  const aria = () => page.$$eval('#tabs [role=tab]', els => els.map(el => ({
    name: el.getAttribute('aria-label'),
    about: document.getElementById(el.getAttribute('aria-describedby')).textContent,
    selected: el.getAttribute('aria-selected'),
    tabIndex: el.tabIndex,
    close: el.querySelector('[role=button]').getAttribute('aria-label'),
  })));
  assert.equal(await page.getAttribute('#tabs', 'role'), 'tablist');
  assert.equal(await page.getAttribute('#tabs', 'aria-owns'), 'tab-AAA222 close-AAA222 tab-BBB333 close-BBB333');
  assert.deepEqual(await aria(), [
    { name: 'host-a (AAA222)', about: 'Connected, 1 unread', selected: 'false', tabIndex: -1, close: 'Close host-a' },
    { name: 'BBB333', about: 'Connecting', selected: 'true', tabIndex: 0, close: 'Close BBB333' },
  ]);

  // Every line said from here on.
  await page.evaluate(() => {
    window.lines = [];
    const el = document.getElementById('said');
    new MutationObserver(() => { if (el.textContent) window.lines.push(el.textContent); }).observe(el, { childList: true });
  });
  const lines = () => page.evaluate(() => window.lines);

  // The tab in front: its chat is seen, not announced; a session's end is, unless the technician ended it.
  await s.say('BBB333', chat('Bob', 'seen'));
  await s.say('BBB333', { lunvo: true, type: 'ended', mine: true });
  await s.say('AAA222', { lunvo: true, type: 'ended' });
  await eventually(async () => (await said()) === 'Session ended in host-a', 'the end announced');
  // A line for the messages before would have been said before this one.
  assert.deepEqual(await lines(), ['Session ended in host-a']);
  // A flooding tab: three lines in ten seconds (two said already), not one per message.
  for (let i = 0; i < 5; i++) await s.say('AAA222', chat('Ann', `flood ${i}`));
  await s.say('BBB333', { lunvo: true, type: 'status', text: 'after the flood', cls: 'ok' });
  await eventually(async () => (await s.strip())[1].tip.endsWith('after the flood'), 'the message after the flood');
  // The page says a line 100 ms after it decides to: a timer of its own set now fires
  // after the line of any chat of the flood.
  await page.evaluate(() => new Promise(r => setTimeout(r, 100)));
  assert.deepEqual(await lines(), ['Session ended in host-a', 'Chat from Ann in host-a']);
  assert.deepEqual(s.errors, []);
});

test('keys: the strip moves by arrows and Enter shows a tab with its session page focused; the app\'s keys step and switch', async t => {
  const s = await scene(t);
  const { page } = s;
  for (const c of ['AAA222', 'BBB333', 'CCC444']) await s.open(c);
  const focused = () => page.evaluate(() => {
    const a = document.activeElement;
    return a.tagName === 'IFRAME' ? `frame ${a.src.slice(-6)}` : a.getAttribute('role') === 'tab' ? `tab ${a.id.slice(4)}` : a.tagName;
  });
  const on = async () => (await s.strip()).findIndex(x => x.on);

  await page.evaluate(() => shell.switchFocus());
  assert.equal(await focused(), 'frame CCC444');
  await page.evaluate(() => shell.switchFocus());
  assert.equal(await focused(), 'tab CCC444');
  await page.keyboard.press('ArrowRight');  // wraps round
  assert.equal(await focused(), 'tab AAA222');
  await page.keyboard.press('End');
  await page.keyboard.press('ArrowLeft');
  assert.equal(await focused(), 'tab BBB333');
  assert.equal(await on(), 2, 'moving in the strip shows no other tab');
  await page.keyboard.press('Enter');
  assert.equal(await on(), 1);
  assert.equal(await focused(), 'frame BBB333');

  await page.evaluate(() => shell.step(1));
  assert.deepEqual([await on(), await focused()], [2, 'frame CCC444']);
  await page.evaluate(() => shell.step(1));
  assert.deepEqual([await on(), await focused()], [0, 'frame AAA222']);
  await page.evaluate(() => shell.step(-1));
  assert.deepEqual([await on(), await focused()], [2, 'frame CCC444']);

  // Delete on a tab in the strip closes it, and the focus stays in the strip.
  await page.evaluate(() => shell.switchFocus());
  await page.keyboard.press('Delete');
  assert.deepEqual((await s.strip()).map(x => x.name), ['AAA222', 'BBB333']);
  assert.equal(await focused(), 'tab BBB333');
  assert.equal(await page.evaluate(() => shell.focusSession()), true);
  await page.evaluate(() => { shell.closeTab(); shell.closeTab(); });
  assert.equal(await page.evaluate(() => shell.focusSession()), false);
  await page.evaluate(() => { shell.step(1); shell.switchFocus(); });
  assert.deepEqual(s.errors, []);
});

test('a catalogue handed to the page: texts by place, a count\'s form, the English for what it lacks', async t => {
  // A made-up language of three forms, as the app hands it: the form of every count to 199.
  const of = Array.from({ length: 200 }, (_, n) =>
    n === 1 ? 0 : n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 10 || n % 100 >= 20) ? 1 : 2);
  const texts = {
    texts: { 'Sessions': 'Sesje', 'Chat from %s in %s': 'W %2$s pisze %1$s', 'Connecting': 'Łączenie' },
    plurals: { '%s, %d unread': { forms: ['%s, %d nowa', '%s, %d nowe', '%s, %d nowych'], of } },
  };
  const s = await scene(t, { beforeOpen: page => page.addInitScript(c => { window.lunvoTexts = c; }, texts) });
  const { page } = s;
  assert.equal(await page.getAttribute('#tabs', 'aria-label'), 'Sesje');
  assert.equal(await page.textContent('#openConsole'), 'Open the console');  // not in the catalogue
  await s.open('AAA222');
  await s.open('BBB333');
  await s.say('AAA222', { lunvo: true, type: 'info', hostname: 'host-a' });
  const about = () => page.$eval('#tabs [role=tab]', el => document.getElementById(el.getAttribute('aria-describedby')).textContent);
  let sent = 0;
  const unread = async n => {
    for (; sent < n; sent++) await s.say('AAA222', chat('Ann', 'hi'));
    return eventually(async () => (await page.textContent('#tabs .tab .b')) === String(n) && about(), `${n} unread`);
  };
  assert.equal(await unread(1), 'Łączenie, 1 nowa');
  await eventually(async () => (await page.textContent('#said')) === 'W host-a pisze Ann', 'the chat announced');
  assert.equal(await unread(3), 'Łączenie, 3 nowe');
  assert.equal(await unread(5), 'Łączenie, 5 nowych');
  assert.equal(await page.$eval('#tabs .tab .x', el => el.getAttribute('aria-label')), 'Close host-a');
  assert.deepEqual(s.errors, []);
});
