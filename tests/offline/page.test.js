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
// The edges: each case says what the page's krv99.derive answers.
const EDGES = JSON.parse(fs.readFileSync(path.join(h.REPO, 'vectors', 'krv99-vectors-v2.json'), 'utf8')).cases;

const { openPage: openPageIn, request, deriveOutcome, formOutcome, assertOutcome, fillSecret, wordsOnScreen } = require('./offline_page');

let browser;
test.before(async () => {
  if (PAGE) browser = await h.launchBrowser();
});
test.after(async () => {
  if (browser) await browser.close();
});

const openPage = (file, options) => openPageIn(browser, file, options);

async function deriveThroughForm(page, c) {
  const got = await formOutcome(page, c);
  assert.equal(got.refused, undefined, c.id);
  return got.words;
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

test('the second vector file: what krv99.derive answers for each edge case', { skip: !PAGE, timeout: 900000 }, async () => {
  const { context, page, leaving, errors } = await openPage(PAGE);
  await page.evaluate(() => krv99.ready);
  for (const c of EDGES) {
    assertOutcome(await deriveOutcome(page, c), c.paths.page, c.id);
  }
  assert.deepEqual(leaving, []);
  assert.deepEqual(errors, []);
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
  await fillSecret(page, '  123456789  ');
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
  await fillSecret(page, 'correct horse \u0378');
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
  await fillSecret(page, 'correct horse battery staple');
  await page.press('#secretAgain', 'Enter');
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

test('inside another file\'s frame the page derives nothing and says to open the file itself', { skip: !PAGE, timeout: 120000 }, async () => {
  const framer = path.join(path.dirname(damagedPage('unchanged', (html) => html)), 'framer.html');
  fs.writeFileSync(framer, '<!doctype html><title>framer</title><iframe src="file://' + PAGE + '" width="1200" height="900"></iframe>');
  const { context, page, leaving } = await openPage(framer);
  const frame = await h.waitUntil(() => page.frames().find((f) => f !== page.mainFrame() && f.url().startsWith('file:')),
    'the framed page');
  await frame.waitForSelector('#refusal');
  assert.match(await frame.textContent('#refusal'), /shown inside another page.*open the file itself/);
  assert.equal(await frame.isHidden('#generateBtn'), true);
  const refused = await frame.evaluate(() => krv99.derive({ mode: 'bip39', secret: 'correct horse battery', words: 12 })
    .then(() => 'derived', (e) => e.message));
  assert.match(refused, /shown inside another page/);
  assert.deepEqual(leaving, []);
  await context.close();
});

test('at 390 px wide: nothing overflows, and axe-core finds nothing serious, nor anything against WCAG 2.2 AA', { skip: !PAGE, timeout: 300000 }, async () => {
  const { context, page } = await openPage(PAGE, { viewport: { width: 390, height: 844 } });
  await page.evaluate(() => krv99.ready);
  await page.click('#krv99Options summary');
  const overflow = () => page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok((await overflow()) <= 0, 'home view overflows by ' + (await overflow()) + ' px');
  assert.deepEqual(await h.axeFindings(page), []);
  assert.deepEqual(await h.axeFindings(page, { tags: h.WCAG22AA }), [], 'home view, WCAG 2.2 AA');
  await page.click('#modeTab1');
  await fillSecret(page, 'correct horse battery staple ');
  fs.mkdirSync(h.ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(h.ARTIFACTS, 'offline-home-390.png'), fullPage: true });
  await page.click('#generateBtn');
  await page.waitForSelector('#mnemonicPage:not([hidden])');
  assert.ok((await overflow()) <= 0, 'word view overflows');
  assert.deepEqual(await h.axeFindings(page), []);
  assert.deepEqual(await h.axeFindings(page, { tags: h.WCAG22AA }), [], 'word view, WCAG 2.2 AA');
  await page.screenshot({ path: path.join(h.ARTIFACTS, 'offline-390.png'), fullPage: true });
  await context.close();
});

// Records what the page hands its engine, in the page, before the page's own
// script makes the worker.
function recordEngineRequests() {
  window.engineRequests = [];
  const post = Worker.prototype.postMessage;
  Worker.prototype.postMessage = function (message, transfer) {
    if (message && message.type === 'derive') window.engineRequests.push(message.request);
    return post.call(this, message, transfer);
  };
}

test('the form reads as the program reads: secrets typed twice, trimmed and counted as it does, stretch one way only', { skip: !PAGE, timeout: 300000 }, async () => {
  const { context, page, leaving, errors } = await openPage(PAGE, { init: recordEngineRequests });
  await page.evaluate(() => krv99.ready);
  const requests = () => page.evaluate(() => window.engineRequests);
  const status = () => page.textContent('#homeStatus');
  const ambiguous = (text, reading, decimal) => '✕ the stretch factor ' + text + ' is ambiguous: the command line reads --stretch ' +
    text + ' as ' + reading + (decimal === undefined ? '' : ', plain decimal would be ' + decimal) +
    '; write it in plain decimal, without a leading 0';
  const cases = [
    { name: 'secrets differ', secret: 'correct horse battery staple', again: 'correct horse battery stapel',
      refused: '⚠ The two Master Secrets differ: nothing was derived; type both again' },
    { name: 'seven bytes', secret: 'αβγa', refused: '⚠ Secret must be 8+ characters' },
    { name: 'a byte too many', secret: 'é'.repeat(32768) + 'a', refused: '⚠ Secret must be at most 65536 bytes' },
    { name: 'leading zero', mode: 'krv99', stretch: '010', refused: ambiguous('010', 'the octal number 8', 10) },
    { name: 'negative, leading zero', mode: 'krv99', stretch: '-07', refused: ambiguous('-07', 'the octal number -7', -7) },
    { name: 'hexadecimal', mode: 'krv99', stretch: '0x10', refused: ambiguous('0x10', 'the hexadecimal number 16') },
    { name: 'not a number either way', mode: 'krv99', stretch: '08',
      refused: '✕ the stretch factor 08 is ambiguous: the command line refuses --stretch 08, plain decimal would be 8; write it in plain decimal, without a leading 0' },
    // Taken: what reaches the engine is the trimmed, unnormalised text.
    { name: 'nine bytes in three characters', secret: '㎏㎏㎏', sent: '㎏㎏㎏' },
    { name: 'U+0085 trimmed', secret: '\u0085correct horse battery staple\u0085', sent: 'correct horse battery staple' },
    { name: 'U+FEFF kept', secret: '\ufeffcorrect horse battery staple', sent: '\ufeffcorrect horse battery staple' },
  ];
  for (const c of cases) {
    const before = (await requests()).length;
    await page.evaluate(() => clearStatus('homeStatus'));
    await page.click(c.mode === 'krv99' ? '#modeTab0' : '#modeTab1');
    if (c.mode === 'krv99') {
      if (!(await page.locator('#krv99Options').evaluate((d) => d.open))) await page.click('#krv99Options summary');
      await page.fill('#stretch', c.stretch);
    }
    await fillSecret(page, c.secret || 'correct horse battery staple', c.again);
    await page.click('#generateBtn');
    if (c.refused) {
      await h.waitUntil(async () => (await status()) !== '', 'a refusal: ' + c.name);
      assert.equal(await status(), c.refused, c.name);
      assert.equal((await requests()).length, before, c.name + ': the engine was asked');
      assert.equal(await page.isHidden('#mnemonicPage'), true, c.name);
      continue;
    }
    await page.waitForSelector('#mnemonicPage:not([hidden])');
    const sent = (await requests()).slice(before);
    assert.deepEqual(sent.map((r) => [r.mode, r.secret]), [['bip39', c.sent]], c.name);
    const words = await page.evaluate((s) => krv99.derive({ mode: 'bip39', secret: s, words: 24 }), c.sent);
    assert.equal(await wordsOnScreen(page), words, c.name);
    assert.equal(await page.isVisible('#resultTrimNote'), c.sent !== c.secret, c.name);
    await page.click('#doneBtn');
  }
  await fillSecret(page, 'correct horse battery staple ');
  fs.mkdirSync(h.ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(h.ARTIFACTS, 'offline-home-1280.png'), fullPage: true });
  assert.deepEqual(leaving, []);
  assert.deepEqual(errors, []);
  await context.close();
});
