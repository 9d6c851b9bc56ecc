// Helpers shared by the suites that drive the real app under Xvfb.
import { spawn, execFile } from 'node:child_process';

export const sleep = ms => new Promise(r => setTimeout(r, ms));

// Runs a command to its end: {code, stdout, stderr}; code -1 when it could not run.
export function run(cmd, args, opts = {}) {
  return new Promise(resolve => {
    execFile(cmd, args, { timeout: 20000, ...opts }, (err, stdout, stderr) =>
      resolve({ code: err ? (typeof err.code === 'number' ? err.code : -1) : 0, stdout, stderr }));
  });
}

// Xvfb on a free display number, which it writes to the pipe given as fd 3.
export function startX(screen = '1920x1080x24') {
  const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  return new Promise((resolve, reject) => {
    let got = '';
    x.stdio[3].on('data', d => {
      got += d;
      if (got.includes('\n')) resolve({ proc: x, display: ':' + got.trim() });
    });
    x.on('exit', code => reject(new Error(`Xvfb exited with ${code}`)));
  });
}
