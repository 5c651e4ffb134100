'use strict';
// The built offline page's scripts in Node, without a browser: the page's
// own script (offline.js, which defines krv99) in one context and the worker
// it starts in another, joined by structured clones as a browser joins them.
// The worker's context records every byte buffer the worker makes: the
// Uint8Arrays it constructs or slices, the TextEncoder's output, the engine's
// WebAssembly memory.

const fs = require('node:fs');
const vm = require('node:vm');

// The page's inert blocks and its own script, by what marks them.
function pageParts(html) {
  const block = (id) => {
    const m = html.match(new RegExp('<script type="[^"]+" id="' + id + '">\\n?([\\s\\S]*?)</script>'));
    if (!m) throw new Error('the page holds no ' + id);
    return m[1];
  };
  const script = html.match(/<script>\n('use strict';\n\/\/ The offline edition of the page[\s\S]*?)<\/script>/);
  if (!script) throw new Error('the page holds no offline script');
  return { data: block('krv99-data'), worker: block('krv99-worker'), engine: block('krv99-engine'), script: script[1] };
}

function readPage() {
  return fs.readFileSync(process.env.KRV99_PAGE, 'utf8');
}

// Replaces exactly one occurrence of `from` in the page (a one-line edit).
function edit(html, from, to) {
  const at = html.indexOf(from);
  if (at < 0 || html.indexOf(from, at + 1) >= 0) throw new Error('the page does not hold exactly one ' + from);
  return html.slice(0, at) + to + html.slice(at + from.length);
}

// Records the byte buffers the worker makes. Slices are recorded by a
// wrapper on Uint8Array.prototype, installed while any recorder is open.
class Recorder {
  constructor() {
    this.buffers = [];
    this.memories = [];
    Recorder.open.add(this);
    if (Recorder.open.size === 1) {
      const slice = Uint8Array.prototype.slice;
      Recorder.restore = () => { delete Uint8Array.prototype.slice; };
      Object.defineProperty(Uint8Array.prototype, 'slice', {
        configurable: true,
        writable: true,
        value: function (...args) {
          const out = slice.apply(this, args);
          for (const r of Recorder.open) r.buffers.push(out);
          return out;
        },
      });
    }
  }

  close() {
    Recorder.open.delete(this);
    if (Recorder.open.size === 0) Recorder.restore();
  }

  // The recorded buffers (whole, not only the part a view shows) and the
  // engine's memory that hold any of the `runs` (byte strings of at most 8
  // bytes, none of them zero). The memory is hundreds of MiB, mostly zeros:
  // only windows over a non-zero 32-bit word are looked up.
  holding(runs) {
    const wanted = new Set(runs.map((r) => Buffer.from(r).toString('latin1')));
    const widths = [...new Set(runs.map((r) => r.length))];
    const found = [];
    const scan = (buffer, what) => {
      if (buffer.byteLength === 0) return;  // detached: handed over, or grown out of
      const bytes = Buffer.from(buffer);
      const words = new Uint32Array(buffer, 0, buffer.byteLength >> 2);
      let next = 0;  // the first window start not yet looked up
      const look = (from, to) => {
        for (let i = Math.max(from, next, 0); i < to; i++) {
          for (const w of widths) {
            if (i + w <= bytes.length && wanted.has(bytes.toString('latin1', i, i + w))) return true;
          }
        }
        next = Math.max(next, to);
        return false;
      };
      for (let j = 0; j < words.length; j++) {
        if (words[j] !== 0 && look(4 * j - 7, 4 * j + 4)) return found.push(what);
      }
      if (look(4 * words.length - 7, bytes.length)) found.push(what);
    };
    this.buffers.forEach((b, i) => scan(b.buffer, 'buffer ' + i + ' (' + b.length + ' bytes)'));
    for (const m of this.memories) scan(m.buffer, 'the engine\'s memory');
    return found;
  }
}
Recorder.open = new Set();

// The worker's global scope: what a browser's worker offers the script.
function workerScope(source, send, { recorder, webAssembly } = {}) {
  const record = (b) => {
    if (recorder) recorder.buffers.push(b);
    return b;
  };
  const RecordingUint8Array = new Proxy(Uint8Array, {
    construct: (target, args, newTarget) => record(Reflect.construct(target, args, newTarget)),
  });
  const encoder = new TextEncoder();
  class RecordingTextEncoder {
    encode(text) {
      return record(encoder.encode(text));
    }
  }
  const wasm = webAssembly || WebAssembly;
  const RecordingWebAssembly = {
    validate: (bytes) => wasm.validate(bytes),
    instantiate: async (bytes, imports) => {
      const made = await wasm.instantiate(bytes, imports);
      if (recorder) recorder.memories.push(made.instance.exports.memory);
      return made;
    },
  };
  const scope = {
    onmessage: null,
    postMessage: (m) => send(structuredClone(m)),
    TextEncoder: RecordingTextEncoder,
    Uint8Array: RecordingUint8Array,
    DataView,
    WebAssembly: RecordingWebAssembly,
    crypto: globalThis.crypto,
    atob,
    console,
  };
  vm.runInContext(source, vm.createContext(scope));
  return scope;
}

// The page's script over a document that holds the page's blocks; returns
// the krv99 object it defines. `options` go to the worker's scope.
function loadPage(html, options = {}) {
  const parts = pageParts(html);
  const elements = {
    'krv99-data': { textContent: parts.data, remove() {} },
    'krv99-worker': { textContent: parts.worker, remove() {} },
    'krv99-engine': { textContent: parts.engine, remove() {} },
  };
  const blobs = new Map();
  class Worker {
    // A script that does not run is reported as a browser reports it: an
    // error event on the worker, later.
    constructor(url) {
      try {
        this.scope = workerScope(blobs.get(url), (m) => setImmediate(() => this.onmessage({ data: m })), options);
      } catch (e) {
        setImmediate(() => this.onerror({ message: 'Uncaught ' + e.name + ': ' + e.message, preventDefault() {} }));
      }
    }

    postMessage(m, transfer) {
      const copy = structuredClone(m, { transfer });
      if (this.scope) setImmediate(() => this.scope.onmessage({ data: copy }));
    }

    terminate() {}
  }
  const window = {
    document: { getElementById: (id) => elements[id] || null, addEventListener() {} },
    Worker,
    Blob: class {
      constructor(texts) {
        this.text = texts.join('');
      }
    },
    URL: {
      createObjectURL: (blob) => {
        const url = 'blob:' + (blobs.size + 1);
        blobs.set(url, blob.text);
        return url;
      },
      revokeObjectURL() {},
    },
    atob,
    console,
  };
  window.window = window.self = window.top = window;  // a top-level window, not a framed one
  vm.runInContext(parts.script, vm.createContext(window));
  return window.krv99;
}

module.exports = { readPage, edit, loadPage, pageParts, Recorder };
