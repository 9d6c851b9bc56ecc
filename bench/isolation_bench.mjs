// What one hostile background tab does to the rest of the real app under Xvfb, and
// what the session frames' isolation costs in memory. Prints its figures.
//
//   dbus-run-session -- node bench/isolation_bench.mjs APP [PORT] [ROW...]
//
// APP is the test build (lunvo-remote-e2e) whose console is http://127.0.0.1:PORT
// (27613 unless given). Rows: memory, busy, flood, saves (all by default); each of
// busy, flood and saves is also run in Debian's Chromium (headless, its own site
// isolation: the page comes from localhost through lunvo-remote-harness, the
// session pages from 127.0.0.1, another site), which puts cross-site frames in a
// renderer process of their own. Each row
// starts the app afresh with three tabs (FRONT2 in front, HOSTIL behind it, SPARE3),
// sets HOSTIL off and then times, from the technician's side:
//   switch   a click on another tab until the window title follows
//   close    a click on a close box until the title names the tab activated instead
//   launch    a new launch link until its session page is requested from the console
//             (none: the link was lost in the recovery)
//   recovered from the attack's start until the technician is told "Sessions closed"
//   after     once recovered, a new launch link until its session page is requested
//   pss       MiB of PSS of the app's process tree at the end
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { clickAt, startWatchedConsole, tabBox, wideName } from '../tests/e2e/isolation.mjs';
import { run, sleep, startDesktop } from '../tests/e2e/desktop.mjs';
import { launchBrowser, startHarness } from '../tests/page/lib.mjs';

const [APP, portArg, ...wanted] = process.argv.slice(2);
const PORT = Number(portArg || 27613);
if (!APP) {
  console.error('usage: node isolation_bench.mjs APP [PORT] [memory|busy|flood|saves ...]');
  process.exit(2);
}

const attacks = {
  // An 8 s busy loop every 20 ms.
  busy: `setInterval(() => { const t = Date.now(); while (Date.now() - t < 8000); }, 20);`,
  // 1,000 small POSTs every half second.
  flood: `setInterval(() => { for (let i = 0; i < 1000; i++) fetch('/flood', {method: 'POST', body: 'x'}).catch(() => {}); }, 500);`,
  // One burst of 100 whole 8 MiB Blob saves.
  saves: `for (let i = 0; i < 100; i++) {
      const a = new Uint8Array(8 << 20); a.fill(i);
      parent.postMessage({lunvo: true, type: 'save', name: 'burst' + i + '.bin', blob: new Blob([a])}, '*');
    }`,
};

// MiB of PSS over a process and its descendants.
function treePSS(pid) {
  const kids = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      kids.set(ppid, [...(kids.get(ppid) || []), Number(d)]);
    } catch { /* gone */ }
  }
  let kib = 0;
  for (const todo = [pid]; todo.length;) {
    const p = todo.pop();
    todo.push(...(kids.get(p) || []));
    try {
      kib += Number(/^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'))[1]);
    } catch { /* gone */ }
  }
  return kib / 1024;
}

async function session(fn) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'lunvo-iso-bench-'));
  const con = await startWatchedConsole({ port: PORT });
  const requests = con.requests;
  const d = await startDesktop({ app: APP, home });
  const link = code => 'lunvoremoteviewer:?u=' + encodeURIComponent(`${con.url}/app/rt/${code}`);
  const named = wideName;  // every tab at its widest: known places
  const open = async code => {
    await run(APP, [link(code)], { env: d.env });
    await con.waitLoad(code, 1, 30000);
    await con.send(code, { do: 'post', msg: { lunvo: true, type: 'info', hostname: named(code) } });
  };
  const waitTitle = async (code, limit) => {
    const want = `${named(code)} · Lunvo Remote`;
    for (const end = Date.now() + limit; Date.now() < end; await sleep(50))
      if ((await d.title()) === want) return true;
    return false;
  };
  // ms from an action until the title names the tab, or null past the limit.
  const timed = async (act, code, limit = 60000) => {
    const t0 = Date.now();
    await act();
    return (await waitTitle(code, limit)) ? Date.now() - t0 : null;
  };
  const ctx = { d, con, requests, link, open, timed, named,
    click: (i, part) => clickAt(d, tabBox(i)[part]) };
  try {
    return await fn(ctx);
  } finally {
    await d.stop();
    await con.close();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

async function hostileRow(name) {
  return session(async ({ d, con, requests, link, open, timed, click }) => {
    for (const c of ['FRONT2', 'HOSTIL', 'SPARE3']) await open(c);
    await timed(() => click(0, 'body'), 'FRONT2');
    const calm = await timed(() => click(2, 'body'), 'SPARE3');
    await timed(() => click(0, 'body'), 'FRONT2');
    const notes = () => d.notified().filter(n => n.summary === 'Sessions closed').length;
    const before = notes();
    const attacked = Date.now();
    await con.send('HOSTIL', { do: 'script', js: attacks[name] });
    let recovered = null;
    const watch = setInterval(() => { if (recovered === null && notes() > before) recovered = Date.now() - attacked; }, 100);
    await sleep(3000);  // let it take hold
    const sw = await timed(() => click(2, 'body'), 'SPARE3', 30000);
    const back = await timed(() => click(0, 'body'), 'FRONT2', 30000);
    // Closing SPARE3 activates the rightmost remaining tab: HOSTIL.
    const close = await timed(() => click(2, 'close'), 'HOSTIL', 30000);
    let t0 = Date.now();
    await run(APP, [link('LATE44')], { env: d.env });
    const asked = await requests.wait('/app/rt/LATE44', 60000).then(() => Date.now() - t0, () => null);
    // Once the app has recovered (if it had to), a link opens as before.
    for (const end = Date.now() + 60000; recovered === null && Date.now() < end;) await sleep(200);
    clearInterval(watch);
    t0 = Date.now();
    await run(APP, [link('AFTER5')], { env: d.env });
    const after = await requests.wait('/app/rt/AFTER5', 60000).then(() => Date.now() - t0, () => null);
    const log = d.appLog().filter(l => /web process|respond|stalling|jammed/i.test(l));
    return { calm, switch: sw, back, close, launch: asked, recovered, after, pss: Math.round(treePSS(d.app.pid)), log };
  });
}

// The same attack with the page in Chromium: clicks through the browser's own
// input, the title as the harness records it.
async function chromiumRow(name) {
  const con = await startWatchedConsole();
  const h = await startHarness(con.url);
  const { context } = await launchBrowser();
  const page = await context.newPage();
  try {
    await page.goto(h.url.replace('127.0.0.1', 'localhost') + '/');
    const open = async code => {
      h.launch(`${con.url}/app/rt/${code}`);
      await con.waitLoad(code, 1, 30000);
      await con.send(code, { do: 'post', msg: { lunvo: true, type: 'info', hostname: wideName(code) } });
    };
    const click = async (i, part) => {
      const box = await page.locator('#tabs .tab').nth(i).boundingBox({ timeout: 30000 });
      if (part === 'close') await page.locator('#tabs .tab .x').nth(i).click({ timeout: 30000 });
      else await page.mouse.click(box.x + 60, box.y + box.height / 2);
    };
    const timed = async (act, code, limit = 30000) => {
      const want = `${wideName(code)} · Lunvo Remote`;
      const t0 = Date.now();
      if (!(await act().then(() => true, () => false))) return null;  // the tab is gone
      for (const end = Date.now() + limit; Date.now() < end; await sleep(20))
        if (h.opsOf('title').at(-1)?.text === want) return Date.now() - t0;
      return null;
    };
    for (const c of ['FRONT2', 'HOSTIL', 'SPARE3']) await open(c);
    await timed(() => click(0, 'body'), 'FRONT2');
    const calm = await timed(() => click(2, 'body'), 'SPARE3');
    await timed(() => click(0, 'body'), 'FRONT2');
    await con.send('HOSTIL', { do: 'script', js: attacks[name] });
    await sleep(3000);
    const sw = await timed(() => click(2, 'body'), 'SPARE3');
    const back = await timed(() => click(0, 'body'), 'FRONT2');
    const close = await timed(() => click(2, 'close'), 'HOSTIL');
    const t0 = Date.now();
    h.launch(`${con.url}/app/rt/LATE44`);
    const asked = await con.requests.wait('/app/rt/LATE44', 60000).then(() => Date.now() - t0, () => null);
    const tabs = await page.locator('#tabs .tab').count();
    return { calm, switch: sw, back, close, launch: asked, tabs };
  } finally {
    await page.close();
    h.stop();
    await con.close();
  }
}

async function memoryRow() {
  return session(async ({ d, open }) => {
    await sleep(3000);
    const idle = treePSS(d.app.pid);
    const per = [];
    let before = idle;
    for (const c of ['MEMAA2', 'MEMBB3', 'MEMCC4']) {
      await open(c);
      await sleep(3000);
      const now = treePSS(d.app.pid);
      per.push(Math.round(now - before));
      before = now;
    }
    return { idle: Math.round(idle), perTab: per, total: Math.round(before) };
  });
}

const fmt = v => (v === null ? 'none' : typeof v === 'number' ? `${v}` : JSON.stringify(v));
const line = (row, r) => console.log(`${row}: ` + Object.entries(r).map(([k, v]) => `${k}=${fmt(v)}`).join(' '));
for (const row of wanted.length ? wanted : ['memory', 'busy', 'flood', 'saves']) {
  if (row === 'memory') {
    line('app memory', await memoryRow());
    continue;
  }
  line(`app ${row}`, await hostileRow(row));
  line(`chromium ${row}`, await chromiumRow(row));
}
(await launchBrowser()).close();
