#!/usr/bin/env node
// The package's install step: use the prebuilt binaries for this platform
// when every native module of the package (lib/modules.js) is there, is an
// ELF file of this machine, loads here and exports what that module
// exports; compile nothing then. Otherwise, or when TEVRA_BUILD_FROM_SOURCE=1
// asks for it, build from source with CMake (lib/build.js), which needs
// CMake, a C++ compiler and the Node-API headers (fetched from npm when they
// are not at hand).
'use strict';

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { target, elfProblem } = require('./binding');
const modules = require('./modules');

const root = path.join(__dirname, '..');
const prebuildDir = path.join(root, 'prebuilds', target);

// Loads the files in one child process, in order, so that a binary that
// crashes or cannot link here fails the probe rather than the install, and
// checks each one's exports; the child prints the name of each module that
// passed. Gives the first failure as text, or null.
const PROBE = [
  'for (const { name, file, wanted } of JSON.parse(process.argv[1])) {',
  '  let exports;',
  '  try { exports = require(file); } catch (error) {',
  "    console.error(`${name}\\t${error.message.split('\\n')[0]}`); process.exit(2);",
  '  }',
  "  const lacked = wanted.filter((key) => exports === null || typeof exports !== 'object' || !Object.hasOwn(exports, key));",
  "  if (lacked.length) { console.error(`${name}\\tlacks ${lacked.join(', ')}`); process.exit(3); }",
  "  require('node:fs').writeSync(1, `${name}\\n`);",
  '}',
].join('\n');

function probeFailure(files) {
  const list = files.map(({ name, file }) => ({ name, file, wanted: modules.find((m) => m.name === name).exports }));
  const probe = spawnSync(process.execPath, ['--eval', PROBE, JSON.stringify(list)], { encoding: 'utf8' });
  if (probe.error) return `the probe could not run (${probe.error.message})`;
  const passed = probe.stdout.split('\n').filter(Boolean);
  const failed = list[passed.length];
  if (probe.status === 0 && !probe.signal) return null;
  const label = `${failed?.name ?? '?'}.node`;
  if (probe.signal) {
    const number = os.constants.signals[probe.signal];
    return `${label} crashed the probe with ${probe.signal}${number ? ` (signal ${number})` : ''}`;
  }
  const [, reason = `exit ${probe.status}`] = /^[^\t\n]*\t(.*)$/m.exec(probe.stderr) ?? [];
  if (probe.status === 3) return `${label} is not the module ${failed.name}: it ${reason}`;
  return `${label} does not load (${reason.trim()})`;
}

// Why the prebuilds for this machine cannot be used, or null when every
// module's can.
function prebuildFailure() {
  const files = modules.map(({ name }) => ({ name, file: path.join(prebuildDir, `${name}.node`) }));
  for (const { name, file } of files) {
    if (!fs.existsSync(file)) return `${name}.node is missing`;
    const problem = elfProblem(file);
    if (problem) return `${name}.node is refused: ${problem}`;
  }
  return probeFailure(files);
}

// In a development checkout (it has scripts/prerequisites.sh), root gets the
// missing Debian packages installed and anyone else the commands to run;
// elsewhere the message names what to install.
function ensureCompiler() {
  const { missingTools, installHint } = require('./build');
  const tools = missingTools();
  if (tools.length === 0) return;
  const prerequisites = path.join(root, 'scripts', 'prerequisites.sh');
  const names = tools.map(([command]) => command).join(' and ');
  if (fs.existsSync(prerequisites)) {
    if (process.getuid?.() !== 0) {
      stop(`${names} not found. ${installHint(tools)}, or all that npm test needs with:\n` +
        '  sudo bash scripts/prerequisites.sh build');
    }
    const install = spawnSync('bash', [prerequisites, 'build'], { cwd: root, encoding: 'utf8' });
    if (install.status !== 0) stop(`installing the Debian packages failed:\n${install.stdout}${install.stderr}`);
    return;
  }
  stop(`cannot build from source: ${names} not found. ${installHint(tools)}, ` +
    'then run `TEVRA_BUILD_FROM_SOURCE=1 npm rebuild tevra`.');
}

function stop(message) {
  console.error(`tevra: ${message}`);
  process.exit(1);
}

// CMake's and the compiler's output is kept and printed only when the build
// fails.
function buildFromSource(reason) {
  console.log(`tevra: ${reason}; building from source with CMake`);
  ensureCompiler();
  const { build } = require('./build');
  const result = build({ stdio: 'pipe' });
  if (result.status !== 0) {
    process.stdout.write(result.output ?? '');
    stop(`building the add-on failed: ${result.error} (CMake 3.15 or newer and g++ 12 or newer are needed)`);
  }
  for (const { name } of modules) {
    const file = path.join(root, 'build', 'Release', `${name}.node`);
    if (!fs.existsSync(file)) stop(`the build made no ${path.relative(root, file)}`);
  }
  process.exit(0);
}

function main() {
  if (process.env.TEVRA_BUILD_FROM_SOURCE === '1') buildFromSource('TEVRA_BUILD_FROM_SOURCE=1 was given');
  if (!fs.existsSync(prebuildDir)) buildFromSource(`no prebuilt binary for ${target}`);
  const failure = prebuildFailure();
  if (failure) buildFromSource(`the prebuilt binaries for ${target} cannot be used: ${failure}`);
  const names = modules.map(({ name }) => `${name}.node`).sort();
  console.log(`tevra: using the prebuilt binaries for ${target} (${names.join(', ')})`);
}

main();
