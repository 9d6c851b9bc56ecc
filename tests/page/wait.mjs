// Waiting, shared by the browser suites here and the desktop suites in tests/e2e.
export const sleep = ms => new Promise(r => setTimeout(r, ms));

/** Polls check every `every` ms until it gives a truthy value (returned); throws after timeout ms. */
export async function pollUntil(check, what, timeout, every) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(every);
  }
}
