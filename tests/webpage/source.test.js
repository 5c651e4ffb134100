'use strict';
// The page file as the program embeds it, and the page opened straight from
// disk, with no server to fill in its placeholders.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./helpers');

test('page file: UTF-8, CR LF line ends, the four placeholders and nothing like them', () => {
  const raw = fs.readFileSync(h.PAGE_FILE);
  const text = raw.toString('utf8');
  assert.ok(Buffer.from(text, 'utf8').equals(raw), 'not valid UTF-8');
  assert.equal(text.charCodeAt(0) === 0xfeff, false, 'no byte-order mark');
  assert.equal((text.match(/\r(?!\n)/g) || []).length, 0, 'a lone CR');
  assert.equal((text.match(/(?<!\r)\n/g) || []).length, 0, 'a line ending in LF alone');
  assert.ok(text.endsWith('</html>\r\n'));

  const markers = text.match(/\{\{[^}]*\}\}/g);
  assert.deepEqual(markers.sort(), ['{{ALLOWED_CHARS}}', '{{TIMEZONES}}', '{{TOKEN}}', '{{VERSION}}']);
  assert.equal(text.split('{' + '{').length - 1, 4, 'an opening brace pair outside the placeholders');
});

test('page file: pinned QR library and font stylesheet on its own origin, no other host, nothing kept in the browser', () => {
  const file = fs.readFileSync(h.QR_LIBRARY_FILE);
  assert.ok(file.equals(fs.readFileSync(path.join(h.NPM, 'qrcodejs', 'qrcode.min.js'))), 'the qrcodejs 1.0.0 file, byte for byte');
  const digest = 'sha384-' + crypto.createHash('sha384').update(file).digest('base64');
  assert.equal(h.QR_LIBRARY_SRI, digest, 'integrity digest of the qrcodejs 1.0.0 file');
  assert.equal(h.QR_LIBRARY_URL, '/npm/qrcodejs@1.0.0/qrcode.min.js');

  const link = h.PAGE_SOURCE.match(/<link rel="stylesheet" href="([^"]+)">/);
  assert.match(link[1], /^\/[^/]/, 'a path on the page\'s own origin');
  const fonts = new URL(link[1].replaceAll('&amp;', '&'), 'http://own.origin');
  assert.equal(fonts.pathname, '/css2');
  assert.deepEqual(fonts.searchParams.getAll('family'), ['IBM Plex Mono:wght@400;600;700', 'Syne:wght@600;700;800']);
  assert.equal(fonts.searchParams.get('display'), 'swap');

  // The only absolute URL left is the SVG namespace, which names and fetches nothing.
  assert.deepEqual([...new Set(h.PAGE_SOURCE.match(/\b[a-z]+:\/\/[^\s'"()]*/gi))], ['http://www.w3.org/2000/svg']);
  assert.ok(!/@import|url\((?!"data:)/.test(h.PAGE_SOURCE), 'the inline style loads nothing but data: images');

  for (const api of ['localStorage', 'sessionStorage', 'document.cookie', 'indexedDB', 'caches.']) {
    assert.ok(!h.PAGE_SOURCE.includes(api), api);
  }
});

test('page opened as a file: built-in alphabet and 36 cities, password and clocks work', async () => {
  const browser = await h.launchBrowser();
  try {
    const context = await h.newContext(browser, null, { viewport: { width: 390, height: 844 } });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.clock.install({ time: new Date('2024-06-01T12:00:00Z') });
    await page.clock.pauseAt(new Date('2024-06-01T12:00:30Z'));
    await page.goto('file://' + h.PAGE_FILE);
    await page.clock.runFor(20);
    const state = await page.evaluate(() => ({
      charset: CHARSET,
      cities: CITIES,
      cards: document.querySelectorAll('#clockStrip .clk').length,
      london: [...document.querySelectorAll('#clockStrip .clk')].find((c) => c.querySelector('.clk-name').textContent === 'London').querySelector('.clk-time').textContent,
      face: document.querySelector('.clk-face').getBoundingClientRect().width,
    }));
    assert.deepEqual(state, { charset: h.ALPHABET, cities: h.CITY_NAMES, cards: 252, london: '13:00:30', face: 40 });

    // The batch password draws on the built-in alphabet.
    await page.evaluate(() => {
      words = ['abandon', 'ability', 'able'];
      batches = 1;
      document.getElementById('homePage').hidden = true;
      document.getElementById('mnemonicPage').hidden = false;
      setPanelOpen(true);
      render();
    });
    await page.selectOption('#pwLength', '8');
    await page.click('#pwGenerate');
    await page.click('#pwEye');
    assert.equal(await page.textContent('#pwValue'), '7S9ArGpk');
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await browser.close();
  }
});
