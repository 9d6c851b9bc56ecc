// The demo console with the tab shell page in Chromium, served by lunvo-remote-harness:
// a Connect link from /staff opens a live tab, and the session page's messages reach
// the desktop (recorded by the harness) and back.
import {test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import {mkdirSync, mkdtempSync, readFileSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {chromium} from 'playwright-core';
import {demoBin, harnessBin, chromiumPath, start, stop, sessions, session, act, seen, waitLine} from './lib.mjs';

let demo, app, browser, page, home, a, b;
before(async () => {
  demo = await start(demoBin, ['--port', '0', '--sessions', '2', '--chat-every', '0']);
  home = mkdtempSync(join(tmpdir(), 'demo-home-'));
  mkdirSync(join(home, 'Downloads'));  // where the saves land
  app = await start(harnessBin, ['--port', '0', '--console', demo.base], {HOME: home});
  browser = await chromium.launch({executablePath: chromiumPath});
  page = await browser.newPage();
  await page.goto(app.base + '/');
  [a, b] = await sessions(demo.base);
});
after(async () => {
  await browser?.close();
  stop(app);
  stop(demo);
  if (home) rmSync(home, {recursive: true, force: true});
});

const tab = s => page.locator('#tabs .tab', {hasText: s.host});
const op = (want, what) => waitLine(app, l => Object.entries(want).every(([k, v]) =>
  typeof v === 'function' ? v(l[k]) : l[k] === v), what);

// Delivers the Connect link of a session as the staff page shows it.
async function connect(s) {
  const staff = await browser.newPage();
  try {
    await staff.goto(`${demo.base}/staff`);
    const href = await staff.locator(`tr[data-code="${s.code}"] a.connect`).getAttribute('href');
    app.child.stdin.write(href + '\n');
  } finally {
    await staff.close();
  }
}

test('Connect on the staff page leads to a live tab named after the customer host', async () => {
  await connect(a);
  await op({op: 'title', text: `${a.host} · Lunvo Remote`}, 'the window title with the host name');
  await page.waitForSelector(`#tabs .tab:has-text("${a.host}") .dot.ok`);
  assert.equal(await tab(a).getAttribute('title'), `${a.host} · Connected`);
  await seen(demo.base, a.code, e => e.what === 'cmd' && e.op === 'focus', 'the focus command');
  assert.equal((await session(demo.base, a.code)).status, 'connected');
});

test('chat from a session in the background raises its badge and a notification', async () => {
  await connect(b);
  await op({op: 'title', text: `${b.host} · Lunvo Remote`}, 'the second tab active');
  await act(demo.base, a.code, {do: 'chat', text: 'is anyone there?'});
  await op({op: 'notify', title: `${a.code} · ${a.host}`, body: v => /^\w+: is anyone there\?$/.test(v)}, 'the chat notification');
  assert.equal(await tab(a).locator('.b').textContent(), '1');
});

test('clipboard text goes both ways between the session page and the desktop', async () => {
  await act(demo.base, b.code, {do: 'clip', text: 'serial 4711-AB'});
  await op({op: 'clipboard.set', text: 'serial 4711-AB'}, 'the remote text on the clipboard');
  await act(demo.base, b.code, {do: 'paste-request'});
  await seen(demo.base, b.code, e => e.what === 'paste' && e.text === 'serial 4711-AB', 'the clipboard pasted');
});

test('a file sent by the session page lands in Downloads', async () => {
  const text = 'line one\nline two ü\n';
  await act(demo.base, b.code, {do: 'save', name: 'printer-log.txt', text});
  await op({op: 'notify', title: 'Downloaded', body: 'printer-log.txt is in your Downloads folder.'}, 'the download notification');
  assert.equal(readFileSync(join(home, 'Downloads', 'printer-log.txt'), 'utf8'), text);
  // Without a name or text of its own, the page sends its generated system report.
  await act(demo.base, b.code, {do: 'save'});
  const name = `${b.host}-system-report.txt`;
  await op({op: 'notify', title: 'Downloaded', body: `${name} is in your Downloads folder.`}, 'the report saved');
  assert.match(readFileSync(join(home, 'Downloads', name), 'utf8'), new RegExp(`^System report for ${b.host}\\nSession ${b.code}\\n`));
});

test('menu commands reach the session page of the active tab only', async () => {
  await page.evaluate('shell.cmd({op:"screen",i:-1}); shell.cmd({op:"panel",panel:"sys"}); shell.cmd({op:"cad"})');
  for (const want of [{op: 'screen', i: -1}, {op: 'panel', panel: 'sys'}, {op: 'cad'}])
    await seen(demo.base, b.code, e => e.what === 'cmd' && Object.entries(want).every(([k, v]) => e[k] === v), want.op);
  assert.ok(!(await session(demo.base, a.code)).seen.some(e => e.op === 'screen'), 'the inactive session got nothing');
  const frame = page.frameLocator('iframe.on');
  assert.equal(await frame.locator('#ptitle').textContent(), 'System');
});

test('the end of a session greys its tab; only the customer leaving notifies', async () => {
  await act(demo.base, a.code, {do: 'leave'});
  await op({op: 'notify', title: 'Session ended', body: `${a.code} · ${a.host}: the customer left`}, 'the end notification');
  await page.waitForSelector(`#tabs .tab:has-text("${a.host}") .dot.off`);
  const mark = app.lines.length;
  await page.evaluate('shell.cmd({op:"end"})');
  await seen(demo.base, b.code, e => e.what === 'ended' && e.mine === true, 'the technician ending');
  await page.waitForSelector(`#tabs .tab:has-text("${b.host}") .dot.off`);
  assert.equal((await session(demo.base, b.code)).status, 'ended');
  await new Promise(r => setTimeout(r, 500));  // room for a notification that should not come
  assert.ok(!app.lines.slice(mark).some(l => l.op === 'notify'), 'no notification for an end of our own');
});
