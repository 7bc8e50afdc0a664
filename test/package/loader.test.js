// lib/binding.js: which file a module name loads from, and what it says
// when there is none. Each case is a scratch package holding a copy of the
// loader and some of the two places a binary can be.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { root, runNode } = require('./helpers');

const built = path.join(root, 'build', 'Release', 'tevra_node.node');
const target = `${process.platform}-${process.arch}`;
const LOCAL = path.join('build', 'Release', 'tevra_node.node');
const PREBUILT = path.join('prebuilds', target, 'tevra_node.node');

describe('load(name)', () => {
  let scratch;
  before(() => { scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tevra-loader-')); });
  after(() => fs.rmSync(scratch, { recursive: true, force: true }));

  // A package with the loader and the given binaries; loads `name` in a
  // child process and gives what it printed: the file that was loaded and
  // the number of exports, or the error.
  function loadIn(label, binaries, name = 'tevra_node') {
    const dir = path.join(scratch, label);
    fs.mkdirSync(path.join(dir, 'lib'), { recursive: true });
    fs.copyFileSync(path.join(root, 'lib', 'binding.js'), path.join(dir, 'lib', 'binding.js'));
    for (const file of binaries) {
      fs.mkdirSync(path.dirname(path.join(dir, file)), { recursive: true });
      fs.copyFileSync(built, path.join(dir, file));
    }
    return runNode(['--eval', [
      `const { load } = require(${JSON.stringify(path.join(dir, 'lib', 'binding.js'))});`,
      'try {',
      `  const exports = load(${JSON.stringify(name)});`,
      "  const file = Object.keys(require.cache).find((key) => key.endsWith('.node'));",
      "  const same = require.cache[file].exports === exports;",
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
    assert.match(result.stdout, /npm rebuild tevra/);
    assert.match(result.stdout, /apt-get install cmake g\+\+/);
  });

  it('looks up any module by its name', () => {
    const result = loadIn('named', [PREBUILT], 'tevra_advertising');
    assert.match(result.stdout, /^MODULE_NOT_FOUND tevra: no native module tevra_advertising /);
    assert.match(result.stdout, /tevra_advertising\.node/);
  });
});
