'use strict';
// Shared pieces of the browser tests: the program under test, a locked-down
// Chromium, the page's own settings read from its source, and independent
// re-computations of what the page derives locally.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const REPO = path.resolve(__dirname, '..', '..');
const PAGE_FILE = path.join(REPO, 'web', 'gui.html');
const PAGE_SOURCE = fs.readFileSync(PAGE_FILE, 'utf8');
// What the program serves, and the published packages it was taken from.
const ASSETS = path.join(REPO, 'web', 'assets');
const QR_LIBRARY_FILE = path.join(ASSETS, 'qrcodejs', 'qrcode.min.js');
const NPM = path.join(__dirname, 'node_modules');
const AXE_SOURCE = fs.readFileSync(path.join(NPM, 'axe-core', 'axe.min.js'), 'utf8');

// Where test artefacts (screenshots) go; git ignores the folder.
const ARTIFACTS = process.env.KRV99_ARTIFACTS || path.join(REPO, 'test-artifacts', 'webpage');

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!@#$%?';
const CITY_NAMES = [
  'Phnom Penh', 'Ho Chi Minh', 'Kuala Lumpur', 'Singapore', 'Jakarta', 'Hong Kong', 'Taipei', 'Manila',
  'Shanghai', 'Seoul', 'Tokyo', 'Perth', 'Sydney', 'Kolkata', 'Dhaka', 'Karachi', 'Dubai', 'Riyadh',
  'Nairobi', 'Istanbul', 'Moscow', 'Helsinki', 'Athens', 'Berlin', 'Paris', 'London', 'Reykjavik', 'Accra',
  'Sao Paulo', 'Buenos Aires', 'New York', 'Toronto', 'Chicago', 'Denver', 'Los Angeles', 'Honolulu',
];

function pageSetting(name) {
  const m = PAGE_SOURCE.match(new RegExp('const ' + name + " = '([^']+)'"));
  if (!m) throw new Error('page setting ' + name + ' not found');
  return m[1];
}
const QR_LIBRARY_URL = pageSetting('QR_LIBRARY_URL');
const QR_LIBRARY_SRI = pageSetting('QR_LIBRARY_SRI');

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// Starts the program's web service on a free loopback port, with `args`
// after --listen, and resolves with its base URL and the access token read
// from the banner.
async function startProgram(args = []) {
  const bin = process.env.KRV99_BIN;
  if (!bin) throw new Error('KRV99_BIN must name the krv99 program');
  // The service asks the desktop to open a browser; give it an opener that does nothing.
  const shim = fs.mkdtempSync(path.join(os.tmpdir(), 'krv99-webpage-'));
  fs.writeFileSync(path.join(shim, 'xdg-open'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  const port = await freePort();
  const proc = spawn(bin, ['--listen', '127.0.0.1:' + port, ...args], {
    env: { ...process.env, PATH: shim + path.delimiter + process.env.PATH },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const banner = new RegExp('^ {6}• http://127\\.0\\.0\\.1:' + port + '/\\?token=([0-9a-f]{64})\\r?$', 'm');
  const token = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no banner from krv99:\n' + output)), 30000);
    const onData = (d) => {
      output += d;
      const m = output.match(banner);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    };
    proc.stdout.on('data', onData);
    proc.stderr.on('data', onData);
    proc.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error('krv99 exited with ' + code + ':\n' + output));
    });
  });
  const base = 'http://127.0.0.1:' + port;
  // The socket opens after the banner: wait until the service answers.
  for (let i = 0; ; i++) {
    try {
      if ((await fetch(base + '/health')).ok) break;
    } catch (e) {
      if (i > 300) throw e;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  return {
    base,
    token,
    url: base + '/?token=' + token,
    async stop() {
      if (proc.exitCode === null) {
        const gone = new Promise((r) => proc.once('exit', r));
        proc.kill('SIGTERM');
        await gone;
      }
      fs.rmSync(shim, { recursive: true, force: true });
    },
  };
}

// Calls the JSON API directly, as a client other than the page.
async function apiGenerate(server, body) {
  const res = await fetch(server.base + '/api/generate?token=' + server.token, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  return res.json();
}

// Playwright gives every launch a fresh, temporary user-data directory.
function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.KRV99_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}

// A fresh context whose only reachable host is the local service (and local
// files). Every other request is refused and kept in stats.blocked; the paths
// asked of the service are kept in stats.own. Content-Security-Policy
// violations are collected in the page as window.cspViolations.
async function newContext(browser, server, { viewport = { width: 1280, height: 900 }, ...opts } = {}) {
  const context = await browser.newContext({ viewport, ...opts });
  const stats = { own: [], blocked: [] };
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith('file:')) return route.continue();
    if (server && url.startsWith(server.base + '/')) {
      stats.own.push(new URL(url).pathname);
      return route.continue();
    }
    stats.blocked.push(url);
    return route.abort();
  });
  await context.addInitScript(() => {
    window.cspViolations = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.cspViolations.push(e.violatedDirective + ' ' + e.blockedURI);
    });
  });
  context.stats = stats;
  return context;
}

// axe-core's tags for WCAG 2.2 level AA: each rule carries the tag of the
// version and level that brought it, so all five are asked for.
const WCAG22AA = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'];

// Runs axe-core in the page (through the debugging protocol, which the page's
// policy does not govern). Without tags: every rule axe runs by default, and
// its serious and critical findings; with tags: only those rules, and every
// finding whatever its impact.
async function axeFindings(page, { tags = null } = {}) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE_SOURCE);
  return page.evaluate(async (only) => {
    const options = { resultTypes: ['violations'] };
    if (only) options.runOnly = { type: 'tag', values: only };
    const result = await window.axe.run(document, options);
    return result.violations
      .filter((v) => only || v.impact === 'serious' || v.impact === 'critical')
      .map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ') + ': ' + n.failureSummary) }));
  }, tags);
}

// Polls fn until it returns a truthy value.
async function waitUntil(fn, what, timeout = 30000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// Batch password, computed apart from the page: BigInt arithmetic over the
// UTF-16 code units of the seed text.
function expectedPassword(batchWords, passphrase, length, alphabet = ALPHABET) {
  const seed = batchWords.join('|') + '|' + passphrase;
  const M = 1n << 32n;
  let h = 5381n;
  const units = Buffer.from(seed, 'utf16le');
  for (let i = 0; i < units.length; i += 2) {
    h = ((h * 33n) % M) ^ BigInt(units.readUInt16LE(i));
  }
  let state = h === 0n ? 1n : h;
  let out = '';
  for (let i = 0; i < length; i++) {
    state = (1664525n * state + 1013904223n) % M;
    out += alphabet[Number(state % BigInt(alphabet.length))];
  }
  return out;
}

module.exports = {
  REPO, PAGE_FILE, PAGE_SOURCE, ASSETS, NPM, QR_LIBRARY_FILE, QR_LIBRARY_URL, QR_LIBRARY_SRI, ARTIFACTS,
  ALPHABET, CITY_NAMES, WCAG22AA,
  startProgram, apiGenerate, launchBrowser, newContext, axeFindings, waitUntil, expectedPassword,
};
