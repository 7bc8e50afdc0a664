// scripts/prebuild.js, which npm pack runs as prepack: it builds the
// prebuilds whose compiler runs here and names the others; with --all (the
// release gate) or with no compiler at all it fails, in one message and
// before any work, naming the missing compilers and their Debian packages.
// scripts/prerequisites.sh installs those packages for the machine it runs
// on.
'use strict';

const { it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { root, run, runNode, childEnv } = require('./helpers');

// Each target's compiler and Debian package (g++ itself for this machine's).
const COMPILERS = { 'linux-x64': 'x86_64-linux-gnu-g++', 'linux-arm64': 'aarch64-linux-gnu-g++',
  'linux-arm': 'arm-linux-gnueabihf-g++' };
const PACKAGES = { 'linux-x64': 'g++-x86-64-linux-gnu', 'linux-arm64': 'g++-aarch64-linux-gnu',
  'linux-arm': 'g++-arm-linux-gnueabihf', [`linux-${process.arch}`]: 'g++' };

it('names every missing compiler and its Debian package when it cannot build them all', () => {
  const bin = fs.mkdtempSync(path.join(os.tmpdir(), 'tevra-prepack-'));
  // Stand-ins that answer --version, for the compilers that "run" here.
  const working = (names) => {
    for (const name of Object.keys(COMPILERS)) fs.rmSync(path.join(bin, COMPILERS[name]), { force: true });
    for (const name of names) fs.writeFileSync(path.join(bin, COMPILERS[name]), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  };
  try {
    fs.symlinkSync(process.execPath, path.join(bin, 'node'));
    const cases = [
      ['no compiler', [], [], ['linux-x64', 'linux-arm64', 'linux-arm']],
      ['--all without the arm compilers', ['linux-x64'], ['--all'], ['linux-arm64', 'linux-arm']],
      ['TEVRA_PREBUILDS=all without linux-x64\'s', ['linux-arm64', 'linux-arm'], [], ['linux-x64'],
        { TEVRA_PREBUILDS: 'all' }],
      ['npm publish without linux-arm\'s', ['linux-x64', 'linux-arm64'], [], ['linux-arm'], { npm_command: 'publish' }],
    ];
    for (const [label, present, args, missing, env = {}] of cases) {
      working(present);
      const result = runNode([path.join(root, 'scripts', 'prebuild.js'), '--force', ...args],
        { env: childEnv({ PATH: bin, ...env }) });
      assert.equal(result.status, 1, `${label}: ${result}`);
      assert.equal(result.stdout, '', label);
      const compilers = missing.map((name) => COMPILERS[name]).join(', ');
      const packages = missing.map((name) => PACKAGES[name]).join(', ');
      assert.equal(result.stderr, `build:prebuilds: ${compilers} not found: the prebuilds need the Debian packages ` +
        `${packages}; install them (and all else that npm run test:all needs) with:\n` +
        '  sudo bash scripts/prerequisites.sh all\n', label);
    }
  } finally {
    fs.rmSync(bin, { recursive: true, force: true });
  }
});

it('lists the compilers of the other two architectures among what test:all needs', () => {
  const bin = fs.mkdtempSync(path.join(os.tmpdir(), 'tevra-prerequisites-'));
  try {
    // Nothing installed, on a machine of the architecture in HOST_ARCH.
    fs.writeFileSync(path.join(bin, 'dpkg-query'), '#!/bin/sh\nexit 1\n', { mode: 0o755 });
    fs.writeFileSync(path.join(bin, 'dpkg'), '#!/bin/sh\necho "$HOST_ARCH"\n', { mode: 0o755 });
    const common = 'cmake g++ libgtest-dev mosquitto ninja-build clang libclang-rt-14-dev clang-format';
    const cases = [
      ['amd64', 'g++-aarch64-linux-gnu g++-arm-linux-gnueabihf'],
      ['arm64', 'g++-x86-64-linux-gnu g++-arm-linux-gnueabihf'],
      ['armhf', 'g++-x86-64-linux-gnu g++-aarch64-linux-gnu'],
    ];
    for (const [host, compilers] of cases) {
      const check = run('bash', [path.join(root, 'scripts', 'prerequisites.sh'), '--check', 'all'],
        { env: childEnv({ PATH: `${bin}:${process.env.PATH}`, HOST_ARCH: host }) });
      assert.equal(check.status, 1, `${host}: ${check}`);
      assert.equal(check.stdout, `prerequisites: missing ${common} ${compilers} qemu-user-static qemu-system-arm device-tree-compiler cpio\n`, host);
    }
  } finally {
    fs.rmSync(bin, { recursive: true, force: true });
  }
});
