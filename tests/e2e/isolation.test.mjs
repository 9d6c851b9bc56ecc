// One session page against the rest of the real app under Xvfb: a tab behind the
// one in front busies or floods what every tab shares, and the app must come back
// to serve the technician: a new launch link opens its session page, and the
// tab strip answers clicks again. Runs inside dbus-run-session with the scripted
// console on the app's console port. The limits are generous: they tell a
// recovery from none; bench/isolation_bench.mjs measures how fast. Every session
// frame shares the page's web process (the engine's site isolation would part
// them, but it does not pass clicks to a frame yet), so against a busy loop the
// app can only reload the page and close the sessions; a request flood is cut in
// the web process before it reaches the shared network process, and nothing needs
// recovering.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { eventually, run, startDesktop } from './desktop.mjs';
import { clickAt, startWatchedConsole, tabBox, wideName } from './isolation.mjs';

const APP = process.env.LUNVO_E2E_APP;
const PORT = Number(process.env.LUNVO_E2E_PORT);

let d, con, home;
const link = code => 'lunvoremoteviewer:?u=' + encodeURIComponent(`${con.url}/app/rt/${code}`);
const titled = code => async () => (await d.title()) === `${wideName(code)} · Lunvo Remote`;

// Opens a tab and names it so that it is as wide as a tab gets (known places to click).
async function open(code) {
  const loads = con.loads(code).length;
  assert.equal((await run(APP, [link(code)], { env: d.env })).code, 0);
  await con.waitLoad(code, loads + 1, 30000);
  await con.send(code, { do: 'post', msg: { lunvo: true, type: 'info', hostname: wideName(code) } });
  await eventually(titled(code), `${code} in front`);
}

before(async () => {
  assert.ok(APP && PORT, 'LUNVO_E2E_APP and LUNVO_E2E_PORT must be set');
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'lunvo-isolation-'));
  con = await startWatchedConsole({ port: PORT });
  d = await startDesktop({ app: APP, home });
});

after(async () => {
  await d?.stop();
  await con?.close();
  if (process.env.LUNVO_E2E_KEEP) console.log('kept', home, '\n' + d?.app.err.join('\n'));
  else if (home) fs.rmSync(home, { recursive: true, force: true });
});

const rows = [
  {
    what: '8 s busy loops every 20 ms in a tab behind',
    attack: `setInterval(() => { const t = Date.now(); while (Date.now() - t < 8000); }, 20);`,
    late: 'LATEB2',
    logged: 'the page keeps stalling',
    recovers: true,
  },
  {
    what: '1,000 POSTs every half second from a tab behind',
    attack: `setInterval(() => { for (let i = 0; i < 1000; i++) fetch('/flood', {method: 'POST', body: 'x'}).catch(() => {}); }, 500);`,
    late: 'LATEF3',
    // Cut inside the web process: the connections to the console stay free, and
    // nothing needs recovering.
    logged: 'requests: session page BHND3A sends more than 50 a second; cancelling the rest',
    recovers: false,
  },
];

// Each row starts from a page without tabs: the one before ended with a recovery.
for (const [i, row] of rows.entries()) {
  test(row.what, async () => {
    const front = `FRNT${i + 2}A`, behind = `BHND${i + 2}A`;  // codes: A-Z and 2-9
    await open(front);
    await open(behind);
    await clickAt(d, tabBox(0).body);
    await eventually(titled(front), `${front} in front again`);
    const recovered = d.notified().filter(n => n.summary === 'Sessions closed').length;

    await con.send(behind, { do: 'script', js: row.attack });
    // The app deals with it (before: not within minutes), and says so.
    await eventually(() => d.appLog().includes(row.logged), `"${row.logged}" in the log`, 120000);
    if (row.recovers)
      await eventually(() => d.notified().filter(n => n.summary === 'Sessions closed').length > recovered,
        'the technician told', 20000);

    // A new launch link opens its session page, and a click on its close box closes it.
    await open(row.late);
    // After a recovery it is the only tab; without one, the third, and the last
    // tab behind comes forward when it closes.
    await clickAt(d, tabBox(row.recovers ? 0 : 2).close);
    const after = row.recovers ? 'Lunvo Remote' : `${wideName(behind)} · Lunvo Remote`;
    await eventually(async () => (await d.title()) === after, 'the tab closed', 10000);
    assert.equal(d.app.exitCode, null, 'the app is still running');
    if (!row.recovers) assert.equal(d.notified().filter(n => n.summary === 'Sessions closed').length, recovered);
  });
}
