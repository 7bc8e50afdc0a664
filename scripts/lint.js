#!/usr/bin/env node
// npm run lint: clang-format in check mode over every C++ file of the
// package (.clang-format; the C of bench/reference and cmake/toolchains keeps
// its own layout), and ESLint (eslint.config.js: the recommended
// rules) over every JavaScript file. Build output, dependencies and the
// prebuilds are left out. Exits 1 when either finds anything.
'use strict';

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { root, reportResults } = require('./shared');

const SKIPPED = new Set(['build', 'node_modules', 'prebuilds', '.git']);
const NATIVE = /\.(cc|cpp|h|hh|hpp)$/;

function sourceFiles(dir = root) {
  const found = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const file = path.join(dir, entry.name);
    if (entry.isDirectory() && !SKIPPED.has(entry.name)) found.push(...sourceFiles(file));
    else if (entry.isFile() && NATIVE.test(entry.name)) found.push(file);
  }
  return found.sort();
}

// One linter's run: { name, status, message } for npm test.
function lint(name, command, args) {
  const result = spawnSync(command, args, { cwd: root, encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
  const output = `${result.stdout ?? ''}${result.stderr ?? ''}`.trim();
  if (result.error) {
    return { name, status: 'fail', message: `could not run ${command}: ${result.error.message}` };
  }
  if (output) console.log(output);
  return result.status === 0 ? { name, status: 'pass' } : { name, status: 'fail', message: output || `${command} failed` };
}

const files = sourceFiles();
const eslint = path.join(root, 'node_modules', 'eslint', 'bin', 'eslint.js');
const results = [
  lint(`clang-format: ${files.length} C++ files`, 'clang-format', ['--dry-run', '--Werror', ...files]),
  fs.existsSync(eslint)
    ? lint('eslint: every JavaScript file', process.execPath, [eslint, '--max-warnings=0', '.'])
    : { name: 'eslint', status: 'fail', message: 'ESLint is not installed: run npm install' },
];
for (const { name, status } of results) console.log(`lint: ${name}: ${status === 'pass' ? 'clean' : 'FINDINGS'}`);
reportResults(results);
process.exitCode = results.every((r) => r.status === 'pass') ? 0 : 1;
