'use strict';
// The offline page's engine (the argon2/ library as WebAssembly) in Node:
// RFC 9106's Argon2id vector, agreement with Debian's libargon2 (through
// python3-argon2) over shapes that reach every addressing path, and the wipe
// that must leave no input or result in the module's memory.

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const test = require('node:test');

const WASM = process.env.KRV99_ENGINE_WASM;

// What the page's worker gives the engine (offline/worker.js).
const IMPORTS = { wasi_snapshot_preview1: { fd_close: () => 8, fd_seek: () => 8, fd_write: () => 8 } };

function load() {
  const instance = new WebAssembly.Instance(new WebAssembly.Module(fs.readFileSync(WASM)), IMPORTS);
  instance.exports._initialize();
  return instance.exports;
}

// Runs Argon2id in the engine; returns the tag and leaves the memory unwiped.
function argon2id(e, { password, salt, secret = Buffer.alloc(0), ad = Buffer.alloc(0), t, m, p, length }) {
  const inputs = [password, salt, secret, ad];
  const total = inputs.reduce((n, b) => n + b.length, 0);
  const at = e.krv99_exchange(Math.max(total, length));
  assert.notEqual(at, 0);
  let offset = at;
  for (const b of inputs) {
    new Uint8Array(e.memory.buffer).set(b, offset);
    offset += b.length;
  }
  const code = e.krv99_argon2id(password.length, salt.length, secret.length, ad.length, t, m, p, length);
  assert.equal(code, 0, 'engine error ' + code);
  return Buffer.from(new Uint8Array(e.memory.buffer, at, length));
}

test('the engine asks its host for nothing but the three file calls the worker answers', { skip: !WASM }, () => {
  const imports = WebAssembly.Module.imports(new WebAssembly.Module(fs.readFileSync(WASM)));
  assert.deepEqual(imports.map((i) => i.module + '.' + i.name).sort(),
    Object.keys(IMPORTS.wasi_snapshot_preview1).map((n) => 'wasi_snapshot_preview1.' + n).sort());
});

test('RFC 9106 Argon2id test vector (secret value and associated data included)', { skip: !WASM }, () => {
  const e = load();
  const tag = argon2id(e, {
    password: Buffer.alloc(32, 1), salt: Buffer.alloc(16, 2), secret: Buffer.alloc(8, 3), ad: Buffer.alloc(12, 4),
    t: 3, m: 32, p: 4, length: 32,
  });
  assert.equal(tag.toString('hex'), '0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659');
});

// One lane, an odd number of lanes (the last lockstep pair is single), a
// memory size that is no multiple of 4 x lanes, several address blocks per
// segment, a short and a long tag.
const SHAPES = [
  { t: 1, m: 8, p: 1, length: 4 },
  { t: 2, m: 256, p: 4, length: 64 },
  { t: 3, m: 1000, p: 3, length: 16 },
  { t: 1, m: 4096, p: 2, length: 100 },
  { t: 4, m: 600, p: 5, length: 32 },
];

test('agrees with libargon2 over shapes that reach every addressing path', { skip: !WASM }, () => {
  const cases = SHAPES.map((s, i) => ({
    ...s, password: Buffer.from('krv99 engine case ' + i), salt: Buffer.from('salt of case ' + i + ' ....'),
  }));
  const script = [
    'import json, sys',
    'from argon2.low_level import Type, hash_secret_raw',
    'for c in json.load(sys.stdin):',
    '    print(hash_secret_raw(bytes.fromhex(c["pw"]), bytes.fromhex(c["salt"]), time_cost=c["t"],',
    '        memory_cost=c["m"], parallelism=c["p"], hash_len=c["length"], type=Type.ID, version=19).hex())',
  ].join('\n');
  const expected = execFileSync('/usr/bin/python3', ['-c', script], {
    cwd: '/', input: JSON.stringify(cases.map((c) => ({ ...c, pw: c.password.toString('hex'), salt: c.salt.toString('hex') }))),
  }).toString().trim().split('\n');
  const e = load();
  cases.forEach((c, i) => {
    assert.equal(argon2id(e, c).toString('hex'), expected[i], JSON.stringify(SHAPES[i]));
    e.krv99_wipe();
  });
});

function holds(haystack, needle) {
  return Buffer.from(haystack.buffer, haystack.byteOffset, haystack.byteLength).indexOf(needle) >= 0;
}

test('the wipe leaves neither the password nor the tag nor the working memory behind', { skip: !WASM }, () => {
  const e = load();
  // Longer than the tag, which is written over the start of the inputs.
  const password = Buffer.from('a password that must not stay in the module, long enough to outlast the tag over it');
  const tail = password.subarray(64);
  const tag = argon2id(e, { password, salt: Buffer.alloc(32, 7), t: 2, m: 2048, p: 4, length: 64 });
  const before = new Uint8Array(e.memory.buffer);
  assert.ok(holds(before, tail) && holds(before, tag.subarray(0, 16)));
  // The module's 1 KiB blocks that are not all zeros (the working memory
  // alone is 2048 of them here).
  const nonZeroBlocks = (mem) => {
    let n = 0;
    for (let i = 0; i + 1024 <= mem.length; i += 1024) {
      if (mem.subarray(i, i + 1024).some((b) => b !== 0)) n++;
    }
    return n;
  };
  e.krv99_wipe();
  const after = new Uint8Array(e.memory.buffer);
  assert.ok(!holds(after, tail), 'password left behind');
  assert.ok(!holds(after, tag.subarray(0, 16)), 'tag left behind');
  assert.ok(nonZeroBlocks(after) < 64, nonZeroBlocks(after) + ' non-zero blocks left');
});

test('bad parameters and oversized inputs are refused, not trapped', { skip: !WASM }, () => {
  const e = load();
  const at = e.krv99_exchange(64);
  assert.notEqual(at, 0);
  assert.equal(e.krv99_argon2id(8, 8, 0, 0, 0, 64, 1, 32), 1, 'no pass');
  assert.equal(e.krv99_argon2id(8, 8, 0, 0, 1, 7, 1, 32), 1, 'memory below 8 KiB');
  assert.equal(e.krv99_argon2id(8, 8, 0, 0, 1, 64, 1, 3), 1, 'tag below 4 bytes');
  assert.equal(e.krv99_argon2id(60, 60, 0, 0, 1, 64, 1, 32), 3, 'inputs beyond the exchange buffer');
  assert.equal(e.krv99_exchange(2 << 20), 0, 'exchange buffer beyond its limit');
});

/* ---------- the built page's scripts: worker, load checks, krv99.derive ---------- */

const path = require('node:path');
const { readPage, edit, loadPage, pageParts, Recorder } = require('./harness.js');

const PAGE = process.env.KRV99_PAGE;
const REPO = path.resolve(__dirname, '../..');
const VECTORS = JSON.parse(fs.readFileSync(path.join(REPO, 'vectors/krv99-vectors-v1.json'), 'utf8')).cases;

const vector = (id) => VECTORS.find((c) => c.id === id);
const outcome = (promise) => Promise.resolve(promise).then((m) => ({ words: m }), (e) => ({ error: e.message }));

// Mnemonics of tests/lib/krv99test/reference.py (independent of the page),
// one per case: [scheme, secret, passphrase, count, stretch, salt].
function reference(cases) {
  const script = [
    'import json, sys',
    'sys.path.insert(0, ' + JSON.stringify(path.join(REPO, 'tests/lib')) + ')',
    'from krv99test import reference as r',
    'for s, secret, p, n, stretch, salt in json.load(sys.stdin):',
    '    print(r.bip39_mnemonic(secret, p, n) if s == "bip39" else r.krv99_mnemonic(secret, p, n, stretch, salt))',
  ].join('\n');
  return execFileSync('/usr/bin/python3', ['-c', script], { cwd: '/', input: JSON.stringify(cases), maxBuffer: 1 << 24 })
    .toString().trim().split('\n');
}

test('the secret rules apply to the text as given or its NFKD form, in UTF-8 bytes, up to 65536 bytes for secret and passphrase',
  { skip: !PAGE, timeout: 300000 }, async () => {
    const krv99 = loadPage(readPage());
    const accepted = [
      ['\u338f\u338f\u338f', ''],                 // 9 bytes; its NFKD "kgkgkg" is 6
      ['\uff11\uff12\uff13\uff14\uff15\uff16\uff17\uff18', ''], // full-width digits are no ASCII digits
      ['-\uff11\uff12\uff13', ''],
      [' 1234567', ''],                           // not trimmed here: the caller trims
      ['a'.repeat(65536), ''],
      ['\u00e9'.repeat(32768), 'p'.repeat(65536)],
      // Short as given, long enough in NFKD form, the form derived from.
      ['\u00e9\u00e9\u00e9', ''],                  // 6 bytes; NFKD splits off the accents: 9
      ['\u337b\u337b', ''],                        // 6 bytes; NFKD "平成平成", 12
    ];
    const refused = [
      ['\u03b1\u03b2\u03b3', '', /at least 8 characters/],  // 6 bytes, in NFKD form too
      ['12345678', '', /numbers only/],
      ['a'.repeat(65537), '', /^secret must be at most 65536 bytes$/],
      ['a'.repeat(65535) + '\u00e9', '', /^secret must be at most 65536 bytes$/],  // 65536 UTF-16 units
      ['\ud83d\ude00'.repeat(16385), '', /^secret must be at most 65536 bytes$/],
      ['correct horse battery staple', 'p'.repeat(65537), /^passphrase must be at most 65536 bytes$/],
      ['correct horse battery staple', '\u00e9'.repeat(32768) + 'p', /^passphrase must be at most 65536 bytes$/],
    ];
    const want = reference(accepted.map(([s, p]) => ['bip39', s, p, 12, 0, '']));
    for (const [i, [secret, passphrase]] of accepted.entries()) {
      const got = await outcome(krv99.derive({ mode: 'bip39', secret, passphrase, words: 12 }));
      assert.deepEqual(got, { words: want[i] }, 'case ' + i);
    }
    for (const [secret, passphrase, message] of refused) {
      for (const mode of ['bip39', 'krv99']) {
        const got = await outcome(krv99.derive({ mode, secret, passphrase, words: 12 }));
        assert.match(got.error || 'derived', message, mode + ': ' + secret.slice(0, 12) + '... of ' + secret.length);
      }
    }
  });

test('krv99.derive answers every bad argument with a rejected promise that says what is wrong',
  { skip: !PAGE, timeout: 300000 }, async () => {
    const krv99 = loadPage(readPage());
    const good = { mode: 'bip39', secret: 'correct horse battery staple', words: 12 };
    const trap = new Proxy({}, { get() { throw new Error('no reading this'); } });
    const cases = [
      [{ ...good, secret: Symbol('s') }, /^the secret must be text$/],
      [{ ...good, secret: () => 'x' }, /^the secret must be text$/],
      [{ ...good, secret: { toString: () => 'correct horse battery staple' } }, /^the secret must be text$/],
      [{ ...good, passphrase: Symbol('p') }, /^the passphrase must be text$/],
      [{ ...good, words: Symbol('n') }, /^the word count must be a whole number/],
      [{ ...good, words: 12n }, /^the word count must be a whole number/],
      [{ ...good, mode: function krv99() {} }, /^Invalid mode$/],
      [{ ...good, mode: 'krv99', words: 9, stretch: Symbol('n') }, /^the stretch factor must be a whole number/],
      [{ ...good, mode: 'krv99', words: 9, salt: () => 's' }, /^the application salt must be text$/],
      [{ ...good, mode: 'krv99', words: 9, salt: 'half \ud800 of a pair' }, /application salt holds U\+D800, half of a UTF-16 surrogate pair/],
      [{ ...good, mode: 'krv99', words: 9, salt: 'a\udfff' }, /application salt holds U\+DFFF/],
      [trap, /^krv99\.derive: the request cannot be read: no reading this$/],
      [Symbol('request'), /^Invalid mode$/],
    ];
    for (const [request, message] of cases) {
      let answer;
      assert.doesNotThrow(() => { answer = krv99.derive(request); }, String(message));
      assert.match((await outcome(answer)).error || 'derived', message);
    }
    // Nothing was left waiting: the next request is answered, with the vector's words.
    const c = vector('bip39-12');
    assert.deepEqual(await outcome(krv99.derive({ mode: 'bip39', secret: c.secret.utf8, words: 12 })), { words: c.words });
  });

// Every 8-byte run (the whole text, if shorter) of each text's UTF-8 form
// and of its NFKD form.
function runs(...texts) {
  const out = [];
  for (const t of texts.filter((t) => t !== '')) {
    for (const form of new Set([t, t.normalize('NFKD')])) {
      const b = Buffer.from(form);
      const width = Math.min(8, b.length);
      for (let i = 0; i + width <= b.length; i++) out.push(b.subarray(i, i + width));
    }
  }
  return out;
}

test('the worker leaves no byte of the secret, passphrase or salt in any buffer it made, after a derivation or a refusal',
  { skip: !PAGE, timeout: 600000 }, async () => {
    const html = readPage();
    const bip = vector('bip39-24-passphrase');
    // A KRV-99 case with every input (not in the vector file), checked with the Python reference.
    const k = { mode: 'krv99', secret: 'Zebra-Quartz probe \u2615 caf\u00e9', passphrase: 'pass \u00fcber alles',
      words: 12, stretch: 2, salt: 'sel-\u00fcnique-du-test' };
    const [kWords] = reference([['krv99', k.secret, k.passphrase, 12, 2, k.salt]]);
    const secret = 'Probe-Secret-\u00c5ngstr\u00f6m-77';
    const cases = [
      ['KRV-99 derived', k, { words: kWords }],
      ['BIP-39 derived', { mode: 'bip39', secret: bip.secret.utf8, passphrase: bip.passphrase.utf8, words: 24 }, { words: bip.words }],
      ['secret too short', { mode: 'bip39', secret: 'Probe-7', words: 12 }, { error: 'secret must be at least 8 characters' }],
      ['secret numbers only', { mode: 'bip39', secret: '8675309112358', words: 12 },
        { error: 'secret cannot be numbers only - please include letters or symbols' }],
      ['secret too long', { mode: 'bip39', secret: secret.repeat(3000), words: 12 }, { error: 'secret must be at most 65536 bytes' }],
      ['word count refused', { mode: 'bip39', secret, words: 13 }, { error: 'invalid BIP39 word count: 13 (must be 12 or 24)' }],
      ['secret not in the Unicode table', { mode: 'bip39', secret: secret + '\u0378', words: 12 }, { error: /U\+0378/ }],
      ['BIP-39 passphrase refused', { mode: 'bip39', secret, passphrase: 'Probe-Passphrase-\u0378', words: 12 }, { error: /U\+0378/ }],
      ['KRV-99 passphrase refused', { mode: 'krv99', secret, passphrase: 'Probe-Passphrase-\u0378', words: 9 }, { error: /U\+0378/ }],
      ['KRV-99 salt refused', { mode: 'krv99', secret, passphrase: 'Probe-Passphrase', words: 9, salt: 'Probe-Salt-\ud800' },
        { error: /surrogate/ }],
      ['KRV-99 word count refused', { mode: 'krv99', secret, passphrase: 'Probe-Passphrase', words: 2041, salt: 'Probe-Salt' },
        { error: /entropy limit reached/ }],
    ];
    const leaks = [];
    for (const [what, request, expected] of cases) {
      const recorder = new Recorder();
      try {
        const krv99 = loadPage(html, { recorder });
        await krv99.ready;
        const got = await outcome(krv99.derive(request));
        if (expected.error instanceof RegExp) assert.match(got.error || 'derived', expected.error, what);
        else assert.deepEqual(got, expected, what);
        assert.ok(recorder.buffers.length > 0 && recorder.memories.length === 1, what + ': nothing recorded');
        for (const where of recorder.holding(runs(request.secret, request.passphrase || '', request.salt || ''))) leaks.push(what + ': left in ' + where);
      } finally {
        recorder.close();
      }
    }
    assert.deepEqual(leaks, [], 'runs of 8 bytes of the secret, passphrase or salt');
  });

// The page's blocks, edited one line at a time.
function flipEngineByte(html) {
  const base64 = pageParts(html).engine;
  const bytes = Buffer.from(base64, 'base64');
  bytes[bytes.length >> 1] ^= 0x01;
  return edit(html, base64, bytes.toString('base64'));
}

const DAMAGED = /compare the file's SHA-256 with the published one/;

test('a damaged or edited page is refused by name at load: the engine, the word list, each constant of the scheme',
  { skip: !PAGE, timeout: 300000 }, async () => {
    const html = readPage();
    const cases = [
      ['one engine byte flipped', flipEngineByte(html), /this file is damaged: its derivation engine is not the one it was built with/],
      ['the engine text cut', edit(html, pageParts(html).engine, pageParts(html).engine.slice(0, -3) + '!'),
        /this file is damaged: its derivation engine/],
      ['one word edited', edit(html, '"abandon","ability"', '"abandon","abilitz"'), /its word list is not the BIP-39 English list/],
      ['Argon2id passes', edit(html, 'passes: 8, memoryKiB', 'passes: 9, memoryKiB'), /Argon2id passes disagree \(9 and 8\)/],
      ['Argon2id memory', edit(html, 'memoryKiB: 262144, lanes', 'memoryKiB: 131072, lanes'), /Argon2id memory \(KiB\) disagree/],
      ['Argon2id lanes', edit(html, 'lanes: 4, tagLength: 64 },\n  saltInfo', 'lanes: 1, tagLength: 64 },\n  saltInfo'),
        /Argon2id lanes disagree/],
      ['Argon2id passes in the data', edit(html, '"argon2Passes":8', '"argon2Passes":3'), /Argon2id passes disagree \(8 and 3\)/],
      ['PBKDF2 rounds', edit(html, 'BIP39_ITERATIONS = 2048;', 'BIP39_ITERATIONS = 2049;'), /PBKDF2 rounds disagree/],
      ['the default salt in the data', edit(html, '"defaultSalt":"PXL-42-FIXEDSEEDVALUE-ZQN"', '"defaultSalt":"PXL-42-FIXEDSEEDVALUE-ZQM"'),
        /default application salt disagree/],
      ['the default salt in the worker', edit(html, "defaultSalt: 'PXL-42-FIXEDSEEDVALUE-ZQN'", "defaultSalt: 'PXL-43-FIXEDSEEDVALUE-ZQN'"),
        /default application salt disagree/],
      ['the data cut short', edit(html, '"defaultSalt":', '"defaultSalt"'), /this file is damaged or edited: its data cannot be read/],
      ['the worker script broken', edit(html, 'async function derive(request) {', 'async function derive(request {'),
        /^the derivation engine did not start \(Uncaught SyntaxError: .*\): this file may be damaged/],
    ];
    for (const [what, page, message] of cases) {
      const krv99 = loadPage(page);
      const refused = await outcome(krv99.ready);
      assert.match(refused.error || 'ready', message, what);
      assert.match(refused.error, DAMAGED, what);
      assert.doesNotMatch(refused.error, /SIMD/, what);
      const derived = await outcome(krv99.derive({ mode: 'bip39', secret: 'correct horse battery staple', words: 12 }));
      assert.equal(derived.error, refused.error, what + ': derived after the refusal');
    }
    // An intact engine that the browser cannot compile is the browser's lack, not damage.
    const noSimd = { validate: () => false, instantiate: () => Promise.reject(new Error('unreachable')) };
    const refused = await outcome(loadPage(html, { webAssembly: noSimd }).ready);
    assert.match(refused.error || 'ready', /this browser lacks WebAssembly SIMD/);
    assert.deepEqual(await outcome(loadPage(html).ready), { words: undefined }, 'the page as built is ready');
  });
