#!/usr/bin/env node
// Reads the configuration records of a sherpa-onnx release from the JavaScript of
// its WebAssembly npm package (`sherpa-onnx`), which lays out each record field
// by field for 32-bit WebAssembly.
//
//   node wasm_layout.js <unpacked sherpa-onnx package folder>
//
// The package's ASR and TTS scripts run in a fresh context against a stand-in
// `Module` whose heap only remembers what was written where: setValue and the
// typed-array views log (address, kind), _CopyHeap copies those logs, and every
// init*Config function is wrapped so that the block it returns is named after it.
// Each root record is then printed as JSON: its 32-bit size and its members in
// address order, either {offset, kind} with kind pointer/int32/float, or
// {offset, size, record, members} for a nested record. A 4-byte slot that no
// write covers is reported as kind "unwritten".
'use strict';
const fs = require('fs');
const path = require('path');
const vm = require('vm');

const dir = process.argv[2];
if (!dir) {
  process.stderr.write('usage: node wasm_layout.js <sherpa-onnx package folder>\n');
  process.exit(2);
}

const KINDS = {'i8*': 'pointer', '*': 'pointer', 'i32': 'int32', 'float': 'float'};

const blocks = [];  // {ptr, len, tag, writes: Map(offset -> kind), children: []}
let next = 4096;

function blockAt(addr) {
  for (let i = blocks.length - 1; i >= 0; i--) {
    const b = blocks[i];
    if (addr >= b.ptr && addr < b.ptr + b.len) return b;
  }
  return null;
}

function write(addr, kind) {
  const b = blockAt(addr);
  if (b) b.writes.set(addr - b.ptr, kind);
}

// Reads the package's JavaScript makes of a record the library returns.
let watched = null;  // {ptr, len, reads: Map(offset -> kind)}

function view(bytes, kind) {
  const target = {
    set(array, index) {
      for (let i = 0; i < array.length; i++) write((index + i) * bytes, kind);
    },
    fill() {},
    subarray() { return new Float32Array(0); },
  };
  return new Proxy(target, {
    get(t, p) {
      if (p in t) return t[p];
      if (watched && /^\d+$/.test(String(p))) {
        const off = Number(p) * bytes - watched.ptr;
        if (off >= 0 && off < watched.len && !watched.reads.has(off)) watched.reads.set(off, kind);
      }
      return 0;
    },
    set(t, p, v) {
      if (/^\d+$/.test(String(p))) write(Number(p) * bytes, kind);
      return true;
    },
  });
}

const Module = new Proxy({
  _malloc(n) {
    const ptr = next;
    next += Math.ceil(Math.max(n, 1) / 8) * 8 + 64;
    blocks.push({ptr, len: n, tag: null, writes: new Map(), children: []});
    return ptr;
  },
  _free() {},
  setValue(addr, value, type) {
    const kind = KINDS[type];
    if (!kind) throw new Error('setValue with unexpected type ' + type);
    write(addr, kind);
  },
  getValue() { return 0; },
  lengthBytesUTF8(s) { return Buffer.byteLength(String(s)); },
  stringToUTF8() {},
  UTF8ToString() { return ''; },
  _CopyHeap(src, len, dst) {
    const from = blocks.find((b) => b.ptr === src);
    const to = blockAt(dst);
    if (!from || !to) throw new Error('_CopyHeap outside known blocks');
    to.children.push({offset: dst - to.ptr, size: len, block: from});
  },
  HEAP8: view(1, 'byte'),
  HEAPU8: view(1, 'byte'),
  HEAP32: view(4, 'int32'),
  HEAPU32: view(4, 'pointer'),
  HEAPF32: view(4, 'float'),
}, {
  get(t, p) {
    if (p in t) return t[p];
    if (typeof p === 'string' && p.startsWith('_')) return () => 1;
    return undefined;
  },
});

const context = vm.createContext({module: {exports: {}}, require, console, process, Buffer});
const scripts = fs.readdirSync(dir).filter(
    (f) => /^sherpa-onnx-(asr|tts)(\.node)?\.js$/.test(f));
if (scripts.length === 0) {
  process.stderr.write('wasm_layout.js: no sherpa-onnx-asr.js / sherpa-onnx-tts*.js in ' + dir + '\n');
  process.exit(1);
}
for (const f of scripts) {
  vm.runInContext(fs.readFileSync(path.join(dir, f), 'utf8'), context, {filename: f});
}
for (const name of Object.keys(context)) {
  if (!/^init[A-Z]\w*Config$/.test(name) || typeof context[name] !== 'function') continue;
  const fn = context[name];
  context[name] = function(...args) {
    const r = fn.apply(this, args);
    const b = r && blocks.find((x) => x.ptr === r.ptr);
    if (b) b.tag = name.slice(4);
    return r;
  };
}

function describe(b) {
  const members = [];
  for (const [offset, kind] of b.writes) members.push({offset, kind});
  for (const c of b.children) {
    members.push({offset: c.offset, size: c.size, record: c.block.tag, members: describe(c.block).members});
  }
  members.sort((x, y) => x.offset - y.offset);
  // Mark 4-byte slots that nothing wrote.
  const covered = new Set();
  for (const m of members) {
    const n = m.members ? m.size : 4;
    for (let i = 0; i < n; i += 4) covered.add(m.offset + i);
  }
  for (let o = 0; o < b.len; o += 4) {
    if (!covered.has(o)) members.push({offset: o, kind: 'unwritten'});
  }
  members.sort((x, y) => x.offset - y.offset);
  return {record: b.tag, size: b.len, members};
}

const roots = [
  ['initSherpaOnnxOnlineRecognizerConfig', {modelConfig: {}}],
  ['initSherpaOnnxOfflineRecognizerConfig', {modelConfig: {}}],
  ['initSherpaOnnxOfflineTtsConfig', {offlineTtsModelConfig: {}, model: {}}],
  ['initSherpaOnnxGenerationConfig', {
    silenceScale: 0.2, speed: 1, sid: 0, referenceAudio: new Float32Array(4),
    referenceSampleRate: 16000, referenceText: 'a', numSteps: 4, extra: {a: 1},
  }],
];

// ----
// The generated audio: run OfflineTts.generate against a library stand-in
// whose generate call returns a fresh block, and log what the script reads of it.
function generatedAudio() {
  let OfflineTts;
  try {
    OfflineTts = vm.runInContext('OfflineTts', context);
  } catch (e) {
    return null;
  }
  const tts = new OfflineTts({offlineTtsModelConfig: {}, model: {}}, Module);
  const target = Module._malloc(64);
  watched = {ptr: target, len: 64, reads: new Map()};
  const saved = Module._SherpaOnnxOfflineTtsGenerateWithConfig;
  Module._SherpaOnnxOfflineTtsGenerateWithConfig = () => target;
  try {
    tts.generate({text: 'a', sid: 0, speed: 1});
  } finally {
    Module._SherpaOnnxOfflineTtsGenerateWithConfig = saved;
  }
  const members = [...watched.reads].map(([offset, kind]) => ({offset, kind}));
  members.sort((x, y) => x.offset - y.offset);
  watched = null;
  const last = members.length ? members[members.length - 1].offset + 4 : 0;
  return {record: 'SherpaOnnxGeneratedAudio', size: last, members};
}

const out = {};
for (const [name, config] of roots) {
  if (typeof context[name] !== 'function') continue;
  let r;
  try {
    r = context[name](config, Module);
  } catch (e) {
    process.stderr.write('wasm_layout.js: ' + name + ' failed: ' + e.message + '\n');
    process.exit(1);
  }
  const b = blocks.find((x) => x.ptr === (typeof r === 'number' ? r : r.ptr));
  if (typeof r === 'number') b.tag = name.slice(4);
  out[b.tag] = describe(b);
}
let audio = null;
try {
  audio = generatedAudio();
} catch (e) {
  process.stderr.write('wasm_layout.js: OfflineTts.generate failed: ' + e.message + '\n');
}
if (audio) out[audio.record] = audio;
process.stdout.write(JSON.stringify(out, null, 1) + '\n');
