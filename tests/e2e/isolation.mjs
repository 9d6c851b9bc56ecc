// Helpers for the suites and the benchmark that set one session page against the
// others: the scripted console with a log of every request it is asked, and clicks
// on the tab strip.
import http from 'node:http';
import { startConsole } from '../page/console.mjs';
import { run } from './desktop.mjs';

// The scripted console (options as startConsole), whose requests.wait(path) resolves
// once a request for that path has reached it: a session page counts as requested
// even when its script never gets to run.
export async function startWatchedConsole(opts) {
  const servers = [];
  const create = http.createServer;
  http.createServer = (...args) => {
    const s = create.apply(http, args);
    servers.push(s);
    return s;
  };
  let con;
  try {
    con = await startConsole(opts);
  } finally {
    http.createServer = create;
  }
  const seen = [];
  const waiters = new Set();
  for (const s of servers)
    s.on('request', req => {
      seen.push(req.url);
      for (const w of waiters) w();
    });
  con.requests = {
    seen,
    wait(path, timeout) {
      return new Promise((resolve, reject) => {
        const check = () => {
          if (!seen.includes(path)) return;
          waiters.delete(check);
          clearTimeout(timer);
          resolve();
        };
        const timer = setTimeout(() => {
          waiters.delete(check);
          reject(new Error(`no request for ${path}`));
        }, timeout);
        waiters.add(check);
        check();
      });
    },
  };
  return con;
}

// Where the tab at index i of the strip takes clicks, with every tab at its widest
// (a long name): the strip starts 12 px in, tabs are 240 px wide with 2 px between,
// and the close box sits 22 px in from a tab's right edge.
export function tabBox(i) {
  const left = 12 + i * 242;
  return { body: [left + 100, 26], close: [left + 222, 26] };
}

// A name that makes a tab as wide as the strip lets it be.
export const wideName = code => `${code}-${'h'.repeat(40)}`;

// One left click at a point of the app's window.
export const clickAt = (d, [x, y]) =>
  run('xdotool', ['mousemove', '--window', d.wid, String(x), String(y), 'click', '1'], { env: d.env });
