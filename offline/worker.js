'use strict';
// The offline page's derivations, in a worker of their own: KRV-99 and
// BIP-39 exactly as the program computes them. Argon2id and BLAKE2b come
// from the program's own argon2/ library compiled to WebAssembly; HKDF,
// SHA-256 and PBKDF2 from the browser's WebCrypto; NFKD from
// String.prototype.normalize, for text that the program's Unicode tables know.
//
// Messages in: {type: 'init', engine: base64 text, data: JSON text}, then
// {type: 'derive', id, request}. Messages out: {type: 'ready'} or
// {type: 'refused', error} once, then {type: 'result', id, mnemonic | error}
// per request. Nothing is answered before the load checks (the engine's and
// the word list's SHA-256, the scheme's constants) and the known-answer
// check have passed.
//
// Every byte buffer that holds the secret, the passphrase or the salt text
// is zeroed on every path, refusals included; the texts themselves are
// JavaScript strings, which no script can wipe.

// The scheme's constants as this page derives with them. Each one is checked
// at load against the program's own value, which the page builder writes
// into the page's data: an edit of either copy is refused by name.
const KRV99 = {
  argon2: { passes: 8, memoryKiB: 262144, lanes: 4, tagLength: 64 },
  saltInfo: 'KRV99-salt-derivation',
  wordInfo: 'KRV99-word-derivation',
  multiplier: 0x9e3779b1,
  bytesPerWord: 4,
  hkdfMaxOutput: 255 * 32,
  defaultSalt: 'PXL-42-FIXEDSEEDVALUE-ZQN',
};
const MIN_SECRET_BYTES = 8;
// The program's input line limit: the longest secret and the longest passphrase.
const MAX_INPUT_BYTES = 65536;
const BIP39_ITERATIONS = 2048;
// The published BIP-39 English list: its 2048 words, each ended by a line feed.
const WORD_LIST_SHA256 = '2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda';

const encoder = new TextEncoder();
let engine = null;      // the WebAssembly exports
let data = null;        // word list, Unicode table, known answers, default salt
let refusal = null;     // why no derivation may run, once known
let queue = Promise.resolve();

class DerivationError extends Error {}

function fail(message) {
  throw new DerivationError(message);
}

function wipe(...arrays) {
  for (const a of arrays) if (a) a.fill(0);
}

/* ---------- the WebAssembly engine ---------- */

// The C library in the engine can close, seek and write a file on its way
// to an abort; a page has no files, so each call answers "bad file" (8).
const ENGINE_IMPORTS = { wasi_snapshot_preview1: { fd_close: () => 8, fd_seek: () => 8, fd_write: () => 8 } };

const ENGINE_CODES = {
  1: 'argon2id: invalid parameters',
  2: 'argon2id: cannot allocate the working memory',
  3: 'argon2id: input too long',
};

// Copies `parts` into the engine's exchange buffer; returns its address, or
// fails when the engine cannot hold them.
function engineInput(parts, atLeast) {
  let size = atLeast;
  let total = 0;
  for (const p of parts) total += p.length;
  if (total > size) size = total;
  const at = engine.krv99_exchange(size);
  if (at === 0) fail('argon2id: input too long');
  let offset = at;
  const memory = new Uint8Array(engine.memory.buffer);
  for (const p of parts) {
    memory.set(p, offset);
    offset += p.length;
  }
  return at;
}

// Reads `length` bytes of the exchange buffer, then zeroes the engine's memory.
function engineOutput(at, length) {
  const out = new Uint8Array(engine.memory.buffer, at, length).slice();
  engine.krv99_wipe();
  return out;
}

function argon2id(password, salt, p) {
  const at = engineInput([password, salt], p.tagLength);
  let code;
  try {
    code = engine.krv99_argon2id(password.length, salt.length, 0, 0, p.passes, p.memoryKiB, p.lanes, p.tagLength);
  } catch (e) {
    engine.krv99_wipe();
    // The only trap is running out of linear memory.
    fail('argon2id: cannot allocate the working memory (' + e.message + ')');
  }
  if (code !== 0) {
    engine.krv99_wipe();
    fail(ENGINE_CODES[code] || 'argon2id: failed');
  }
  return engineOutput(at, p.tagLength);
}

function blake2b(input, length) {
  const at = engineInput([input], 0);
  if (engine.krv99_blake2b(input.length, length) !== 0) fail('BLAKE2b: invalid length');
  return engineOutput(at, length);
}

/* ---------- WebCrypto ---------- */

async function hkdfSha256(ikm, salt, info, length) {
  if (length > KRV99.hkdfMaxOutput) fail('hkdf: entropy limit reached');
  if (length === 0) return new Uint8Array(0);
  const key = await crypto.subtle.importKey('raw', ikm, 'HKDF', false, ['deriveBits']);
  const bits = await crypto.subtle.deriveBits(
    { name: 'HKDF', hash: 'SHA-256', salt: salt, info: encoder.encode(info) }, key, 8 * length);
  return new Uint8Array(bits);
}

async function sha256(bytes) {
  return new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
}

// The first 64-byte block of PBKDF2-HMAC-SHA512.
async function pbkdf2Sha512(password, salt, iterations) {
  const key = await crypto.subtle.importKey('raw', password, 'PBKDF2', false, ['deriveBits']);
  const bits = await crypto.subtle.deriveBits(
    { name: 'PBKDF2', hash: 'SHA-512', salt: salt, iterations: iterations }, key, 512);
  return new Uint8Array(bits);
}

/* ---------- text ---------- */

function hexOf(bytes) {
  let s = '';
  for (const b of bytes) s += b.toString(16).padStart(2, '0');
  return s;
}

function codePointName(c) {
  return 'U+' + c.toString(16).toUpperCase().padStart(4, '0');
}

// Whether the program's Unicode version assigns code point c (a binary
// search over the build-time table of assigned ranges).
function assigned(c) {
  const r = data.unicode.ranges;
  let lo = 0;
  let hi = r.length / 2;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (c < r[2 * mid]) hi = mid;
    else if (c > r[2 * mid + 1]) lo = mid + 1;
    else return true;
  }
  return false;
}

const BROWSER_UNASSIGNED = /\p{Cn}/u;

// Refuses a lone half of a UTF-16 surrogate pair, which has no UTF-8 form:
// the encoder would turn it into U+FFFD, and two texts would give the same
// words.
function refuseSurrogate(c, what) {
  if (c >= 0xd800 && c <= 0xdfff) {
    fail('the ' + what + ' holds ' + codePointName(c) + ', half of a UTF-16 surrogate pair, which is not text');
  }
}

function wellFormed(text, what) {
  for (const ch of text) refuseSurrogate(ch.codePointAt(0), what);
  return text;
}

// NFKD of `text`, refused when the two sides could disagree: the program's
// normaliser leaves a text with a character its Unicode version lacks
// unnormalised, and a browser with older tables than the program's leaves a
// character it lacks undecomposed.
function normalise(text, what) {
  for (const ch of text) {
    const c = ch.codePointAt(0);
    refuseSurrogate(c, what);
    if (!assigned(c)) {
      fail('the ' + what + ' holds ' + codePointName(c) + ', a character Unicode ' + data.unicode.version +
           ' (the version krv99 normalises with) does not assign; remove it');
    }
    if (BROWSER_UNASSIGNED.test(ch)) {
      fail('the ' + what + ' holds ' + codePointName(c) + ', a character this browser does not know; ' +
           'use a newer browser or the krv99 program');
    }
  }
  return text.normalize('NFKD');
}

// The length of the text's UTF-8 form (a lone surrogate as the encoder's
// 3-byte U+FFFD), counted without making a copy of its bytes.
function utf8Length(text) {
  let n = 0;
  for (const ch of text) {
    const c = ch.codePointAt(0);
    n += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  return n;
}

// The Master Secret rules, on the secret as given: not trimmed (the caller
// trims) and not normalised, its length in bytes of UTF-8; "numbers only"
// means ASCII digits only, as in the program.
// The length or digits rule this text breaks, or ''.
function lengthOrDigitsRefusal(text) {
  if (utf8Length(text) < MIN_SECRET_BYTES) return 'secret must be at least ' + MIN_SECRET_BYTES + ' characters';
  if (/^[0-9]+$/.test(text)) return 'secret cannot be numbers only - please include letters or symbols';
  return '';
}

// As the program does: at most MAX_INPUT_BYTES as given, and the other rules
// met by the text as given or by its NFKD form (the one derived from).
function validateSecret(secret) {
  if (utf8Length(secret) > MAX_INPUT_BYTES) fail('secret must be at most ' + MAX_INPUT_BYTES + ' bytes');
  const asGiven = lengthOrDigitsRefusal(secret);
  if (asGiven !== '' && lengthOrDigitsRefusal(secret.normalize('NFKD')) !== '') fail(asGiven);
}

function validatePassphrase(passphrase) {
  if (utf8Length(passphrase) > MAX_INPUT_BYTES) fail('passphrase must be at most ' + MAX_INPUT_BYTES + ' bytes');
}

function concat(...parts) {
  let n = 0;
  for (const p of parts) n += p.length;
  const out = new Uint8Array(n);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

/* ---------- KRV-99 ---------- */

function checkKRV99WordCount(count) {
  if (count < 0) fail('invalid word count: ' + count);
  if (KRV99.bytesPerWord * count > KRV99.hkdfMaxOutput) {
    fail('entropy expansion failed: hkdf expansion failed: hkdf: entropy limit reached');
  }
}

// B = the first 32 bytes of SHA-256(B || be32(i)), for i = 0 .. factor - 1.
async function stretchEntropy(key, factor) {
  let block = key;
  for (let i = 0; i < factor; i++) {
    const message = new Uint8Array(block.length + 4);
    message.set(block);
    new DataView(message.buffer).setUint32(block.length, i, false);
    try {
      const next = await sha256(message);
      wipe(block);
      block = next;
    } catch (e) {
      wipe(block);
      throw e;
    } finally {
      wipe(message);
    }
  }
  return block;
}

function wordsFromEntropy(entropy, count) {
  const view = new DataView(entropy.buffer, entropy.byteOffset, entropy.byteLength);
  const words = [];
  for (let i = 0; i < count; i++) {
    const v = view.getUint32(4 * i, false);
    const m = Math.imul(i, KRV99.multiplier) >>> 0;
    words.push(data.words[((v ^ m) >>> 0) % data.words.length]);
  }
  return words.join(' ');
}

async function deriveKRV99(secret, passphrase, count, stretch, applicationSalt) {
  checkKRV99WordCount(count);
  const S = normalise(secret, 'secret');
  const P = normalise(passphrase, 'passphrase');
  const saltText = encoder.encode(applicationSalt + '|' + S + '|' + count + '|KRV99|' + P + '|' + stretch);
  let salt;
  try {
    salt = (await hkdfSha256(saltText, new Uint8Array(0), KRV99.saltInfo, 32));
  } catch (e) {
    fail('salt derivation failed: ' + e.message);
  } finally {
    wipe(saltText);
  }
  const password = encoder.encode(S + P);
  let key;
  try {
    key = argon2id(password, salt, KRV99.argon2);
  } catch (e) {
    wipe(salt);
    fail('entropy expansion failed: ' + e.message);
  } finally {
    wipe(password);
  }
  if (stretch > 0) {
    try {
      key = await stretchEntropy(key, stretch);
    } catch (e) {
      wipe(salt);
      throw e;
    }
  }
  let entropy;
  try {
    entropy = await hkdfSha256(key, salt, KRV99.wordInfo, KRV99.bytesPerWord * count);
  } catch (e) {
    fail('entropy expansion failed: hkdf expansion failed: ' + e.message);
  } finally {
    wipe(key, salt);
  }
  const mnemonic = wordsFromEntropy(entropy, count);
  wipe(entropy);
  return mnemonic;
}

/* ---------- BIP-39 ---------- */

const BIP39_LAYOUTS = { 12: { entropyBytes: 16, checksumBits: 4 }, 24: { entropyBytes: 32, checksumBits: 8 } };

function readIndex(bits, i) {
  let v = 0;
  for (let b = 11 * i; b < 11 * i + 11; b++) v = (v << 1) | ((bits[b >> 3] >> (7 - (b & 7))) & 1);
  return v;
}

function writeIndex(bits, i, index) {
  for (let k = 0; k < 11; k++) {
    const b = 11 * i + k;
    if ((index >> (10 - k)) & 1) bits[b >> 3] |= 0x80 >> (b & 7);
  }
}

// Words and checksum of 16 or 32 bytes of entropy, checked by reading them back.
async function encodeBIP39(entropy) {
  const count = entropy.length === 16 ? 12 : 24;
  const layout = BIP39_LAYOUTS[count];
  const shift = 8 - layout.checksumBits;
  const hash = await sha256(entropy);
  const bits = new Uint8Array(entropy.length + 1);
  bits.set(entropy);
  bits[entropy.length] = (hash[0] >> shift) << shift;
  const words = [];
  for (let i = 0; i < count; i++) {
    const index = readIndex(bits, i);
    if (index >= data.words.length) fail('word index out of range: ' + index);
    words.push(data.words[index]);
  }
  wipe(hash, bits);
  const ok = await verifyBIP39Checksum(words);
  if (!ok) fail('generated mnemonic failed checksum validation');
  return words.join(' ');
}

async function verifyBIP39Checksum(words) {
  const layout = BIP39_LAYOUTS[words.length];
  if (!layout) return false;
  const bits = new Uint8Array(Math.floor((11 * words.length + 7) / 8));
  for (let i = 0; i < words.length; i++) {
    const index = data.index.get(words[i]);
    if (index === undefined) return false;
    writeIndex(bits, i, index);
  }
  const entropy = bits.slice(0, layout.entropyBytes);
  const hash = await sha256(entropy);
  const shift = 8 - layout.checksumBits;
  const ok = (hash[0] >> shift) === (bits[layout.entropyBytes] >> shift);
  wipe(bits, entropy, hash);
  return ok;
}

async function deriveBIP39(secret, passphrase, count) {
  const layout = BIP39_LAYOUTS[count];
  if (!layout) fail('invalid BIP39 word count: ' + count + ' (must be 12 or 24)');
  // Both texts are refused or accepted before either is encoded.
  const S = normalise(secret, 'secret');
  const P = normalise(passphrase, 'passphrase');
  const password = encoder.encode(S);
  const salt = encoder.encode('mnemonic' + P);
  let seed;
  try {
    seed = await pbkdf2Sha512(password, salt, BIP39_ITERATIONS);
  } finally {
    wipe(password, salt);
  }
  const entropy = seed.slice(0, layout.entropyBytes);
  wipe(seed);
  try {
    return await encodeBIP39(entropy);
  } finally {
    wipe(entropy);
  }
}

/* ---------- requests ---------- */

function integer(value, what) {
  if (!Number.isInteger(value) || value < -2147483648 || value > 2147483647) {
    fail(what + ' must be a whole number from -2147483648 to 2147483647');
  }
  return value;
}

function text(value, what) {
  if (typeof value !== 'string') fail(what + ' must be text');
  return value;
}

async function derive(request) {
  if (refusal) fail(refusal);
  const mode = request.mode;
  if (mode !== 'krv99' && mode !== 'bip39') fail('Invalid mode');
  const secret = text(request.secret, 'the secret');
  const passphrase = text(request.passphrase === undefined ? '' : request.passphrase, 'the passphrase');
  const count = integer(request.words, 'the word count');
  validateSecret(secret);
  validatePassphrase(passphrase);
  if (mode === 'bip39') return deriveBIP39(secret, passphrase, count);
  const stretch = integer(request.stretch === undefined ? 0 : request.stretch, 'the stretch factor');
  const salt = wellFormed(text(request.salt === undefined ? '' : request.salt, 'the application salt'),
    'application salt');
  return deriveKRV99(secret, passphrase, count, stretch, salt === '' ? data.defaultSalt : salt);
}

/* ---------- known answers ---------- */

function counting(n, first = 0) {
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i++) out[i] = (first + i) & 0xff;
  return out;
}

function fromHex(hex) {
  const out = new Uint8Array(hex.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(hex.substr(2 * i, 2), 16);
  return out;
}

// The entropy of the word-pick check: SHA-256("krv99 word pick") followed by
// the first 16 bytes of SHA-256("krv99 word pick 2").
const PICK_ENTROPY = 'cbeb3df3f3cb9901c234b7e0551f86e856b5123890f4c54801e7dcb58d88bfca' +
  '4028caee4cb37fd719f653fbcc223ca0';

// The program's known-answer check, over this page's own code paths: the
// same inputs and the expected values compiled into the program.
async function knownAnswerCheck(expected) {
  const checks = [
    ['BLAKE2b-512', async () => hexOf(blake2b(counting(200), 64)), expected.blake2b64],
    ['BLAKE2b-256', async () => hexOf(blake2b(counting(200), 32)), expected.blake2b32],
    ['Argon2id', async () => hexOf(argon2id(encoder.encode('krv99 known answer'), counting(32),
      { passes: 2, memoryKiB: 256, lanes: 4, tagLength: 64 })), expected.argon2id],
    ['HKDF-SHA256 (no salt)', async () => hexOf(await hkdfSha256(encoder.encode('krv99 known answer ikm'),
      new Uint8Array(0), KRV99.saltInfo, 32)), expected.hkdfNoSalt],
    ['HKDF-SHA256 (salted)', async () => hexOf(await hkdfSha256(encoder.encode('krv99 known answer ikm'),
      counting(32, 32), KRV99.wordInfo, 100)), expected.hkdfSalted],
    ['SHA-256 stretching', async () => hexOf(await stretchEntropy(counting(64), 3)), expected.stretch],
    ['NFKD normalisation', async () => hexOf(encoder.encode(normalise('\u212b\uff4e\u00e9\u3000\u2460', 'text'))),
      expected.nfkd],
    ['PBKDF2-HMAC-SHA512', async () => hexOf(await pbkdf2Sha512(encoder.encode('krv99 known answer'),
      encoder.encode('mnemonicpass'), 3)), expected.pbkdf2Sha512],
    ['the BIP-39 encoding', async () => encodeBIP39(fromHex(PICK_ENTROPY).slice(0, 16)),
      expected.bip39Encoding],
    ['the word pick', async () => wordsFromEntropy(fromHex(PICK_ENTROPY), 12), expected.wordPick],
  ];
  for (const [what, run, want] of checks) {
    let got;
    try {
      got = await run();
    } catch (e) {
      return 'known-answer check: ' + what + ' failed: ' + e.message;
    }
    if (got !== want) return 'this build or this machine computes wrongly: ' + what + ' gave a wrong known answer';
  }
  return null;
}

const DAMAGED = 'compare the file\'s SHA-256 with the published one and use a good copy';

// The engine from the page's base64 text; null when the text is no base64.
function decodeBase64(text) {
  let raw;
  try {
    raw = atob(text);
  } catch {
    return null;
  }
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

// What this file holds, checked before any of it runs: a damaged or edited
// file is named as such, not taken for a browser that lacks a feature and
// not derived with. The engine is compared with the SHA-256 the page builder
// took of it; the word list with the published list's; each constant that
// this worker derives with against the program's value in the data.
async function loadCheck(engineBytes) {
  if (!engineBytes || hexOf(await sha256(engineBytes)) !== data.engineSha256) {
    return 'this file is damaged: its derivation engine is not the one it was built with (its SHA-256 differs); ' +
      DAMAGED;
  }
  const list = encoder.encode(data.words.join('\n') + '\n');
  if (data.words.length !== 2048 || hexOf(await sha256(list)) !== WORD_LIST_SHA256) {
    return 'this file is damaged or edited: its word list is not the BIP-39 English list (its SHA-256 differs); ' +
      DAMAGED;
  }
  const program = data.scheme || {};
  const constants = [
    ['Argon2id passes', KRV99.argon2.passes, program.argon2Passes],
    ['Argon2id memory (KiB)', KRV99.argon2.memoryKiB, program.argon2MemoryKiB],
    ['Argon2id lanes', KRV99.argon2.lanes, program.argon2Lanes],
    ['Argon2id tag length', KRV99.argon2.tagLength, program.argon2TagLength],
    ['PBKDF2 rounds', BIP39_ITERATIONS, program.pbkdf2Iterations],
    ['default application salt', KRV99.defaultSalt, data.defaultSalt],
  ];
  for (const [what, used, expected] of constants) {
    if (used !== expected) {
      return 'this file is damaged or edited: its two copies of the ' + what + ' disagree (' + JSON.stringify(used) +
        ' and ' + JSON.stringify(expected) + '); ' + DAMAGED;
    }
  }
  return null;
}

async function start(message) {
  data = JSON.parse(message.data);
  data.index = new Map(data.words.map((w, i) => [w, i]));
  const engineBytes = decodeBase64(message.engine);
  const damage = await loadCheck(engineBytes);
  if (damage) return damage;
  try {
    if (!WebAssembly.validate(engineBytes)) {
      throw new Error('this browser lacks WebAssembly SIMD (Chromium or Chrome 91, Firefox 89, Safari 16.4 or later have it)');
    }
    const { instance } = await WebAssembly.instantiate(engineBytes, ENGINE_IMPORTS);
    engine = instance.exports;
    engine._initialize();
  } catch (e) {
    return 'the derivation engine could not be started: ' + e.message;
  }
  return knownAnswerCheck(data.knownAnswers);
}

async function init(message) {
  try {
    refusal = await start(message);
  } catch (e) {
    refusal = 'this file is damaged or edited: its data cannot be read (' + e.message + '); ' + DAMAGED;
  }
  postMessage(refusal ? { type: 'refused', error: refusal } : { type: 'ready' });
}

onmessage = (e) => {
  const message = e.data;
  if (message.type === 'init') {
    queue = queue.then(() => init(message));
    return;
  }
  if (message.type !== 'derive') return;
  // One derivation at a time: they share the engine's working memory.
  queue = queue.then(async () => {
    try {
      const mnemonic = await derive(message.request);
      postMessage({ type: 'result', id: message.id, mnemonic: mnemonic });
    } catch (err) {
      if (engine) engine.krv99_wipe();
      const error = err instanceof DerivationError ? err.message : 'derivation failed: ' + err.message;
      postMessage({ type: 'result', id: message.id, error: error });
    }
  });
};
