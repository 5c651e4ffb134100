'use strict';
// The offline page in Chromium (playwright-core), shared by its tests: a
// page opened from disk with every request that would leave it refused, and
// the two ways to derive there: krv99.derive, and the form as a user fills
// it. A case is given in the vector files' form: {scheme, secret: {utf8},
// passphrase: {utf8}, applicationSalt: {utf8}, wordCount, stretch}.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('../webpage/helpers');

const LOCAL = /^(file|blob|data):/;
const DEFAULT_SALT = JSON.parse(fs.readFileSync(path.join(h.REPO, 'vectors', 'krv99-vectors-v1.json'), 'utf8'))
  .schemes.krv99.defaultApplicationSalt;

// A page opened from disk. Any request for something other than the file,
// the worker's blob: or a data: URL is refused and counted.
async function openPage(browser, file, { viewport = { width: 1280, height: 900 }, init } = {}) {
  const context = await browser.newContext({ viewport });
  const leaving = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (LOCAL.test(url)) return route.continue();
    leaving.push(url);
    return route.abort();
  });
  await context.addInitScript(() => {
    window.cspViolations = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.cspViolations.push(e.violatedDirective + ' ' + e.blockedURI);
    });
  });
  const page = await context.newPage();
  if (init) await page.addInitScript(init);
  page.on('request', (r) => {
    if (!LOCAL.test(r.url())) leaving.push(r.url());
  });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto('file://' + file);
  return { context, page, leaving, errors };
}

// The case as krv99.derive's request.
function request(c) {
  return {
    mode: c.scheme, secret: c.secret.utf8, passphrase: c.passphrase.utf8, words: c.wordCount,
    stretch: c.stretch, salt: c.applicationSalt.utf8,
  };
}

// What krv99.derive answers: {words} or {refused: its message}. The page
// may be playwright's or puppeteer's: their evaluate calls agree.
function deriveOutcome(page, c) {
  return page.evaluate((r) => krv99.derive(r).then((words) => ({ words }), (e) => ({ refused: e.message })), request(c));
}

// Both secret fields get the same text unless `again` says otherwise.
async function fillSecret(page, secret, again = secret) {
  await page.fill('#secret', secret);
  await page.fill('#secretAgain', again);
}

// Reads the mnemonic off the result view, batch by batch, as a reader would.
async function wordsOnScreen(page) {
  const words = [];
  for (;;) {
    words.push(...(await page.locator('#wordCards .word').allTextContents()).map((w) => w.trim()));
    if (await page.locator('#nextBtn').isDisabled()) return words.join(' ');
    await page.click('#nextBtn');
  }
}

// The case through the form: {words} as read off the screen, or {refused:
// the status line's text}. The salt field is left empty for the default
// salt, as a user leaves it.
async function formOutcome(page, c) {
  await page.click(c.scheme === 'bip39' ? '#modeTab1' : '#modeTab0');
  await page.selectOption('#wordCount', String(c.wordCount));
  await fillSecret(page, c.secret.utf8);
  await page.fill('#passphrase', c.passphrase.utf8);
  if (c.scheme === 'krv99') {
    if (!(await page.locator('#krv99Options').evaluate((d) => d.open))) await page.click('#krv99Options summary');
    await page.fill('#appSalt', c.applicationSalt.utf8 === DEFAULT_SALT ? '' : c.applicationSalt.utf8);
    await page.fill('#stretch', String(c.stretch));
  }
  // An earlier refusal may still be on show.
  await page.evaluate(() => { document.getElementById('homeStatus').textContent = ''; });
  await page.click('#generateBtn');
  const shown = await h.waitUntil(() => page.evaluate(() => {
    if (!document.getElementById('mnemonicPage').hidden) return 'words';
    const status = document.getElementById('homeStatus');
    return status.classList.contains('err') && status.textContent !== '' ? 'refused' : null;
  }), 'words or a refusal', 240000);
  if (shown === 'refused') return { refused: await page.textContent('#homeStatus') };
  const words = await wordsOnScreen(page);
  // The QR library is part of the file.
  await page.click('#qrTab');
  await page.waitForSelector('#qrCode canvas', { state: 'attached' });
  await page.click('#doneBtn');
  return { words };
}

// A path's answer against the one a vector file gives: the same words, or a
// refusal whose text starts as the file's does.
function assertOutcome(got, want, id) {
  if (want.words !== undefined) assert.deepEqual(got, want, id);
  else assert.ok(got.refused !== undefined && got.refused.startsWith(want.refused), id + ': ' + JSON.stringify(got));
}

module.exports = { LOCAL, DEFAULT_SALT, openPage, request, deriveOutcome, fillSecret, wordsOnScreen, formOutcome, assertOutcome };
