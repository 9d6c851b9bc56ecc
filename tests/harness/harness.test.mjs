// lunvo-remote-harness hands every request to the route table as the app's scheme
// does: any method token, a body on every method, and a connection that stays in
// step after a route stops reading (or ends when the body breaks off).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import { after, before, test } from 'node:test';
import { startHarness } from '../page/lib.mjs';

let h;
before(async () => { h = await startHarness('https://console.lunvo.example'); });
after(() => h.stop());

/** A raw connection: requests are written as given, answers parsed as they come. */
function connect() {
  const sock = net.connect(Number(new URL(h.url).port), '127.0.0.1');
  let buf = Buffer.alloc(0);
  let closed = false;
  const waiters = [];
  const wake = () => waiters.splice(0).forEach(w => w());
  sock.on('data', d => { buf = Buffer.concat([buf, d]); wake(); });
  sock.on('close', () => { closed = true; wake(); });
  sock.on('error', () => {});
  const until = async pred => {
    while (!pred()) {
      if (closed) return false;
      await new Promise(r => waiters.push(r));
    }
    return true;
  };
  return {
    send: data => sock.write(data),
    end: () => sock.end(),
    closed: () => until(() => false).then(() => true),
    async answer() {
      let end = -1;
      if (!await until(() => (end = buf.indexOf('\r\n\r\n')) >= 0)) throw new Error('closed before an answer');
      const [line, ...fields] = buf.subarray(0, end).toString().split('\r\n');
      const headers = Object.fromEntries(fields.map(f => [f.slice(0, f.indexOf(':')).toLowerCase(), f.slice(f.indexOf(':') + 1).trim()]));
      const length = Number(headers['content-length'] || 0);
      if (!await until(() => buf.length >= end + 4 + length)) throw new Error('closed inside an answer');
      const body = buf.subarray(end + 4, end + 4 + length).toString();
      buf = buf.subarray(end + 4 + length);
      return { status: Number(line.split(' ')[1]), headers, body };
    },
  };
}

const head = (method, target, fields = {}) =>
  `${method} ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\n` +
  Object.entries(fields).map(([k, v]) => `${k}: ${v}\r\n`).join('') + '\r\n';
const withBody = (method, target, body) => head(method, target, { 'Content-Length': Buffer.byteLength(body) }) + body;
const chunked = (method, target, parts) =>
  head(method, target, { 'Transfer-Encoding': 'chunked' }) +
  parts.map(p => `${Buffer.byteLength(p).toString(16)}\r\n${p}\r\n`).join('') + '0\r\n\r\n';

const info = '{"console":"https://console.lunvo.example","version":"V1.0.4"}\n';

test('every method token and body reaches its route, all on one kept-alive connection', async () => {
  const rows = [
    // A lower-case "post" is not POST: the clipboard is read, not set.
    ['lower-case method', withBody('post', '/api/clipboard', 'not set'), 200, '{"text":""}\n'],
    ['unknown method', withBody('BREW', '/api/info', ''), 200, info],
    ['GET with a body', withBody('GET', '/api/title', 'from GET'), 204, '', { op: 'title', text: 'from GET' }],
    ['body cut at the limit', withBody('POST', '/api/title', 'a'.repeat(300) + 'z'.repeat(5000)), 204, '',
      { op: 'title', text: 'a'.repeat(300) }],
    ['chunked body cut at the limit', chunked('PUT', '/api/title', ['b'.repeat(200), 'c'.repeat(200), 'd'.repeat(9000)]), 204, '',
      { op: 'title', text: 'b'.repeat(200) + 'c'.repeat(100) }],
    ['next request after the cut', head('GET', '/api/info'), 200, info],
  ];
  const c = connect();
  for (const [what, req, status, body, op] of rows) {
    const seen = h.ops.length;
    c.send(req);
    const res = await c.answer();
    assert.equal(res.status, status, what);
    assert.equal(res.body, body, what);
    if (op) assert.deepEqual(await h.waitOp((o, i) => i >= seen && o.op === op.op, what), op, what);
  }
  // A client that asks before it sends its body gets the go-ahead.
  c.send(head('POST', '/api/clipboard', { 'Content-Length': 4, Expect: '100-continue' }));
  assert.equal((await c.answer()).status, 100);
  c.send('sent');
  assert.equal((await c.answer()).status, 204);
  c.end();
});

test('a body that breaks off saves nothing and ends the connection', async () => {
  const c = connect();
  c.send(head('POST', '/api/save?name=cut.txt', { 'Content-Length': 100 }) + 'only ten b');
  c.end();
  const res = await c.answer();
  assert.equal(res.status, 500);
  assert.match(res.body, /request body: /);
  assert.ok(await c.closed());
  assert.deepEqual(fs.readdirSync(h.downloads), []);
});
