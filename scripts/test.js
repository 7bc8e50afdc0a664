#!/usr/bin/env node
// npm test: builds what is missing, runs the JavaScript suites against the
// product build and the test build of the add-on, then the package suites
// (types, imports, examples, tarball install) once, then the native suites.
'use strict';

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const cmakeJs = path.join(root, 'node_modules', 'cmake-js', 'bin', 'cmake-js');

// Each build holds both add-ons: the main one (TEVRA_ADDON) and
// tevra/advertising's (TEVRA_ADVERTISING_ADDON).
const variants = [
  {
    name: 'product',
    out: 'build',
    lib: 'build/Release/tevra_node.node',
    advertising: 'build/Release/tevra_advertising.node',
    flags: [],
  },
  {
    name: 'test',
    out: 'build/test',
    lib: 'build/test/Release/tevra_node_test.node',
    advertising: 'build/test/Release/tevra_advertising_test.node',
    flags: ['--CDTEVRA_TEST_BUILD=ON'],
  },
];

function fail(message) {
  console.error(`npm test: ${message}`);
  process.exit(1);
}

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { cwd: root, stdio: 'inherit', ...options });
  if (result.error) fail(`could not run ${command}: ${result.error.message}`);
  return result.status === 0;
}

function requireTool(command, versionArg, debianPackage) {
  const probe = spawnSync(command, [versionArg], { stdio: 'ignore' });
  if (probe.error || probe.status !== 0) {
    fail(`${command} was not found: install the Debian package ${debianPackage}`);
  }
}

function buildAddon(variant) {
  const args = [cmakeJs, 'build', '--log-level', 'warn', '--out', variant.out, ...variant.flags];
  if (!run(process.execPath, args)) fail(`building the ${variant.name} add-on failed`);
}

function testFiles(dir) {
  return fs.readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile() && entry.name.endsWith('.test.js'))
    .map((entry) => path.join(entry.parentPath ?? entry.path, entry.name))
    .sort();
}

function runJsSuites() {
  const files = testFiles(path.join(root, 'test', 'js'));
  let ok = true;
  for (const variant of variants) {
    console.log(`\n# JavaScript suites against the ${variant.name} build`);
    const env = {
      ...process.env,
      TEVRA_ADDON: path.join(root, variant.lib),
      TEVRA_ADVERTISING_ADDON: path.join(root, variant.advertising),
    };
    ok = run(process.execPath, ['--expose-gc', '--test', ...files], { env }) && ok;
  }
  return ok;
}

// Package suites (types, imports, examples, tarball install): run once.
function runPackageSuites() {
  console.log('\n# Package suites');
  return run(process.execPath, ['--test', ...testFiles(path.join(root, 'test', 'package'))]);
}

function runNativeSuites() {
  console.log('\n# Native suites');
  const dir = path.join(root, 'build', 'native');
  const generator = spawnSync('ninja', ['--version'], { stdio: 'ignore' }).status === 0
    ? ['-G', 'Ninja'] : [];
  if (!fs.existsSync(path.join(dir, 'CMakeCache.txt'))) {
    if (!run('cmake', ['-S', 'test/native', '-B', dir, ...generator, '--log-level=WARNING'])) {
      fail('configuring the native suites failed (see the message above)');
    }
  }
  if (!run('cmake', ['--build', dir, '--parallel'])) fail('building the native suites failed');
  return run('ctest', ['--test-dir', dir, '--output-on-failure', '--parallel', '4']);
}

requireTool('cmake', '--version', 'cmake');
requireTool('c++', '--version', 'g++');
for (const variant of variants) buildAddon(variant);
const jsOk = runJsSuites();
const packageOk = runPackageSuites();
const nativeOk = runNativeSuites();
if (!jsOk || !packageOk || !nativeOk) fail('some tests failed');
