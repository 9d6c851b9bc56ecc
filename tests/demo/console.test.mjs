// The demo console on its own: its API, its release record and its pages in Chromium.
import {test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import {createHash} from 'node:crypto';
import {spawnSync} from 'node:child_process';
import {mkdtempSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {chromium} from 'playwright-core';
import {demoBin, chromiumPath, start, stop, sessions, session, act, seen, until} from './lib.mjs';

let demo, browser;
before(async () => {
  demo = await start(demoBin, ['--port', '0', '--sessions', '2', '--chat-every', '0']);
  browser = await chromium.launch({executablePath: chromiumPath});
});
after(async () => {
  await browser?.close();
  stop(demo);
});

test('sessions carry fresh codes, their session links and launch links that wrap them', async () => {
  const list = await sessions(demo.base);
  assert.equal(list.length, 2);
  const r = await fetch(`${demo.base}/demo/sessions`, {method: 'POST', body: JSON.stringify({host: 'FRONT-DESK'})});
  assert.equal(r.status, 201);
  const added = await r.json();
  assert.equal(added.host, 'FRONT-DESK');
  assert.equal(added.status, 'waiting');
  const all = await sessions(demo.base);
  assert.equal(new Set(all.map(s => s.code)).size, all.length, 'codes are unique');
  for (const s of all) {
    assert.match(s.code, /^[A-Z2-9]{6}$/);
    assert.equal(s.link, `${demo.base}/app/rt/${s.code}`);
    const launch = new URL(s.launch);
    assert.equal(launch.protocol, 'lunvoremoteviewer:');
    assert.equal(launch.searchParams.get('u'), s.link);
  }
});

test('the API refuses bad requests with a status and a reason', async () => {
  const [{code}] = await sessions(demo.base);
  const cases = [
    ['unknown action', `/demo/sessions/${code}/actions`, 'POST', '{"do":"format-disk"}', 400, /unknown action format-disk/],
    ['action not JSON', `/demo/sessions/${code}/actions`, 'POST', 'chat', 400, /JSON object/],
    ['action for no session', '/demo/sessions/ZZZZZZ/actions', 'POST', '{"do":"chat"}', 404, /no such session/],
    ['report without what', `/demo/sessions/${code}/seen`, 'POST', '{"op":"win"}', 400, /what/],
    ['host not text', '/demo/sessions', 'POST', '{"host":7}', 400, /host/],
    ['page of no session', '/app/rt/ZZZZZZ', 'GET', undefined, 404, /no such session/],
    ['lower-case code', `/app/rt/${code.toLowerCase()}`, 'GET', undefined, 404, /./],
  ];
  for (const [name, path, method, body, status, text] of cases) {
    const r = await fetch(demo.base + path, {method, body});
    assert.equal(r.status, status, name);
    assert.match(await r.text(), text, name);
  }
});

test('a queued customer action is handed out once', async () => {
  const [{code}] = await sessions(demo.base);
  await act(demo.base, code, {do: 'chat', text: 'one'});
  await act(demo.base, code, {do: 'leave'});
  const take = async () => (await fetch(`${demo.base}/demo/sessions/${code}/actions?hidden=1&gap=1000`)).json();
  assert.deepEqual(await take(), [{do: 'chat', text: 'one'}, {do: 'leave'}]);
  assert.deepEqual(await take(), []);
  const s = await session(demo.base, code);
  assert.equal(s.hidden, true);
  assert.equal(s.gap, 1000);
});

test('the release record describes the bytes at its URL', async () => {
  const check = async (base, version, bytes) => {
    const rec = await (await fetch(`${base}/api/mac-app/latest`)).json();
    assert.deepEqual(Object.keys(rec).sort(), ['sha256', 'size', 'url', 'version']);
    assert.equal(rec.version, version);
    const body = Buffer.from(await (await fetch(rec.url)).arrayBuffer());
    if (bytes) assert.deepEqual(body, bytes);
    assert.equal(rec.size, body.length);
    assert.equal(rec.sha256, createHash('sha256').update(body).digest('hex'));
  };
  // By default the release is the running build's own version, so the app installs nothing.
  await check(demo.base, process.env.LUNVO_VERSION);
  const dir = mkdtempSync(join(tmpdir(), 'demo-release-'));
  const file = join(dir, 'image.dmg');
  const bytes = Buffer.from(Array.from({length: 5000}, (_, i) => i % 251));
  writeFileSync(file, bytes);
  const newer = await start(demoBin, ['--port', '0', '--release', 'V9.0.0', '--release-file', file]);
  try {
    await check(newer.base, 'V9.0.0', bytes);
  } finally {
    stop(newer);
    rmSync(dir, {recursive: true, force: true});
  }
});

test('start-up failures exit with a message', () => {
  const port = new URL(demo.base).port;
  const taken = spawnSync(demoBin, ['--port', port], {encoding: 'utf8', timeout: 5000});
  assert.equal(taken.status, 1);
  assert.match(taken.stderr, /cannot listen on 127\.0\.0\.1:\d+/);
  for (const args of [['--port', 'x'], ['--bogus'], ['--release-file', '/nonexistent/image.dmg']]) {
    const r = spawnSync(demoBin, [...args, '--port', '0'], {encoding: 'utf8', timeout: 5000});
    assert.notEqual(r.status, 0, args.join(' '));
    assert.match(r.stderr, /usage|cannot read/, args.join(' '));
  }
});

test('the staff page lists the sessions with their Connect links and starts new ones', async () => {
  const page = await browser.newPage();
  try {
    await page.goto(`${demo.base}/staff`);
    const before = await sessions(demo.base);
    await page.waitForSelector(`tr[data-code="${before.at(-1).code}"]`);
    for (const s of before) {
      const row = page.locator(`tr[data-code="${s.code}"]`);
      assert.equal(await row.locator('a.connect').getAttribute('href'), s.launch);
      assert.equal(await row.locator('.host').textContent(), s.host);
    }
    await page.click('#new');
    const after = await until(() => sessions(demo.base), l => l.length === before.length + 1, 'a new session');
    await page.waitForSelector(`tr[data-code="${after.at(-1).code}"]`);
  } finally {
    await page.close();
  }
});

test('a session page shows its host name as text and reports to the console', async () => {
  const host = '</script><img src=x onerror="document.title=1">';
  const s = await (await fetch(`${demo.base}/demo/sessions`, {method: 'POST', body: JSON.stringify({host})})).json();
  const page = await browser.newPage();
  try {
    await page.goto(s.link);
    assert.equal(await page.textContent('#host'), host);
    await seen(demo.base, s.code, e => e.what === 'status' && e.text === 'Connected', 'Connected');
    assert.equal((await session(demo.base, s.code)).status, 'connected');
    await act(demo.base, s.code, {do: 'chat', text: 'ping from the customer'});
    await page.waitForSelector('#chatlog :text("ping from the customer")');
    await page.click('#b-end');
    await seen(demo.base, s.code, e => e.what === 'ended' && e.mine === true, 'ended');
    assert.equal((await session(demo.base, s.code)).status, 'ended');
  } finally {
    await page.close();
  }
});
