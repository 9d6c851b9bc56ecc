// The app in German and in English, as a technician sees it: the menu's labels
// as a screen reader reads them over AT-SPI, the page's labels (the tab list, the
// empty window's button, a tab's state and close box) and the notification of a
// save. German comes from the build's translation, chosen as a German desktop
// chooses it: LANGUAGE=de, under the locale C.UTF-8 (this machine generates no
// de_DE locale, and glibc reads LANGUAGE under any locale but plain C). English is
// the app with no language set, its texts as they always were.
import { spawn } from 'node:child_process';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startConsole } from '../page/console.mjs';
import { eventually, run, sleep, startDesktop, stop } from './desktop.mjs';

const APP = process.env.LUNVO_E2E_APP;
const PORT = Number(process.env.LUNVO_E2E_PORT);
const CODE = 'TRA234';
const here = path.dirname(fileURLToPath(import.meta.url));

const ROWS = [
  {
    lang: 'de', env: { LC_ALL: 'C.UTF-8', LANGUAGE: 'de' },
    menu: ['Sitzung', 'Bearbeiten', 'Fenster', 'Info zu Lunvo Remote', 'Lunvo Remote beenden'],
    session: ['Strg+Alt+Entf senden', 'Systemtasten an den entfernten Rechner senden', 'Dateien senden …', 'Konsole öffnen'],
    list: 'Sitzungen', console: 'Konsole öffnen', state: 'Verbindung wird hergestellt', close: `${CODE} schließen`,
    saved: ['Heruntergeladen', 'bericht.txt liegt in Ihrem Ordner „Downloads“.'],
    folded: '2 Dateien nach „Downloads“ heruntergeladen',
  },
  {
    lang: 'en', env: {},
    menu: ['Session', 'Edit', 'Window', 'About Lunvo Remote', 'Quit Lunvo Remote'],
    session: ['Send Ctrl+Alt+Del', 'Send system keys to the remote', 'Send files…', 'Open the console'],
    list: 'Sessions', console: 'Open the console', state: 'Connecting', close: `Close ${CODE}`,
    saved: ['Downloaded', 'bericht.txt is in your Downloads folder.'],
    folded: '2 files downloaded to Downloads',
  },
];

let con, bus, runtime;

before(async () => {
  assert.ok(APP && PORT, 'LUNVO_E2E_APP and LUNVO_E2E_PORT must be set');
  assert.ok(process.env.DBUS_SESSION_BUS_ADDRESS, 'run inside dbus-run-session');
  con = await startConsole({ port: PORT });
  // The accessibility bus of this suite, on its session bus, its socket in a folder
  // of its own, before any app asks for one: started by the session bus instead,
  // it would take the shared runtime folder, where another run's bus may answer.
  runtime = fs.mkdtempSync(path.join(os.tmpdir(), 'lunvo-i18n-run-'));
  // Its output goes nowhere: the registry it starts would hold a pipe to this
  // process open past the suite's end.
  bus = spawn('/usr/libexec/at-spi-bus-launcher', ['--launch-immediately'], { stdio: 'ignore',
    env: { PATH: process.env.PATH, XDG_RUNTIME_DIR: runtime, DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS } });
  // Asked without starting it: a call to its name would have the session bus start one.
  await eventually(async () => /true/.test((await run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus',
    '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.a11y.Bus'])).stdout),
  'the accessibility bus');
});

after(async () => {
  await stop(bus);
  await con?.close();
  if (runtime) fs.rmSync(runtime, { recursive: true, force: true });
});

for (const row of ROWS) {
  test(`${row.lang}: the menu, the page and a save's notification`, async () => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), `lunvo-i18n-${row.lang}-`));
    fs.mkdirSync(path.join(home, 'Downloads'));
    let d;
    try {
      d = await startDesktop({ app: APP, home, env: row.env });
      const a11y = async (...what) => {
        const r = await run('/usr/bin/python3', [path.join(here, 'a11y_strip.py'), ...what], { env: d.env });
        try { return JSON.parse(r.stdout); } catch { return {}; }
      };
      const xdo = (...args) => run('xdotool', args, { env: d.env });

      // What the page shows once its script has run (the tree is there from the
      // parse on, with the English of the page's source): `want` of the strip's page.
      let read;
      const readsAs = (want, what) => eventually(async () => want(read = await a11y('strip')), what, 30000)
        .catch(e => { throw new Error(`${e.message}; read: ${JSON.stringify(read)}`); });

      // The empty window: the tab list's name and the button to the console.
      await readsAs(s => s.found && s.name === row.list && s.buttons.includes(row.console), 'the empty window');

      // A tab: its state before the session page reports one, and its close box.
      const link = 'lunvoremoteviewer:?u=' + encodeURIComponent(`${con.url}/app/rt/${CODE}`);
      assert.equal((await run(APP, [link], { env: d.env })).code, 0);
      await con.waitLoad(CODE, con.loads(CODE).length + 1, 20000);
      const tab = t => t && t.name === CODE && t.description === row.state && t.buttons.join() === row.close;
      await readsAs(s => s.found && tab(s.tabs[0]), 'the tab');

      // A save's notification, its text filled with the file's name; six more at
      // once: four more are named, the last two told as one that counts them.
      const save = name => con.send(CODE, { do: 'post', msg: { lunvo: true, type: 'save', name },
                                            blob: { base64: Buffer.from(name).toString('base64'), type: 'text/plain' } });
      await save('bericht.txt');
      const n = await eventually(() => d.notified().find(x => x.summary === row.saved[0]), 'the saved notification');
      assert.equal(n.body, row.saved[1]);
      for (let i = 1; i <= 6; i++) await save(`f${i}.txt`);
      const folded = await eventually(() => d.notified().find(x => x.summary === row.folded), 'the folded notification');
      assert.equal(folded.body, 'f5.txt, f6.txt');
      assert.equal(d.notified().filter(x => x.summary === row.saved[0]).length, 5);

      // The menu (F10) and its Session submenu, as a screen reader reads them.
      const labels = async () => (await a11y('labels', String(d.app.pid))).labels || [];
      const shows = async want => eventually(async () => {
        const l = await labels();
        return want.every(w => l.includes(w)) && l;
      }, `the labels ${want.join(', ')}`).catch(async e => { throw new Error(`${e.message}; read: ${JSON.stringify(await labels())}`); });
      await xdo('windowfocus', d.wid);
      await xdo('key', '--clearmodifiers', 'F10');
      await shows(row.menu);
      await xdo('key', 'Return');  // the first item: Session
      await shows(row.session);
      await xdo('key', 'Escape');
      await xdo('key', 'Escape');
      await sleep(200);
    } finally {
      await d?.stop();
      fs.rmSync(home, { recursive: true, force: true });
    }
  });
}
