'use strict';
// One KRV-99 derivation (27 words, the vector file's krv99-default) through
// the built offline page's krv99.derive, in Debian's Chromium (playwright-core)
// and Firefox ESR (puppeteer-core over WebDriver BiDi), the two in turn
// within each round so that they share the machine's load. Prints each
// browser's median wall time and processor time (all the browsers'
// processes, children of this one, while it derives: the figure a shared
// machine disturbs least) and their ratios to Chromium's.
//
//   node bench/offline/page-browsers.js [build/krv99.html] [rounds]
//
// Both drivers come from the tests' packages (tests/webpage/node_modules).

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const REPO = path.resolve(__dirname, '..', '..');
const NPM = path.join(REPO, 'tests', 'webpage', 'node_modules');
const { chromium } = require(path.join(NPM, 'playwright-core'));
const puppeteer = require(path.join(NPM, 'puppeteer-core'));

const PAGE = path.resolve(process.argv[2] || path.join(REPO, 'build', 'krv99.html'));
const ROUNDS = Number(process.argv[3] || 5);
const CASE = require(path.join(REPO, 'vectors', 'krv99-vectors-v1.json')).cases.find((c) => c.id === 'krv99-default');
const REQUEST = { mode: 'krv99', secret: CASE.secret.utf8, passphrase: '', words: CASE.wordCount };

async function openChromium() {
  const browser = await chromium.launch({
    executablePath: process.env.KRV99_CHROMIUM || '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  const page = await browser.newPage();
  return { name: 'Chromium ' + browser.version(), browser, page };
}

async function openFirefox() {
  const browser = await puppeteer.launch({
    browser: 'firefox', protocol: 'webDriverBiDi', headless: true,
    executablePath: process.env.KRV99_FIREFOX || '/usr/lib/firefox-esr/firefox-esr',
  });
  const page = await browser.newPage();
  return { name: (await browser.version()).replace('firefox/', 'Firefox ESR '), browser, page };
}

// Processor seconds used so far by the live processes descended from this one.
function childrenCpuSeconds() {
  const parent = new Map();
  const ticks = new Map();
  for (const pid of fs.readdirSync('/proc').filter((d) => /^[0-9]+$/.test(d))) {
    let stat;
    try {
      stat = fs.readFileSync('/proc/' + pid + '/stat', 'utf8');
    } catch {
      continue;
    }
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    parent.set(+pid, +f[1]);
    ticks.set(+pid, +f[11] + +f[12]);
  }
  let sum = 0;
  for (const [pid, t] of ticks) {
    for (let p = parent.get(pid); p !== undefined && p > 1; p = parent.get(p)) {
      if (p === process.pid) {
        sum += t;
        break;
      }
    }
  }
  return sum / 100;  // USER_HZ
}

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

(async () => {
  const browsers = [await openChromium(), await openFirefox()];
  for (const b of browsers) {
    await b.page.goto('file://' + PAGE);
    await b.page.evaluate(() => krv99.ready);
    b.seconds = [];
    b.cpu = [];
  }
  for (let round = 0; round < ROUNDS; round++) {
    for (const b of browsers) {
      const cpu = childrenCpuSeconds();
      const started = process.hrtime.bigint();
      const words = await b.page.evaluate((r) => krv99.derive(r), REQUEST);
      b.seconds.push(Number(process.hrtime.bigint() - started) / 1e9);
      b.cpu.push(childrenCpuSeconds() - cpu);
      if (words !== CASE.words) throw new Error(b.name + ' gave other words');
    }
  }
  const base = median(browsers[0].seconds);
  const baseCpu = median(browsers[0].cpu);
  console.log('rounds: %d, load average at the end: %s', ROUNDS, os.loadavg()[0].toFixed(1));
  for (const b of browsers) {
    const m = median(b.seconds);
    const c = median(b.cpu);
    console.log('%s: wall median %s s (x%s), processor median %s s (x%s); wall %s; processor %s', b.name, m.toFixed(2),
      (m / base).toFixed(2), c.toFixed(2), (c / baseCpu).toFixed(2), b.seconds.map((s) => s.toFixed(2)).join(' '),
      b.cpu.map((s) => s.toFixed(2)).join(' '));
    await b.browser.close();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
