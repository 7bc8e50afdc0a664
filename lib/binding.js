// Finds and loads a native module of this package by name: the local build
// (build/Release/<name>.node, made when the package was built from source)
// if there is one that fits, else the prebuilt binary for this platform and
// architecture (prebuilds/<platform>-<arch>/<name>.node). It returns the
// module's own exports object.
//
// A file is checked before it is loaded: its ELF header must be of this
// machine and class, and the file as long as its headers say (the loader
// maps a cut file and the process dies of SIGBUS at the first page past its
// end); once loaded, it must export what the module of that name exports
// (lib/modules.js). A refused local build gives way to the prebuild, with a
// warning; when no file fits, the error names each file and why.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const modules = require('./modules');

const root = path.join(__dirname, '..');
const target = `${process.platform}-${process.arch}`;

// The files that may hold the module, in the order they are tried.
function candidates(name) {
  return [
    path.join(root, 'build', 'Release', `${name}.node`),
    path.join(root, 'prebuilds', target, `${name}.node`),
  ];
}

// ELF machine numbers (e_machine) and classes by Node.js architecture.
const MACHINES = {
  ia32: { machine: 3, bits: 32 },
  arm: { machine: 40, bits: 32 },
  x64: { machine: 62, bits: 64 },
  arm64: { machine: 183, bits: 64 },
  ppc64: { machine: 21, bits: 64 },
  s390x: { machine: 22, bits: 64 },
  riscv64: { machine: 243, bits: 64 },
  loong64: { machine: 258, bits: 64 },
};
const MACHINE_NAMES = Object.fromEntries(Object.entries(MACHINES).map(([arch, { machine }]) => [machine, arch]));
const ELF_MAGIC = 0x7f454c46; // \x7fELF
const PT_LOAD = 1;

// The fields of an ELF header that say how long the file is, by class.
const LAYOUT = {
  32: { size: 52, phoff: 28, shoff: 32, ehsize: 40, phentsize: 42, phnum: 44, shentsize: 46, shnum: 48,
    word: 4, segment: { offset: 4, filesz: 16 } },
  64: { size: 64, phoff: 32, shoff: 40, ehsize: 52, phentsize: 54, phnum: 56, shentsize: 58, shnum: 60,
    word: 8, segment: { offset: 8, filesz: 32 } },
};

function readAt(fd, length, position) {
  const bytes = Buffer.alloc(length);
  return bytes.subarray(0, fs.readSync(fd, bytes, 0, length, position));
}

// Why the shared library `file` cannot be loaded on this machine, or null.
function elfProblem(file) {
  const fd = fs.openSync(file, 'r');
  try {
    const size = fs.fstatSync(fd).size;
    const head = readAt(fd, 4096, 0);
    const shortHeader = `it is cut short: ${size} bytes, less than its ELF header`;
    if (head.length < 4 || head.readUInt32BE(0) !== ELF_MAGIC) return 'it is not an ELF file';
    if (head.length < 16) return shortHeader;
    const elf = elfFields(head);
    if (!elf) return 'it is not an ELF file';
    if (head.length < LAYOUT[elf.bits].size) return shortHeader;
    const problem = machineProblem(elf, head);
    if (problem) return problem;
    const needed = extent(fd, elf, head);
    return size < needed ? `it is cut short: ${size} bytes, and its headers say ${needed}` : null;
  } finally {
    fs.closeSync(fd);
  }
}

// The class of an ELF file and readers in its byte order, or null for an
// identification that is not ELF's.
function elfFields(head) {
  const bits = { 1: 32, 2: 64 }[head[4]];
  if (!bits || ![1, 2].includes(head[5])) return null;
  const little = head[5] === 1;
  const u16 = (bytes, at) => (little ? bytes.readUInt16LE(at) : bytes.readUInt16BE(at));
  const u32 = (bytes, at) => (little ? bytes.readUInt32LE(at) : bytes.readUInt32BE(at));
  const u64 = (bytes, at) => Number(little ? bytes.readBigUInt64LE(at) : bytes.readBigUInt64BE(at));
  return { bits, little, u16, u32, word: bits === 32 ? u32 : u64 };
}

function machineProblem({ bits, little, u16 }, head) {
  const machine = u16(head, 18);
  const expected = MACHINES[process.arch];
  if (expected && (machine !== expected.machine || bits !== expected.bits)) {
    const its = MACHINE_NAMES[machine] ?? `machine ${machine}`;
    return `it is a ${bits}-bit ELF file for ${its}, and this is a ${expected.bits}-bit ${process.arch} machine`;
  }
  return little === (os.endianness() === 'LE') ? null : 'its byte order is not this machine\'s';
}

// The length the file must have: past its headers, its program and section
// header tables and the file contents of every loaded segment.
function extent(fd, { bits, u16, u32, word }, head) {
  const layout = LAYOUT[bits];
  const phoff = word(head, layout.phoff);
  const tableBytes = u16(head, layout.phentsize) * u16(head, layout.phnum);
  const ends = [
    u16(head, layout.ehsize),
    phoff + tableBytes,
    word(head, layout.shoff) + u16(head, layout.shentsize) * u16(head, layout.shnum),
  ];
  const table = phoff + tableBytes <= head.length ? head.subarray(phoff, phoff + tableBytes) : readAt(fd, tableBytes, phoff);
  const entry = u16(head, layout.phentsize);
  for (let at = 0; at + entry <= table.length; at += entry) {
    if (u32(table, at) !== PT_LOAD) continue;
    ends.push(word(table, at + layout.segment.offset) + word(table, at + layout.segment.filesz));
  }
  return Math.max(...ends);
}

// The exports of the module `name` that `exports` lacks (none for a name
// that lib/modules.js does not list).
function lackedExports(name, exports) {
  const known = modules.find((module) => module.name === name);
  if (!known) return [];
  return known.exports.filter((key) => exports === null || typeof exports !== 'object'
    || !Object.hasOwn(exports, key));
}

function missing(name, files) {
  const error = new Error(
    `tevra: no native module ${name} for ${target}: none of ${files.join(', ')} exists. ` +
      'No prebuilt binary fits this machine; build the package from source with ' +
      '`TEVRA_BUILD_FROM_SOURCE=1 npm rebuild tevra` (needs CMake 3.15 and g++ 12 or newer; on ' +
      'Debian or Ubuntu: `apt-get install cmake g++`).');
  error.code = 'MODULE_NOT_FOUND';
  return error;
}

function refused(name, reasons) {
  const error = new Error(`tevra: no usable native module ${name} for ${target}: ` +
    `${reasons.join('; ')}. Build the package from source with ` +
    '`TEVRA_BUILD_FROM_SOURCE=1 npm rebuild tevra` (needs CMake 3.15 and g++ 12 or newer).');
  error.code = 'ERR_DLOPEN_FAILED';
  return error;
}

// Loads one file after its checks; gives { exports } or { reason }.
function tryLoad(name, file) {
  const problem = elfProblem(file);
  if (problem) return { reason: `${file} is refused: ${problem}` };
  let exports;
  try {
    exports = require(file);
  } catch (error) {
    return { reason: `${file} does not load: ${error.message.split('\n')[0]}` };
  }
  const lacked = lackedExports(name, exports);
  if (lacked.length === 0) return { exports };
  const has = exports !== null && typeof exports === 'object' ? Object.keys(exports).join(', ') : typeof exports;
  return { reason: `${file} is not the module ${name}: it lacks ${lacked.join(', ')} (it exports ${has || 'nothing'})` };
}

function load(name) {
  const files = candidates(name);
  const reasons = [];
  for (const file of files.filter((candidate) => fs.existsSync(candidate))) {
    const { exports, reason } = tryLoad(name, file);
    if (reason === undefined) {
      if (reasons.length > 0) {
        process.emitWarning(`${reasons.join('; ')}; loaded ${file} instead`, { code: 'TEVRA_NATIVE_FALLBACK' });
      }
      return exports;
    }
    reasons.push(reason);
  }
  throw reasons.length === 0 ? missing(name, files) : refused(name, reasons);
}

module.exports = { load, candidates, target, elfProblem, lackedExports };
