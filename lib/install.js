#!/usr/bin/env node
// The package's install step: use the prebuilt binaries for this platform
// when every one of them loads here, and compile nothing; otherwise build
// from source with cmake-js, as `npm install --build-from-source` also asks.
'use strict';

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { target } = require('./binding');

const root = path.join(__dirname, '..');
const prebuildDir = path.join(root, 'prebuilds', target);

function prebuiltModules() {
  if (!fs.existsSync(prebuildDir)) return [];
  return fs.readdirSync(prebuildDir).filter((file) => file.endsWith('.node')).sort();
}

// Loads each file in a child process, so that a binary that crashes or
// cannot link here fails the probe rather than the install. Gives the first
// failure as text, or null when all of them load.
function loadFailure(files) {
  for (const file of files) {
    const probe = spawnSync(process.execPath,
      ['--eval', 'require(process.argv[1])', path.join(prebuildDir, file)], { encoding: 'utf8' });
    if (probe.status !== 0) {
      const reason = (probe.stderr || '').split('\n').find((line) => /Error|error:/.test(line));
      return `${file} does not load (${(reason ?? `exit ${probe.status}`).trim()})`;
    }
  }
  return null;
}

function has(command) {
  const probe = spawnSync(command, ['--version'], { stdio: 'ignore' });
  return !probe.error && probe.status === 0;
}

// In a development checkout (it has scripts/prerequisites.sh), root gets the
// missing Debian packages installed and anyone else the command to run;
// elsewhere the message names what to install.
function ensureCompiler() {
  const tools = [['cmake', 'cmake'], ['c++', 'g++']].filter(([command]) => !has(command));
  if (tools.length === 0) return;
  const prerequisites = path.join(root, 'scripts', 'prerequisites.sh');
  const names = tools.map(([command]) => command).join(' and ');
  if (fs.existsSync(prerequisites)) {
    if (process.getuid?.() !== 0) {
      stop(`${names} not found; install them with:\n  sudo bash scripts/prerequisites.sh`);
    }
    const install = spawnSync('bash', [prerequisites], { cwd: root, encoding: 'utf8' });
    if (install.status !== 0) stop(`installing the Debian packages failed:\n${install.stdout}${install.stderr}`);
    return;
  }
  stop(`cannot build from source: ${names} not found. Install CMake 3.15 and g++ 12 or newer ` +
    `(on Debian or Ubuntu: \`apt-get install ${tools.map(([, pkg]) => pkg).join(' ')}\`), ` +
    'then run `npm rebuild tevra`.');
}

function stop(message) {
  console.error(`tevra: ${message}`);
  process.exit(1);
}

// cmake-js passes CMake's and the compiler's output straight through whatever
// its --log-level, so the output is kept and printed only when the build fails.
function buildFromSource(reason) {
  console.log(`tevra: ${reason}; building from source with cmake-js`);
  ensureCompiler();
  const cmakeJs = require.resolve('cmake-js/bin/cmake-js');
  const build = spawnSync(process.execPath, [cmakeJs, 'compile', '--log-level', 'warn'],
    { cwd: root, encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
  if (build.error) stop(`could not run cmake-js: ${build.error.message}`);
  if (build.status !== 0) {
    process.stdout.write(build.stdout);
    process.stderr.write(build.stderr);
    stop('building the add-on failed (CMake 3.15 or newer and g++ 12 or newer are needed)');
  }
  process.exit(0);
}

function main() {
  if (process.env.npm_config_build_from_source === 'true') {
    buildFromSource('--build-from-source was given');
  }
  const files = prebuiltModules();
  if (files.length === 0) buildFromSource(`no prebuilt binary for ${target}`);
  const failure = loadFailure(files);
  if (failure) buildFromSource(`the prebuilt binary for ${target} cannot be used: ${failure}`);
  console.log(`tevra: using the prebuilt binaries for ${target} (${files.join(', ')})`);
}

main();
