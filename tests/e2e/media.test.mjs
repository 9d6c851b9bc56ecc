// End-to-end test of what the real app offers a session page for showing a remote
// screen: its start-up media line against what a session page finds itself, an
// H.264 stream through Media Source Extensions, JPEG frames over a WebSocket
// drawn on a canvas, and the answer to a camera and microphone request. Runs
// inside dbus-run-session; the app under test has its console at
// http://127.0.0.1:$LUNVO_E2E_PORT, which this file serves.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { appEnv, eventually, run, start, startX, stopRun } from './desktop.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const APP = process.env.LUNVO_E2E_APP;
const PORT = Number(process.env.LUNVO_E2E_PORT);
const FRAMES = 120;  // 4 s of video at 30 frames a second
const PAGES = { MSEPLY: 'mse.html', JPEGWS: 'jpeg.html', JPEGIM: 'jpeg.html', PROBES: 'probe.html' };

let X, con, app, home, env, jpegs;
const reports = {};  // session code -> figures posted by its page, oldest first
const logLine = /^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d (.*)$/;
const appLog = () => app.err.map(l => logLine.exec(l)).filter(Boolean).map(m => m[1]);
const latest = code => reports[code]?.at(-1);

async function ffmpeg(...args) {
  const r = await run('ffmpeg', ['-v', 'error', '-nostdin', '-y', ...args], { timeout: 120000 });
  assert.equal(r.code, 0, `ffmpeg: ${r.stderr}`);
}

// One unmasked binary WebSocket frame.
function wsFrame(data) {
  const n = data.length;
  let head;
  if (n < 126) head = Buffer.from([0x82, n]);
  else if (n < 65536) head = Buffer.from([0x82, 126, n >> 8, n & 255]);
  else { head = Buffer.alloc(10); head[0] = 0x82; head[1] = 127; head.writeBigUInt64BE(BigInt(n), 2); }
  return Buffer.concat([head, data]);
}

// The console: the media session pages, the clip, the reports and a WebSocket
// at /ws that sends the JPEG frames in a loop at 30 frames a second.
function startConsole() {
  const server = http.createServer((req, res) => {
    const page = /^\/app\/rt\/([A-Z2-9]{6})$/.exec(req.url);
    const code = /^\/report\/([A-Z2-9]{6})$/.exec(req.url);
    if (page && PAGES[page[1]]) {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(fs.readFileSync(path.join(here, 'media', PAGES[page[1]])));
    } else if (req.url === '/media/report.js') {
      res.writeHead(200, { 'Content-Type': 'text/javascript' });
      res.end(fs.readFileSync(path.join(here, 'media', 'report.js')));
    } else if (req.url === '/media/clip.mp4') {
      res.writeHead(200, { 'Content-Type': 'video/mp4' });
      res.end(fs.readFileSync(path.join(home, 'clip.mp4')));
    } else if (code && req.method === 'POST') {
      let body = '';
      req.on('data', d => (body += d));
      req.on('end', () => { (reports[code[1]] ??= []).push(JSON.parse(body)); res.writeHead(204).end(); });
    } else res.writeHead(404).end();
  });
  server.on('upgrade', (req, sock) => {
    sock.on('error', () => {});
    if (req.url !== '/ws') return sock.destroy();
    const accept = createHash('sha1').update(req.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
    sock.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    let i = 0;
    const timer = setInterval(() => { if (sock.writableLength < 1 << 20) sock.write(wsFrame(jpegs[i++ % jpegs.length])); }, 1000 / 30);
    sock.on('close', () => clearInterval(timer));
  });
  return new Promise(r => server.listen(PORT, '127.0.0.1', () => r(server)));
}

const open = code => run(APP, ['lunvoremoteviewer:?u=' + encodeURIComponent(`http://127.0.0.1:${PORT}/app/rt/${code}`)], { env });

before(async () => {
  assert.ok(APP && PORT, 'LUNVO_E2E_APP and LUNVO_E2E_PORT must be set');
  assert.ok(process.env.DBUS_SESSION_BUS_ADDRESS, 'run inside dbus-run-session');
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'lunvo-media-'));
  // A short H.264 stream, fragmented as Media Source Extensions take it, and the
  // same picture as JPEG frames.
  const source = ['-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=30'];
  await ffmpeg(...source, '-frames:v', String(FRAMES), '-c:v', 'libx264', '-profile:v', 'baseline', '-pix_fmt', 'yuv420p',
    '-g', '30', '-movflags', 'frag_keyframe+empty_moov+default_base_moof', '-f', 'mp4', path.join(home, 'clip.mp4'));
  fs.mkdirSync(path.join(home, 'jpeg'));
  await ffmpeg(...source, '-frames:v', '30', '-q:v', '5', path.join(home, 'jpeg', '%02d.jpg'));
  jpegs = fs.readdirSync(path.join(home, 'jpeg')).sort().map(f => fs.readFileSync(path.join(home, 'jpeg', f)));

  X = await startX();
  env = appEnv(home, X.display);
  con = await startConsole();
  app = start(APP, [], { env });
  await eventually(() => appLog().some(l => l.startsWith('Lunvo Remote: keep-awake')), 'the app to start', 30000);
});

after(async () => {
  await stopRun({ app, X });
  con?.closeAllConnections?.();
  con?.close();
  if (process.env.LUNVO_E2E_KEEP) console.log('kept', home, '\n' + app?.err.join('\n'));
  else if (home) fs.rmSync(home, { recursive: true, force: true });
});

test('the start-up media line says what a session page finds, RTCPeerConnection included', async () => {
  const line = await eventually(() => appLog().find(l => /^media: H\.264 /.test(l)), 'the media line', 30000);
  assert.equal((await open('PROBES')).code, 0);
  const r = await eventually(() => latest('PROBES'), 'the probe page', 30000);
  const expected = 'media: ' + Object.entries(r.offers).map(([k, v]) => `${k} ${v ? 'yes' : 'no'}`).join(', ');
  assert.equal(line, expected);
  // The codecs the set-up installs.
  for (const codec of ['H.264', 'VP8', 'VP9', 'AAC', 'Opus']) assert.match(line, new RegExp(`${codec.replace('.', '\\.')} yes`));
  assert.equal(r.canPlayH264, 'probably');
  // RTCPeerConnection exists, and makes a connection, exactly when the line says WebRTC yes.
  assert.equal(r.peer, line.endsWith('WebRTC yes') ? 'made' : 'undefined');
  // A session page asking for the camera and microphone is refused.
  assert.equal(r.devices, 'NotAllowedError');
});

test('an H.264 stream through Media Source Extensions decodes and shows its frames', async () => {
  assert.equal((await open('MSEPLY')).code, 0);
  const r = await eventually(() => { const x = latest('MSEPLY'); return x && (x.ended || x.error) && x; }, 'the stream to end', 60000);
  assert.equal(r.error, '');
  assert.deepEqual([r.width, r.height], [640, 360]);
  assert.ok(r.painted, 'the video shows the picture');
  // How many frames make it in time depends on the machine's load (the benchmark
  // measures the rate); the stream plays to its end with frames decoded and shown.
  // Without GL compositing the engine never calls requestVideoFrameCallback, so the
  // frames it did not drop count as shown, and the snapshot above proves a picture.
  assert.ok(r.time >= 3.9, `played to ${r.time} s`);
  assert.ok(r.decoded - r.dropped > 0, `decoded ${r.decoded}, dropped ${r.dropped}, shown ${r.shown} of ${FRAMES} frames`);
});

// The page decodes with createImageBitmap as JPEGWS and through an <img> as JPEGIM.
for (const code of ['JPEGWS', 'JPEGIM']) {
  test(`JPEG frames received over a WebSocket are drawn on a canvas (${code})`, async () => {
    assert.equal((await open(code)).code, 0);
    const r = await eventually(() => { const x = latest(code); return x && (x.drawn >= 30 || x.error) && x; }, '30 frames drawn', 60000);
    assert.equal(r.error, '');
    assert.ok(r.painted, 'the canvas shows the picture');
    assert.ok(r.received >= r.drawn);
  });
}
