// A scripted console for tests: a loopback HTTP server whose session pages
// (/app/rt/CODE) do what the test tells them and report what they receive.
//
// Module use:
//   import { startConsole } from './console.mjs';
//   const con = await startConsole();             // con.url is the console base URL
//   await con.send('ABC234', { do: 'post', msg: { lunvo: true, type: 'status', text: 'Connected', cls: 'ok' } });
//   const m = await con.waitReceived('ABC234', d => d.type === 'cmd' && d.op === 'focus');
//   await con.close();
//
// Commands (con.send(code, command) runs one in the newest open page of that code
// and resolves once the page has carried it out):
//   { do: 'post', msg, target?, blob? }  posts msg to the page's parent (target origin
//        default '*'); blob: { base64, type?, as?: 'blob' | 'buffer' } becomes msg.blob
//   { do: 'nested', msg }    a frame nested inside the session page posts msg to the top window
//   { do: 'navigate', url }  the session page moves to url (relative to the console, or absolute)
//   { do: 'script', js }     runs js as the body of an async function in the page; its
//        value (JSON) becomes load.value of the load that send() resolves with
//
// Besides the session pages: /ctl/hold, a stream held open until its client goes
// (con.held() counts them), and /ctl/echo?type=T&body=B, any text of any type.
//
// Each page load is a record { id, code, origin, href, received: [...], keys: [...] }; received
// holds { origin, fromParent, data } for every window message the page got, keys every keydown.
//
// CLI: `node console.mjs [--port N]` prints "console on URL" (and "foreign on URL"), then one
// JSON line per event ({"event":"load"|"received",...}); standard input takes one JSON
// command a line: {"code":"ABC234","do":"post","msg":{...}}.
import http from 'node:http';
import { EventEmitter } from 'node:events';
import { fileURLToPath } from 'node:url';
import readline from 'node:readline';

const CODE = /^\/app\/rt\/([A-Z2-9]{6})$/;

function sessionPage(load, code) {
  return `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Session ${code}</title></head>
<body style="margin:0;padding:24px;background:#050c16;color:#a3b2c5;font:14px sans-serif">
<p>Session <b>${code}</b> (scripted console, page load ${load})</p>
<script>
const load = ${load};
const report = (kind, body) => fetch('/ctl/report', {method: 'POST', body: JSON.stringify(Object.assign({load, kind}, body))});
addEventListener('message', e => report('received', {origin: e.origin, fromParent: e.source === parent, data: e.data}));
addEventListener('keydown', e => report('key', {key: e.key, ctrl: e.ctrlKey, shift: e.shiftKey, alt: e.altKey}));
function bytes(b64) { const s = atob(b64); const a = new Uint8Array(s.length); for (let i = 0; i < s.length; i++) a[i] = s.charCodeAt(i); return a; }
async function run(c) {
  if (c.do === 'post') {
    const msg = c.msg;
    if (c.blob) {
      const a = bytes(c.blob.base64 || '');
      msg.blob = c.blob.as === 'buffer' ? a.buffer : new Blob([a], {type: c.blob.type || ''});
    }
    parent.postMessage(msg, c.target || '*');
  } else if (c.do === 'nested') {
    const f = document.createElement('iframe');
    const posted = new Promise(res => addEventListener('message', e => { if (e.source === f.contentWindow && e.data === 'nested-posted') res(); }));
    f.src = '/nested#' + encodeURIComponent(JSON.stringify(c.msg));
    document.body.appendChild(f);
    await posted;
  } else if (c.do === 'script') {
    const value = await new Function('return (async () => {' + c.js + '\\n})()')();
    await report('done', {seq: c.seq, value});
    return;
  } else if (c.do === 'navigate') {
    await report('done', {seq: c.seq});
    location.href = c.url;
    return;
  }
  await report('done', {seq: c.seq});
}
report('loaded', {href: location.href, origin: location.origin}).then(() => {
  const es = new EventSource('/ctl/events?load=' + load);
  es.onmessage = ev => run(JSON.parse(ev.data));
});
</script>
</body></html>
`;
}

// Posts its message to the top window, then tells the session page around it.
const nestedPage = `<!doctype html><html><head><meta charset="utf-8"></head><body><script>
top.postMessage(JSON.parse(decodeURIComponent(location.hash.slice(1))), '*');
parent.postMessage('nested-posted', '*');
</script></body></html>`;

function readBody(req) {
  return new Promise((resolve, reject) => {
    const parts = [];
    req.on('data', d => parts.push(d));
    req.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
    req.on('error', reject);
  });
}

function listen(server, host, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => resolve(server.address().port));
  });
}

/**
 * Starts the scripted console on 127.0.0.1, plus a second listener that serves the
 * same pages from another origin (con.foreign), for pages that must not be trusted.
 */
export async function startConsole({ host = '127.0.0.1', port = 0 } = {}) {
  const events = new EventEmitter();
  events.setMaxListeners(0);
  const loads = [];
  let seq = 0;
  const acks = new Map();
  const hits = new Map();  // requests by path
  let held = 0;  // streams of /ctl/hold open

  async function handle(req, res) {
    const u = new URL(req.url, 'http://' + (req.headers.host || host));
    hits.set(u.pathname, (hits.get(u.pathname) || 0) + 1);
    const m = CODE.exec(u.pathname);
    if (req.method === 'GET' && m) {
      const load = { id: loads.length + 1, code: m[1], origin: null, href: null, received: [], keys: [], stream: null };
      loads.push(load);
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
      res.end(sessionPage(load.id, load.code));
      return;
    }
    if (req.method === 'GET' && u.pathname === '/nested') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(nestedPage);
      return;
    }
    if (req.method === 'GET' && u.pathname === '/staff') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end('<!doctype html><title>Staff</title><p>Scripted console: staff page</p>');
      return;
    }
    if (req.method === 'GET' && u.pathname === '/ctl/hold') {
      // A stream that stays open until its client goes: one of a page's connections held.
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
      res.write(': held\n\n');
      held++;
      events.emit('change');
      req.on('close', () => { held--; events.emit('change'); });
      return;
    }
    if (req.method === 'GET' && u.pathname === '/ctl/echo') {
      // Any text with any type, for pages that need a script or a document of the console;
      // as a service worker it may serve the whole console.
      res.writeHead(200, { 'Content-Type': u.searchParams.get('type') || 'text/plain', 'Cache-Control': 'no-store',
        'Service-Worker-Allowed': '/' });
      res.end(u.searchParams.get('body') || '');
      return;
    }
    if (req.method === 'GET' && u.pathname === '/ctl/events') {
      const load = loads[Number(u.searchParams.get('load')) - 1];
      if (!load) { res.writeHead(404).end(); return; }
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
      res.write(': open\n\n');
      load.stream = res;
      req.on('close', () => { if (load.stream === res) load.stream = null; });
      events.emit('change');
      return;
    }
    if (req.method === 'POST' && u.pathname === '/ctl/report') {
      let r;
      try { r = JSON.parse(await readBody(req)); } catch { res.writeHead(400).end(); return; }
      const load = loads[Number(r.load) - 1];
      res.writeHead(204).end();
      if (!load) return;
      if (r.kind === 'loaded') {
        load.href = r.href;
        load.origin = r.origin;
        events.emit('event', { event: 'load', id: load.id, code: load.code, origin: load.origin, href: load.href });
      } else if (r.kind === 'received') {
        const got = { origin: r.origin, fromParent: r.fromParent, data: r.data };
        load.received.push(got);
        events.emit('event', { event: 'received', id: load.id, code: load.code, ...got });
      } else if (r.kind === 'key') {
        load.keys.push({ key: r.key, ctrl: r.ctrl, shift: r.shift, alt: r.alt });
      } else if (r.kind === 'done') {
        if ('value' in r) load.value = r.value;
        acks.get(r.seq)?.();
      }
      events.emit('change');
      return;
    }
    res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found\n');
  }

  const onRequest = (req, res) => handle(req, res).catch(() => { if (!res.headersSent) res.writeHead(500).end(); });
  const main = http.createServer(onRequest);
  const other = http.createServer(onRequest);
  const mainPort = await listen(main, host, port);
  const otherPort = await listen(other, host, 0);

  // Resolves with check()'s first truthy value, re-checked on every change, or rejects after timeout ms.
  function until(check, timeout, what) {
    return new Promise((resolve, reject) => {
      const test = () => {
        const v = check();
        if (v) { done(); resolve(v); }
      };
      const timer = setTimeout(() => { done(); reject(new Error(`console: timed out waiting for ${what}`)); }, timeout);
      const done = () => { clearTimeout(timer); events.off('change', test); };
      events.on('change', test);
      test();
    });
  }

  const loadsOf = code => loads.filter(l => l.code === code && l.href);

  return {
    url: `http://${host}:${mainPort}`,
    origin: `http://${host}:${mainPort}`,
    foreign: `http://${host}:${otherPort}`,
    port: mainPort,
    events,
    /** How many requests have come for a path. */
    hits: p => hits.get(p) || 0,
    /** How many /ctl/hold streams are open. */
    held: () => held,
    /** Waits until check() gives a truthy value, re-checked on every change of the console. */
    until: (check, what, timeout = 10000) => until(check, timeout, what),
    /** The page loads of a code that have started their script, oldest first. */
    loads: loadsOf,
    /** Waits until a code has had at least n page loads; gives the newest. */
    waitLoad(code, n = 1, timeout = 10000) {
      return until(() => { const l = loadsOf(code); return l.length >= n && l[l.length - 1]; }, timeout, `load ${n} of ${code}`);
    },
    /** Every message the session pages of a code received, in order. */
    received(code) {
      return loadsOf(code).flatMap(l => l.received.map(r => ({ load: l.id, ...r })));
    },
    /** Every keydown the session pages of a code saw: { key, ctrl, shift, alt }. */
    keys: code => loadsOf(code).flatMap(l => l.keys),
    /** Waits for a message received by a page of the code whose data passes pred. */
    waitReceived(code, pred = () => true, timeout = 10000) {
      return until(() => this.received(code).find(r => pred(r.data)), timeout, `a message received by ${code}`);
    },
    /** Runs a command in the newest connected page of the code; resolves when it is carried out. */
    async send(code, command, timeout = 10000) {
      const load = await until(() => {
        const open = loads.filter(l => l.code === code && l.stream);
        return open[open.length - 1];
      }, timeout, `an open page of ${code}`);
      const n = ++seq;
      const acked = new Promise((resolve, reject) => {
        const timer = setTimeout(() => { acks.delete(n); reject(new Error(`console: ${code} did not carry out ${command.do}`)); }, timeout);
        acks.set(n, () => { clearTimeout(timer); acks.delete(n); resolve(); });
      });
      load.stream.write(`data: ${JSON.stringify({ ...command, seq: n })}\n\n`);
      await acked;
      return load;
    },
    close() {
      for (const l of loads) l.stream?.end();
      main.closeAllConnections();
      other.closeAllConnections();
      return Promise.all([new Promise(r => main.close(r)), new Promise(r => other.close(r))]);
    },
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const i = process.argv.indexOf('--port');
  const con = await startConsole({ port: i > 0 ? Number(process.argv[i + 1]) : 0 });
  console.log(`console on ${con.url}`);
  console.log(`foreign on ${con.foreign}`);
  con.events.on('event', e => console.log(JSON.stringify(e)));
  const rl = readline.createInterface({ input: process.stdin });
  rl.on('line', line => {
    if (!line.trim()) return;
    let c;
    try { c = JSON.parse(line); } catch { console.error('console: not JSON: ' + line); return; }
    const { code, ...command } = c;
    con.send(code, command).catch(e => console.error(e.message));
  });
}
