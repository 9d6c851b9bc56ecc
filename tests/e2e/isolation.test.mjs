// One session page against the rest of the real app under Xvfb: a tab behind the
// one in front busies or floods what every tab shares, and the app must go on
// serving the technician: a new launch link opens its session page, and the tab
// strip answers clicks. Runs inside dbus-run-session with the scripted console on
// the app's console port. The limits are generous: they tell serving from not;
// bench/isolation_bench.mjs measures how fast. Every tab has a web process of its
// own, so a busy loop stalls only its own tab, whose process is stopped once it
// keeps stalling; a request flood is cut in the web process before it reaches
// the shared network process. Neither closes the other sessions.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { eventually, run, sleep, endSuite, startDesktop } from './desktop.mjs';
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

after(() => endSuite({ d, con, home }));

const rows = [
  {
    what: '8 s busy loops every 20 ms in a tab behind',
    attack: `setInterval(() => { const t = Date.now(); while (Date.now() - t < 8000); }, 20);`,
    late: 'LATEB2',
    logged: 'session BHND2A: the page keeps stalling',
    ends: true,  // the stalling tab's session is stopped
  },
  {
    what: '1,000 POSTs every half second from a tab behind',
    attack: `setInterval(() => { for (let i = 0; i < 1000; i++) fetch('/flood', {method: 'POST', body: 'x'}).catch(() => {}); }, 500);`,
    late: 'LATEF3',
    // Cut inside the web process: the connections to the console stay free.
    logged: 'requests: session page BHND3A sends more than 50 a second; cancelling the rest',
    ends: false,
  },
];

for (const [i, row] of rows.entries()) {
  test(row.what, async () => {
    const front = `FRNT${i + 2}A`, behind = `BHND${i + 2}A`;  // codes: A-Z and 2-9
    await open(front);
    await open(behind);
    await clickAt(d, tabBox(0).body);
    await eventually(titled(front), `${front} in front again`);
    const closed = d.notified().filter(n => n.summary === 'Sessions closed').length;

    await con.send(behind, { do: 'script', js: row.attack });
    await sleep(2000);  // the attack is under way
    // Meanwhile a new launch link opens its session page, a click on its close box
    // closes it, and the last tab behind comes forward.
    await open(row.late);
    await clickAt(d, tabBox(2).close);
    await eventually(titled(behind), 'the tab closed', 10000);
    await clickAt(d, tabBox(0).body);
    await eventually(titled(front), `${front} in front again`, 10000);

    await eventually(() => d.appLog().includes(row.logged), `"${row.logged}" in the log`, 120000);
    if (row.ends) {
      await eventually(() => d.notified().some(n => n.summary === 'Session ended' && n.body.startsWith(behind)),
        'the technician told that session ended', 20000);
      // Started again from the console, the session loads in its tab anew.
      const loads = con.loads(behind).length;
      assert.equal((await run(APP, [link(behind)], { env: d.env })).code, 0);
      await con.waitLoad(behind, loads + 1, 30000);
    }
    assert.equal(d.app.exitCode, null, 'the app is still running');
    assert.equal(d.notified().filter(n => n.summary === 'Sessions closed').length, closed, 'the other sessions live');
    // Each row leaves its tabs closed for the next.
    for (let n = 0; n < 2; n++) {
      await clickAt(d, tabBox(0).close);
      await sleep(700);  // apart, or the second click would be a double-click's
    }
    await eventually(async () => (await d.title()) === 'Lunvo Remote', 'no tab left', 10000);
  });
}
