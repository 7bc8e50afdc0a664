#!/usr/bin/env node
// npm run test:kernel (and a stage of npm run test:all): the driver's SPI
// messages and GPIO requests on real kernels. Boots Debian's arm64 and armhf
// kernels of Debian 12 and the arm64 kernel of Debian 13 under
// qemu-system-aarch64 / qemu-system-arm -M virt, with a bit-banged SPI
// controller (spi-gpio) on the board's PL061 GPIO lines and spidev on it.
// PID 1 is test/kernel/init.cc, linked statically from the package's driver,
// Linux backend and simulated part; it prints one result per check, which
// this script adds to npm test's results (shared.js).
//
// The kernels come from Debian's mirror through a private apt state under
// build/kernel/apt (nothing is installed on the host): the versions that the
// metapackages linux-image-arm64 and linux-image-armmp resolve to in each
// suite. Their packages stay cached there.
//
// Board: the PL061's lines 0, 1, 2 and 4 are SCK, MOSI, MISO and chip select
// 0; line 3, QEMU's power key, is the interrupt line (the device tree's
// gpio-keys node is deleted, so `system_powerdown` on the monitor is a rise
// and, 100 ms later, a fall that only the test sees); line 5 is CE.
'use strict';

const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { root, scriptTools, generatorArgs, reportResults, pool } = require('./shared');

const { fail, run } = scriptTools('test:kernel');
const work = path.join(root, 'build', 'kernel');
const aptDir = path.join(work, 'apt');
const MIRROR = 'http://deb.debian.org/debian';
const KEYRING = '/usr/share/keyrings/debian-archive-keyring.gpg';
// Package lists younger than this are used again without an update.
const LISTS_FRESH_MS = 6 * 60 * 60 * 1000;
// A guest still running after this long is stopped and fails its checks.
const BOOT_TIMEOUT_MS = 120_000;

const GUESTS = {
  arm64: {
    qemu: 'qemu-system-aarch64', machine: 'virt', cpu: 'cortex-a57', console: 'ttyAMA0',
    compiler: 'aarch64-linux-gnu-g++', processor: 'aarch64',
  },
  armhf: {
    qemu: 'qemu-system-arm', machine: 'virt,highmem=off', cpu: 'cortex-a15', console: 'ttyAMA0',
    compiler: 'arm-linux-gnueabihf-g++', processor: 'arm',
  },
};

// Each kernel: the suites whose metapackage picks it, the metapackage, and
// the package that holds the kernel with its modules (the arm64 images come
// signed and unsigned; the unsigned one is the same kernel).
const KERNELS = [
  { name: 'Debian 12 arm64', suites: ['bookworm', 'bookworm-security'], meta: 'linux-image-arm64', arch: 'arm64', suffix: '-unsigned' },
  { name: 'Debian 12 armhf', suites: ['bookworm', 'bookworm-security'], meta: 'linux-image-armmp', arch: 'armhf', suffix: '' },
  { name: 'Debian 13 arm64', suites: ['trixie', 'trixie-security'], meta: 'linux-image-arm64', arch: 'arm64', suffix: '-unsigned' },
];

// The GPIO lines (see the top of the file).
const LINES = { sck: 0, mosi: 1, miso: 2, irq: 3, cs: 4, ce: 5 };
// The modules spi-gpio needs, in load order (spi-gpio uses spi-bitbang's
// symbols), where the kernel has them as modules rather than built in.
const SPI_MODULES = ['spi-bitbang', 'spi-gpio'];

// ---------------------------------------------------------------------------
// Set-up: the Debian packages of scripts/prerequisites.sh.

function setUp() {
  const script = path.join(root, 'scripts', 'prerequisites.sh');
  const check = spawnSync('bash', [script, '--check', 'all'], { encoding: 'utf8' });
  if (check.status === 0) return;
  if (process.getuid?.() !== 0) fail(`${check.stdout.trim()}; install them with:\n  sudo bash scripts/prerequisites.sh all`);
  if (run('bash', [script, 'all']).status !== 0) fail('installing the Debian packages failed');
}

// ---------------------------------------------------------------------------
// The kernels, through apt with a state of its own.

function aptOptions() {
  const options = [
    ['Dir::State', path.join(aptDir, 'state')],
    ['Dir::State::status', path.join(aptDir, 'status')],
    ['Dir::Cache', path.join(aptDir, 'cache')],
    ['Dir::Etc::SourceList', path.join(aptDir, 'sources.list')],
    ['Dir::Etc::SourceParts', path.join(aptDir, 'sources.list.d')],
    ['Dir::Etc::Preferences', path.join(aptDir, 'preferences')],
    ['Dir::Etc::PreferencesParts', path.join(aptDir, 'preferences.d')],
    ['APT::Architecture', 'arm64'],
    ...Object.keys(GUESTS).map((arch) => ['APT::Architectures::', arch]),
    ['APT::Sandbox::User', 'root'],
    ['Debug::NoLocking', '1'],
  ];
  return options.flatMap(([key, value]) => ['-o', `${key}=${value}`]);
}

function prepareApt() {
  for (const dir of ['state/lists/partial', 'cache/archives/partial', 'sources.list.d', 'preferences.d', 'debs']) {
    fs.mkdirSync(path.join(aptDir, dir), { recursive: true });
  }
  fs.writeFileSync(path.join(aptDir, 'status'), '');
  const suites = [...new Set(KERNELS.flatMap((kernel) => kernel.suites))];
  const line = (suite) => `deb [signed-by=${KEYRING}] ${suite.endsWith('-security') ? `${MIRROR}-security` : MIRROR} ${suite} main`;
  fs.writeFileSync(path.join(aptDir, 'sources.list'), `${suites.map(line).join('\n')}\n`);
  // apt dates the lists by the mirror's time, so a stamp of our own.
  const stamp = path.join(aptDir, 'updated');
  const updated = fs.existsSync(stamp) ? fs.statSync(stamp).mtimeMs : null;
  if (updated !== null && Date.now() - updated < LISTS_FRESH_MS) return;
  const update = spawnSync('apt-get', [...aptOptions(), '-qq', 'update'], { encoding: 'utf8' });
  if (update.status === 0) fs.writeFileSync(stamp, '');
  if (update.status !== 0 && updated === null) fail(`apt-get update failed:\n${update.stderr}`);
  if (update.status !== 0) console.log('apt-get update failed; the package lists of an earlier run are used');
}

function aptCache(args) {
  const result = spawnSync('apt-cache', [...aptOptions(), ...args], { encoding: 'utf8' });
  if (result.status !== 0) fail(`apt-cache ${args.join(' ')} failed:\n${result.stderr}`);
  return result.stdout;
}

// Each kernel's image package and version: its metapackage's newest
// version in the kernel's suites, and the image that version depends on
// (one apt-cache run for each step: each reads every list).
function resolve(kernels) {
  const aptName = (kernel) => (kernel.arch === 'arm64' ? kernel.meta : `${kernel.meta}:${kernel.arch}`);
  const rows = aptCache(['madison', ...new Set(kernels.map(aptName))]).split('\n')
    .map((line) => line.split('|').map((field) => field.trim()));
  const picked = kernels.map((kernel) => {
    const row = rows.find(([name, , source]) => name === aptName(kernel) && source
      && kernel.suites.some((suite) => source.split(' ')[1] === `${suite}/main`));
    if (!row) fail(`no ${aptName(kernel)} in ${kernel.suites.join(', ')}`);
    return { ...kernel, metaVersion: row[1] };
  });
  const stanzas = aptCache(['show', ...picked.map((k) => `${aptName(k)}=${k.metaVersion}`)]).split(/\n\n+/);
  return picked.map((kernel) => {
    const field = (stanza, name) => new RegExp(`^${name}: (.*)$`, 'm').exec(stanza)?.[1];
    const stanza = stanzas.find((text) => field(text, 'Package') === kernel.meta
      && field(text, 'Architecture') === kernel.arch && field(text, 'Version') === kernel.metaVersion);
    const depends = /^(\S+) \(= ([^)]+)\)/.exec(stanza ? field(stanza, 'Depends') : '');
    if (!depends) fail(`${kernel.meta} ${kernel.metaVersion} depends on no kernel image`);
    const release = depends[1].replace(/^linux-image-/, '');
    return { ...kernel, release, package: `${depends[1]}${kernel.suffix}`, version: depends[2] };
  });
}

// Downloads the image package once; unpacks its kernel and the SPI modules.
function fetchKernel(kernel) {
  const debs = path.join(aptDir, 'debs');
  const file = `${kernel.package}_${kernel.version.replace(/:/g, '%3a')}_${kernel.arch}.deb`;
  if (!fs.existsSync(path.join(debs, file))) {
    const wanted = `${kernel.package}:${kernel.arch}=${kernel.version}`;
    const download = spawnSync('apt-get', [...aptOptions(), '-qq', 'download', wanted], { cwd: debs, encoding: 'utf8' });
    if (download.status !== 0) fail(`apt-get download ${wanted} failed:\n${download.stderr}`);
  }
  const tree = path.join(work, 'kernels', `${kernel.package}_${kernel.version}`);
  if (!fs.existsSync(path.join(tree, '.unpacked'))) {
    fs.rmSync(tree, { recursive: true, force: true });
    fs.mkdirSync(tree, { recursive: true });
    const unpack = spawnSync('sh', ['-c', 'dpkg-deb --fsys-tarfile "$1" | tar -x -C "$2" --wildcards '
      + "'./boot/vmlinuz-*' '*/modules.builtin' '*/kernel/drivers/spi/spi-gpio.ko*' '*/kernel/drivers/spi/spi-bitbang.ko*'",
    'unpack', path.join(debs, file), tree], { encoding: 'utf8' });
    // tar fails for a pattern that matches nothing: modules built in.
    if (!fs.existsSync(path.join(tree, 'boot', `vmlinuz-${kernel.release}`))) {
      fail(`unpacking ${file} failed:\n${unpack.stderr}`);
    }
    fs.writeFileSync(path.join(tree, '.unpacked'), '');
  }
  const modules = ['lib', 'usr/lib'].map((dir) => path.join(tree, dir, 'modules', kernel.release))
    .find((dir) => fs.existsSync(dir));
  return { ...kernel, vmlinuz: path.join(tree, 'boot', `vmlinuz-${kernel.release}`), modules };
}

// The module files to load (empty where they are built in).
function spiModules(kernel) {
  const builtin = fs.readFileSync(path.join(kernel.modules, 'modules.builtin'), 'utf8');
  return SPI_MODULES.flatMap((name) => {
    const relative = `kernel/drivers/spi/${name}.ko`;
    if (builtin.split('\n').includes(relative)) return [];
    const file = ['', '.xz', '.zst', '.gz'].map((ext) => path.join(kernel.modules, relative + ext)).find(fs.existsSync);
    if (!file) fail(`${kernel.package} has no ${name}, as a module or built in`);
    return [file];
  });
}

// ---------------------------------------------------------------------------
// PID 1, one static program per guest architecture.

function buildInit(arch) {
  const guest = GUESTS[arch];
  const out = path.join(work, `init-${arch}`);
  if (!fs.existsSync(path.join(out, 'CMakeCache.txt'))) {
    const configure = run('cmake', ['-S', path.join(root, 'test', 'kernel'), '-B', out, ...generatorArgs(),
      '-DCMAKE_SYSTEM_NAME=Linux', `-DCMAKE_SYSTEM_PROCESSOR=${guest.processor}`,
      `-DCMAKE_CXX_COMPILER=${guest.compiler}`]);
    if (configure.status !== 0) fail(`configuring PID 1 for ${arch} failed`);
  }
  if (run('cmake', ['--build', out, '--parallel', String(os.availableParallelism())]).status !== 0) {
    fail(`building PID 1 for ${arch} failed`);
  }
  return path.join(out, 'tevra_kernel_init');
}

// ---------------------------------------------------------------------------
// The board: QEMU's own device tree with the SPI bus added.

function qemuArgs(guest) {
  return ['-M', guest.machine, '-cpu', guest.cpu, '-m', '512', '-smp', '2', '-display', 'none', '-no-reboot'];
}

function boardTree(guest, dir) {
  const dumped = path.join(dir, 'qemu.dtb');
  const [machine, ...machineOptions] = guest.machine.split(',');
  const args = qemuArgs(guest);
  args[1] = [machine, ...machineOptions, `dumpdtb=${dumped}`].join(',');
  const dump = spawnSync(guest.qemu, args, { encoding: 'utf8' });
  if (dump.status !== 0) fail(`${guest.qemu} could not dump its device tree:\n${dump.stderr}`);
  const source = spawnSync('dtc', ['-q', '-I', 'dtb', '-O', 'dts', dumped], { encoding: 'utf8' });
  if (source.status !== 0) fail(`dtc could not read QEMU's device tree:\n${source.stderr}`);
  const gpio = /^\t(pl061@([0-9a-f]+)) \{/m.exec(source.stdout);
  if (!gpio) fail("QEMU's device tree has no PL061");
  if (!/^\tgpio-keys \{/m.test(source.stdout)) fail("QEMU's device tree has no gpio-keys node on the PL061");
  const line = (n, flags = 0) => `<&{/${gpio[1]}} ${n} ${flags}>`;
  const extra = `
/ {
\t/delete-node/ gpio-keys;

\tspi-gpio {
\t\tcompatible = "spi-gpio";
\t\t#address-cells = <1>;
\t\t#size-cells = <0>;
\t\tsck-gpios = ${line(LINES.sck)};
\t\tmosi-gpios = ${line(LINES.mosi)};
\t\tmiso-gpios = ${line(LINES.miso)};
\t\tcs-gpios = ${line(LINES.cs, 1)};
\t\tnum-chipselects = <1>;

\t\tdevice@0 {
\t\t\tcompatible = "tevra,kernel-check";
\t\t\treg = <0>;
\t\t\tspi-max-frequency = <8000000>;
\t\t};
\t};
};
`;
  const board = path.join(dir, 'board.dtb');
  const compile = spawnSync('dtc', ['-q', '-I', 'dts', '-O', 'dtb', '-o', board, '-'],
    { input: source.stdout + extra, encoding: 'utf8' });
  if (compile.status !== 0) fail(`dtc could not compile the board's device tree:\n${compile.stderr}`);
  // The kernel labels the chip with its device name: <address>.pl061.
  return { dtb: board, label: `${gpio[2]}.pl061` };
}

function initramfs(init, modules, dir) {
  const stage = path.join(dir, 'root');
  fs.rmSync(stage, { recursive: true, force: true });
  fs.mkdirSync(path.join(stage, 'modules'), { recursive: true });
  fs.copyFileSync(init, path.join(stage, 'init'));
  fs.chmodSync(path.join(stage, 'init'), 0o755);
  for (const file of modules) fs.copyFileSync(file, path.join(stage, 'modules', path.basename(file)));
  fs.writeFileSync(path.join(stage, 'modules', 'order'), modules.map((file) => `${path.basename(file)}\n`).join(''));
  const files = ['.', 'init', 'modules', 'modules/order', ...modules.map((file) => `modules/${path.basename(file)}`)];
  const archive = path.join(dir, 'initramfs.cpio');
  const cpio = spawnSync('sh', ['-c', 'cpio -o -H newc --quiet > "$1"', 'cpio', archive],
    { cwd: stage, input: `${files.join('\n')}\n`, encoding: 'utf8' });
  if (cpio.status !== 0) fail(`cpio failed:\n${cpio.stderr}`);
  return archive;
}

// One result line of PID 1; a line the kernel's own output cut into fails.
function parseResult(json) {
  try {
    return JSON.parse(json);
  } catch {
    return { name: 'a result line of the console', status: 'fail', message: `unreadable: ${json}` };
  }
}

// ---------------------------------------------------------------------------
// A boot: the console's result lines; an edge on the interrupt line when
// PID 1 asks for it.

function boot(kernel, files, dir) {
  const guest = GUESTS[kernel.arch];
  const monitor = path.join(dir, 'monitor.sock');
  fs.rmSync(monitor, { force: true });
  const append = [`console=${guest.console}`, 'quiet', 'panic=-1', 'rdinit=/init',
    `TEVRA_GPIO_LABEL=${files.label}`, `TEVRA_CE_LINE=${LINES.ce}`, `TEVRA_IRQ_LINE=${LINES.irq}`].join(' ');
  const args = [...qemuArgs(guest), '-serial', 'stdio', '-monitor', `unix:${monitor},server=on,wait=off`,
    '-kernel', kernel.vmlinuz, '-initrd', files.initramfs, '-dtb', files.dtb, '-append', append];
  return new Promise((resolve) => {
    const child = spawn(guest.qemu, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    const results = [];
    const output = [];
    let pending = '';
    let done = false;
    const timer = setTimeout(() => child.kill('SIGKILL'), BOOT_TIMEOUT_MS);
    const line = (text) => {
      output.push(text);
      const result = /@@tevra (\{.*\})\s*$/.exec(text);
      if (result) results.push(parseResult(result[1]));
      if (/@@tevra-done\s*$/.test(text)) done = true;
      if (/@@tevra-edge\s*$/.test(text)) {
        const socket = net.connect(monitor, () => socket.end('system_powerdown\n'));
        socket.on('error', (error) => output.push(`(monitor: ${error.message})`));
      }
    };
    child.stdout.on('data', (chunk) => {
      pending += chunk.toString('latin1');
      const lines = pending.split(/\r?\n/);
      pending = lines.pop();
      lines.forEach(line);
    });
    child.stderr.on('data', (chunk) => output.push(chunk.toString().trimEnd()));
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      if (pending) line(pending);
      resolve({ results, output, done, status, signal });
    });
  });
}

async function runKernel(kernel, init) {
  const started = process.hrtime.bigint();
  const dir = path.join(work, 'run', kernel.release);
  fs.mkdirSync(dir, { recursive: true });
  const guest = GUESTS[kernel.arch];
  const board = boardTree(guest, dir);
  const files = { ...board, initramfs: initramfs(init, spiModules(kernel), dir) };
  const outcome = await boot(kernel, files, dir);
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  const results = outcome.results.map((r) => ({ ...r, name: `${kernel.name}: ${r.name}`, message: r.message || undefined }));
  if (!outcome.done) {
    const why = outcome.signal ? `was stopped (${outcome.signal}) after ${BOOT_TIMEOUT_MS / 1000} s` : `ended (${outcome.status})`;
    results.push({ name: `${kernel.name}: the guest runs every check`, status: 'fail',
      message: `${guest.qemu} ${why} before PID 1 finished:\n${outcome.output.slice(-8).join('\n')}` });
  }
  return { kernel, results, output: outcome.output, seconds };
}

async function main() {
  setUp();
  prepareApt();
  const kernels = resolve(KERNELS).map(fetchKernel);
  const inits = Object.fromEntries([...new Set(kernels.map((k) => k.arch))].map((arch) => [arch, buildInit(arch)]));
  // Each guest has two virtual CPUs.
  const width = Math.max(1, Math.min(kernels.length, Math.floor(os.availableParallelism() / 2)));
  const outcomes = await pool(kernels.map((kernel) => () => runKernel(kernel, inits[kernel.arch])), width);
  const all = [];
  for (const { kernel, results, output, seconds } of outcomes) {
    console.log(`\n== ${kernel.name}: ${kernel.package} ${kernel.version}`);
    for (const text of output) console.log(`  | ${text}`);
    const failed = results.filter((r) => r.status === 'fail');
    for (const r of failed) console.log(`  ✗ ${r.name}: ${r.message}`);
    console.log(`${kernel.name}: ${results.length - failed.length} passed, ${failed.length} failed in ${seconds.toFixed(1)} s`);
    all.push(...results);
  }
  reportResults(all);
  const failed = all.filter((r) => r.status === 'fail').length;
  console.log(`${all.length - failed} passed, ${failed} failed`);
  process.exitCode = failed === 0 ? 0 : 1;
}

main();
