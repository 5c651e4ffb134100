'use strict';
// The offline page, build/krv99.html, in Debian's Firefox ESR opened from
// disk, driven over WebDriver BiDi by puppeteer-core (no browser of its
// own): every case of both vector files through krv99.derive, one
// derivation through the form with a screenshot of the word view, and no
// request that leaves the page.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const h = require('../webpage/helpers');
const puppeteer = require(path.join(h.NPM, 'puppeteer-core'));
const { LOCAL, deriveOutcome, assertOutcome } = require('./offline_page');

const PAGE = process.env.KRV99_PAGE;
const FIREFOX = process.env.KRV99_FIREFOX || '/usr/lib/firefox-esr/firefox-esr';
const readVectors = (name) => JSON.parse(fs.readFileSync(path.join(h.REPO, 'vectors', name), 'utf8'));
const V1 = readVectors('krv99-vectors-v1.json').cases;
const V2 = readVectors('krv99-vectors-v2.json').cases;
const skip = !PAGE || !fs.existsSync(FIREFOX);

let browser;
test.before(async () => {
  if (skip) return;
  browser = await puppeteer.launch({
    browser: 'firefox',
    protocol: 'webDriverBiDi',
    executablePath: FIREFOX,
    headless: true,
    // Firefox's own traffic (updates, telemetry, captive portal) is no
    // request of the page, but a locked-down run has none.
    extraPrefsFirefox: {
      'network.captive-portal-service.enabled': false,
      'network.connectivity-service.enabled': false,
      'browser.safebrowsing.update.enabled': false,
    },
  });
});
test.after(async () => {
  if (browser) await browser.close();
});

// The page opened from disk; any request other than the file, the worker's
// blob: or a data: URL is refused and kept.
async function openPage() {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 900 });
  const leaving = [];
  const errors = [];
  await page.setRequestInterception(true);
  page.on('request', (r) => {
    if (r.isInterceptResolutionHandled()) return;
    if (LOCAL.test(r.url())) return r.continue();
    leaving.push(r.url());
    return r.abort();
  });
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto('file://' + PAGE);
  await page.evaluate(() => krv99.ready);
  return { page, leaving, errors };
}

test('every case of the published vector file and the edges it leaves out through krv99.derive, and nothing leaves the page', { skip, timeout: 1800000 }, async (t) => {
  const { page, leaving, errors } = await openPage();
  const seconds = [];
  for (const c of V1) {
    const started = Date.now();
    assert.deepEqual(await deriveOutcome(page, c), { words: c.words }, c.id);
    if (c.scheme === 'krv99') seconds.push((Date.now() - started) / 1000);
  }
  // Of the edges, the refusals and the bip39 cases: the KRV-99 edges' words
  // differ from v1's only in what the page's shared code reads, and each
  // costs a 256 MiB Argon2id (they run in Chromium).
  for (const c of V2.filter((e) => e.scheme === 'bip39' || e.paths.page.refused !== undefined)) {
    assertOutcome(await deriveOutcome(page, c), c.paths.page, c.id);
  }
  seconds.sort((a, b) => a - b);
  t.diagnostic('Firefox ' + (await browser.version()) + ': KRV-99 derivation median ' + seconds[seconds.length >> 1].toFixed(1) + ' s over ' + seconds.length);
  // The policy forbids connections of any kind, even to data: URLs.
  assert.equal(await page.evaluate(() => fetch('data:text/plain,x').then(() => 'fetched', () => 'refused')), 'refused');
  assert.deepEqual(leaving, []);
  assert.deepEqual(errors, []);
  assert.deepEqual(await page.evaluate(() => [document.cookie, localStorage.length, sessionStorage.length]), ['', 0, 0]);
  await page.close();
});

test('the form derives as a user would, and the word view looks right', { skip, timeout: 600000 }, async () => {
  const { page, leaving, errors } = await openPage();
  const c = V1.find((x) => x.id === 'krv99-custom-salt');
  await page.click('#modeTab0');
  await page.select('#wordCount', String(c.wordCount));
  await page.locator('#secret').fill(c.secret.utf8);
  await page.locator('#secretAgain').fill(c.secret.utf8);
  await page.click('#krv99Options summary');
  await page.locator('#appSalt').fill(c.applicationSalt.utf8);
  await page.locator('#stretch').fill(String(c.stretch));
  await page.click('#generateBtn');
  await page.waitForSelector('#mnemonicPage:not([hidden])', { timeout: 240000 });
  fs.mkdirSync(h.ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(h.ARTIFACTS, 'offline-firefox.png') });
  const words = [];
  for (;;) {
    words.push(...(await page.$$eval('#wordCards .word', (els) => els.map((e) => e.textContent.trim()))));
    if (await page.$eval('#nextBtn', (b) => b.disabled)) break;
    await page.click('#nextBtn');
  }
  assert.equal(words.join(' '), c.words);
  await page.click('#doneBtn');
  assert.deepEqual(leaving, []);
  assert.deepEqual(errors, []);
  await page.close();
});
