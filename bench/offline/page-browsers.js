'use strict';
// One KRV-99 derivation (27 words, the vector file's krv99-default) through
// the built offline page's krv99.derive, in Debian's Chromium (playwright-core)
// and Firefox ESR (puppeteer-core over WebDriver BiDi), the two in turn
// within each round so that they share the machine's load. Prints each
// browser's median wall time and its ratio to Chromium's.
//
//   node bench/offline/page-browsers.js [build/krv99.html] [rounds]
//
// Both drivers come from the tests' packages (tests/webpage/node_modules).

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

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

(async () => {
  const browsers = [await openChromium(), await openFirefox()];
  for (const b of browsers) {
    await b.page.goto('file://' + PAGE);
    await b.page.evaluate(() => krv99.ready);
    b.seconds = [];
  }
  for (let round = 0; round < ROUNDS; round++) {
    for (const b of browsers) {
      const started = process.hrtime.bigint();
      const words = await b.page.evaluate((r) => krv99.derive(r), REQUEST);
      b.seconds.push(Number(process.hrtime.bigint() - started) / 1e9);
      if (words !== CASE.words) throw new Error(b.name + ' gave other words');
    }
  }
  const base = median(browsers[0].seconds);
  console.log('rounds: %d, load average before/after: %s', ROUNDS, os.loadavg()[0].toFixed(1));
  for (const b of browsers) {
    const m = median(b.seconds);
    console.log('%s: median %s s (x%s), runs %s', b.name, m.toFixed(2), (m / base).toFixed(2),
      b.seconds.map((s) => s.toFixed(2)).join(' '));
    await b.browser.close();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
