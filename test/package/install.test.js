// lib/install.js: when it takes the prebuilt binaries and when it builds
// from source instead, and the reason it gives. Each case is a scratch
// package with the install step, the loader and prebuilds/<this target>/
// made of this work tree's builds; its PATH has no CMake or compiler, so a
// source build stops at once, after the line that says why it was chosen.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { root, run, runNode, childEnv } = require('./helpers');
const modules = require('../../lib/modules');

const target = `${process.platform}-${process.arch}`;
const built = (name) => fs.readFileSync(path.join(root, 'build', 'Release', `${name}.node`));
const NAMES = modules.map(({ name }) => name);
const USING = `tevra: using the prebuilt binaries for ${target} (${NAMES.map((n) => `${n}.node`).sort().join(', ')})\n`;
const SOURCE_BUILD = /; building from source with CMake\n$/;
const NO_TOOLS = /^tevra: cannot build from source: cmake and c\+\+ not found\. .*`sudo apt-get install cmake g\+\+`/;

// A crafted file of another machine: the built module with the ELF machine
// of another architecture than this one.
function otherMachine(name) {
  const file = Buffer.from(built(name));
  file.writeUInt16LE(process.arch === 'arm64' ? 62 : 183, 18);
  return file;
}

describe('the install step', () => {
  let scratch;
  let bin; // a PATH with node alone
  before(() => {
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tevra-install-'));
    bin = path.join(scratch, 'bin');
    fs.mkdirSync(bin);
    fs.symlinkSync(process.execPath, path.join(bin, 'node'));
    // Kills the process that loads the file named by TEVRA_TEST_CRASH with
    // SIGSEGV, as a binary that crashes at load would.
    fs.writeFileSync(path.join(scratch, 'crash.js'), [
      'const dlopen = process.dlopen;',
      'process.dlopen = (module, file, ...rest) => {',
      "  if (file.endsWith(process.env.TEVRA_TEST_CRASH)) process.kill(process.pid, 'SIGSEGV');",
      '  return dlopen(module, file, ...rest);',
      '};',
    ].join('\n'));
  });
  after(() => fs.rmSync(scratch, { recursive: true, force: true }));

  // Runs the install step of a package whose prebuilds are `files` (name
  // to bytes; every module's own build by default, changed by `changes`).
  function install(label, changes = {}, env = {}) {
    const dir = path.join(scratch, label.replace(/\W+/g, '-'));
    fs.mkdirSync(path.join(dir, 'lib'), { recursive: true });
    for (const file of ['install.js', 'binding.js', 'modules.js', 'build.js']) {
      fs.copyFileSync(path.join(root, 'lib', file), path.join(dir, 'lib', file));
    }
    fs.writeFileSync(path.join(dir, 'package.json'), '{ "name": "tevra", "private": true }');
    const prebuilds = path.join(dir, 'prebuilds', target);
    fs.mkdirSync(prebuilds, { recursive: true });
    const files = { ...Object.fromEntries(NAMES.map((name) => [name, built(name)])), ...changes };
    for (const [name, bytes] of Object.entries(files)) {
      if (bytes !== null) fs.writeFileSync(path.join(prebuilds, `${name}.node`), bytes);
    }
    return runNode([path.join(dir, 'lib', 'install.js')],
      { cwd: dir, env: childEnv({ PATH: bin, ...env }) });
  }

  it('takes the prebuilt binaries when every module is there and is itself', () => {
    const result = install('all present');
    assert.equal(result.status, 0, String(result));
    assert.equal(result.stdout, USING);
  });

  it('builds from source, saying why, when any module is missing or is not itself', () => {
    const [first, second] = NAMES;
    const cases = [
      ['a module missing', { [second]: null }, `${second}.node is missing`],
      ['a module under another module\'s name', { [second]: built(first) },
        `${second}.node is not the module ${second}: it lacks ${modules[1].exports.join(', ')}`],
      ['a module cut short', { [second]: built(second).subarray(0, 50_000) },
        `${second}.node is refused: it is cut short: 50000 bytes, and its headers say \\d+`],
      ['a module of another machine', { [first]: otherMachine(first) },
        `${first}.node is refused: it is a 64-bit ELF file for ${process.arch === 'arm64' ? 'x64' : 'arm64'}`],
      ['a module whose probe is killed', {},
        `${second}.node crashed the probe with SIGSEGV \\(signal 11\\)`,
        { NODE_OPTIONS: `--require ${path.join(scratch, 'crash.js')}`, TEVRA_TEST_CRASH: `${second}.node` }],
    ];
    for (const [label, changes, reason, env] of cases) {
      const result = install(label, changes, env);
      assert.equal(result.status, 1, `${label}: ${result}`);
      assert.match(result.stdout,
        new RegExp(`^tevra: the prebuilt binaries for ${target} cannot be used: ${reason}.*${SOURCE_BUILD.source}`), label);
      assert.match(result.stderr, NO_TOOLS, label);
    }
  });

  it('builds from source when TEVRA_BUILD_FROM_SOURCE=1 asks, whatever the prebuilds', () => {
    const result = install('asked', {}, { TEVRA_BUILD_FROM_SOURCE: '1' });
    assert.equal(result.status, 1, String(result));
    assert.equal(result.stdout, 'tevra: TEVRA_BUILD_FROM_SOURCE=1 was given; building from source with CMake\n');
    assert.match(result.stderr, NO_TOOLS);
  });
});

// lib/build.js (npm run build, and the install's source build): without
// CMake or a compiler it stops before any work and names the Debian packages.
describe('the source build without its tools', () => {
  let scratch;
  before(() => { scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tevra-build-')); });
  after(() => fs.rmSync(scratch, { recursive: true, force: true }));

  it('names the missing tools and the apt-get command that installs them', () => {
    const cmake = run('sh', ['-c', 'command -v cmake']);
    const cases = [
      ['nothing but node', [], 'cmake and c\\+\\+ not found', 'cmake g\\+\\+'],
      ['cmake without a compiler', [cmake.stdout.trim()], 'c\\+\\+ not found', 'g\\+\\+'],
    ];
    for (const [label, tools, names, packages] of cases) {
      const bin = path.join(scratch, label.replace(/\W+/g, '-'));
      fs.mkdirSync(bin);
      for (const tool of [process.execPath, ...tools]) fs.symlinkSync(tool, path.join(bin, path.basename(tool)));
      const out = path.join(scratch, `${path.basename(bin)}-out`);
      const result = runNode([path.join(root, 'lib', 'build.js'), '--out', out], { env: childEnv({ PATH: bin }) });
      assert.equal(result.status, 1, `${label}: ${result}`);
      assert.match(result.stderr, new RegExp(`^build: ${names}\\. Install CMake 3\\.15 and g\\+\\+ 12 or newer ` +
        `\\(on Debian, Raspberry Pi OS or Ubuntu: \`sudo apt-get install ${packages}\`\\)\\.\\n$`), label);
      assert.equal(fs.existsSync(out), false, `${label}: nothing configured`);
    }
  });
});
