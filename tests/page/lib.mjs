// What the page tests share: the harness process, Debian's Chromium, the scripted
// console, and a scene that ties the three together for one test.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startConsole } from './console.mjs';
import { pollUntil, sleep } from './wait.mjs';

export { sleep };

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '../..');
export const artifacts = process.env.LUNVO_ARTIFACTS || path.join(root, 'artifacts', 'page');
const harnessPath = process.env.LUNVO_HARNESS || path.join(root, 'build/src/harness/lunvo-remote-harness');

/** Polls fn every 25 ms until it gives a truthy value (returned), or throws after timeout ms. */
export const eventually = (fn, what, timeout = 10000) => pollUntil(fn, what, timeout, 25);

/**
 * Starts lunvo-remote-harness on a free port with the given console and a HOME of its
 * own (with Downloads/). ops holds the desktop operations it reports, in order.
 */
export async function startHarness(consoleUrl) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'lunvo-page-home-'));
  fs.mkdirSync(path.join(home, 'Downloads'));
  const proc = spawn(harnessPath, ['--port', '0', '--console', consoleUrl], {
    env: { ...process.env, HOME: home },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const ops = [];
  let log = '';
  proc.stderr.on('data', d => { log += d; });
  const lines = readline.createInterface({ input: proc.stdout });
  const url = await new Promise((resolve, reject) => {
    proc.once('error', reject);
    proc.once('exit', code => reject(new Error(`harness exited (${code}): ${log}`)));
    lines.once('line', first => {
      const m = /^listening on (http:\/\/\S+)$/.exec(first);
      m ? resolve(m[1]) : reject(new Error(`harness said: ${first}`));
    });
  });
  lines.on('line', l => ops.push(JSON.parse(l)));
  return {
    url,
    home,
    downloads: path.join(home, 'Downloads'),
    ops,
    log: () => log,
    /** Hands the harness the launch link of a session link, as the desktop does. */
    launch(sessionLink) {
      proc.stdin.write(`lunvoremoteviewer://open?u=${encodeURIComponent(sessionLink)}\n`);
    },
    /** Marks an update as installed. */
    updated(version) {
      proc.stdin.write(`#updated ${version}\n`);
    },
    opsOf: kind => ops.filter(o => o.op === kind),
    waitOp(pred, what, timeout) {
      return eventually(() => ops.find(pred), what, timeout);
    },
    stop() {
      proc.kill('SIGTERM');
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}

let browser = null;
/** One headless Chromium for the whole run, with a fresh profile. */
export async function launchBrowser() {
  if (browser) return browser;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'lunvo-page-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1000, height: 640 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  browser = {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
      browser = null;
    },
  };
  return browser;
}

/**
 * A scripted console, a harness pointed at it and the page open in Chromium.
 * Registers its own clean-up with the test. The page is opened after beforeOpen(page),
 * which may install request routes.
 */
export async function scene(t, { beforeOpen } = {}) {
  const con = await startConsole();
  const h = await startHarness(con.url);
  const { context } = await launchBrowser();
  const page = await context.newPage();
  const requests = [];
  page.on('request', r => requests.push({ method: r.method(), path: new URL(r.url()).pathname, url: r.url() }));
  const errors = [];
  page.on('pageerror', e => errors.push(e));
  t.after(async () => {
    await page.close().catch(() => {});
    h.stop();
    await con.close();
  });
  if (beforeOpen) await beforeOpen(page);
  await page.goto(h.url + '/');
  const s = {
    con, h, page, requests, errors,
    link: (code, query = '') => `${con.url}/app/rt/${code}${query}`,
    /** Launches a session and waits until its page has loaded in the tab's frame. */
    async open(code, query = '', loadNo = 1) {
      h.launch(s.link(code, query));
      return con.waitLoad(code, loadNo);
    },
    /** The n-th tab element of the strip, from the left. */
    tab: n => page.locator('#tabs .tab').nth(n),
    /** What the strip shows: one record per tab, left to right. */
    strip: () => page.$$eval('#tabs .tab', els => els.map(el => ({
      name: el.querySelector('.n').textContent,
      dot: el.querySelector('.dot').className,
      badge: el.querySelector('.b').textContent,
      tip: el.title,
      on: el.classList.contains('on'),
    }))),
    titles: () => h.opsOf('title').map(o => o.text),
    /** Waits until the newest window title is text. */
    title: text => eventually(() => s.titles().at(-1) === text, `the title "${text}"`),
    notes: () => h.opsOf('notify').map(o => [o.title, o.body]),
    /** Posts a session message from the newest page of a code. */
    say: (code, msg, extra = {}) => con.send(code, { do: 'post', msg, ...extra }),
    /** Focus commands that a code's pages received. */
    focuses: code => con.received(code).filter(r => r.data.type === 'cmd' && r.data.op === 'focus').length,
  };
  return s;
}
