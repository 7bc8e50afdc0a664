#!/usr/bin/env node
// npm install's build step: cmake-js compile, quiet unless it fails. cmake-js
// passes CMake's and the compiler's output straight through whatever its
// --log-level, so it is kept here and printed only when the build fails.
'use strict';

const { spawnSync } = require('node:child_process');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const result = spawnSync(process.execPath,
  [require.resolve('cmake-js/bin/cmake-js'), 'compile', '--log-level', 'warn', ...process.argv.slice(2)],
  { cwd: root, encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
if (result.error) {
  console.error(`tevra: could not run cmake-js: ${result.error.message}`);
  process.exit(1);
}
if (result.status !== 0) {
  process.stdout.write(result.stdout);
  process.stderr.write(result.stderr);
  console.error('tevra: building the add-on failed (CMake 3.15 or newer and g++ 12 or newer are needed)');
  process.exit(result.status ?? 1);
}
