#!/usr/bin/env node
// npm install's build step: cmake-js compile, quiet unless it fails. cmake-js
// passes CMake's and the compiler's output straight through whatever its
// --log-level, so it is kept here and printed only when the build fails.
//
// In a development checkout (it has scripts/prerequisites.sh) without CMake
// or a C++ compiler, root gets the missing Debian packages installed first,
// and anyone else the command that installs them.
'use strict';

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const prerequisites = path.join(root, 'scripts', 'prerequisites.sh');

const found = (command) => spawnSync(command, ['--version'], { stdio: 'ignore' }).status === 0;

function stop(message) {
  console.error(`tevra: ${message}`);
  process.exit(1);
}

if (!found('cmake') || !found('c++')) {
  if (!fs.existsSync(prerequisites)) stop('building the add-on needs CMake 3.15 or newer and g++ 12 or newer');
  if (process.getuid?.() !== 0) stop('CMake or a C++ compiler is missing; install them with:\n  sudo bash scripts/prerequisites.sh');
  const install = spawnSync('bash', [prerequisites], { cwd: root, encoding: 'utf8' });
  if (install.status !== 0) stop(`installing the Debian packages failed:\n${install.stdout}${install.stderr}`);
}

const result = spawnSync(process.execPath,
  [require.resolve('cmake-js/bin/cmake-js'), 'compile', '--log-level', 'warn', ...process.argv.slice(2)],
  { cwd: root, encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
if (result.error) stop(`could not run cmake-js: ${result.error.message}`);
if (result.status !== 0) {
  process.stdout.write(result.stdout);
  process.stderr.write(result.stderr);
  stop('building the add-on failed (CMake 3.15 or newer and g++ 12 or newer are needed)');
}
