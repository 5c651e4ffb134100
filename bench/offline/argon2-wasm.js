'use strict';
// Argon2id in WebAssembly at the KRV-99 parameters (t=8, 256 MiB, 4 lanes,
// 64-byte tag): the offline page's engine against hash-wasm and
// argon2-browser, in Node and in Chromium, the three in turn within each
// round so that they share the machine's load. Prints the median of the
// rounds and each one's ratio to hash-wasm.
//
//   cd bench/offline && npm ci && node argon2-wasm.js [build/offline/wasm/krv99_engine.wasm] [rounds]
//   (KRV99_BENCH_WHERE=node or =chromium for one of the two)
//
// The two published packages are for this comparison only; the page never
// ships them. Chromium is driven through the tests' playwright-core
// (tests/webpage/node_modules).

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const REPO = path.resolve(__dirname, '..', '..');
const ENGINE = path.resolve(process.argv[2] || path.join(REPO, 'build', 'offline', 'wasm', 'krv99_engine.wasm'));
const ROUNDS = Number(process.argv[3] || 5);
const PARAMS = { passes: 8, memoryKiB: 262144, lanes: 4, tagLength: 64 };
const PASSWORD = 'correct horse battery staple';
const SALT_HEX = '8c0ff690957fa84e783539cf8ec97bdca8298344487988a54c103d6ba097e06d';

// Each runner's source, evaluated in Node and in the page alike: given the
// libraries it needs, it returns an async function that hashes once and
// returns the tag in hex.
const RUNNERS = {
  ours: `async (lib) => {
    const { instance } = await WebAssembly.instantiate(lib.engine,
      { wasi_snapshot_preview1: { fd_close: () => 8, fd_seek: () => 8, fd_write: () => 8 } });
    const e = instance.exports;
    e._initialize();
    const password = new TextEncoder().encode(lib.password);
    const salt = lib.salt;
    return async () => {
      const at = e.krv99_exchange(Math.max(password.length + salt.length, lib.p.tagLength));
      const m = new Uint8Array(e.memory.buffer);
      m.set(password, at);
      m.set(salt, at + password.length);
      const code = e.krv99_argon2id(password.length, salt.length, 0, 0, lib.p.passes, lib.p.memoryKiB, lib.p.lanes, lib.p.tagLength);
      if (code !== 0) throw new Error('engine error ' + code);
      const tag = new Uint8Array(e.memory.buffer, at, lib.p.tagLength).slice();
      e.krv99_wipe();
      return Array.from(tag, (b) => b.toString(16).padStart(2, '0')).join('');
    };
  }`,
  'hash-wasm': `async (lib) => async () => lib.hashwasm.argon2id({
    password: lib.password, salt: lib.salt, parallelism: lib.p.lanes, iterations: lib.p.passes,
    memorySize: lib.p.memoryKiB, hashLength: lib.p.tagLength, outputType: 'hex' })`,
  'argon2-browser': `async (lib) => async () => (await lib.argon2.hash({
    pass: lib.password, salt: lib.salt, time: lib.p.passes, mem: lib.p.memoryKiB, parallelism: lib.p.lanes,
    hashLen: lib.p.tagLength, type: lib.argon2.ArgonType.Argon2id })).hashHex`,
};

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

// `clocks()` gives [wall, cpu] in seconds; the processor time of the thread
// that hashes is what a shared machine's load disturbs least.
async function measure(where, makeRunners, clocks) {
  const runners = await makeRunners();
  const names = Object.keys(RUNNERS);
  const wall = Object.fromEntries(names.map((n) => [n, []]));
  const cpu = Object.fromEntries(names.map((n) => [n, []]));
  const tags = new Set();
  for (let round = 0; round < ROUNDS; round++) {
    // A different one goes first each round.
    const order = names.map((_, i) => names[(i + round) % names.length]);
    for (const name of order) {
      const [w0, c0] = await clocks();
      tags.add(await runners[name]());
      const [w1, c1] = await clocks();
      wall[name].push(w1 - w0);
      cpu[name].push(c1 - c0);
    }
    process.stderr.write(where + ' round ' + (round + 1) + ': ' +
      names.map((n) => n + ' ' + wall[n][round].toFixed(2) + ' s (cpu ' + cpu[n][round].toFixed(2) + ')').join(', ') + '\n');
  }
  if (tags.size !== 1) throw new Error(where + ': the three disagree: ' + [...tags].join(' '));
  const baseWall = median(wall['hash-wasm']);
  const baseCpu = median(cpu['hash-wasm']);
  return names.map((n) => ({
    where, name: n, wall: median(wall[n]), wallRatio: median(wall[n]) / baseWall,
    cpu: median(cpu[n]), cpuRatio: median(cpu[n]) / baseCpu,
  }));
}

// argon2-browser's Node path fetches its .wasm by file name, which Node's
// fetch refuses; its Emscripten loader takes the bytes from self.Module.
function argon2BrowserInNode() {
  globalThis.self = globalThis;
  globalThis.Module = { wasmBinary: fs.readFileSync(require.resolve('argon2-browser/dist/argon2.wasm')) };
  return require('argon2-browser');
}

async function inNode() {
  const lib = {
    engine: fs.readFileSync(ENGINE), password: PASSWORD, salt: Buffer.from(SALT_HEX, 'hex'), p: PARAMS,
    hashwasm: require('hash-wasm'), argon2: argon2BrowserInNode(),
  };
  return measure('node', async () => {
    const out = {};
    for (const [name, source] of Object.entries(RUNNERS)) out[name] = await eval(source)(lib);
    return out;
  }, async () => {
    const u = process.cpuUsage();
    return [performance.now() / 1000, (u.user + u.system) / 1e6];
  });
}

async function inChromium() {
  const { chromium } = require(path.join(REPO, 'tests', 'webpage', 'node_modules', 'playwright-core'));
  const browser = await chromium.launch({
    executablePath: process.env.KRV99_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  try {
    const page = await browser.newPage();
    await page.setContent('<!DOCTYPE html><title>argon2 bench</title>');
    await page.addScriptTag({ path: require.resolve('hash-wasm/dist/argon2.umd.min.js') });
    await page.addScriptTag({ path: require.resolve('argon2-browser/dist/argon2-bundled.min.js') });
    await page.evaluate(async ({ engine, runners, password, saltHex, p }) => {
      const bytes = Uint8Array.from(atob(engine), (c) => c.charCodeAt(0));
      const salt = Uint8Array.from(saltHex.match(/../g), (h) => parseInt(h, 16));
      const lib = { engine: bytes, password, salt, p, hashwasm: window.hashwasm, argon2: window.argon2 };
      window.benchRunners = {};
      for (const [name, source] of Object.entries(runners)) window.benchRunners[name] = await (0, eval)(source)(lib);
    }, { engine: fs.readFileSync(ENGINE).toString('base64'), runners: RUNNERS, password: PASSWORD, saltHex: SALT_HEX, p: PARAMS });
    const runners = Object.fromEntries(Object.keys(RUNNERS).map((name) => [name, async () => {
      return page.evaluate((n) => window.benchRunners[n](), name);
    }]));
    // The page hashes on its main thread, whose processor time the
    // debugging protocol reports.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
    const clocks = async () => {
      const { metrics } = await cdp.send('Performance.getMetrics');
      const get = (name) => metrics.find((m) => m.name === name).value;
      return [performance.now() / 1000, get('ThreadTime')];
    };
    return await measure('chromium', async () => runners, clocks);
  } finally {
    await browser.close();
  }
}

(async () => {
  const before = os.loadavg()[0];
  const where = process.env.KRV99_BENCH_WHERE || 'chromium,node';
  const rows = [];
  if (where.includes('chromium')) rows.push(...(await inChromium()));
  if (where.includes('node')) rows.push(...(await inNode()));
  console.log('Argon2id t=' + PARAMS.passes + ', ' + PARAMS.memoryKiB / 1024 + ' MiB, ' + PARAMS.lanes +
    ' lanes, ' + PARAMS.tagLength + '-byte tag; median of ' + ROUNDS + '; load average ' + before.toFixed(1) +
    ' before, ' + os.loadavg()[0].toFixed(1) + ' after; engine ' + path.relative(REPO, ENGINE));
  console.log('| where | implementation | wall, median | x hash-wasm | thread CPU, median | x hash-wasm |');
  console.log('|---|---|---|---|---|---|');
  for (const r of rows) {
    console.log('| ' + r.where + ' | ' + r.name + ' | ' + r.wall.toFixed(2) + ' s | ' + r.wallRatio.toFixed(2) + ' | ' +
      r.cpu.toFixed(2) + ' s | ' + r.cpuRatio.toFixed(2) + ' |');
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
