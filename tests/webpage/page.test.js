'use strict';
// The web page as a user meets it: served by the real program, driven in
// headless Chromium, with every host but the local service blocked.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./helpers');

let server;
let browser;

before(async () => {
  [server, browser] = await Promise.all([h.startProgram(), h.launchBrowser()]);
});

after(async () => {
  await Promise.allSettled([browser && browser.close(), server && server.stop()]);
});

// 2024-01-01 00:00:00 UTC: Tokyo 09:00, Kolkata 05:30, New York 19:00 the day before.
const NOW = new Date('2024-01-01T00:00:00Z');
const KNOWN_WORDS = 'abandon ability able about above absent absorb abstract absurd abuse access accident'.split(' ');

// Opens the served page in a fresh context. With clock: true the page's time
// stands still at NOW until a test moves it.
async function openPage({ clock = false, qr = false, viewport, rewrite, init } = {}) {
  const context = await h.newContext(browser, server, { qr, viewport });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e));
  if (rewrite) {
    await page.route((url) => url.pathname === '/' && url.origin === server.base, async (route) => {
      const res = await route.fetch();
      route.fulfill({ response: res, body: rewrite(await res.text()) });
    });
  }
  if (init) await page.addInitScript(init);
  if (clock) {
    await page.clock.install({ time: new Date(NOW.getTime() - 30000) });
    await page.clock.pauseAt(NOW);
  }
  await page.goto(server.url);
  return page;
}

async function closePage(page) {
  const errors = page.errors;
  await page.context().close();
  assert.deepEqual(errors.map(String), [], 'the page raised script errors');
}

// Answers the page's API calls with a fixed reply and records their bodies.
async function answerWith(page, reply, status = 200) {
  const bodies = [];
  await page.route((url) => url.pathname === '/api/generate', (route) => {
    bodies.push(route.request().postData());
    route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(reply) });
  });
  return bodies;
}

async function fillForm(page, { mode = 0, count, secret, passphrase = '' }) {
  if (mode === 1) await page.click('#modeTab1');
  if (count) await page.selectOption('#wordCount', String(count));
  await page.fill('#secret', secret);
  await page.fill('#passphrase', passphrase);
}

async function derive(page, form) {
  await fillForm(page, form);
  await page.click('#generateBtn');
  await page.waitForSelector('#mnemonicPage:not([hidden])');
}

const text = (page, sel) => page.textContent(sel);
const shownWords = (page) => page.$$eval('#wordCards .word', (els) => els.map((e) => e.textContent));
const homeShown = (page) => page.$eval('#homePage', (e) => !e.hidden);

async function view(page) {
  return page.evaluate(() => ({
    pill: document.getElementById('batchPill').textContent,
    overview: document.getElementById('overview').textContent,
    numbers: [...document.querySelectorAll('#wordCards .wnum')].map((e) => e.textContent),
    prev: document.getElementById('prevBtn').disabled,
    next: document.getElementById('nextBtn').disabled,
    squares: [...document.querySelectorAll('#squares .sq')].map((e) => e.className.replace('sq', '').trim() || '-').join(' '),
  }));
}

async function homeStatus(page) {
  return page.$eval('#homeStatus', (e) => ({ text: e.textContent, kind: e.className }));
}

test('both schemes: the words shown are the API words; batches move by buttons and keys; Escape clears', async () => {
  const cases = [
    { mode: 0, count: 27, secret: '  Tr0ub4dor & 3 horse  ', passphrase: '  salt and pepper  ' },
    { mode: 1, count: 12, secret: 'correct horse battery staple', passphrase: '' },
  ];
  for (const c of cases) {
    const page = await openPage();
    const expected = await h.apiGenerate(server, {
      secret: c.secret.trim(), passphrase: c.passphrase, mode: c.mode, wordCount: c.count,
    });
    assert.equal(expected.success, true, JSON.stringify(expected));
    const apiWords = expected.result.split(' ');
    assert.equal(apiWords.length, c.count);

    await fillForm(page, c);
    const [request] = await Promise.all([page.waitForRequest('**/api/generate**'), page.click('#generateBtn')]);
    await page.waitForSelector('#mnemonicPage:not([hidden])');
    // The exact call: token in the query, JSON body with the trimmed secret and the untouched passphrase.
    assert.equal(request.method(), 'POST');
    assert.equal(request.url(), server.base + '/api/generate?token=' + server.token);
    assert.equal(request.headers()['content-type'], 'application/json');
    assert.equal(request.postData(), JSON.stringify({
      secret: c.secret.trim(), passphrase: c.passphrase, mode: c.mode, wordCount: c.count,
    }));
    assert.equal(request.headers()['x-access-token'], undefined);

    const batches = c.count / 3;
    const seen = [];
    for (let b = 0; b < batches; b++) {
      const v = await view(page);
      assert.equal(v.pill, `Batch ${b + 1} / ${batches}`);
      assert.deepEqual(v.numbers, [1, 2, 3].map((k) => String(b * 3 + k).padStart(2, '0')));
      assert.equal(v.overview, b === batches - 1
        ? `✅ All ${c.count} words shown` : `Words ${b * 3 + 1}-${b * 3 + 3} of ${c.count}`);
      assert.equal(v.prev, b === 0);
      assert.equal(v.next, b === batches - 1);
      const marks = Array.from({ length: c.count }, (_, i) => (i < b * 3 ? 'done' : i < b * 3 + 3 ? 'active' : '-'));
      assert.equal(v.squares, marks.join(' '));
      seen.push(...await shownWords(page));
      if (b < batches - 1) await page.click('#nextBtn');
    }
    assert.deepEqual(seen, apiWords);

    // Keys on the result view; moves stop at either end.
    const last = `Batch ${batches} / ${batches}`;
    await page.keyboard.press('ArrowRight');
    assert.equal((await view(page)).pill, last);
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowUp');
    assert.equal((await view(page)).pill, `Batch ${batches - 2} / ${batches}`);
    assert.deepEqual(await shownWords(page), apiWords.slice((batches - 3) * 3, (batches - 2) * 3));
    await page.keyboard.press('ArrowDown');
    assert.equal((await view(page)).pill, `Batch ${batches - 1} / ${batches}`);
    await page.click('#prevBtn');
    assert.equal((await view(page)).pill, `Batch ${batches - 2} / ${batches}`);

    await page.keyboard.press('Escape');
    assert.equal(await homeShown(page), true);
    assert.equal(await page.inputValue('#secret'), '');
    assert.equal(await page.inputValue('#passphrase'), '');
    const leftover = await page.evaluate(() => document.getElementById('mnemonicPage').textContent);
    for (const w of new Set(apiWords)) assert.ok(!new RegExp('\\b' + w + '\\b').test(leftover), 'word left in the page: ' + w);
    await closePage(page);
  }
});

test('keys do nothing on the input view, before and after a derivation', async () => {
  const page = await openPage();
  const bodies = await answerWith(page, { success: true, result: KNOWN_WORDS.join(' ') });
  const keys = ['ArrowRight', 'ArrowDown', 'ArrowLeft', 'ArrowUp', 'Escape'];
  for (const round of [0, 1]) {
    await page.fill('#secret', 'my secret words');
    await page.fill('#passphrase', 'pp');
    await page.locator('body').click({ position: { x: 5, y: 5 } });
    for (const k of keys) await page.keyboard.press(k);
    assert.equal(await homeShown(page), true);
    assert.equal(await page.inputValue('#secret'), 'my secret words');
    assert.equal(await page.inputValue('#passphrase'), 'pp');
    if (round === 0) {
      await page.click('#generateBtn');
      await page.waitForSelector('#mnemonicPage:not([hidden])');
      await page.click('#doneBtn');
    }
  }
  assert.equal(bodies.length, 1);
  await closePage(page);
});

test('auto-clear after 27 s without navigation; only moves, passwords and tab switches restart it', async () => {
  const page = await openPage({ clock: true });
  await answerWith(page, { success: true, result: KNOWN_WORDS.join(' ') });
  await derive(page, { secret: 'a long enough secret', passphrase: 'x' });
  const barWidth = () => page.$eval('#timerFill', (e) => parseFloat(e.style.width));
  const shown = async () => !(await homeShown(page));

  assert.equal(await barWidth(), 100);
  await page.clock.runFor(26000);
  assert.ok(await shown());
  assert.ok(Math.abs(await barWidth() - 100 / 27) < 1e-3);

  await page.keyboard.press('ArrowRight');        // restarts
  assert.equal(await barWidth(), 100);
  await page.clock.runFor(20000);
  await page.click('#pwGenerate');                  // restarts
  await page.clock.runFor(20000);
  await page.click('#qrTab');                       // restarts (library blocked: the code stays empty)
  await page.clock.runFor(20000);
  await page.click('#pwTab');                       // restarts
  await page.clock.runFor(20000);
  // Neither revealing, copying nor folding the panel restarts it.
  await page.click('#pwGenerate');                  // restarts: t = 0
  await page.clock.runFor(10000);
  await page.click('#pwEye');
  await page.click('#copyAllBtn');
  await page.click('#bpHead');
  await page.click('#bpHead');
  await page.clock.runFor(16999);
  assert.ok(await shown());
  await page.clock.runFor(1);
  assert.equal(await homeShown(page), true);
  assert.deepEqual(await homeStatus(page), { text: '⏱ Auto-cleared for security', kind: 'status info' });
  assert.equal(await page.inputValue('#secret'), '');
  assert.equal(await page.inputValue('#passphrase'), '');
  // An information status stays; it is not an error.
  await page.clock.runFor(30000);
  assert.equal((await homeStatus(page)).text, '⏱ Auto-cleared for security');
  await closePage(page);
});

test('mode tabs rebuild the word counts and clear a shown mnemonic with both fields', async () => {
  const page = await openPage();
  const options = () => page.$$eval('#wordCount option', (os) => os.map((o) => (o.selected ? '*' : '') + o.value).join(' '));
  assert.equal(await options(), '9 18 *27 36 45 54 63 72 81 90 99');
  await page.fill('#secret', 'kept secret');
  await page.click('#modeTab1');
  assert.equal(await options(), '12 *24');
  assert.equal(await page.inputValue('#secret'), 'kept secret', 'a tab on the input view keeps the fields');

  await answerWith(page, { success: true, result: KNOWN_WORDS.join(' ') });
  await derive(page, { secret: 'secret words here', passphrase: 'and a passphrase' });
  await page.click('#modeTab0');
  assert.equal(await homeShown(page), true);
  assert.equal(await page.inputValue('#secret'), '');
  assert.equal(await page.inputValue('#passphrase'), '');
  assert.equal(await options(), '9 18 *27 36 45 54 63 72 81 90 99');
  assert.equal(await page.getAttribute('#modeTab0', 'class'), 'tab active');
  await closePage(page);
});

test('secret length is checked after trimming, in UTF-16 units, before anything is sent', async () => {
  const page = await openPage({ clock: true });
  const bodies = await answerWith(page, { success: false, error: 'stop here' });
  const tooShort = '⚠ Secret must be 8+ characters';
  const cases = [
    { secret: '  abcdefg  ', sent: false },
    { secret: '\tab cd e\n', sent: false },
    { secret: ' abc defg ', sent: true },
    { secret: '🔑🔑🔑🔑', sent: true },
  ];
  for (const c of cases) {
    const before = bodies.length;
    await page.fill('#secret', c.secret);
    await page.press('#secret', 'Enter');
    if (c.sent) {
      await h.waitUntil(async () => (await homeStatus(page)).text === '✕ stop here', 'the reply');
      assert.equal(bodies.length, before + 1, JSON.stringify(c));
      assert.equal(JSON.parse(bodies.at(-1)).secret, c.secret.trim());
    } else {
      assert.deepEqual(await homeStatus(page), { text: tooShort, kind: 'status err' });
      assert.equal(bodies.length, before, JSON.stringify(c));
    }
  }
  // An error status goes away after 5 s.
  await page.fill('#secret', 'short');
  await page.click('#generateBtn');
  await page.clock.runFor(4999);
  assert.equal((await homeStatus(page)).text, tooShort);
  await page.clock.runFor(1);
  assert.equal((await homeStatus(page)).text, '');
  await closePage(page);
});

test('failed derivations show "✕ " and the reason; the button comes back', async () => {
  const api = (u) => u.pathname === '/api/generate';
  const reply = (body, status = 200) => (r) => r.fulfill({ status, contentType: 'application/json', body: JSON.stringify(body) });
  const cases = [
    // The real service refusing a page whose token is wrong.
    { name: 'wrong token', rewrite: (html) => html.replaceAll(server.token, 'f'.repeat(64)), want: '✕ Unauthorized' },
    // The real service's own rule.
    { name: 'digits only', secret: '  12345678  ', want: '✕ secret cannot be numbers only - please include letters or symbols' },
    { name: 'no error text', route: reply({ success: false }), want: '✕ Error' },
    { name: '401 reply', route: reply({ success: false, error: 'Unauthorized' }, 401), want: '✕ Unauthorized' },
    { name: 'network failure', route: (r) => r.abort('failed'), want: /^✕ Failed to fetch$/ },
    {
      name: 'not JSON',
      route: (r) => r.fulfill({ status: 405, contentType: 'text/plain; charset=utf-8', body: 'Method not allowed\n' }),
      want: /^✕ [\s\S]*JSON/,
    },
  ];
  let shared = null;
  for (const c of cases) {
    const page = c.rewrite ? await openPage({ rewrite: c.rewrite }) : (shared ||= await openPage());
    if (c.route) await page.route(api, c.route);
    await page.fill('#secret', c.secret || 'valid secret text');
    await page.click('#generateBtn');
    await h.waitUntil(async () => (await homeStatus(page)).text !== '', 'a status: ' + c.name);
    const st = await homeStatus(page);
    if (c.want instanceof RegExp) assert.match(st.text, c.want, c.name);
    else assert.equal(st.text, c.want, c.name);
    assert.equal(st.kind, 'status err', c.name);
    assert.equal(await text(page, '#generateBtn'), 'Generate Mnemonic');
    assert.equal(await page.isEnabled('#generateBtn'), true);
    assert.equal(await homeShown(page), true);
    if (c.route) await page.unroute(api, c.route);
    if (c.rewrite) await closePage(page);
  }
  await closePage(shared);
});

test('Enter pressed twice sends two requests and both replies are handled, in order', async () => {
  const page = await openPage();
  const bodies = [];
  let bothSent;
  const bothArrived = new Promise((r) => { bothSent = r; });
  await page.route((u) => u.pathname === '/api/generate', async (route) => {
    const n = bodies.push(route.request().postData());
    if (n === 2) bothSent();
    await bothArrived;
    // The first reply arrives first; the second one is what stays on screen.
    if (n === 2) await new Promise((r) => setTimeout(r, 200));
    const words = n === 1 ? KNOWN_WORDS.slice(0, 12) : KNOWN_WORDS.slice(0, 6);
    route.fulfill({ contentType: 'application/json', body: JSON.stringify({ success: true, result: words.join(' ') }) });
  });
  await page.evaluate(() => {
    window.pills = [];
    const pill = document.getElementById('batchPill');
    new MutationObserver(() => window.pills.push(pill.textContent)).observe(pill, { childList: true });
  });
  await page.fill('#secret', 'twice pressed secret');
  await page.focus('#secret');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  await h.waitUntil(async () => (await view(page)).pill === 'Batch 1 / 2', 'the second reply');
  assert.deepEqual(await page.evaluate(() => window.pills), ['Batch 1 / 4', 'Batch 1 / 2']);
  assert.equal(bodies.length, 2);
  assert.equal(bodies[0], bodies[1]);
  await closePage(page);
});

test('batch password: known values, strength, cover and reveal, Hide, reset on moves, copying', async () => {
  const page = await openPage({ clock: true });
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.base });
  await answerWith(page, { success: true, result: KNOWN_WORDS.join(' ') });
  const passphrase = '  pass phrase ';
  await derive(page, { secret: 'any secret at all', passphrase });

  const generate = async (length) => {
    await page.selectOption('#pwLength', String(length));
    await page.click('#pwGenerate');
  };
  const reveal = async () => {
    if (await page.$eval('#pwValue', (e) => e.classList.contains('covered'))) await page.click('#pwEye');
    return text(page, '#pwValue');
  };
  const strength = () => page.evaluate(() => ({
    label: document.getElementById('pwStrength').textContent,
    lit: [...document.getElementById('pwBars').children].filter((b) => b.style.background !== '').length,
  }));

  assert.equal(await page.isHidden('#pwOut'), true);
  assert.equal(await text(page, '#bpTitle'), 'GENERATE PASSWORD FROM THIS BATCH');
  assert.equal(await page.$eval('#pwLength', (s) => s.value), '20');

  // Values pinned from a separate computation of xor-djb2 and the LCG.
  const pinned = [
    { batch: 0, length: 20, want: '3mJcLCJ8rmx4?qtMzWJ#' },
    { batch: 1, length: 64, want: '?yRMX!1cfypwvSNg7mVIT2p0b!FEfKN8?GtMD!90Hi18PO$sTmBgredIf2tAL!NU' },
  ];
  for (const p of pinned) {
    assert.equal(h.expectedPassword(KNOWN_WORDS.slice(p.batch * 3, p.batch * 3 + 3), passphrase, p.length), p.want);
    if (p.batch === 1) await page.click('#nextBtn');
    await generate(p.length);
    assert.equal(await reveal(), p.want);
  }

  // Every offered length, checked against the independent computation, with its strength.
  const levels = { 8: ['Fair', 2], 12: ['Good', 3], 16: ['Strong', 4], 20: ['Very strong', 5], 24: ['Very strong', 5], 64: ['Very strong', 5] };
  const lengths = await page.$$eval('#pwLength option', (os) => os.map((o) => Number(o.value)));
  assert.deepEqual(lengths, [8, 12, 16, 20, 24, 32, 40, 48, 64]);
  for (const length of lengths) {
    await generate(length);
    const covered = await text(page, '#pwValue');
    assert.equal(covered, '•'.repeat(Math.min(length, 20)) + (length > 20 ? '…' : ''));
    assert.equal(await reveal(), h.expectedPassword(KNOWN_WORDS.slice(3, 6), passphrase, length));
    if (levels[length]) {
      const s = await strength();
      assert.deepEqual([s.label, s.lit], levels[length], 'length ' + length);
    }
  }

  // A revealed password covers itself after 9 s; clicking the value toggles.
  await generate(12);
  await page.click('#pwValue');
  assert.equal(await text(page, '#pwValue'), h.expectedPassword(KNOWN_WORDS.slice(3, 6), passphrase, 12));
  await page.clock.runFor(8999);
  assert.equal(await page.$eval('#pwValue', (e) => e.classList.contains('covered')), false);
  await page.clock.runFor(1);
  assert.equal(await text(page, '#pwValue'), '•'.repeat(12));
  await page.click('#pwValue');
  await page.click('#pwValue');
  assert.equal(await text(page, '#pwValue'), '•'.repeat(12));

  // Copy puts the password on the clipboard and says so for 2 s.
  await page.click('#pwCopy');
  await h.waitUntil(async () => (await text(page, '#pwCopy')) === 'Copied!', 'Copied!');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), h.expectedPassword(KNOWN_WORDS.slice(3, 6), passphrase, 12));
  await page.clock.runFor(2000);
  assert.equal(await text(page, '#pwCopy'), 'Copy');

  // Hide covers a revealed password; on a covered one it resets the output.
  await page.click('#pwEye');
  await page.click('#pwHide');
  assert.equal(await text(page, '#pwValue'), '•'.repeat(12));
  assert.equal(await page.isVisible('#pwOut'), true);
  await page.click('#pwHide');
  assert.equal(await page.isHidden('#pwOut'), true);
  assert.equal(await text(page, '#pwValue'), '•'.repeat(20));
  assert.deepEqual(await strength(), { label: '', lit: 0 });

  // Moving to another batch and back resets the output; the same inputs give the same password.
  await generate(20);
  const first = await reveal();
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.isHidden('#pwOut'), true);
  await page.keyboard.press('ArrowLeft');
  assert.equal(await page.isHidden('#pwOut'), true);
  await generate(20);
  assert.equal(await reveal(), first);

  // Copy all: every word, single spaces.
  await page.click('#copyAllBtn');
  await h.waitUntil(async () => (await text(page, '#copyAllBtn')) === 'Copied!', 'Copied!');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), KNOWN_WORDS.join(' '));
  await page.clock.runFor(2000);
  assert.equal(await text(page, '#copyAllBtn'), 'Copy all');
  await closePage(page);
});

test('batch password of a non-ASCII passphrase and of an empty one; copying without the clipboard interface', async () => {
  const page = await openPage({
    init: () => {
      Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => undefined });
      window.copied = [];
      document.addEventListener('copy', (e) => window.copied.push(e.target.value));
    },
  });
  await answerWith(page, { success: true, result: KNOWN_WORDS.join(' ') });
  const cases = [
    { passphrase: 'pässwörd 🔑', length: 12, want: 'Cp4XW1Uvi5sf' },
    { passphrase: '', length: 8, want: '7S9ArGpk' },
  ];
  for (const c of cases) {
    await derive(page, { secret: 'any secret at all', passphrase: c.passphrase });
    await page.selectOption('#pwLength', String(c.length));
    await page.click('#pwGenerate');
    await page.click('#pwEye');
    assert.equal(await text(page, '#pwValue'), c.want);
    assert.equal(h.expectedPassword(KNOWN_WORDS.slice(0, 3), c.passphrase, c.length), c.want);
    await page.click('#pwCopy');
    await h.waitUntil(async () => (await text(page, '#pwCopy')) === 'Copied!', 'Copied!');
    assert.equal(await page.evaluate(() => window.copied.at(-1)), c.want);
    await page.click('#doneBtn');
  }
  assert.equal(await page.$$eval('textarea', (t) => t.length), 0, 'the copy fallback leaves nothing behind');
  await closePage(page);
});

// Records what the page asks QRCode.js to draw, without touching the library
// file (its integrity digest must still match).
function spyOnQRCode() {
  let real;
  window.qrCalls = [];
  Object.defineProperty(window, 'QRCode', {
    configurable: true,
    get: () => real,
    set: (lib) => {
      real = new Proxy(lib, {
        construct(target, args) {
          window.qrCalls.push({ ...args[1] });
          return Reflect.construct(target, args);
        },
      });
    },
  });
}

test('QR tab draws the whole mnemonic with the local library, behind the overlay; warning modal', async () => {
  const page = await openPage({ clock: true, qr: true, init: spyOnQRCode });
  await answerWith(page, { success: true, result: KNOWN_WORDS.join(' ') });
  await derive(page, { secret: 'any secret at all' });
  await page.click('#nextBtn');

  await page.click('#qrTab');
  assert.equal(await text(page, '#bpTitle'), 'QR CODE FOR ALL MNEMONIC PHRASES');
  await page.waitForSelector('#qrCode canvas', { state: 'attached' });
  await page.clock.runFor(100);
  const calls = await page.evaluate(() => window.qrCalls);
  assert.equal(calls.length, 1);
  const correctM = await page.evaluate(() => QRCode.CorrectLevel.M);
  assert.deepEqual(calls[0], {
    text: KNOWN_WORDS.join(' '), width: 144, height: 144, colorDark: '#000000', colorLight: '#ffffff', correctLevel: correctM,
  });
  const drawn = await page.evaluate(() => {
    const area = document.getElementById('qrCode');
    const nodes = [area, ...area.querySelectorAll('*')];
    const canvas = area.querySelector('canvas');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const tally = { dark: 0, light: 0 };
    for (let i = 0; i < data.length; i += 4) {
      const rgba = data.slice(i, i + 4).join(',');
      if (rgba === '0,0,0,255') tally.dark++;
      else if (rgba === '255,255,255,255') tally.light++;
    }
    return {
      labelled: nodes.filter((n) => n.hasAttribute('title') || n.hasAttribute('alt')).length,
      draggable: [...area.querySelectorAll('*')].filter((n) => n.getAttribute('draggable') !== 'false').length,
      pointer: [...area.querySelectorAll('*')].filter((n) => getComputedStyle(n).pointerEvents !== 'none').length,
      size: [canvas.width, canvas.height],
      corner: [...data.slice(0, 4)].join(','),
      twoColours: tally.dark > 3000 && tally.light > 3000 && tally.dark + tally.light >= 0.95 * 144 * 144,
      covered: !document.getElementById('qrBox').classList.contains('revealed'),
    };
  });
  assert.deepEqual(drawn, {
    labelled: 0, draggable: 0, pointer: 0, size: [144, 144], corner: '0,0,0,255', twoColours: true, covered: true,
  });
  const script = await page.$eval('script[src$="/npm/qrcodejs@1.0.0/qrcode.min.js"]', (s) => [s.integrity, s.crossOrigin]);
  assert.deepEqual(script, [h.QR_LIBRARY_SRI, 'anonymous']);

  // The white square toggles the overlay; an uncovered code covers itself after 9 s.
  const revealed = () => page.$eval('#qrBox', (e) => e.classList.contains('revealed'));
  await page.click('#qrBox');
  assert.equal(await revealed(), true);
  await page.clock.runFor(9000);
  assert.equal(await revealed(), false);

  // The warning modal: closed by its button or by a click outside its box.
  await page.click('#qrWarn');
  assert.equal(await page.isVisible('#qrModal'), true);
  assert.equal(await text(page, '#qrModal h3'), 'Keep this private');
  assert.equal(await text(page, '#qrModal p'), 'This QR contains your complete mnemonic. Anyone who scans it gains full access to your secrets. Never display it where others — or cameras — may see it.');
  await page.click('#qrModal .modal', { position: { x: 10, y: 10 } });
  assert.equal(await page.isVisible('#qrModal'), true);
  await page.click('text=I Understand');
  assert.equal(await page.isVisible('#qrModal'), false);
  await page.click('#qrWarn');
  await page.mouse.click(3, 3);
  assert.equal(await page.isVisible('#qrModal'), false);

  // Leaving the tab empties it; opening it again redraws without fetching the library again.
  await page.click('#pwTab');
  assert.equal(await page.$eval('#qrCode', (e) => e.childElementCount), 0);
  assert.equal(await text(page, '#bpTitle'), 'GENERATE PASSWORD FROM THIS BATCH');
  await page.click('#qrTab');
  await page.waitForSelector('#qrCode canvas', { state: 'attached' });
  assert.equal(page.context().stats.qrRequests, 1);
  assert.equal((await page.evaluate(() => window.qrCalls)).length, 2);
  await page.click('#doneBtn');
  assert.equal(await page.$eval('#qrCode', (e) => e.childElementCount), 0);
  await closePage(page);
});

test('QR tab stays empty when the library is unreachable or fails its integrity check; the rest works', async () => {
  const cases = [
    { name: 'unreachable', route: (r) => r.abort() },
    {
      name: 'altered',
      route: (r) => r.fulfill({
        contentType: 'application/javascript',
        headers: { 'Access-Control-Allow-Origin': '*' },
        body: fs.readFileSync(h.QR_LIBRARY_FILE, 'utf8') + '\n//',
      }),
    },
  ];
  for (const c of cases) {
    const page = await openPage();
    let asked = 0;
    await page.route(h.QR_LIBRARY_URL, (r) => { asked++; c.route(r); });
    await answerWith(page, { success: true, result: KNOWN_WORDS.join(' ') });
    await derive(page, { secret: 'any secret at all', passphrase: 'pp' });
    for (let round = 1; round <= 2; round++) {
      const failed = page.waitForEvent('console', (m) => m.type() === 'error' && /QR library/.test(m.text()));
      await page.click('#qrTab');
      await failed;
      assert.equal(asked, round, c.name + ': asked again at the next opening');
      assert.equal(await page.$eval('#qrCode', (e) => e.childElementCount), 0, c.name);
      assert.equal(await page.evaluate(() => typeof QRCode), 'undefined', c.name);
      await page.click('#pwTab');
    }
    await page.click('#pwGenerate');
    await page.click('#pwEye');
    assert.equal(await text(page, '#pwValue'), h.expectedPassword(KNOWN_WORDS.slice(0, 3), 'pp', 20));
    await page.click('#nextBtn');
    assert.equal((await view(page)).pill, 'Batch 2 / 4');
    await closePage(page);
  }
});

test('served page: placeholders filled, world clocks, nothing stored, no other host contacted', async () => {
  const page = await openPage({ clock: true });
  await page.clock.runFor(20);
  const html = await (await fetch(server.url)).text();
  assert.ok(!html.includes('{' + '{'), 'a placeholder was left in the served page');
  const health = await (await fetch(server.base + '/health')).json();
  assert.equal(await page.title(), 'KRV-99 · Mnemonic System');
  assert.equal(await text(page, '#versionBadge'), health.version);
  assert.equal(await text(page, '.logo'), 'VESK KRV-99');
  assert.equal(await page.$eval('.logo span', (e) => e.textContent), '-99');
  assert.deepEqual(await page.evaluate(() => [ACCESS_TOKEN, CHARSET, CITIES]), [server.token, h.ALPHABET, h.CITY_NAMES]);

  // 36 cities, six per page, seven copies; the strip starts on the middle copy.
  const clocks = await page.evaluate(() => {
    const strip = document.getElementById('clockStrip');
    const cards = [...strip.querySelectorAll('.clk')];
    const card = (name) => cards.find((c) => c.querySelector('.clk-name').textContent === name);
    const hand = (c, i) => { const l = c.querySelectorAll('line')[12 + i]; return [l.getAttribute('x2'), l.getAttribute('y2')].map(Number); };
    return {
      pages: strip.children.length,
      perPage: [...strip.children].map((p) => p.children.length).join(''),
      cards: cards.length,
      names: cards.slice(0, 36).map((c) => c.querySelector('.clk-name').textContent),
      shownName: getComputedStyle(cards[0].querySelector('.clk-name')).textTransform,
      times: Object.fromEntries(['Tokyo', 'Kolkata', 'New York', 'Honolulu', 'London'].map((n) => [n, card(n).querySelector('.clk-time').textContent])),
      tokyo: [0, 1, 2].map((i) => hand(card('Tokyo'), i)),
      kolkata: [0, 1, 2].map((i) => hand(card('Kolkata'), i)),
      dots: document.getElementById('clockDots').children.length,
      page: Math.round(strip.scrollLeft / strip.clientWidth),
      active: [...document.querySelectorAll('#clockDots .dot')].findIndex((d) => d.classList.contains('active')),
    };
  });
  assert.deepEqual(clocks, {
    pages: 42,
    perPage: '6'.repeat(42),
    cards: 252,
    names: h.CITY_NAMES,
    shownName: 'uppercase',
    times: { Tokyo: '09:00:00', Kolkata: '05:30:00', 'New York': '19:00:00', Honolulu: '14:00:00', London: '00:00:00' },
    // hour, minute and second hands: 09:00:00 and 05:30:00
    tokyo: [[15, 26], [26, 10], [26, 7]],
    kolkata: [[28.8, 36.6], [26, 42], [26, 7]],
    dots: 6,
    page: 18,
    active: 0,
  });
  await page.clock.runFor(1000);
  assert.equal(await page.$eval('#clockStrip .clk-page:nth-child(19) .clk:nth-child(5) .clk-time', (e) => e.textContent), '07:00:01');

  // Automatic paging every 10 s, paused while the user scrolls; Manual stops it.
  const position = () => page.evaluate(() => {
    const strip = document.getElementById('clockStrip');
    return {
      page: strip.scrollLeft / strip.clientWidth,
      dot: [...document.querySelectorAll('#clockDots .dot')].findIndex((d) => d.classList.contains('active')),
    };
  });
  const settledOn = (p, dot) => h.waitUntil(async () => {
    const v = await position();
    return Math.abs(v.page - p) < 0.01 && v.dot === dot;
  }, `clock page ${p}`);
  await page.clock.runFor(9000);
  await settledOn(19, 1);
  await page.click('#clockDots .dot:nth-child(5)');
  await settledOn(22, 4);
  await page.selectOption('#clockInterval', '0');
  await page.clock.runFor(65000);
  assert.deepEqual(await position(), { page: 22, dot: 4 });
  // Near either end the strip jumps to the same place in the middle copy.
  await page.evaluate(() => { const s = document.getElementById('clockStrip'); s.scrollTo({ left: s.clientWidth, behavior: 'instant' }); });
  await settledOn(19, 1);
  await page.evaluate(() => { const s = document.getElementById('clockStrip'); s.scrollTo({ left: 40 * s.clientWidth, behavior: 'instant' }); });
  await settledOn(22, 4);
  await page.selectOption('#clockInterval', '5');
  await page.clock.runFor(5000);
  await settledOn(23, 5);

  // A derivation stores nothing in the browser.
  await derive(page, { mode: 1, secret: 'correct horse battery staple' });
  const stored = await page.evaluate(() => [document.cookie, localStorage.length, sessionStorage.length]);
  assert.deepEqual(stored, ['', 0, 0]);
  assert.deepEqual((await page.context().cookies()).length, 0);
  const outside = page.context().stats.blocked.map((u) => new URL(u).pathname);
  assert.deepEqual(outside, ['/css2'], 'only the font stylesheet is asked for outside the service');
  await closePage(page);
});

test('a city list of the server\'s making: trimmed, empty names dropped, unknown names on UTC', async () => {
  const list = h.CITY_NAMES.join(', ');
  const page = await openPage({ clock: true, rewrite: (html) => html.replace(list, ' Tokyo , ,Atlantis,') });
  const clocks = await page.evaluate(() => ({
    cities: CITIES,
    cards: [...document.querySelectorAll('#clockStrip .clk')].slice(0, 2).map((c) => c.textContent),
    pages: document.getElementById('clockStrip').children.length,
    dots: document.getElementById('clockDots').children.length,
  }));
  assert.deepEqual(clocks, {
    cities: ['Tokyo', 'Atlantis'], cards: ['Tokyo09:00:00', 'Atlantis00:00:00'], pages: 7, dots: 1,
  });
  await closePage(page);
});

test('layout at 1280 and 390 px, with screenshots', async () => {
  fs.mkdirSync(h.ARTIFACTS, { recursive: true });
  const cases = [
    { width: 1280, height: 1000, face: 62, pane: 184 },
    { width: 390, height: 844, face: 40, pane: 210 },
  ];
  for (const c of cases) {
    const page = await openPage({ clock: true, qr: true, viewport: { width: c.width, height: c.height } });
    await page.clock.runFor(20);
    const measure = () => page.evaluate(() => {
      const box = (sel) => { const r = document.querySelector(sel).getBoundingClientRect(); return { x: r.x, w: r.width, h: r.height }; };
      return {
        overflow: document.scrollingElement.scrollWidth - window.innerWidth,
        card: box('.card'),
        face: box('.clk-face'),
        pane: document.getElementById('mnemonicPage').hidden ? null : box(document.getElementById('qrPane').hidden ? '#pwPane' : '#qrPane'),
        font: getComputedStyle(document.body).fontFamily,
        background: getComputedStyle(document.body).backgroundColor,
      };
    });
    const home = await measure();
    assert.ok(home.overflow <= 0, 'no sideways scrolling at ' + c.width);
    assert.ok(home.card.w <= 520 && home.card.w >= Math.min(520, c.width) - 40, JSON.stringify(home.card));
    assert.ok(Math.abs(home.card.x * 2 + home.card.w - c.width) <= 1, 'column centred');
    assert.equal(home.face.w, c.face);
    assert.equal(home.face.h, c.face);
    assert.equal(home.background, 'rgb(13, 15, 20)');
    assert.match(home.font, /^Syne, sans-serif$/);
    await page.screenshot({ path: path.join(h.ARTIFACTS, `home-${c.width}.png`), fullPage: true });

    await derive(page, { mode: 1, count: 24, secret: 'correct horse battery staple', passphrase: 'layout' });
    await page.click('#pwGenerate');
    const result = await measure();
    assert.ok(result.overflow <= 0);
    assert.equal(result.pane.h, c.pane);
    await page.screenshot({ path: path.join(h.ARTIFACTS, `result-${c.width}.png`), fullPage: true });
    await page.click('#qrTab');
    await page.waitForSelector('#qrCode canvas', { state: 'attached' });
    await page.clock.runFor(100);
    assert.equal((await measure()).pane.h, c.pane);
    await page.screenshot({ path: path.join(h.ARTIFACTS, `qr-${c.width}.png`), fullPage: true });
    await closePage(page);
  }
});
