// scripts/prebuild.js, which npm pack runs as prepack: without the cross
// compilers it says, in one message and before any work, which Debian
// packages to install.
'use strict';

const { it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { root, runNode, childEnv } = require('./helpers');

it('names every missing toolchain and the command that installs them', () => {
  const bin = fs.mkdtempSync(path.join(os.tmpdir(), 'tevra-prepack-'));
  try {
    fs.symlinkSync(process.execPath, path.join(bin, 'node'));
    const result = runNode([path.join(root, 'scripts', 'prebuild.js'), '--force'], { env: childEnv({ PATH: bin }) });
    assert.equal(result.status, 1, String(result));
    assert.equal(result.stdout, '');
    assert.match(result.stderr, new RegExp('^build:prebuilds: x86_64-linux-gnu-g\\+\\+, aarch64-linux-gnu-g\\+\\+, '
      + 'arm-linux-gnueabihf-g\\+\\+ not found: the prebuilds need the Debian packages g\\+\\+, '
      + 'g\\+\\+-aarch64-linux-gnu, g\\+\\+-arm-linux-gnueabihf; .*\\n  sudo bash scripts/prerequisites.sh all\\n$'));
  } finally {
    fs.rmSync(bin, { recursive: true, force: true });
  }
});
