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
