// What a session page in a tab behind sees and costs in the real app under Xvfb.
// Prints its figures.
//
//   dbus-run-session -- node bench/behind_bench.mjs APP [PORT] [SECONDS]
//
// APP is the test build (lunvo-remote-e2e) whose console is http://127.0.0.1:PORT
// (27613 unless given). Two tabs, FRONT2 in front and BEHIND behind it. Each row
// runs for SECONDS (10 unless given) and reports the page's visibility, its
// animation frames and 100 ms timer ticks a second, and the CPU (% of one core)
// of the app's UI process and of its whole process tree:
//   idle     no page animates
//   behind   BEHIND redraws a 640 x 360 canvas on every animation frame (a remote
//            screen's worth of drawing), behind FRONT2
//   front    the same page brought to the front
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { clickAt, startWatchedConsole, tabBox, wideName } from '../tests/e2e/isolation.mjs';
import { run, sleep, startDesktop } from '../tests/e2e/desktop.mjs';

const [APP, portArg, secondsArg] = process.argv.slice(2);
const PORT = Number(portArg || 27613);
const SECONDS = Number(secondsArg || 10);
if (!APP) {
  console.error('usage: node behind_bench.mjs APP [PORT] [SECONDS]');
  process.exit(2);
}

const TICK = 100;  // clock ticks a second (USER_HZ on Linux)

// CPU ticks of a process and of its descendants: {self, tree}.
function cpu(pid) {
  const kids = new Map(), used = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const f = fs.readFileSync(`/proc/${d}/stat`, 'utf8').split(') ')[1].split(' ');
      kids.set(Number(f[1]), [...(kids.get(Number(f[1])) || []), Number(d)]);
      used.set(Number(d), Number(f[11]) + Number(f[12]));
    } catch { /* gone */ }
  }
  let tree = 0;
  for (const todo = [pid]; todo.length;) {
    const p = todo.pop();
    todo.push(...(kids.get(p) || []));
    tree += used.get(p) || 0;
  }
  return { self: used.get(pid) || 0, tree };
}

// Starts counting in the page: animation frames, timer ticks, visibility changes.
const counting = `
  window.benchCount = {frames: 0, ticks: 0, changes: 0};
  const loop = () => { benchCount.frames++; requestAnimationFrame(loop); };
  requestAnimationFrame(loop);
  setInterval(() => benchCount.ticks++, 100);
  addEventListener('visibilitychange', () => benchCount.changes++);`;
const animating = `
  const c = document.createElement('canvas');
  c.width = 640; c.height = 360;
  document.body.appendChild(c);
  const g = c.getContext('2d');
  const draw = t => {
    for (let i = 0; i < 40; i++) {
      g.fillStyle = 'hsl(' + ((t / 10 + i * 9) % 360) + ',70%,50%)';
      g.fillRect((i * 37 + t / 5) % 640, (i * 23) % 360, 80, 60);
    }
    requestAnimationFrame(draw);
  };
  requestAnimationFrame(draw);`;

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'lunvo-behind-bench-'));
const con = await startWatchedConsole({ port: PORT });
const d = await startDesktop({ app: APP, home });
const link = code => 'lunvoremoteviewer:?u=' + encodeURIComponent(`${con.url}/app/rt/${code}`);
const script = async (code, js) => (await con.send(code, { do: 'script', js })).value;
try {
  for (const code of ['BEHIND', 'FRONT2']) {
    await run(APP, [link(code)], { env: d.env });
    await con.waitLoad(code, 1, 30000);
    await con.send(code, { do: 'post', msg: { lunvo: true, type: 'info', hostname: wideName(code) } });
    await sleep(1000);
  }
  await script('BEHIND', counting);
  const row = async name => {
    await sleep(1000);
    const c0 = cpu(d.app.pid), p0 = await script('BEHIND', 'return {...benchCount, state: document.visibilityState}');
    await sleep(SECONDS * 1000);
    const c1 = cpu(d.app.pid), p1 = await script('BEHIND', 'return {...benchCount, state: document.visibilityState}');
    const pct = n => (100 * n / TICK / SECONDS).toFixed(0) + ' %';
    console.log([name.padEnd(8), p1.state.padEnd(8), ((p1.frames - p0.frames) / SECONDS).toFixed(1).padStart(7),
      ((p1.ticks - p0.ticks) / SECONDS).toFixed(1).padStart(6), String(p1.changes - p0.changes).padStart(8),
      pct(c1.self - c0.self).padStart(6), pct(c1.tree - c0.tree).padStart(6)].join('  '));
  };
  console.log('row       page      frames/s  ticks/s  changes    app   tree');
  await row('idle');
  await script('BEHIND', animating);
  await row('behind');
  await clickAt(d, tabBox(0).body);
  await row('front');
} finally {
  await d.stop();
  await con.close();
  fs.rmSync(home, { recursive: true, force: true });
}
