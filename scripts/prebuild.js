#!/usr/bin/env node
// npm run build:prebuilds: builds every native module of the package
// (lib/modules.js) for linux-x64, linux-arm64 and linux-arm with Debian's
// toolchains (those that run here; all three with --all), strips it into
// prebuilds/<platform>-<arch>/<name>.node, and checks each file: exactly one
// exported symbol, no C++ runtime to load, and the glibc it needs. Each
// links against the glibc of Debian 11 (scripts/sysroot.js), the oldest it
// supports.
// prebuilds/manifest.json records what was built from which sources, so that
// a run over unchanged sources (as `npm pack` does through prepack) builds
// nothing. `--force` rebuilds all the same. It reports on standard error, so
// that `npm pack --json` keeps a clean standard output.
'use strict';

const { spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { sysroot, GLIBC } = require('./sysroot');
const modules = require('../lib/modules');
const { build: cmakeBuild } = require('../lib/build');

const root = path.resolve(__dirname, '..');
const prebuilds = path.join(root, 'prebuilds');
const manifestFile = path.join(prebuilds, 'manifest.json');

// name: the npm platform-arch pair; triplet: Debian's toolchain; debian:
// its package (g++ itself for this machine's own architecture); machine:
// what readelf says of the file.
const TARGETS = [
  { name: 'linux-x64', triplet: 'x86_64-linux-gnu', cross: 'g++-x86-64-linux-gnu', machine: 'X86-64' },
  { name: 'linux-arm64', triplet: 'aarch64-linux-gnu', cross: 'g++-aarch64-linux-gnu', machine: 'AArch64' },
  { name: 'linux-arm', triplet: 'arm-linux-gnueabihf', cross: 'g++-arm-linux-gnueabihf', machine: 'ARM' },
].map(({ cross, ...target }) => ({ ...target, debian: target.name === `linux-${process.arch}` ? 'g++' : cross }));
const ENTRY = 'napi_register_module_v1';

function fail(message) {
  console.error(`build:prebuilds: ${message}`);
  process.exit(1);
}

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { cwd: root, encoding: 'utf8', ...options });
  if (result.error) fail(`could not run ${command}: ${result.error.message}`);
  if (result.status !== 0) {
    fail(`${command} ${args.join(' ')} failed:\n${result.stdout ?? ''}${result.stderr ?? ''}`);
  }
  return result.stdout;
}

// The files a native build reads: every C++, CMake and linker-script file of
// the shipped source folders, plus this script.
function sourceFiles() {
  const { files } = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
  const wanted = /(\.(c|cc|cpp|h|hh|hpp|cmake|map)|CMakeLists\.txt)$/;
  const found = [path.join('scripts', 'prebuild.js'), path.join('scripts', 'sysroot.js'),
    path.join('lib', 'build.js'), path.join('lib', 'modules.js')];
  for (const entry of files) {
    const full = path.join(root, entry);
    if (entry.startsWith('prebuilds') || !fs.existsSync(full)) continue;
    if (fs.statSync(full).isFile()) {
      if (wanted.test(entry)) found.push(entry);
      continue;
    }
    for (const file of fs.readdirSync(full, { recursive: true })) {
      const relative = path.join(entry, file);
      if (wanted.test(file) && fs.statSync(path.join(root, relative)).isFile()) found.push(relative);
    }
  }
  return found.sort();
}

function sourceHash() {
  const hash = crypto.createHash('sha256');
  for (const file of sourceFiles()) {
    hash.update(`${file}\0`);
    hash.update(fs.readFileSync(path.join(root, file)));
    hash.update('\0');
  }
  return hash.digest('hex');
}

function compilerVersion(target) {
  return run(`${target.triplet}-g++`, ['-dumpfullversion']).trim();
}

// The targets whose compiler (g++ or a cross g++) does not run here.
function missingToolchains() {
  return TARGETS.filter((target) => {
    const probe = spawnSync(`${target.triplet}-g++`, ['--version'], { stdio: 'ignore' });
    return probe.error || probe.status !== 0;
  });
}

// What is missing, in one message: the compilers and their Debian packages.
const toolchainText = (missing) => `${missing.map((t) => `${t.triplet}-g++`).join(', ')} not found: ` +
  `the prebuilds need the Debian packages ${missing.map((t) => t.debian).join(', ')}`;
const INSTALL_ALL = 'install them (and all else that npm run test:all needs) with:\n' +
  '  sudo bash scripts/prerequisites.sh all';

// Configures and builds the CMake project for one target with lib/build.js
// (the same definitions as a source build at install), and gives the built
// `.node` file of each module. The libraries of an earlier run are removed
// first: CMake does not know that they depend on the sysroot and the compat
// object, so it would not relink.
function build(target) {
  const out = path.join(root, 'build', 'prebuild', target.name);
  const release = path.join(out, 'Release');
  fs.mkdirSync(release, { recursive: true });
  for (const file of fs.readdirSync(release).filter((name) => name.endsWith('.node'))) {
    fs.rmSync(path.join(release, file));
  }
  const compat = path.join(out, 'glibc_compat.o');
  run(`${target.triplet}-gcc`, ['-O2', '-fPIC', '-fvisibility=hidden', '-Wall', '-Wextra', '-Werror',
    '-c', path.join(root, 'cmake', 'toolchains', 'glibc_compat.c'), '-o', compat]);
  const result = cmakeBuild({
    out,
    definitions: [
      `CMAKE_TOOLCHAIN_FILE=${path.join(root, 'cmake', 'toolchains', `${target.name}.cmake`)}`,
      `TEVRA_PREBUILD_SYSROOT=${sysroot(target.name)}`,
      `TEVRA_PREBUILD_COMPAT=${compat}`,
    ],
    stdio: ['ignore', 2, 2],
  });
  if (result.status !== 0) fail(`building for ${target.name}: ${result.error}`);
  return modules.map(({ name }) => {
    const file = path.join(release, `${name}.node`);
    if (!fs.existsSync(file)) fail(`the CMake project made no ${path.relative(root, file)}`);
    return file;
  });
}

// The newest GLIBC_x.y symbol version that the file needs.
function glibcFloor(tools, file) {
  const versions = [...run(tools.objdump, ['-T', file]).matchAll(/\bGLIBC_(\d+)\.(\d+)(?:\.(\d+))?/g)]
    .map((match) => match.slice(1).map((part) => Number(part ?? 0)));
  versions.sort((a, b) => a[0] - b[0] || a[1] - b[1] || a[2] - b[2]);
  const newest = versions.at(-1);
  return newest ? newest.slice(0, newest[2] ? 3 : 2).join('.') : 'none';
}

function newer(version, than) {
  const [a, b] = [version, than].map((text) => text.split('.').map(Number));
  return a[0] > b[0] || (a[0] === b[0] && (a[1] ?? 0) > (b[1] ?? 0));
}

// Checks one stripped module; gives its record for the manifest.
function check(target, tools, file) {
  const defined = run(tools.nm, ['-D', '--defined-only', file]).trim().split('\n')
    .map((line) => line.trim().split(/\s+/).at(-1));
  if (defined.length !== 1 || defined[0] !== ENTRY) {
    fail(`${file} must export exactly ${ENTRY}, and exports: ${defined.join(', ')}`);
  }
  if (run(tools.nm, [file], { stdio: ['ignore', 'pipe', 'pipe'] }) !== '') {
    // nm prints nothing (on stderr "no symbols") for a stripped file.
    fail(`${file} is not stripped`);
  }
  const dynamic = run(tools.readelf, ['-d', file]);
  const needed = [...dynamic.matchAll(/\(NEEDED\)\s+Shared library: \[(.+?)\]/g)].map((m) => m[1]);
  const runtime = needed.filter((library) => /^lib(stdc\+\+|gcc_s)\./.test(library));
  if (runtime.length > 0) fail(`${file} needs ${runtime.join(', ')}; the C++ runtime must be linked in`);
  const header = run(tools.readelf, ['-h', file]);
  if (!new RegExp(`Machine:\\s+.*\\b${target.machine}\\b`).test(header)) {
    fail(`${file} is not a ${target.machine} file:\n${header}`);
  }
  if (target.name === 'linux-arm') {
    const attributes = run(tools.readelf, ['-A', file]);
    for (const expected of [/Tag_CPU_arch: v7\b/, /Tag_ABI_VFP_args: VFP registers/]) {
      if (!expected.test(attributes)) fail(`${file} is not ARMv7 hard float:\n${attributes}`);
    }
  }
  const glibc = glibcFloor(tools, file);
  if (newer(glibc, GLIBC)) fail(`${file} needs glibc ${glibc}, newer than the ${GLIBC} it links against`);
  return { bytes: fs.statSync(file).size, glibc, needs: needed };
}

function toolsOf(target) {
  const tool = (name) => `${target.triplet}-${name}`;
  return { nm: tool('nm'), strip: tool('strip'), readelf: tool('readelf'), objdump: tool('objdump') };
}

function prebuild(target) {
  const tools = toolsOf(target);
  const dir = path.join(prebuilds, target.name);
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  const modules = {};
  for (const built of build(target)) {
    const file = path.join(dir, path.basename(built));
    run(tools.strip, ['--strip-all', '-o', file, built]);
    modules[path.basename(built, '.node')] = check(target, tools, file);
  }
  return { compiler: `${target.triplet}-g++ ${compilerVersion(target)}`, modules };
}

function readManifest() {
  try {
    return JSON.parse(fs.readFileSync(manifestFile, 'utf8'));
  } catch {
    return null;
  }
}

// True when the manifest says that the prebuilds of `target` came from these
// very sources and every file it lists is there with the size it recorded.
function currentTarget(manifest, hash, target) {
  if (!manifest || manifest.sources !== hash) return false;
  const entry = manifest.targets?.[target];
  return Boolean(entry) && modules.every(({ name: module }) => {
    const file = path.join(prebuilds, target, `${module}.node`);
    return entry.modules[module] && fs.existsSync(file) && fs.statSync(file).size === entry.modules[module].bytes;
  });
}

// One module's line: its size, the newest glibc symbol it needs, and the
// libraries it links.
const describe = (target, module, info) => `build:prebuilds: ${target}/${module}.node  ${info.bytes} bytes, ` +
  `needs glibc symbols up to ${info.glibc} from ${info.needs.join(', ')}`;

function report(targets) {
  for (const [name, { modules: built }] of Object.entries(targets)) {
    for (const [module, info] of Object.entries(built)) console.error(describe(name, module, info));
  }
}

// The targets to build: those whose compiler runs here, saying which are
// left out, so that a machine without the cross compilers can still pack.
// Every target, or a failure naming what is missing, with --all or
// TEVRA_PREBUILDS=all (the release gate sets it) and for `npm publish`.
function wantedTargets(existing, hash) {
  const all = process.argv.includes('--all') || process.env.TEVRA_PREBUILDS === 'all'
    || process.env.npm_command === 'publish';
  const missing = missingToolchains().filter(({ name }) => !currentTarget(existing, hash, name));
  if (missing.length === 0) return TARGETS;
  if (all || missing.length === TARGETS.length) fail(`${toolchainText(missing)}; ${INSTALL_ALL}`);
  console.error(`build:prebuilds: no prebuilds for ${missing.map(({ name }) => name).join(', ')}, so ` +
    `installs there build from source: ${toolchainText(missing)}; for every target, ${INSTALL_ALL}`);
  return TARGETS.filter((target) => !missing.includes(target));
}

function main() {
  const force = process.argv.includes('--force');
  const hash = sourceHash();
  const existing = force ? null : readManifest();
  if (TARGETS.every(({ name }) => currentTarget(existing, hash, name))) {
    console.error('build:prebuilds: prebuilds/ is current for these sources');
    report(existing.targets);
    return;
  }
  const wanted = wantedTargets(existing, hash);
  const manifest = { sources: hash, linkedAgainst: `glibc ${GLIBC} (Debian 11)`, targets: {} };
  for (const target of TARGETS) {
    if (!wanted.includes(target)) {
      fs.rmSync(path.join(prebuilds, target.name), { recursive: true, force: true });
      continue;
    }
    if (currentTarget(existing, hash, target.name)) {
      manifest.targets[target.name] = existing.targets[target.name];
      report({ [target.name]: manifest.targets[target.name] });
      continue;
    }
    const started = process.hrtime.bigint();
    manifest.targets[target.name] = prebuild(target);
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    for (const [module, info] of Object.entries(manifest.targets[target.name].modules)) {
      console.error(`${describe(target.name, module, info)}, built in ${seconds.toFixed(1)} s`);
    }
  }
  fs.writeFileSync(manifestFile, `${JSON.stringify(manifest, null, 2)}\n`);
}

main();
