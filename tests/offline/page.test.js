'use strict';
// The offline page, build/krv99.html, in Chromium opened from disk with
// every request that would leave the page refused: the published vector
// cases through krv99.derive and through the form, the Unicode guard, the
// refusal of a page whose known-answer check fails or whose file is damaged,
// the phone width and axe-core.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const h = require('../webpage/helpers');

const PAGE = process.env.KRV99_PAGE;
const BROKEN_PAGE = process.env.KRV99_BROKEN_PAGE;
const VECTORS = JSON.parse(fs.readFileSync(path.join(h.REPO, 'vectors', 'krv99-vectors-v1.json'), 'utf8'));
const CASES = VECTORS.cases;

const LOCAL = /^(file|blob|data):/;

let browser;
test.before(async () => {
  if (PAGE) browser = await h.launchBrowser();
});
test.after(async () => {
  if (browser) await browser.close();
});

// A page opened from disk. Any request for something other than the file,
// the worker's blob: or a data: URL is refused and counted.
async function openPage(file, { viewport = { width: 1280, height: 900 } } = {}) {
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
  page.on('request', (r) => {
    if (!LOCAL.test(r.url())) leaving.push(r.url());
  });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto('file://' + file);
  return { context, page, leaving, errors };
}

function request(c) {
  return {
    mode: c.scheme, secret: c.secret.utf8, passphrase: c.passphrase.utf8, words: c.wordCount,
    stretch: c.stretch, salt: c.applicationSalt.utf8,
  };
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

async function deriveThroughForm(page, c) {
  await page.click(c.scheme === 'bip39' ? '#modeTab1' : '#modeTab0');
  await page.selectOption('#wordCount', String(c.wordCount));
  await page.fill('#secret', c.secret.utf8);
  await page.fill('#passphrase', c.passphrase.utf8);
  if (c.scheme === 'krv99') {
    if (!(await page.locator('#krv99Options').evaluate((d) => d.open))) await page.click('#krv99Options summary');
    await page.fill('#appSalt', c.applicationSalt.utf8 === VECTORS.schemes.krv99.defaultApplicationSalt ? '' : c.applicationSalt.utf8);
    await page.fill('#stretch', String(c.stretch));
  }
  await page.click('#generateBtn');
  await page.waitForSelector('#mnemonicPage:not([hidden])', { timeout: 240000 });
  const words = await wordsOnScreen(page);
  // The QR library is part of the file.
  await page.click('#qrTab');
  await page.waitForSelector('#qrCode canvas', { state: 'attached' });
  await page.click('#doneBtn');
  return words;
}

test('every vector case through krv99.derive, and none of it leaves the page', { skip: !PAGE, timeout: 1800000 }, async (t) => {
  const { context, page, leaving, errors } = await openPage(PAGE);
  await page.evaluate(() => krv99.ready);
  const timings = [];
  for (const c of CASES) {
    const started = Date.now();
    const got = await page.evaluate((r) => krv99.derive(r), request(c));
    timings.push(c.id + ' ' + ((Date.now() - started) / 1000).toFixed(1) + ' s');
    assert.equal(got, c.words, c.id);
  }
  t.diagnostic(timings.join(', '));
  assert.deepEqual(await page.evaluate(() => window.cspViolations), []);
  // The policy forbids connections of any kind, even to data: URLs.
  const fetched = await page.evaluate(() => fetch('data:text/plain,x').then(() => 'fetched', () => 'refused'));
  assert.equal(fetched, 'refused');
  assert.deepEqual(leaving, []);
  assert.deepEqual(errors, []);
  assert.deepEqual(await page.evaluate(() => [document.cookie, localStorage.length, sessionStorage.length]), ['', 0, 0]);
  await context.close();
});

test('the form derives as a user would: options, both schemes, the word view', { skip: !PAGE, timeout: 900000 }, async () => {
  const { context, page, leaving, errors } = await openPage(PAGE);
  const byId = new Map(CASES.map((c) => [c.id, c]));
  for (const id of ['krv99-custom-salt', 'krv99-stretch+10', 'bip39-24-passphrase']) {
    const c = byId.get(id);
    assert.equal(await deriveThroughForm(page, c), c.words, id);
  }
  // The secret is trimmed as the served page trims it; a digits-only one is refused in the program's words.
  await page.click('#modeTab1');
  await page.fill('#secret', '  123456789  ');
  await page.click('#generateBtn');
  await h.waitUntil(() => page.textContent('#homeStatus').then((t) => t.includes('numbers only')), 'refusal');
  assert.equal(await page.isHidden('#mnemonicPage'), true);
  assert.deepEqual(leaving, []);
  assert.deepEqual(errors, []);
  assert.deepEqual(await page.evaluate(() => window.cspViolations), []);
  // The fonts are part of the file too.
  const fonts = await page.evaluate(async () => {
    const loaded = [...(await document.fonts.load('600 14px "IBM Plex Mono"')), ...(await document.fonts.load('700 14px Syne'))];
    return loaded.map((f) => f.family.replace(/["']/g, '') + ' ' + f.weight + ' ' + f.status);
  });
  assert.deepEqual(fonts, ['IBM Plex Mono 600 loaded', 'Syne 700 loaded']);
  await context.close();
});

test('the Unicode guard refuses what utf8proc leaves unassigned and folds composed, decomposed and full-width forms', { skip: !PAGE, timeout: 300000 }, async () => {
  const { context, page } = await openPage(PAGE);
  await page.evaluate(() => krv99.ready);
  const refusal = (r) => page.evaluate((x) => krv99.derive(x).then(() => 'derived', (e) => e.message), r);
  // U+0378 is unassigned everywhere; U+0897 (Unicode 16) is known to the
  // browser but not to the program's tables (Unicode 15).
  assert.equal(await page.evaluate(() => /\p{Cn}/u.test('\u0897')), false, 'this browser knows U+0897');
  for (const [field, text, name] of [
    ['secret', 'secret \u0378 text', 'U+0378'],
    ['passphrase', 'pepet \u0897', 'U+0897'],
  ]) {
    const r = { mode: 'bip39', secret: 'correct horse battery staple', passphrase: '', words: 12 };
    r[field] = text;
    const message = await refusal(r);
    assert.match(message, new RegExp('^the ' + field + ' holds ' + name.replace('+', '\\+') + ', a character Unicode \\d'));
  }
  assert.match(await refusal({ mode: 'krv99', secret: 'lone \ud800 half', words: 9 }), /surrogate/);
  // The same text in three forms gives one mnemonic, in both schemes (the
  // vector file's groups; KRV-99 by its derivation salt, which binds the
  // normalised text, to keep this quick: the full derivation is above).
  const forms = ['Crème Brûlée 42', 'Cre\u0300me Bru\u0302le\u0301e 42', 'Ｃｒèｍｅ\u3000Ｂｒûｌéｅ\u3000４２'];
  const mnemonics = [];
  for (const secret of forms) {
    mnemonics.push(await page.evaluate((s) => krv99.derive({ mode: 'bip39', secret: s, passphrase: 'Ångström', words: 12 }), secret));
  }
  const bipForms = CASES.filter((c) => c.group && c.scheme === 'bip39');
  assert.equal(bipForms.length, 3);
  assert.deepEqual(mnemonics, bipForms.map((c) => c.words));
  // Through the form: the refusal reaches the user and no words appear.
  await page.click('#modeTab1');
  await page.fill('#secret', 'correct horse \u0378');
  await page.click('#generateBtn');
  await h.waitUntil(() => page.textContent('#homeStatus').then((t) => t.includes('U+0378')), 'refusal on screen');
  assert.equal(await page.isHidden('#mnemonicPage'), true);
  await context.close();
});

test('a page whose known-answer check fails refuses and shows no words', { skip: !BROKEN_PAGE, timeout: 120000 }, async () => {
  const { context, page, leaving } = await openPage(BROKEN_PAGE);
  const refused = await page.evaluate(() => krv99.ready.then(() => null, (e) => e.message));
  assert.match(refused, /computes wrongly: Argon2id gave a wrong known answer/);
  await page.waitForSelector('#refusal');
  assert.match(await page.textContent('#refusal'), /computes wrongly/);
  assert.equal(await page.isHidden('#generateBtn'), true);
  const derived = await page.evaluate(() => krv99.derive({ mode: 'bip39', secret: 'correct horse battery staple', words: 12 })
    .then((m) => m, (e) => 'refused: ' + e.message));
  assert.match(derived, /^refused: this build or this machine computes wrongly/);
  // Enter in the secret field, the other way to ask.
  await page.fill('#secret', 'correct horse battery staple');
  await page.press('#secret', 'Enter');
  await h.waitUntil(() => page.textContent('#homeStatus').then((t) => t.includes('computes wrongly')), 'refusal');
  assert.equal(await page.isHidden('#mnemonicPage'), true);
  assert.deepEqual(leaving, []);
  await context.close();
});

// The built page damaged or edited in one place, written beside the artifacts.
function damagedPage(name, edit) {
  const dir = path.join(process.env.KRV99_ARTIFACTS || fs.mkdtempSync('/tmp/krv99-offline-'), 'damaged');
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, name + '.html');
  fs.writeFileSync(file, edit(fs.readFileSync(PAGE, 'utf8')));
  return file;
}

test('a damaged or edited page says so on screen, not that the browser lacks a feature', { skip: !PAGE, timeout: 120000 }, async () => {
  const { edit, pageParts } = require('./harness.js');
  const cases = [
    ['engine-byte', (html) => {
      const base64 = pageParts(html).engine;
      const bytes = Buffer.from(base64, 'base64');
      bytes[bytes.length >> 1] ^= 0x01;
      return edit(html, base64, bytes.toString('base64'));
    }, /this file is damaged: its derivation engine/],
    ['argon2-passes', (html) => edit(html, 'passes: 8, memoryKiB', 'passes: 9, memoryKiB'), /Argon2id passes disagree/],
    ['worker-script', (html) => edit(html, 'async function derive(request) {', 'async function derive(request {'),
      /the derivation engine did not start \(.*SyntaxError.*\): this file may be damaged/],
  ];
  for (const [name, change, message] of cases) {
    const { context, page, leaving, errors } = await openPage(damagedPage(name, change));
    await page.waitForSelector('#refusal');
    const shown = await page.textContent('#refusal');
    assert.match(shown, message, name);
    assert.match(shown, /compare the file's SHA-256 with the published one/, name);
    assert.doesNotMatch(shown, /SIMD/, name);
    assert.equal(await page.isHidden('#generateBtn'), true, name);
    assert.deepEqual([leaving, errors], [[], []], name);
    await context.close();
  }
});

test('at 390 px wide: nothing overflows, and axe-core finds nothing serious', { skip: !PAGE, timeout: 300000 }, async () => {
  const { context, page } = await openPage(PAGE, { viewport: { width: 390, height: 844 } });
  await page.evaluate(() => krv99.ready);
  await page.click('#krv99Options summary');
  const overflow = () => page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok((await overflow()) <= 0, 'home view overflows by ' + (await overflow()) + ' px');
  assert.deepEqual(await h.axeFindings(page), []);
  await page.click('#modeTab1');
  await page.fill('#secret', 'correct horse battery staple');
  await page.click('#generateBtn');
  await page.waitForSelector('#mnemonicPage:not([hidden])');
  assert.ok((await overflow()) <= 0, 'word view overflows');
  assert.deepEqual(await h.axeFindings(page), []);
  fs.mkdirSync(h.ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(h.ARTIFACTS, 'offline-390.png'), fullPage: true });
  await context.close();
});
