'use strict';
// The same inputs through every way into krv99, against each other and
// against the independent Python reference (tests/lib/krv99test/reference.py:
// python3-argon2, python3-cryptography, hashlib, python3-mnemonic).
//
// Thirty cases drawn from a fixed seed (composed, decomposed and full-width
// text, emoji, White_Space and look-alikes at the ends, counts 1 to 99,
// stretch -2 to 25, non-ASCII application salts, texts at the edges of the
// secret's rules) go through
//   piped  krv99 derive with the secret and passphrase as lines on standard input
//   api    POST /api/generate of `krv99 --listen [--custom-salt]`
//   page   the offline page in Chromium: through the form when it offers the
//          count, else through krv99.derive
// Each path reads the text by its own rule (modelled below); what the engine
// then receives is derived by the reference, and the path must give those
// words, or refuse where its rule refuses. Paths whose engines receive the
// same inputs must agree. A case a path cannot express (the API has no
// stretch and takes its salt from the server) is left out for that path
// only; no case is left out because paths disagree.

const assert = require('node:assert/strict');
const { execFile, spawn } = require('node:child_process');
const path = require('node:path');
const test = require('node:test');
const h = require('../webpage/helpers');
const { DEFAULT_SALT, openPage, deriveOutcome, formOutcome } = require('./offline_page');

const PAGE = process.env.KRV99_PAGE;
const BIN = process.env.KRV99_BIN;
const SEED = 0x4b523939;
const CASE_COUNT = 30;
const LIMIT_MS = 300000;  // one derivation's bound; only reached when something is broken

/* ---------- the cases ---------- */

// mulberry32: a small generator whose sequence is the same everywhere.
function generator(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (lo, hi) => lo + Math.floor(next() * (hi - lo + 1));
  return { chance: (p) => next() < p, int, pick: (list) => list[int(0, list.length - 1)] };
}

// Unicode White_Space: the set the piped program and the pages trim. Line
// feed and carriage return are left out: they end a piped line and a text
// field drops them.
const WHITE_SPACE = '\t\u000b\u000c \u0085\u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009' +
  '\u200a\u2028\u2029\u202f\u205f\u3000';
const WHITE_SPACE_SET = new Set([...WHITE_SPACE, '\n', '\r']);
// Blank to the eye, but no White_Space: no path trims them.
const LOOK_ALIKES = ['\ufeff', '\u200b'];

const fullWidth = (s) => s.replace(/[!-~]/g, (ch) => String.fromCodePoint(ch.codePointAt(0) - 0x21 + 0xff01)).replace(/ /g, '\u3000');
const COMPOSED = ['Crème brûlée', 'Ångström', 'naïve café', 'Øresund piñata', 'Pražská čtvrť', 'Ελληνικά'];
const ASCII = ['correct', 'horse', 'battery', 'staple', 'Tr0ub4dor', '42', 'x'];
const FRAGMENTS = {
  composed: COMPOSED,
  decomposed: COMPOSED.map((s) => s.normalize('NFD')),
  fullWidth: ASCII.map(fullWidth),
  emoji: ['🔐', '👩‍💻', '👍🏽', '🇫🇷', '☕', '🧂'],
  other: ['Пароль', 'κλειδί', '漢字かな', '㎏', 'ﬁne', '①②', 'Ⅻ', '٣'],
  ascii: ASCII,
};
// Secrets at the edges of the rules, each read differently by some path:
// short or digits only after NFKD but not as read, digits only after
// trimming, 8 bytes only with the white space counted.
const RULE_EDGES = ['㎏㎏㎏', '１２３４５６７８', '-１２３', '12345678', ' 1234567 ', '\u3000abc\u3000', 'ab\u00e9cd\u00e9',
  '\u00a0\u00a0123456789'];
const SALTS = ['Sel de mer — ½ café ☕', 'Sel de mer — ½ café ☕'.normalize('NFD'), fullWidth('my salt'), '塩 salt',
  'мой-соль', ' spaced salt '];

function phrase(r, parts) {
  const kinds = Object.keys(FRAGMENTS);
  const out = [];
  for (let i = 0; i < parts; i++) out.push(r.pick(FRAGMENTS[r.pick(kinds)]));
  return out.join(r.pick([' ', '', '-', '\u3000']));
}

function ends(r, text) {
  const pad = () => (r.chance(0.2) ? r.pick(LOOK_ALIKES) : '') + WHITE_SPACE[r.int(0, WHITE_SPACE.length - 1)];
  return (r.chance(0.5) ? pad() : '') + text + (r.chance(0.5) ? pad() : '');
}

function makeCases() {
  const r = generator(SEED);
  const cases = [];
  for (let i = 0; i < CASE_COUNT; i++) {
    const scheme = r.chance(0.15) ? 'bip39' : 'krv99';
    let secret = r.chance(0.2) ? r.pick(RULE_EDGES) : phrase(r, r.int(2, 4));
    if (r.chance(0.4)) secret = ends(r, secret);
    let passphrase = r.chance(0.4) ? '' : phrase(r, r.int(1, 2));
    if (passphrase !== '' && r.chance(0.3)) passphrase = ends(r, passphrase);
    const c = { id: 'case-' + i, scheme, secret: { utf8: secret }, passphrase: { utf8: passphrase } };
    if (scheme === 'bip39') {
      Object.assign(c, { wordCount: r.pick([12, 24]), stretch: 0, applicationSalt: { utf8: DEFAULT_SALT } });
    } else {
      Object.assign(c, {
        // Half of them a count the form offers (multiples of 9).
        wordCount: r.chance(0.5) ? 9 * r.int(1, 11) : r.int(1, 99),
        stretch: r.chance(0.35) ? 0 : r.int(-2, 25),
        applicationSalt: { utf8: r.chance(0.5) ? DEFAULT_SALT : r.pick(SALTS) },
      });
    }
    cases.push(c);
  }
  return cases;
}

/* ---------- each path's reading rule ---------- */

function trimWhiteSpace(text) {
  const chars = [...text];
  let begin = 0;
  let end = chars.length;
  while (begin < end && WHITE_SPACE_SET.has(chars[begin])) begin++;
  while (end > begin && WHITE_SPACE_SET.has(chars[end - 1])) end--;
  return chars.slice(begin, end).join('');
}

// The Master Secret's rules on the text as the path read it: a refusal, or
// null. The length and digits rules are met by that text or by its NFKD form.
function secretRefusal(secret) {
  if (Buffer.byteLength(secret, 'utf8') > 65536) return 'secret must be at most 65536 bytes';
  const lengthOrDigits = (text) => {
    if (Buffer.byteLength(text, 'utf8') < 8) return 'secret must be at least 8';
    if (/^[0-9]+$/.test(text)) return 'secret cannot be numbers only';
    return null;
  };
  const asRead = lengthOrDigits(secret);
  return asRead && lengthOrDigits(secret.normalize('NFKD')) ? asRead : null;
}

const FORM_COUNTS = { krv99: [9, 18, 27, 36, 45, 54, 63, 72, 81, 90, 99], bip39: [12, 24] };
const throughForm = (c) => FORM_COUNTS[c.scheme].includes(c.wordCount);

// What the engine receives on `path`: {engine: inputs}, {refused: why}, or
// null when the path cannot express the case.
function model(c, path) {
  let secret = c.secret.utf8;
  let passphrase = c.passphrase.utf8;
  let stretch = c.stretch;
  if (path === 'piped') {
    secret = trimWhiteSpace(secret);
    passphrase = trimWhiteSpace(passphrase);
  } else if (path === 'api') {
    if (c.scheme === 'krv99' && c.stretch !== 0) return null;
    stretch = 0;
  } else if (path === 'page' && throughForm(c)) {
    secret = trimWhiteSpace(secret);  // the form trims the secret only
  }
  const refused = secretRefusal(secret);
  if (refused) return { refused };
  const salt = c.scheme === 'krv99' ? c.applicationSalt.utf8 : DEFAULT_SALT;
  return { engine: { scheme: c.scheme, secret, passphrase, count: c.wordCount, stretch, salt } };
}

/* ---------- the paths ---------- */

function run(file, args, { input = '', env = process.env, cwd } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(file, args, { env, cwd, stdio: ['pipe', 'pipe', 'pipe'] });
    const out = [];
    const err = [];
    const timer = setTimeout(() => child.kill('SIGKILL'), LIMIT_MS);
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => err.push(d));
    child.on('error', reject);
    child.on('close', (status) => {
      clearTimeout(timer);
      resolve({ status, stdout: Buffer.concat(out).toString('utf8'), stderr: Buffer.concat(err).toString('utf8') });
    });
    child.stdin.end(input);
  });
}

async function piped(c) {
  const args = ['-m', c.scheme, '-w', String(c.wordCount)];
  if (c.scheme === 'krv99') {
    if (c.applicationSalt.utf8 !== DEFAULT_SALT) args.push('--custom-salt=' + c.applicationSalt.utf8);
    args.push('--stretch=' + c.stretch);
  }
  const input = c.secret.utf8 + '\n' + c.passphrase.utf8 + '\n';
  const { status, stdout, stderr } = await run(BIN, [...args, 'derive'], { input, env: { ...process.env, TERM: 'dumb' } });
  if (status !== 0) {
    const refusal = (stdout + stderr).split('\n').find((l) => l.startsWith('❌'));
    return { refused: refusal || 'exit status ' + status };
  }
  // Each batch is drawn again as the reader moves on: the first sight of each position.
  const shown = new Map();
  for (const m of stdout.matchAll(/(\d+)\. ([a-z]+) /g)) if (!shown.has(+m[1])) shown.set(+m[1], m[2]);
  return { words: [...shown.keys()].sort((a, b) => a - b).map((k) => shown.get(k)).join(' ') };
}

async function throughApi(cases) {
  const results = new Map();
  const salts = [...new Set(cases.map((c) => c.applicationSalt.utf8))];
  for (const salt of salts) {
    const server = await h.startProgram(salt === DEFAULT_SALT ? [] : ['--custom-salt=' + salt]);
    try {
      for (const c of cases.filter((x) => x.applicationSalt.utf8 === salt)) {
        const reply = await h.apiGenerate(server, {
          secret: c.secret.utf8, passphrase: c.passphrase.utf8, mode: c.scheme === 'bip39' ? 1 : 0, wordCount: c.wordCount,
        });
        results.set(c.id, reply.success === true ? { words: reply.result } : { refused: String(reply.error) });
      }
    } finally {
      await server.stop();
    }
  }
  return results;
}

async function throughPage(browser, cases) {
  const { context, page, leaving, errors } = await openPage(browser, PAGE);
  await page.evaluate(() => krv99.ready);
  const results = new Map();
  for (const c of cases) results.set(c.id, await (throughForm(c) ? formOutcome(page, c) : deriveOutcome(page, c)));
  await context.close();
  return { results, leaving, errors };
}

// The reference's words for each distinct set of engine inputs, in one run.
function reference(inputs) {
  const script = [
    'import json, sys',
    'sys.path.insert(0, sys.argv[1])',
    'from krv99test.reference import bip39_mnemonic, krv99_mnemonic',
    'out = []',
    'for c in json.load(sys.stdin):',
    '    if c["scheme"] == "bip39":',
    '        out.append(bip39_mnemonic(c["secret"], c["passphrase"], c["count"]))',
    '    else:',
    '        out.append(krv99_mnemonic(c["secret"], c["passphrase"], c["count"], c["stretch"], c["salt"]))',
    'json.dump(out, sys.stdout)',
  ].join('\n');
  const lib = process.env.KRV99_TEST_LIB || path.join(h.REPO, 'tests', 'lib');
  return new Promise((resolve, reject) => {
    const child = execFile('/usr/bin/python3', ['-c', script, lib], { cwd: '/', maxBuffer: 1 << 24, timeout: 30 * LIMIT_MS },
      (e, stdout) => (e ? reject(e) : resolve(JSON.parse(stdout))));
    child.stdin.end(JSON.stringify(inputs));
  });
}

/* ---------- the test ---------- */

const show = (s) => JSON.stringify(s).replace(/[\u0080-\uffff]/g, (ch) => '\\u' + ch.charCodeAt(0).toString(16).padStart(4, '0'));

test('the generated cases are the same every run and reach what they are meant to', () => {
  const cases = makeCases();
  assert.deepEqual(makeCases(), cases);
  assert.equal(cases.length, CASE_COUNT);
  const krv = cases.filter((c) => c.scheme === 'krv99');
  const counts = krv.map((c) => c.wordCount);
  const stretches = krv.map((c) => c.stretch);
  assert.ok(Math.min(...counts) >= 1 && Math.max(...counts) <= 99);
  assert.ok(Math.min(...stretches) >= -2 && Math.max(...stretches) <= 25);
  // Every path's rule matters somewhere: a count only krv99.derive takes, a
  // stretch the API cannot express, a trimmed end, a custom salt, a refusal.
  assert.ok(krv.some((c) => !throughForm(c)) && krv.some((c) => throughForm(c)));
  assert.ok(krv.some((c) => c.stretch !== 0) && krv.some((c) => c.stretch === 0));
  assert.ok(cases.some((c) => trimWhiteSpace(c.secret.utf8) !== c.secret.utf8));
  assert.ok(cases.some((c) => trimWhiteSpace(c.passphrase.utf8) !== c.passphrase.utf8));
  assert.ok(krv.some((c) => c.applicationSalt.utf8 !== DEFAULT_SALT && /[^\x00-\x7f]/.test(c.applicationSalt.utf8)));
  assert.ok(cases.some((c) => model(c, 'piped').refused));
});

test('piped, API and offline page give the reference\'s words for what each reads', { skip: !(PAGE && BIN), timeout: 1800000 }, async (t) => {
  const cases = makeCases();
  const paths = ['piped', 'api', 'page'];
  const expected = new Map(cases.map((c) => [c.id, Object.fromEntries(paths.map((p) => [p, model(c, p)]))]));
  // One reference run per distinct engine input.
  const keys = new Map();
  for (const e of expected.values()) {
    for (const m of Object.values(e)) if (m && m.engine) keys.set(JSON.stringify(m.engine), m.engine);
  }
  const started = Date.now();
  const browser = await h.launchBrowser();
  let page;
  let fromReference;
  const got = { piped: new Map() };
  try {
    // The page derives on its own thread while the program and the
    // reference take turns on the rest.
    [page, fromReference] = await Promise.all([
      throughPage(browser, cases),
      reference([...keys.values()]),
      (async () => {
        for (const c of cases) got.piped.set(c.id, await piped(c));
        got.api = await throughApi(cases.filter((c) => model(c, 'api')));
      })(),
    ]);
  } finally {
    await browser.close();
  }
  got.page = page.results;
  const words = new Map([...keys.keys()].map((k, i) => [k, fromReference[i]]));
  t.diagnostic('seconds: ' + ((Date.now() - started) / 1000).toFixed(0) + ', reference runs: ' + keys.size);

  const faults = [];
  for (const c of cases) {
    const row = [];
    const engineOf = {};
    for (const p of paths) {
      const want = expected.get(c.id)[p];
      if (!want) continue;
      const answer = got[p].get(c.id);
      row.push(p + ': ' + show(answer));
      if (want.refused) {
        if (answer.refused === undefined) row.push('  ' + p + ' should refuse (' + want.refused + ')');
        continue;
      }
      const key = JSON.stringify(want.engine);
      engineOf[p] = key;
      if (answer.words !== words.get(key)) row.push('  ' + p + ' should give the reference\'s ' + show(words.get(key)));
    }
    // Paths whose engines receive the same text give the same words.
    for (const [a, b] of [['piped', 'api'], ['piped', 'page'], ['api', 'page']]) {
      if (engineOf[a] && engineOf[a] === engineOf[b] && got[a].get(c.id).words !== got[b].get(c.id).words) {
        row.push('  ' + a + ' and ' + b + ' read the same text but part');
      }
    }
    if (row.some((l) => l.startsWith('  '))) {
      faults.push(c.id + ' ' + c.scheme + ' secret ' + show(c.secret.utf8) + ' passphrase ' + show(c.passphrase.utf8) +
        ' words ' + c.wordCount + ' stretch ' + c.stretch + ' salt ' + show(c.applicationSalt.utf8) + '\n    ' + row.join('\n    '));
    }
  }
  assert.deepEqual(page.leaving, []);
  assert.deepEqual(page.errors, []);
  assert.equal(faults.length, 0, faults.length + ' of ' + cases.length + ' cases part:\n' + faults.join('\n'));
});
