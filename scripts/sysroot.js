#!/usr/bin/env node
// The oldest glibc the prebuilds support, as a folder per target: the C and
// C++ runtime libraries of Debian 11 "bullseye" (glibc 2.31, libstdc++ of
// GCC 10), fetched with apt-get from Debian's mirror into
// build/sysroot/debian-11-<arch>/. The prebuilds link against its glibc, and
// the emulated suites run Node.js on its libraries, so that the floor that
// docs/platforms.md names is the one that is built for and tested.
// `node scripts/sysroot.js` fetches all three.
'use strict';

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const base = path.join(root, 'build', 'sysroot');
const RELEASE = 'bullseye';
const GLIBC = '2.31';
const PACKAGES = ['libc6', 'libc6-dev', 'libstdc++6', 'libgcc-s1', 'libatomic1'];
const ARCHITECTURES = { 'linux-x64': 'amd64', 'linux-arm64': 'arm64', 'linux-arm': 'armhf' };

function fail(message) {
  console.error(`sysroot: ${message}`);
  process.exit(1);
}

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', ...options });
  if (result.error || result.status !== 0) {
    fail(`${command} ${args.join(' ')} failed: ${result.error?.message ?? ''}${result.stderr ?? ''}`);
  }
  return result.stdout;
}

// The Debian archive this machine's apt already uses (its sources in
// /etc/apt: deb822 .sources files or sources.list lines), for Debian 11's
// packages from the same mirror.
function debianMirror() {
  const dir = '/etc/apt/sources.list.d';
  const texts = [];
  if (fs.existsSync(dir)) {
    for (const name of fs.readdirSync(dir).filter((n) => n.endsWith('.sources') || n.endsWith('.list')).sort()) {
      texts.push(fs.readFileSync(path.join(dir, name), 'utf8'));
    }
  }
  if (fs.existsSync('/etc/apt/sources.list')) texts.push(fs.readFileSync('/etc/apt/sources.list', 'utf8'));
  const uris = texts.flatMap((text) => [
    ...[...text.matchAll(/^URIs:\s*(.+)$/gm)].flatMap((m) => m[1].trim().split(/\s+/)),
    ...[...text.matchAll(/^deb\s+(?:\[[^\]]*\]\s+)?(\S+)/gm)].map((m) => m[1]),
  ]);
  const mirror = uris.find((uri) => /^https?:\/\/.+\/debian\/?$/.test(uri));
  if (!mirror) fail('no Debian archive in /etc/apt to fetch Debian 11\'s packages from');
  return mirror.replace(/\/$/, '');
}

// apt-get on a private state folder that knows only Debian 11's lists, so
// that the machine's own apt set-up is neither used nor changed.
function apt(args) {
  const state = path.join(base, 'apt');
  const options = [
    '-o', `Dir=${state}`,
    '-o', `Dir::State::status=${path.join(state, 'status')}`,
    '-o', 'Dir::Etc::TrustedParts=/usr/share/keyrings',
    '-o', `APT::Architecture=amd64`,
    '-o', `APT::Architectures=${Object.values(ARCHITECTURES).join(',')}`,
    '-o', 'APT::Sandbox::User=root',
    '-qq',
  ];
  if (!fs.existsSync(path.join(state, 'status'))) {
    for (const dir of ['etc/apt/sources.list.d', 'etc/apt/preferences.d', 'var/lib/apt/lists/partial',
      'var/cache/apt/archives/partial']) {
      fs.mkdirSync(path.join(state, dir), { recursive: true });
    }
    fs.writeFileSync(path.join(state, 'etc', 'apt', 'sources.list'),
      `deb [arch=${Object.values(ARCHITECTURES).join(',')} ` +
      `signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] ${debianMirror()} ${RELEASE} main\n`);
    run('apt-get', [...options, 'update']);
    fs.writeFileSync(path.join(state, 'status'), '');
  }
  return run('apt-get', [...options, ...args], { cwd: path.join(state, 'var', 'cache', 'apt', 'archives') });
}

// Points every absolute symbolic link inside the folder at the file within
// it, so that the linker finds the target's libraries and not the host's.
function relink(dir) {
  for (const entry of fs.readdirSync(dir, { recursive: true })) {
    const link = path.join(dir, entry);
    if (!fs.lstatSync(link).isSymbolicLink()) continue;
    const target = fs.readlinkSync(link);
    if (!path.isAbsolute(target)) continue;
    fs.rmSync(link);
    fs.symlinkSync(path.relative(path.dirname(link), path.join(dir, target)), link);
  }
}

// Gives /lib/<multiarch> and /usr/lib/<multiarch> the same files, and the
// folder an empty loader cache. qemu-user looks a path up in the sysroot
// first and on the host after, so a library that Debian 11 keeps in the
// other folder, or that the host's /etc/ld.so.cache names, would otherwise
// come from the host.
function merge(dir) {
  const lib = path.join(dir, 'lib');
  const folders = fs.readdirSync(lib, { withFileTypes: true })
    .filter((entry) => entry.isDirectory() && entry.name.includes('-linux-'));
  for (const { name: multiarch } of folders) {
    const pair = [path.join(lib, multiarch), path.join(dir, 'usr', 'lib', multiarch)];
    for (const [from, to] of [pair, [...pair].reverse()]) {
      fs.mkdirSync(to, { recursive: true });
      for (const name of fs.readdirSync(from)) {
        const file = path.join(from, name);
        if (!fs.existsSync(path.join(to, name)) && !fs.statSync(file).isDirectory()) {
          fs.symlinkSync(path.relative(to, file), path.join(to, name));
        }
      }
    }
  }
  fs.writeFileSync(path.join(dir, 'etc', 'ld.so.cache'), '');
}

// The folder for one target (linux-x64, linux-arm64, linux-arm), fetched
// when it is not there yet.
function sysroot(target) {
  const arch = ARCHITECTURES[target];
  if (!arch) fail(`no Debian architecture for ${target}`);
  const dir = path.join(base, `debian-11-${arch}`);
  if (fs.existsSync(path.join(dir, '.complete'))) return dir;
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  const archives = path.join(base, 'apt', 'var', 'cache', 'apt', 'archives');
  apt(['download', ...PACKAGES.map((name) => `${name}:${arch}`)]);
  for (const file of fs.readdirSync(archives).filter((name) => name.endsWith(`_${arch}.deb`))) {
    run('dpkg-deb', ['-x', path.join(archives, file), dir]);
    fs.rmSync(path.join(archives, file));
  }
  relink(dir);
  merge(dir);
  fs.writeFileSync(path.join(dir, '.complete'), `Debian 11 (${RELEASE}), glibc ${GLIBC}\n`);
  return dir;
}

module.exports = { sysroot, GLIBC };

if (require.main === module) {
  for (const target of Object.keys(ARCHITECTURES)) console.log(sysroot(target));
}
