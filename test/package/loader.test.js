// lib/binding.js: which file a module name loads from, what it refuses
// before or at loading, and what it says when nothing fits. Each case is a
// scratch package holding a copy of the loader and some of the two places a
// binary can be.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { root, runNode } = require('./helpers');

const built = (name) => fs.readFileSync(path.join(root, 'build', 'Release', `${name}.node`));
// Another module's file: the advertising twin, which the test build makes.
const twin = () => fs.readFileSync(path.join(root, 'build', 'test', 'Release', 'tevra_advertising_test.node'));
const target = `${process.platform}-${process.arch}`;
const LOCAL = path.join('build', 'Release', 'tevra_node.node');
const PREBUILT = path.join('prebuilds', target, 'tevra_node.node');

// The built tevra_node cut after `bytes`, or with the ELF machine of
// another architecture than this one (aarch64, or x86-64 on an arm64 host).
const cut = (bytes) => built('tevra_node').subarray(0, bytes);
function otherMachine() {
  const file = Buffer.from(built('tevra_node'));
  file.writeUInt16LE(process.arch === 'arm64' ? 62 : 183, 18);
  return file;
}

describe('load(name)', () => {
  let scratch;
  before(() => { scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tevra-loader-')); });
  after(() => fs.rmSync(scratch, { recursive: true, force: true }));

  // A package with the loader and the given binaries (a path, or a path
  // and its bytes; the built tevra_node by default); loads `name` in a child
  // process and gives what it printed: the file that was loaded and the
  // number of exports, or the error.
  function loadIn(label, binaries, name = 'tevra_node') {
    const dir = path.join(scratch, label);
    fs.mkdirSync(path.join(dir, 'lib'), { recursive: true });
    for (const file of ['binding.js', 'modules.js']) {
      fs.copyFileSync(path.join(root, 'lib', file), path.join(dir, 'lib', file));
    }
    for (const binary of binaries) {
      const [file, bytes] = Array.isArray(binary) ? binary : [binary, built('tevra_node')];
      fs.mkdirSync(path.dirname(path.join(dir, file)), { recursive: true });
      fs.writeFileSync(path.join(dir, file), bytes);
    }
    return runNode(['--eval', [
      `const { load } = require(${JSON.stringify(path.join(dir, 'lib', 'binding.js'))});`,
      'try {',
      `  const exports = load(${JSON.stringify(name)});`,
      "  const loaded = Object.keys(require.cache).filter((key) => key.endsWith('.node'));",
      '  const file = loaded.find((key) => require.cache[key].exports === exports);',
      '  const same = file !== undefined;',
      '  if (!same) throw new Error(`load gave exports of none of ${loaded}`);',
      `  console.log(require('node:path').relative(${JSON.stringify(dir)}, file), Object.keys(exports).length, same);`,
      '} catch (error) { console.log(error.code, error.message); }',
    ].join('\n')]);
  }

  it('loads the local build when there is one, before any prebuild', () => {
    const result = loadIn('both', [LOCAL, PREBUILT]);
    assert.equal(result.stdout, `${LOCAL} 10 true\n`, String(result));
  });

  it('loads the prebuild for this platform and architecture when there is no local build', () => {
    const result = loadIn('prebuilt', [PREBUILT]);
    assert.equal(result.stdout, `${PREBUILT} 10 true\n`, String(result));
  });

  it('ignores a prebuild for another architecture and says what to run', () => {
    const other = path.join('prebuilds', `${process.platform}-riscv64`, 'tevra_node.node');
    const result = loadIn('other', [other]);
    assert.match(result.stdout, /^MODULE_NOT_FOUND tevra: no native module tevra_node for /, String(result));
    assert.match(result.stdout, new RegExp(`for ${target}:`));
    assert.match(result.stdout, /TEVRA_BUILD_FROM_SOURCE=1 npm rebuild tevra/);
    assert.match(result.stdout, /apt-get install cmake g\+\+/);
  });

  it('looks up any module by its name', () => {
    const result = loadIn('named', [PREBUILT], 'tevra_advertising');
    assert.match(result.stdout, /^MODULE_NOT_FOUND tevra: no native module tevra_advertising /);
    assert.match(result.stdout, /tevra_advertising\.node/);
  });

  // Files that must be refused, named with the reason, before a call could
  // crash or fail: each as the local build, with and without a good prebuild.
  const BAD = [
    ['cut inside its code', () => cut(60_000), /is refused: it is cut short: 60000 bytes, and its headers say \d+/],
    ['cut inside its section headers', () => cut(built('tevra_node').length - 1),
      /is refused: it is cut short: \d+ bytes, and its headers say \d+/],
    ['cut inside its ELF header', () => cut(40), /is refused: it is cut short: 40 bytes, less than its ELF header/],
    ['an ELF file of another machine', otherMachine,
      new RegExp(`is refused: it is a 64-bit ELF file for ${process.arch === 'arm64' ? 'x64' : 'arm64'}, `
        + `and this is a 64-bit ${process.arch} machine`)],
    ['not an ELF file', () => Buffer.from('not a library\n'), /is refused: it is not an ELF file/],
    ['the module tevra_advertising', twin,
      /is not the module tevra_node: it lacks RadioConfig, bleConfig \(it exports buildPdu, /],
  ];

  it('refuses a bad local build, names it and why, and falls back to the prebuild with a warning', () => {
    for (const [label, bytes, reason] of BAD) {
      const result = loadIn(`fallback ${label}`, [[LOCAL, bytes()], PREBUILT]);
      assert.equal(result.stdout, `${PREBUILT} 10 true\n`, `${label}: ${result}`);
      assert.match(result.stderr, /\[TEVRA_NATIVE_FALLBACK\]/, label);
      assert.ok(result.stderr.includes(path.join(scratch, `fallback ${label}`, LOCAL)), `${label} names the file`);
      assert.match(result.stderr, reason, label);
    }
  });

  it('throws an error naming each refused file and why when nothing fits', () => {
    for (const [label, bytes, reason] of BAD) {
      const result = loadIn(`refused ${label}`, [[LOCAL, bytes()], [PREBUILT, bytes()]]);
      assert.equal(result.status, 0, `${label}: ${result}`);
      assert.match(result.stdout, /^ERR_DLOPEN_FAILED tevra: no usable native module tevra_node for /, label);
      const dir = path.join(scratch, `refused ${label}`);
      for (const file of [LOCAL, PREBUILT]) {
        assert.ok(result.stdout.includes(path.join(dir, file)), `${label} names ${file}`);
      }
      assert.match(result.stdout, reason, label);
      assert.match(result.stdout, /TEVRA_BUILD_FROM_SOURCE=1 npm rebuild tevra/, label);
    }
  });
});
