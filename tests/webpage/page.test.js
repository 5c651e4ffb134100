'use strict';
// The web page as a user meets it: served by the real program, driven in
// headless Chromium, with every host but the local service blocked.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./helpers');

let server;
let browser;

before(async () => {
  fs.mkdirSync(h.ARTIFACTS, { recursive: true });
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
async function openPage({ clock = false, viewport, rewrite, keepPolicy = false, init } = {}) {
  const context = await h.newContext(browser, server, { viewport });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e));
  if (rewrite) {
    await page.route((url) => url.pathname === '/' && url.origin === server.base, async (route) => {
      const res = await route.fetch();
      // The served policy names the hash of the script as served; a rewritten script no longer matches it.
      const headers = Object.fromEntries(Object.entries(res.headers()).filter(([k]) => keepPolicy || k !== 'content-security-policy'));
      route.fulfill({ response: res, headers, body: rewrite(await res.text()) });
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
  const violations = await page.evaluate(() => window.cspViolations);
  await page.context().close();
  assert.deepEqual(errors.map(String), [], 'the page raised script errors');
  assert.deepEqual(violations, [], 'the page broke its Content-Security-Policy');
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

// Both secret fields get the same text unless `again` says otherwise.
async function fillSecret(page, secret, again = secret) {
  await page.fill('#secret', secret);
  await page.fill('#secretAgain', again);
}

async function fillForm(page, { mode = 0, count, secret, again, passphrase = '' }) {
  if (mode === 1) await page.click('#modeTab1');
  if (count) await page.selectOption('#wordCount', String(count));
  await fillSecret(page, secret, again);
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
    tick: document.querySelector('#overview svg')?.getAttribute('aria-label') ?? null,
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
    // Three characters, nine bytes of UTF-8: long enough for the program, and so for the page.
    { mode: 1, count: 24, secret: '㎏㎏㎏', passphrase: '' },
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
      // The last batch's tick is drawn, not a glyph (see the tick test).
      assert.equal(v.overview, b === batches - 1
        ? `All ${c.count} words shown` : `Words ${b * 3 + 1}-${b * 3 + 3} of ${c.count}`);
      assert.equal(v.tick, b === batches - 1 ? 'Done:' : null);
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
    await fillSecret(page, 'my secret words');
    await page.fill('#passphrase', 'pp');
    await page.locator('body').click({ position: { x: 5, y: 5 } });
    for (const k of keys) await page.keyboard.press(k);
    assert.equal(await homeShown(page), true);
    assert.equal(await page.inputValue('#secret'), 'my secret words');
    assert.equal(await page.inputValue('#secretAgain'), 'my secret words');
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
  await page.click('#qrTab');                       // restarts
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

const TRIM_NOTE = '⚠ White space at the start or end of the secret is left out; typed at the terminal it would be kept and give other words';

test('the secret as the program reads it: trimmed of White_Space only, bytes of UTF-8, both bounds, digits only; refused before sending', async () => {
  const page = await openPage({ clock: true });
  const bodies = await answerWith(page, { success: false, error: 'stop here' });
  const tooShort = '⚠ Secret must be 8+ characters';
  const long = 'é'.repeat(32768);  // 65536 bytes of UTF-8, 32768 UTF-16 units
  const cases = [
    { secret: '  abcdefg  ', refused: tooShort },
    { secret: '\tab cd e\n', refused: tooShort },
    { secret: ' abc defg ', sent: 'abc defg' },
    { secret: '🔑🔑🔑🔑', sent: '🔑🔑🔑🔑' },
    { secret: '㎏㎏㎏', sent: '㎏㎏㎏' },
    { secret: 'éééé', sent: 'éééé' },
    { secret: 'αβγa', refused: tooShort },  // 7 bytes, in NFKD form too
    { secret: 'éééa', sent: 'éééa' },  // 7 bytes; 10 in NFKD form, the form derived from
    // The program's set: U+0085 and the wide spaces go, U+FEFF and U+200B stay.
    { secret: '\u0085secret words\u0085', sent: 'secret words' },
    { secret: '\u3000\u00a0secret words\u2029\u202f', sent: 'secret words' },
    { secret: '\ufeffsecret words', sent: '\ufeffsecret words' },
    { secret: 'secret words\u200b', sent: 'secret words\u200b' },
    { secret: '  12345678  ', refused: '⚠ Secret cannot be numbers only - please include letters or symbols' },
    { secret: '１２３４５６７８', sent: '１２３４５６７８' },
    { secret: ' ' + long + ' ', sent: long },
    { secret: long + 'a', refused: '⚠ Secret must be at most 65536 bytes' },
    { secret: 'secret words', passphrase: 'p'.repeat(65536), sent: 'secret words' },
    { secret: 'secret words', passphrase: 'ü'.repeat(32768) + 'p', refused: '⚠ Passphrase must be at most 65536 bytes' },
  ];
  for (const c of cases) {
    const name = JSON.stringify(c).slice(0, 80);
    const before = bodies.length;
    const passphrase = c.passphrase || '';
    await fillForm(page, { secret: c.secret, passphrase });
    await page.press('#secretAgain', 'Enter');
    if (c.sent) {
      await h.waitUntil(async () => (await homeStatus(page)).text === '✕ stop here', 'the reply');
      assert.equal(bodies.length, before + 1, name);
      // What an accepted secret sends is the request as it always was.
      assert.equal(bodies.at(-1), JSON.stringify({ secret: c.sent, passphrase, mode: 0, wordCount: 27 }), name);
    } else {
      assert.deepEqual(await homeStatus(page), { text: c.refused, kind: 'status err' }, name);
      assert.equal(bodies.length, before, name);
    }
    // The note follows the field as typed, refused or not.
    const trimmed = c.sent !== undefined ? c.sent !== c.secret : /^\s|\s$/.test(c.secret);
    assert.equal(await text(page, '#trimNote'), trimmed ? TRIM_NOTE : '', name);
    assert.equal(await page.isVisible('#trimNote'), trimmed, name);
  }
  // An error status goes away after 5 s.
  await fillSecret(page, 'short');
  await page.click('#generateBtn');
  await page.clock.runFor(4999);
  assert.equal((await homeStatus(page)).text, tooShort);
  await page.clock.runFor(1);
  assert.equal((await homeStatus(page)).text, '');
  await closePage(page);
});

test('the secret typed twice: an empty or different second field sends nothing; a trimmed secret is noted on both views', async () => {
  const apiCalls = (page) => page.context().stats.own.filter((p) => p === '/api/generate').length;
  const cases = [
    { name: 'second field empty', again: '', status: '⚠ Type the Master Secret again in the second field', focus: 'secretAgain', kept: true },
    { name: 'one letter off', again: 'my secret wordz', status: '⚠ The two Master Secrets differ: nothing was derived; type both again', focus: 'secret', kept: false },
    { name: 'other case', again: 'My secret words', status: '⚠ The two Master Secrets differ: nothing was derived; type both again', focus: 'secret', kept: false },
  ];
  const page = await openPage();
  for (const c of cases) {
    await fillForm(page, { secret: 'my secret words', again: c.again, passphrase: 'pp' });
    await page.click('#generateBtn');
    assert.deepEqual(await homeStatus(page), { text: c.status, kind: 'status err' }, c.name);
    assert.equal(await page.evaluate(() => document.activeElement.id), c.focus, c.name);
    assert.equal(await page.inputValue('#secret'), c.kept ? 'my secret words' : '', c.name);
    assert.equal(await page.inputValue('#secretAgain'), c.kept ? c.again : '', c.name);
    assert.equal(await homeShown(page), true);
  }
  // Nothing reached the service: not a request, let alone a derivation.
  assert.equal(apiCalls(page), 0);

  // White space at the ends is what the page leaves out of both: the same
  // secret, and a note on the input view and the result view says so.
  await fillForm(page, { mode: 1, count: 12, secret: ' correct horse battery staple\t', again: 'correct horse battery staple' });
  assert.equal(await text(page, '#trimNote'), TRIM_NOTE);
  await page.click('#generateBtn');
  await page.waitForSelector('#mnemonicPage:not([hidden])');
  assert.equal(apiCalls(page), 1);
  const expected = await h.apiGenerate(server, { secret: 'correct horse battery staple', passphrase: '', mode: 1, wordCount: 12 });
  assert.deepEqual(await shownWords(page), expected.result.split(' ').slice(0, 3));
  assert.equal(await text(page, '#resultTrimNote'), TRIM_NOTE);
  assert.equal(await page.isVisible('#resultTrimNote'), true);
  await page.click('#doneBtn');
  assert.equal(await text(page, '#trimNote'), '');
  assert.equal(await page.isVisible('#trimNote'), false);
  await closePage(page);
});

test('failed derivations show "✕ " and the reason; the button comes back', async () => {
  const api = (u) => u.pathname === '/api/generate';
  const reply = (body, status = 200) => (r) => r.fulfill({ status, contentType: 'application/json', body: JSON.stringify(body) });
  const cases = [
    // The real service refusing a page whose token is wrong.
    { name: 'wrong token', rewrite: (html) => html.replaceAll(server.token, 'f'.repeat(64)), want: '✕ Unauthorized' },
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
    await fillSecret(page, c.secret || 'valid secret text');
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
  await fillSecret(page, 'twice pressed secret');
  await page.focus('#secretAgain');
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

  // Every offered length, checked against the independent computation, with its strength. The
  // password comes from a 32-bit hash, so it holds at most 32 bits at any length: under 40, "Weak".
  const levels = { 8: ['Weak', 1], 12: ['Weak', 1], 16: ['Weak', 1], 20: ['Weak', 1], 24: ['Weak', 1], 32: ['Weak', 1], 40: ['Weak', 1], 48: ['Weak', 1], 64: ['Weak', 1] };
  const lengths = await page.$$eval('#pwLength option', (os) => os.map((o) => Number(o.value)));
  assert.deepEqual(lengths, [8, 12, 16, 20, 24, 32, 40, 48, 64]);
  for (const length of lengths) {
    await generate(length);
    const covered = await text(page, '#pwValue');
    assert.equal(covered, '•'.repeat(Math.min(length, 20)) + (length > 20 ? '…' : ''));
    assert.equal(await reveal(), h.expectedPassword(KNOWN_WORDS.slice(3, 6), passphrase, length));
    const s = await strength();
    assert.deepEqual([s.label, s.lit], levels[length], 'length ' + length);
    assert.equal(await page.$eval('#pwStrength', (e) => getComputedStyle(e).color), 'rgb(248, 113, 113)', 'red');
    assert.equal(await page.isVisible('#pwNote'), true);
    assert.equal(await text(page, '#pwNote'), 'Anyone who knows these 3 words and the passphrase can recompute it.');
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

test('a copy leaves the clipboard 30 s later, unless something else was copied meanwhile; the note says so', async () => {
  const mnemonic = KNOWN_WORDS.join(' ');
  const clipboard = (page) => page.evaluate(() => navigator.clipboard.readText());
  const cases = [
    { name: 'still ours', meanwhile: null, want: '' },
    { name: 'copied over', meanwhile: 'something of the user', want: 'something of the user' },
  ];
  for (const c of cases) {
    const page = await openPage({ clock: true });
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.base });
    await answerWith(page, { success: true, result: mnemonic });
    await derive(page, { secret: 'any secret at all' });
    assert.equal(await text(page, '#copyNote'), 'The clipboard is cleared 30 s after a copy, or when you come back to this page after that; not if you close it first');
    assert.equal(await page.getAttribute('#copyAllBtn', 'aria-describedby'), 'copyNote');
    await page.click('#copyAllBtn');
    await h.waitUntil(async () => (await clipboard(page)) === mnemonic, 'the copy');
    if (c.meanwhile) await page.evaluate((t) => navigator.clipboard.writeText(t), c.meanwhile);
    await page.clock.runFor(29000);  // the view itself went home after 27 s; the clipboard waits
    assert.equal(await clipboard(page), c.meanwhile || mnemonic, c.name);
    await page.clock.runFor(1000);
    await h.waitUntil(async () => (await clipboard(page)) === c.want, c.name + ': ' + JSON.stringify(c.want));
    await closePage(page);
  }
});

test('the tick of the last batch is drawn with the page, not left to a font', async () => {
  const page = await openPage();
  await answerWith(page, { success: true, result: KNOWN_WORDS.slice(0, 3).join(' ') });
  await derive(page, { secret: 'any secret at all' });
  const tick = await page.$eval('#overview svg', (e) => {
    const r = e.getBoundingClientRect();
    return { width: r.width, height: r.height, fill: e.querySelector('rect').getAttribute('fill') };
  });
  assert.deepEqual(tick, { width: 13, height: 13, fill: '#4ade80' });
  await page.locator('#overview').screenshot({ path: path.join(h.ARTIFACTS, 'all-words-shown.png') });
  await closePage(page);
});

test('a reload, which finds no token in the address, gets a page saying the link has expired', async () => {
  const page = await openPage();
  assert.equal(new URL(page.url()).search, '');  // the page took the token out of its address
  const reply = await page.reload();
  assert.equal(reply.status(), 401);
  assert.equal(await text(page, 'h1'), 'This link has expired');
  assert.match(await text(page, 'body'), /Open the address printed in the terminal where krv99 runs again\./);
  await page.context().close();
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
  assert.equal(await text(page, '#copyNote'), 'This browser does not let the page empty the clipboard: clear it yourself after pasting');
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
  const page = await openPage({ clock: true, init: spyOnQRCode });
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
  const focused = () => page.evaluate(() => document.activeElement.id);
  // It takes the focus and keeps Tab inside; Escape closes the modal and nothing else.
  assert.equal(await focused(), 'qrModalOk');
  for (const key of ['Tab', 'Shift+Tab', 'Tab', 'Tab', 'ArrowRight']) {
    await page.keyboard.press(key);
    assert.equal(await focused(), 'qrModalOk', key);
  }
  assert.equal((await view(page)).pill, 'Batch 2 / 4', 'keys behind the modal move nothing');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#qrModal'), false);
  assert.equal(await homeShown(page), false, 'Escape in the modal leaves the words on screen');
  assert.equal(await page.isVisible('#qrPane'), true);
  assert.ok(await page.$eval('#qrCode', (e) => e.childElementCount > 0));
  assert.equal(await focused(), 'qrWarn', 'the focus goes back to the warning button');
  await page.keyboard.press('Enter');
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
  assert.deepEqual(page.context().stats.own.filter((p) => p === h.QR_LIBRARY_URL), [h.QR_LIBRARY_URL]);
  assert.equal((await page.evaluate(() => window.qrCalls)).length, 2);
  await page.click('#doneBtn');
  assert.equal(await page.$eval('#qrCode', (e) => e.childElementCount), 0);
  await closePage(page);
});

test('QR library unreachable, missing or altered: one line in the QR area says so; the rest works', async () => {
  const cases = [
    { name: 'unreachable', route: (r) => r.abort() },
    { name: 'missing', route: (r) => r.fulfill({ status: 404, contentType: 'application/json', body: '{}' }) },
    {
      name: 'altered',
      route: (r) => r.fulfill({
        contentType: 'text/javascript; charset=utf-8',
        body: fs.readFileSync(h.QR_LIBRARY_FILE, 'utf8') + '\n//',
      }),
    },
  ];
  const isLibrary = (u) => u.pathname === h.QR_LIBRARY_URL;
  for (const c of cases) {
    const page = await openPage();
    let asked = 0;
    const route = (r) => { asked++; c.route(r); };
    await page.route(isLibrary, route);
    await answerWith(page, { success: true, result: KNOWN_WORDS.join(' ') });
    await derive(page, { secret: 'any secret at all', passphrase: 'pp' });
    for (let round = 1; round <= 2; round++) {
      const failed = page.waitForEvent('console', (m) => m.type() === 'error' && /QR library/.test(m.text()));
      await page.click('#qrTab');
      await failed;
      assert.equal(asked, round, c.name + ': asked again at the next opening');
      const area = await page.evaluate(() => ({
        codes: document.getElementById('qrCode').childElementCount,
        line: document.getElementById('qrFail').textContent,
        shown: document.getElementById('qrFail').checkVisibility(),
        overlay: document.getElementById('qrOverlay').checkVisibility(),
        white: getComputedStyle(document.getElementById('qrBox')).backgroundColor === 'rgb(255, 255, 255)',
      }));
      assert.deepEqual(area, {
        codes: 0, line: '⚠ QR code unavailable: its library could not be loaded', shown: true, overlay: false, white: false,
      }, c.name);
      assert.equal(await page.evaluate(() => typeof QRCode), 'undefined', c.name);
      if (round === 1) await page.screenshot({ path: path.join(h.ARTIFACTS, `qr-failed-${c.name}.png`) });
      await page.click('#pwTab');
    }
    await page.click('#pwGenerate');
    await page.click('#pwEye');
    assert.equal(await text(page, '#pwValue'), h.expectedPassword(KNOWN_WORDS.slice(0, 3), 'pp', 20));
    // Once the library can be had, the next opening draws the code and the line is gone.
    await page.unroute(isLibrary, route);
    await page.click('#qrTab');
    await page.waitForSelector('#qrCode canvas', { state: 'attached' });
    assert.equal(await page.isVisible('#qrFail'), false);
    assert.equal(await page.isVisible('#qrOverlay'), true);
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
  assert.deepEqual(page.context().stats.blocked, [], 'nothing is asked of any host but the service');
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
  const cases = [
    { width: 1280, height: 1000, face: 62, pane: 184 },
    { width: 390, height: 844, face: 40, pane: 210 },
  ];
  for (const c of cases) {
    const page = await openPage({ clock: true, viewport: { width: c.width, height: c.height } });
    await page.clock.runFor(20);
    const measure = () => page.evaluate(() => {
      const box = (sel) => { const r = document.querySelector(sel).getBoundingClientRect(); return { x: r.x, w: r.width, h: r.height }; };
      return {
        overflow: document.scrollingElement.scrollWidth - window.innerWidth,
        card: box('.card'),
        face: box('.clk-face'),
        pane: document.getElementById('mnemonicPage').hidden ? null : box(document.getElementById('qrPane').hidden ? '#pwPane' : '#qrPane'),
        clipped: [...document.querySelectorAll('.pane')].filter((e) => e.scrollHeight > e.clientHeight).map((e) => e.id),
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
    assert.deepEqual(result.clipped, [], 'the password output fits its pane');
    await page.screenshot({ path: path.join(h.ARTIFACTS, `result-${c.width}.png`), fullPage: true });
    await page.click('#qrTab');
    await page.waitForSelector('#qrCode canvas', { state: 'attached' });
    await page.clock.runFor(100);
    assert.equal((await measure()).pane.h, c.pane);
    await page.screenshot({ path: path.join(h.ARTIFACTS, `qr-${c.width}.png`), fullPage: true });
    await page.click('#qrWarn');
    await page.screenshot({ path: path.join(h.ARTIFACTS, `modal-${c.width}.png`), fullPage: true });
    await closePage(page);
  }
});

// The files the program serves beside the page, and the published files they must equal byte for byte.
const ASSETS = [
  { path: h.QR_LIBRARY_URL, type: 'text/javascript; charset=utf-8', npm: 'qrcodejs/qrcode.min.js' },
  { path: '/css2', type: 'text/css; charset=utf-8' },
  ...[400, 600, 700].map((w) => ({ path: `/fonts/ibm-plex-mono-latin-${w}-normal.woff2`, type: 'font/woff2', npm: `@fontsource/ibm-plex-mono/files/ibm-plex-mono-latin-${w}-normal.woff2` })),
  ...[600, 700, 800].map((w) => ({ path: `/fonts/syne-latin-${w}-normal.woff2`, type: 'font/woff2', npm: `@fontsource/syne/files/syne-latin-${w}-normal.woff2` })),
];
const FACES = [
  ['IBM Plex Mono', 400], ['IBM Plex Mono', 600], ['IBM Plex Mono', 700], ['Syne', 600], ['Syne', 700], ['Syne', 800],
];

test('offline: fonts and QR library come from the program, no token needed, nothing asked of any other host', async () => {
  for (const a of ASSETS) {
    const res = await fetch(server.base + a.path + (a.path === '/css2' ? '?family=x' : ''));
    assert.equal(res.status, 200, a.path);
    assert.equal(res.headers.get('content-type'), a.type, a.path);
    const body = Buffer.from(await res.arrayBuffer());
    if (a.npm) assert.ok(body.equals(fs.readFileSync(path.join(h.NPM, a.npm))), a.path + ' differs from ' + a.npm);
  }
  for (const other of ['/fonts/', '/fonts/syne-latin-400-normal.woff2', '/npm/qrcodejs@1.0.0/qrcode.js', '/css2/']) {
    assert.equal((await fetch(server.base + other)).status, 401, other);
  }

  const page = await openPage({ init: spyOnQRCode });
  await page.evaluate(() => document.fonts.ready);
  const faces = await page.evaluate(async (list) => {
    const out = [];
    for (const [family, weight] of list) {
      const loaded = await document.fonts.load(`${weight} 16px "${family}"`, 'Aa');
      out.push([family, weight, loaded.map((f) => f.status).join(), document.fonts.check(`${weight} 16px "${family}"`, 'Aa')]);
    }
    return out;
  }, FACES);
  assert.deepEqual(faces, FACES.map(([f, w]) => [f, w, 'loaded', true]));
  // The faces the text is actually drawn with, as the browser's engine reports them.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  const { root } = await cdp.send('DOM.getDocument');
  const drawnWith = async (selector) => {
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    return fonts.map((f) => f.familyName).join();
  };
  const drawn = {};
  for (const sel of ['.logo', '#generateBtn', '.lbl', '#passphrase ~ .hint', '.clk-time']) drawn[sel] = await drawnWith(sel);
  assert.deepEqual(drawn, {
    '.logo': 'Syne ExtraBold', '#generateBtn': 'Syne', '.lbl': 'IBM Plex Mono SemiBold', '#passphrase ~ .hint': 'IBM Plex Mono', '.clk-time': 'IBM Plex Mono SemiBold',
  });

  await answerWith(page, { success: true, result: KNOWN_WORDS.join(' ') });
  await derive(page, { secret: 'any secret at all' });
  await page.click('#qrTab');
  await page.waitForSelector('#qrCode canvas', { state: 'attached' });
  assert.equal((await page.evaluate(() => window.qrCalls)).length, 1);
  const own = new Set(page.context().stats.own);
  for (const a of ASSETS) assert.ok(own.has(a.path), 'asked of the service: ' + a.path);
  assert.deepEqual(page.context().stats.blocked, [], 'nothing is asked of any host but the service');
  await closePage(page);
});

test('Content-Security-Policy: the page\'s own inline code by hash, its own origin, data: images, no framing', async () => {
  const res = await fetch(server.url);
  const policy = res.headers.get('content-security-policy');
  const html = await res.text();
  // Hashes computed here from the page as served, with line ends as the HTML parser leaves them.
  const hash = (tag) => [...html.matchAll(new RegExp(`<${tag}>([\\s\\S]*?)</${tag}>`, 'g'))]
    .map((m) => `'sha256-${crypto.createHash('sha256').update(m[1].replace(/\r\n?/g, '\n'), 'utf8').digest('base64')}'`);
  assert.equal(hash('script').length, 1);
  assert.equal(hash('style').length, 1);
  assert.equal(policy, [
    "default-src 'none'",
    `script-src 'self' ${hash('script')}`,
    `style-src 'self' ${hash('style')}`,
    "connect-src 'self'",
    'img-src data:',
    "font-src 'self'",
    "base-uri 'none'",
    "form-action 'none'",
    "frame-ancestors 'none'",
  ].join('; '));
  assert.equal((await fetch(server.url)).headers.get('content-security-policy'), policy, 'the same for the whole run');

  // The policy is enforced: a script that is not the one hashed does not run, and says so.
  const page = await openPage({ keepPolicy: true, rewrite: (text) => text.replace("'use strict';", "'use strict'; ") });
  await h.waitUntil(() => page.evaluate(() => window.cspViolations.length > 0), 'a policy violation');
  assert.deepEqual(await page.evaluate(() => [window.cspViolations, typeof ACCESS_TOKEN]), [['script-src-elem inline'], 'undefined']);
  await page.evaluate(() => { window.cspViolations = []; });
  await closePage(page);

  // A frame around the page is refused, even by a document of no policy of its own.
  const context = await h.newContext(browser, server);
  const host = await context.newPage();
  await host.setContent(`<iframe src="${server.url}"></iframe>`);
  const frame = host.frames()[1];
  assert.notEqual(frame.url(), server.url);
  assert.equal(await frame.evaluate(() => typeof ACCESS_TOKEN), 'undefined');
  await context.close();
});

test('the token leaves the address bar once the page has loaded; API calls still carry it', async () => {
  const cases = [
    { open: '/?token=' + server.token, left: '/' },
    { open: '/index.html?token=' + server.token + '#top', left: '/index.html#top' },
  ];
  for (const c of cases) {
    const context = await h.newContext(browser, server);
    const page = await context.newPage();
    await page.goto(server.base + c.open);
    assert.equal(await page.evaluate(() => location.href), server.base + c.left);
    assert.equal(page.url(), server.base + c.left);
    await fillForm(page, { mode: 1, count: 12, secret: 'correct horse battery staple' });
    const [request] = await Promise.all([page.waitForRequest('**/api/generate**'), page.click('#generateBtn')]);
    assert.equal(request.url(), server.base + '/api/generate?token=' + server.token);
    await page.waitForSelector('#mnemonicPage:not([hidden])');
    // The entry was replaced, not added: one step back leaves the page.
    await page.goBack();
    assert.equal(page.url(), 'about:blank');
    await context.close();
  }
});

// Contrast ratio (WCAG 2) of an element's text against what lies behind it,
// for the element itself or one of its pseudo-elements.
function contrastOf(selector, pseudo) {
  const parse = (c) => { const v = c.match(/[\d.]+/g).map(Number); return { r: v[0], g: v[1], b: v[2], a: v.length > 3 ? v[3] : 1 }; };
  const over = (top, under) => ({
    r: top.r * top.a + under.r * (1 - top.a), g: top.g * top.a + under.g * (1 - top.a), b: top.b * top.a + under.b * (1 - top.a), a: 1,
  });
  const el = document.querySelector(selector);
  const layers = [];
  for (let n = el; n; n = n.parentElement) {
    const bg = parse(getComputedStyle(n).backgroundColor);
    if (bg.a > 0) layers.push(bg);
    if (bg.a === 1) break;
  }
  let back = { r: 255, g: 255, b: 255, a: 1 };
  for (const layer of layers.reverse()) back = over(layer, back);
  const style = getComputedStyle(el, pseudo);
  const fore = over(parse(style.color), back);
  const lum = (c) => {
    const ch = [c.r, c.g, c.b].map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
    return 0.2126 * ch[0] + 0.7152 * ch[1] + 0.0722 * ch[2];
  };
  const [hi, lo] = [lum(fore), lum(back)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

test('accessible: axe-core finds nothing serious on any view; contrast; focus and announcements', async () => {
  const page = await openPage();
  await answerWith(page, { success: true, result: KNOWN_WORDS.join(' ') });
  const findings = {};
  const check = async (name) => { findings[name] = await h.axeFindings(page); };
  const focused = () => page.evaluate(() => document.activeElement.id);
  const live = () => page.textContent('#batchLive');

  await check('home');
  const wcag22 = {};
  const check22 = async (name) => { wcag22[name] = await h.axeFindings(page, { tags: h.WCAG22AA }); };
  await check22('home');
  const contrast = {};
  // A string expression, since the page's policy refuses eval from within it.
  const ratio = (sel, pseudo = null) => page.evaluate(`(${contrastOf})(${JSON.stringify(sel)}, ${JSON.stringify(pseudo)})`);
  contrast.hint = await ratio('#passphrase ~ .hint');
  contrast['trim note'] = await ratio('#trimNote');
  contrast.placeholder = await ratio('#secret', '::placeholder');
  contrast['inactive mode tab'] = await ratio('#modeTab1');

  await derive(page, { secret: 'any secret at all', passphrase: 'pp' });
  assert.equal(await focused(), 'backBtn', 'the first control of the result view');
  assert.equal(await live(), 'Batch 1 of 4: 1 abandon, 2 ability, 3 able');
  assert.equal(await page.getAttribute('#batchLive', 'aria-live'), 'polite');
  await check('result');
  await check22('result');
  await page.click('#pwGenerate');
  await check('password panel');
  contrast['inactive side tab'] = await ratio('#qrTab');
  await page.click('#nextBtn');
  assert.equal(await live(), 'Batch 2 of 4: 4 about, 5 above, 6 absent');
  await page.click('#qrTab');
  await page.waitForSelector('#qrCode canvas', { state: 'attached' });
  await check('QR tab');
  await page.focus('#qrBox');
  await page.keyboard.press('Enter');
  assert.equal(await page.$eval('#qrBox', (e) => e.classList.contains('revealed')), true, 'the QR square works from the keyboard');
  await page.click('#qrWarn');
  await check('modal');
  assert.deepEqual(findings, { home: [], result: [], 'password panel': [], 'QR tab': [], modal: [] });
  assert.deepEqual(wcag22, { home: [], result: [] }, 'WCAG 2.2 AA, every impact');
  for (const [name, ratio] of Object.entries(contrast)) assert.ok(ratio >= 4.5, `${name}: ${ratio.toFixed(2)}:1`);
  assert.equal(Object.keys(contrast).length, 5);

  await page.keyboard.press('Escape');
  assert.equal(await homeShown(page), false);
  await page.keyboard.press('Escape');
  assert.equal(await homeShown(page), true);
  assert.equal(await focused(), 'secret', 'the focus is not lost with the hidden view: first control of the input view');
  assert.equal(await live(), '');
  await closePage(page);
});
