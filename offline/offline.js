'use strict';
// The offline edition of the page: the same page, with the derivation moved
// from the server into this tab. It runs ahead of the page's own script and
// defines `krv99`, which that script asks instead of the server.
//
//   krv99.derive({mode, secret, passphrase, words, stretch, salt})
//     mode        'krv99' or 'bip39'
//     secret      the Master Secret, used exactly as given (not trimmed)
//     passphrase  optional, '' by default
//     words       the word count: 0 to 2040 for 'krv99', 12 or 24 for 'bip39'
//     stretch     'krv99' only: SHA-256 stretch rounds, 0 (default) or less for none
//     salt        'krv99' only: the application salt; '' or absent for the default
//   Returns a Promise of the mnemonic (words joined by single spaces); it
//   rejects with an Error carrying the program's own error text.
//
//   krv99.ready: a Promise that resolves once the known-answer check has
//   passed and rejects with its refusal otherwise. No derivation answers
//   before it.
(function () {
  const $ = (id) => document.getElementById(id);
  const DATA_TEXT = $('krv99-data').textContent;
  // Data that does not parse (a damaged copy) goes to the worker as it is,
  // and the worker's refusal says so.
  const DATA = (() => { try { return JSON.parse(DATA_TEXT); } catch { return { defaultSalt: '' }; } })();
  const WORKER_SOURCE = $('krv99-worker').textContent;
  const ENGINE_BASE64 = $('krv99-engine').textContent.trim();
  // The source blocks have done their part; the worker keeps its own copies.
  for (const id of ['krv99-worker', 'krv99-engine']) $(id).remove();

  // Another file can show this one in a frame (a policy written in the page
  // itself cannot forbid that), and lay a cover over its fields that takes
  // what is typed: the page derives only as the top window.
  const FRAMED = window.top !== window.self;
  const FRAMED_MESSAGE = 'this page is shown inside another page, which could cover its fields and take what ' +
    'is typed: open the file itself in the browser';

  let worker = null;
  let ready = null;
  let nextId = 1;
  const pending = new Map();

  function failAll(message) {
    for (const { reject } of pending.values()) reject(new Error(message));
    pending.clear();
  }

  // The worker comes from a blob: URL (a page opened from disk may start no
  // other); a worker that dies is replaced, known-answer check and all, at
  // the next derivation.
  function startWorker() {
    if (FRAMED) {
      ready = Promise.reject(new Error(FRAMED_MESSAGE));
      ready.catch(() => {});
      return;
    }
    const url = URL.createObjectURL(new Blob([WORKER_SOURCE], { type: 'text/javascript' }));
    worker = new Worker(url);
    URL.revokeObjectURL(url);
    let settle;
    let checked = false;  // the worker has run its checks: it parsed and started
    ready = new Promise((resolve, reject) => { settle = { resolve, reject }; });
    ready.catch(() => {});
    worker.onmessage = (e) => {
      const m = e.data;
      if (m.type === 'ready' || m.type === 'refused') checked = true;
      if (m.type === 'ready') settle.resolve();
      else if (m.type === 'refused') settle.reject(new Error(m.error));
      else if (m.type === 'result' && pending.has(m.id)) {
        const { resolve, reject } = pending.get(m.id);
        pending.delete(m.id);
        if (typeof m.error === 'string') reject(new Error(m.error));
        else resolve(m.mnemonic);
      }
    };
    worker.onerror = (e) => {
      e.preventDefault();
      // A worker that fails before its checks have run is most likely a
      // damaged copy of this file: its script does not even parse.
      const message = checked ? 'the derivation engine stopped: ' + (e.message || 'out of memory?')
        : 'the derivation engine did not start (' + (e.message || 'no reason given') + '): this file may be ' +
          'damaged: compare the file\'s SHA-256 with the published one';
      settle.reject(new Error(message));
      failAll(message);
      worker.terminate();
      worker = null;
    };
    // The worker decodes and checks the engine, so that damage is named.
    worker.postMessage({ type: 'init', engine: ENGINE_BASE64, data: DATA_TEXT });
  }

  // A field as the worker receives it: a value that cannot cross to the
  // worker (a Symbol, a function, an object) as null, which the worker
  // refuses with the field's own message.
  const plain = (v) => (v === null || typeof v === 'object' || typeof v === 'symbol' || typeof v === 'function' ? null : v);

  // Every outcome, a bad argument included, is the returned promise's.
  function derive(request) {
    if (FRAMED) return Promise.reject(new Error(FRAMED_MESSAGE));
    let id = 0;
    try {
      if (!worker) startWorker();
      const r = request === null || request === undefined ? {} : request;
      const fields = {};
      for (const k of ['mode', 'secret', 'passphrase', 'words', 'stretch', 'salt']) fields[k] = plain(r[k]);
      id = nextId++;
      const answer = new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
      worker.postMessage({ type: 'derive', id: id, request: fields });
      return answer;
    } catch (e) {
      pending.delete(id);
      return Promise.reject(new Error('krv99.derive: the request cannot be read: ' + (e && e.message)));
    }
  }

  /* ---------- the form's part ---------- */

  const INT32 = /^[+-]?[0-9]+$/;

  // How the command line reads a number this field refuses, as "the octal
  // number 8"; '' when it refuses the text too. It reads integers as Go's
  // ParseInt with base 0 does.
  function commandLineReading(text) {
    const m = /^([+-]?)(0[xob]?)(.*)$/i.exec(text);
    if (!m) return '';
    const prefix = m[2].toLowerCase();
    const base = { '0': 8, '0x': 16, '0o': 8, '0b': 2 }[prefix];
    const digit = { 2: '[01]', 8: '[0-7]', 16: '[0-9a-f]' }[base];
    // "_" stands only between digits, or right after a prefix letter.
    const body = prefix === '0' ? '0' + m[3] : m[3];
    const shape = new RegExp('^' + (prefix === '0' ? '' : '_?') + digit + '+(_' + digit + '+)*$', 'i');
    if (!shape.test(body)) return '';
    const value = Number.parseInt(m[1] + body.replace(/_/g, ''), base);
    if (value < -2147483648 || value > 2147483647) return '';
    return 'the ' + { 2: 'binary', 8: 'octal', 16: 'hexadecimal' }[base] + ' number ' + value;
  }

  // The stretch factor, read one way only: plain decimal digits with an
  // optional sign and no leading 0, the text the command line and this page
  // read alike. Any other text is refused, naming what each would make of it.
  function readStretch(text) {
    if (text === '') return { value: 0 };
    const range = 'the stretch factor must be a whole number from -2147483648 to 2147483647';
    if (/^[+-]?0[0-9xXoObB_]/.test(text)) {
      const decimal = INT32.test(text) ? ', plain decimal would be ' + Number(text) : '';
      const reading = commandLineReading(text);
      const cli = reading ? 'the command line reads --stretch ' + text + ' as ' + reading
        : 'the command line refuses --stretch ' + text;
      return { error: 'the stretch factor ' + text + ' is ambiguous: ' + cli + decimal +
        '; write it in plain decimal, without a leading 0' };
    }
    const n = INT32.test(text) ? Number(text) : NaN;
    if (!Number.isInteger(n) || n < -2147483648 || n > 2147483647) return { error: range };
    return { value: n };
  }

  // What the page's script would otherwise send to the server, answered as
  // the server answers it.
  async function generate(request) {
    const options = {
      mode: request.mode === 0 ? 'krv99' : request.mode === 1 ? 'bip39' : null,
      secret: request.secret,
      passphrase: request.passphrase,
      words: request.wordCount,
    };
    if (options.mode === 'krv99') {
      const stretch = readStretch($('stretch').value.trim());
      if (stretch.error) return { success: false, error: stretch.error };
      options.stretch = stretch.value;
      options.salt = $('appSalt').value;
    }
    try {
      return { success: true, result: await derive(options) };
    } catch (e) {
      return { success: false, error: e.message };
    }
  }

  // The command line's two KRV-99 options, below the passphrase.
  function addOptions() {
    const box = document.createElement('details');
    box.className = 'field offline-opts';
    box.id = 'krv99Options';
    box.innerHTML =
      '<summary class="lbl">KRV-99 options</summary>' +
      '<div class="row">' +
      '<div class="field"><label class="lbl" for="appSalt">Application salt</label>' +
      '<input class="inp" type="text" id="appSalt" autocomplete="off" autocapitalize="off" spellcheck="false"></div>' +
      '<div class="field"><label class="lbl" for="stretch">Stretch factor</label>' +
      '<input class="inp" type="text" id="stretch" inputmode="numeric" value="0" autocomplete="off" spellcheck="false"></div>' +
      '</div>' +
      '<div class="hint" id="optionsHint"></div>';
    $('passphrase').closest('.row').after(box);
    $('appSalt').placeholder = DATA.defaultSalt;
    $('optionsHint').textContent = 'As --custom-salt and --stretch: empty salt means the default ' + DATA.defaultSalt +
      ', stretch 0 means none.';
    for (const i of [0, 1]) $('modeTab' + i).addEventListener('click', () => { box.hidden = i !== 0; });
    for (const id of ['appSalt', 'stretch']) {
      $(id).addEventListener('keydown', (e) => {
        if (e.key === 'Enter' && !e.isComposing) {
          e.preventDefault();
          $('generateBtn').click();
        }
      });
    }
  }

  // A failed known-answer check ends the page's use: the reason stays on
  // screen and no derivation is offered.
  function refuse(message) {
    const banner = document.createElement('div');
    banner.className = 'status err offline-refusal';
    banner.id = 'refusal';
    banner.setAttribute('role', 'alert');
    banner.textContent = '✕ ' + message;
    $('generateBtn').before(banner);
    $('generateBtn').disabled = true;
    $('generateBtn').hidden = true;
  }

  startWorker();
  const api = Object.freeze({
    derive,
    generate,
    get ready() { return ready; },
  });
  Object.defineProperty(window, 'krv99', { value: api, writable: false, configurable: false, enumerable: true });

  document.addEventListener('DOMContentLoaded', () => {
    addOptions();
    ready.catch((e) => refuse(e.message));
  });
})();
