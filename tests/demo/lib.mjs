// Shared pieces of the demo console tests: starting programs that print
// "listening on URL" first, following their JSON-line output, and the console's API.
import {spawn} from 'node:child_process';
import {createInterface} from 'node:readline';

export const demoBin = process.env.DEMO_CONSOLE;
export const harnessBin = process.env.HARNESS;
export const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';

// Starts a program, resolves once it printed its address. `lines` collects the
// later lines of standard output, parsed as JSON when they are.
export function start(bin, args, env = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(bin, args, {env: {...process.env, ...env}, stdio: ['pipe', 'pipe', 'pipe']});
    const proc = {child, lines: [], stderr: '', base: '', waiters: new Set()};
    child.stderr.on('data', d => proc.stderr += d);
    child.on('error', reject);
    child.on('exit', code => { if (!proc.base) reject(new Error(`${bin} exited ${code}: ${proc.stderr}`)); });
    createInterface({input: child.stdout}).on('line', line => {
      if (!proc.base) {
        const m = /^listening on (http:\/\/\S+)$/.exec(line);
        if (!m) return reject(new Error(`unexpected first line: ${line}`));
        proc.base = m[1];
        return resolve(proc);
      }
      let v = line;
      try { v = JSON.parse(line); } catch (e) {}
      proc.lines.push(v);
      for (const w of proc.waiters) w();
    });
  });
}

export function stop(proc) {
  if (proc && proc.child.exitCode === null) proc.child.kill('SIGTERM');
}

// Resolves with the first output line (from index `from`) that `pred` accepts.
export function waitLine(proc, pred, what, ms = 10000, from = 0) {
  return new Promise((resolve, reject) => {
    const check = () => {
      const hit = proc.lines.slice(from).find(pred);
      if (hit !== undefined) { proc.waiters.delete(check); clearTimeout(t); resolve(hit); }
    };
    const t = setTimeout(() => {
      proc.waiters.delete(check);
      reject(new Error(`timed out waiting for ${what}; output: ${JSON.stringify(proc.lines.slice(from))}`));
    }, ms);
    proc.waiters.add(check);
    check();
  });
}

// Polls `get` until `pred` accepts its value.
export async function until(get, pred, what, ms = 10000) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    last = await get();
    if (pred(last)) return last;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}; last: ${JSON.stringify(last)}`);
    await new Promise(r => setTimeout(r, 100));
  }
}

export async function sessions(base) {
  return (await fetch(`${base}/demo/sessions`)).json();
}

export async function session(base, code) {
  return (await fetch(`${base}/demo/sessions/${code}`)).json();
}

export async function act(base, code, action) {
  const r = await fetch(`${base}/demo/sessions/${code}/actions`, {method: 'POST', body: JSON.stringify(action)});
  if (r.status !== 204) throw new Error(`action ${action.do}: ${r.status} ${await r.text()}`);
}

// Waits until the session page reported an event that `pred` accepts.
export function seen(base, code, pred, what, ms) {
  return until(() => session(base, code), s => (s.seen || []).some(pred), what, ms);
}
