// System calls per operation of tevra/transceiver on the Linux backend: the
// ioctls each operation makes on the SPI device and the GPIO lines, counted by
// the preload library (test/preload/) that serves /dev/spidev0.0 and
// /dev/spidev0.1 from two simulated parts on one air, on an arm64 kernel's
// spidev (each transfer charged 128 bytes of its 4096-byte bufsiz).
//
//   node bench/transceiver_syscalls.js [--rounds N] [--pairs N]   (default 20, 3)
//
// Needs the test build's preload library (build/test/Release/
// libtevra_preload.so, or TEVRA_PRELOAD_LIBRARY) and the product's
// tevra_transceiver.node (or TEVRA_TRANSCEIVER_ADDON). The script runs itself
// again under LD_PRELOAD, and then bench/minimal_driver.c (built with the
// system's C compiler into build/bench/minimal_driver when it is older than
// its source) on the same devices: the system calls a one-thread C driver
// makes for each operation, its latency from the interrupt edge and its
// one-way throughput, for comparison. Both latencies start at the edge
// event's timestamp, the time the part's interrupt pin fell: the C driver
// reads it from the event, the package's figures match each packet to the
// receiver's edges that the preload's report lists. The package and the C
// driver run in turn, --pairs times, so that each ratio compares two runs a
// few seconds apart.
'use strict';

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { parseArgs } = require('node:util');

const { values } = parseArgs({
  options: {
    rounds: { type: 'string', default: '20' },
    child: { type: 'boolean', default: false },
    phases: { type: 'boolean', default: false },
    pairs: { type: 'string', default: '3' },
  },
});
const rounds = Number(values.rounds);

const SENDER = { spi: '/dev/spidev0.0', ce: { chip: 'gpiochip0', line: 25 }, irq: { chip: 'gpiochip0', line: 24 } };
const RECEIVER = { spi: '/dev/spidev0.1', ce: { chip: 'gpiochip0', line: 22 }, irq: { chip: 'gpiochip0', line: 23 } };
const PARTS = 'spi=/dev/spidev0.0,ce=gpiochip0:25,irq=gpiochip0:24 spi=/dev/spidev0.1,ce=gpiochip0:22,irq=gpiochip0:23';

// The link both parts take: channel 76, 2 Mbps, dynamic payloads, pipe 1 at
// the transmit address.
function linkConfig({ RadioConfig, DataRate }) {
  const config = new RadioConfig();
  config.channel = 76;
  config.dataRate = DataRate.Mbps2;
  config.dynamicPayloads = true;
  config.txAddress = Buffer.from('c2c3c4c5c6', 'hex');
  config.setRxAddress(1, config.txAddress);
  return config;
}

// ---------------------------------------------------------------------------
// Under the preload.

// ioctls per device as of now (opening the report makes the preload write it;
// there is none before the first device is opened).
function ioctls() {
  let text;
  try {
    text = fs.readFileSync(process.env.TEVRA_PRELOAD_REPORT, 'utf8');
  } catch (error) {
    if (error.code === 'ENOENT') return {};
    throw error;
  }
  const { devices } = JSON.parse(text);
  return Object.fromEntries(Object.entries(devices).map(([device, counts]) => [device, counts.ioctls]));
}

// The ioctls `operation` made on the SPI device of `target`, and on its GPIO
// chips and CE and IRQ lines.
async function counted(target, operation) {
  const before = ioctls();
  await operation();
  const after = ioctls();
  const delta = (device) => (after[device] ?? 0) - (before[device] ?? 0);
  const lines = [target.ce, target.irq].map(({ chip, line }) => `/dev/${chip}:${line}`);
  const chips = new Set([target.ce, target.irq].map(({ chip }) => `/dev/${chip}`));
  const gpio = [...lines, ...chips].reduce((sum, device) => sum + delta(device), 0);
  return { spi: delta(target.spi), gpio };
}

async function child() {
  // The package's modules, or the builds that TEVRA_TRANSCEIVER_ADDON and
  // TEVRA_ADDON name.
  const { createTransceiver } = require('../lib/transceiver');
  const { Transceiver } = process.env.TEVRA_TRANSCEIVER_ADDON
    ? createTransceiver(require(process.env.TEVRA_TRANSCEIVER_ADDON))
    : require('../transceiver');
  const config = linkConfig(process.env.TEVRA_ADDON ? require(process.env.TEVRA_ADDON) : require('..'));

  const figures = { open: [], configure: [], send: [], receive: [] };
  let sender;
  figures.open.push(await counted(SENDER, async () => { sender = await Transceiver.open(SENDER); }));
  const receiver = await Transceiver.open(RECEIVER);
  await receiver.configure(config);
  const reception = receiver.receive()[Symbol.asyncIterator]();
  for (let round = 0; round < rounds; round++) {
    figures.configure.push(await counted(SENDER, () => sender.configure(config)));
    const next = reception.next();
    const before = ioctls();
    figures.send.push(await counted(SENDER, () => sender.send(Buffer.from(`packet ${round}`))));
    await next;
    const after = ioctls();
    figures.receive.push({ spi: after[RECEIVER.spi] - before[RECEIVER.spi], gpio: 0 });
  }
  await reception.return();
  const latencyUs = await latency(sender, receiver, config);
  await Promise.all([sender.close(), receiver.close()]);
  const { violations } = JSON.parse(fs.readFileSync(process.env.TEVRA_PRELOAD_REPORT, 'utf8'));
  console.log(JSON.stringify({ figures, latencyUs, violations: violations.length }));
}

// The times the receiver's interrupt pin fell, as its edge events carry
// them (CLOCK_MONOTONIC, process.hrtime.bigint()'s clock), oldest first.
function receiverEdges() {
  const { devices } = JSON.parse(fs.readFileSync(process.env.TEVRA_PRELOAD_REPORT, 'utf8'));
  const line = `/dev/${RECEIVER.irq.chip}:${RECEIVER.irq.line}`;
  return (devices[line]?.edgeTimesNs ?? []).map(BigInt);
}

const LATENCY_ROUNDS = 300;

// As the C driver measures it: 32-byte packets without acknowledgement, one
// at a time, from the receiver's interrupt edge (the event's timestamp) to
// the worker's read of the packet (its `time`) and to the body of a
// for-await loop over receive(). Each packet is matched to the last edge at
// or before its read; one with no edge since the packet before is left out.
async function latency(sender, receiver, config) {
  config.askNoAck = true;
  await Promise.all([sender.configure(config), receiver.configure(config)]);
  const samples = [];
  let arrived = () => {};
  const loop = (async () => {
    for await (const packet of receiver.receive()) {
      samples.push({ body: process.hrtime.bigint(), read: packet.time });
      arrived();
      if (samples.length === LATENCY_ROUNDS) break;
    }
  })();
  await receiver.receivedPower();
  const payload = Buffer.alloc(32);
  for (let round = 0; round < LATENCY_ROUNDS; round++) {
    payload.writeUInt32LE(round, 0);
    const got = new Promise((resolve) => { arrived = resolve; });
    await sender.send(payload, { ack: false });
    await got;
  }
  await loop;
  const edges = receiverEdges();
  const read = [];
  const body = [];
  let previous = 0n;
  for (const sample of samples) {
    const edge = edges.findLast((at) => at <= sample.read);
    if (edge !== undefined && edge > previous) {
      read.push(Number(sample.read - edge) / 1000);
      body.push(Number(sample.body - edge) / 1000);
    }
    previous = sample.read;
  }
  return { rounds: samples.length, matched: read.length, read: quantiles(read), body: quantiles(body) };
}

// Median, p90 and p99 of `values`.
function quantiles(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (p) => Number(sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))].toFixed(1));
  return { median: at(0.5), p90: at(0.9), p99: at(0.99) };
}

// Under strace: the same operations in phases of `rounds` each, every
// phase between two marker calls (access() of a path that does not exist),
// so that the trace tells the system calls of every kind, on every thread,
// that each phase made.
async function phases() {
  const { Transceiver } = require('../transceiver');
  const config = linkConfig(require('..'));
  const marked = async (name, step) => {
    await new Promise((resolve) => fs.access(`/tevra-mark-${name}-start`, resolve));
    await step();
    await new Promise((resolve) => fs.access(`/tevra-mark-${name}-end`, resolve));
  };
  const sender = await Transceiver.open(SENDER);
  const receiver = await Transceiver.open(RECEIVER);
  await receiver.configure(config);
  await sender.configure(config);
  const reception = receiver.receive()[Symbol.asyncIterator]();
  await receiver.receivedPower();
  await marked('configure', async () => {
    for (let round = 0; round < rounds; round++) await sender.configure(config);
  });
  const payload = Buffer.from('packet');
  await marked('send', async () => {
    for (let round = 0; round < rounds; round++) {
      const next = reception.next();
      await sender.send(payload);
      await next;
    }
  });
  await reception.return();
  // Sends without acknowledgement, eight queued at a time: the worker is
  // awake for all but the first of each eight, and streams them.
  config.askNoAck = true;
  await sender.configure(config);
  await marked('stream', async () => {
    for (let round = 0; round < rounds; round += 8) {
      await Promise.all(Array.from({ length: 8 }, () => sender.send(payload, { ack: false })));
    }
  });
  await Promise.all([sender.close(), receiver.close()]);
}

// ---------------------------------------------------------------------------
// The parent: runs the child and prints the figures.

// "n", or "low-high (mean)" when the rounds differ.
const range = (numbers) => {
  const low = Math.min(...numbers);
  const high = Math.max(...numbers);
  const mean = numbers.reduce((sum, n) => sum + n, 0) / numbers.length;
  return low === high ? String(low) : `${low}-${high} (${mean.toFixed(2)})`;
};

function parent() {
  const root = path.join(__dirname, '..');
  const preload = process.env.TEVRA_PRELOAD_LIBRARY ?? path.join(root, 'build', 'test', 'Release', 'libtevra_preload.so');
  if (!fs.existsSync(preload)) {
    console.error(`no preload library at ${preload}: build the test variant first (npm test builds it)`);
    process.exit(1);
  }
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tevra-syscalls-'));
  const env = {
    ...process.env,
    LD_PRELOAD: [process.env.LD_PRELOAD, preload].filter(Boolean).join(':'),
    TEVRA_PRELOAD_PARTS: PARTS,
    TEVRA_PRELOAD_REPORT: path.join(folder, 'report.json'),
  };
  // The package, then the C driver (its stream of 2 s the first time only).
  const packages = [];
  const minimals = [];
  try {
    for (let pair = 0; pair < Math.max(1, Number(values.pairs) || 1); pair++) {
      const output = execFileSync(process.execPath, [__filename, '--child', '--rounds', String(rounds)],
        { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
      packages.push(JSON.parse(output.trim().split('\n').at(-1)));
      const minimal = minimalDriver(root, env, pair === 0 ? 2 : 0.2);
      if (minimal) minimals.push(minimal);
    }
  } catch {
    process.exit(1);  // the child or the C driver said why on stderr
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
  const [{ figures, violations }] = packages;
  const [minimal] = minimals;
  const rows = [
    ['open (reset and check the part)', figures.open, '-'],
    // 44 commands: 2 messages of at most 32 (spidev's 4096-byte bufsiz at
    // arm64's 128-byte charge per transfer).
    ['configure', figures.configure, '2'],
    ['send, acknowledged (IRQ wait: no calls)', figures.send, '<= 3 plus the wait'],
    ['one received packet', figures.receive, '<= 2'],
  ];
  console.log(`ioctls per operation on the Linux backend (${rounds} rounds; a range and the mean when they differ)\n`);
  console.log(`${'operation'.padEnd(42)}${'SPI'.padStart(16)}${'GPIO'.padStart(6)}  target (SPI)`);
  for (const [name, samples, target] of rows) {
    const spi = range(samples.map((sample) => sample.spi));
    const gpio = range(samples.map((sample) => sample.gpio));
    console.log(`${name.padEnd(42)}${spi.padStart(16)}${gpio.padStart(6)}  ${target}`);
  }
  console.log(`\nviolations recorded by the simulated parts: ${violations}`);
  latencies(packages.map(({ latencyUs }) => latencyUs), minimals.map(({ latencyUs }) => latencyUs));
  if (!minimal) return;
  const mean = (tally) => (tally.min === tally.max ? String(tally.min) : `${tally.min}-${tally.max} (${tally.mean.toFixed(2)})`);
  const c = minimal.syscalls;
  console.log('\nthe minimal C driver (bench/minimal_driver.c) on the same devices, system calls of every kind:');
  console.log(`  open ${minimal.open}, configure ${mean(c.configure)}, acknowledged send ${mean(c.send)}, ` +
    `received packet ${mean(c.receive)}, advertising event (3 channels) ${mean(c.advertise)}, scan hop ${mean(c.hop)}`);
  const ceiling = 1e6 / (SETTLING_US + AIR_US);
  const { perSecond, cpuUsPerPacket, syscallsPerPacket } = minimal.stream;
  console.log(`  one-way stream, 32 bytes at 2 Mbps, CE held high: ${perSecond.toFixed(0)} packets/s ` +
    `(${(perSecond / ceiling).toFixed(2)} of the ${ceiling.toFixed(0)}/s ceiling), ` +
    `${cpuUsPerPacket.toFixed(1)} us of process CPU and ${syscallsPerPacket.toFixed(2)} system calls per packet`);
}

// The latencies of each pair of runs, and their medians over the pairs.
function latencies(packages, minimals) {
  console.log('\ninterrupt edge (the event\'s timestamp) to the packet, medians (p90) of each run, ' +
    'the package and the C driver in turn:');
  const us = ({ median, p90 }) => `${median} (${p90}) us`;
  const ratios = { read: [], body: [] };
  for (const [i, tevra] of packages.entries()) {
    const c = minimals[i];
    let line = `  ${i + 1}: the package (${tevra.matched} of ${tevra.rounds} packets matched to their edge) ` +
      `to the worker's read ${us(tevra.read)}, to the for-await loop's body ${us(tevra.body)}`;
    if (c) {
      ratios.read.push(tevra.read.median / c.median);
      ratios.body.push(tevra.body.median / c.median);
      line += `; the C driver to the packet read ${us(c)}`;
    }
    console.log(line);
  }
  if (ratios.body.length === 0) return;
  const ratio = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = (sorted[(sorted.length - 1) >> 1] + sorted[sorted.length >> 1]) / 2;
    return `${middle.toFixed(2)} (${sorted[0].toFixed(2)}-${sorted.at(-1).toFixed(2)})`;
  };
  console.log(`  over the C driver's, the median (range) of the pairs: the worker's read ${ratio(ratios.read)}, ` +
    `the loop's body ${ratio(ratios.body)}`);
}

// 130 us settling and the air time of 32 bytes at 2 Mbps (preamble, 5-byte
// address, 9-bit control field, payload, 2-byte CRC).
const SETTLING_US = 130;
const AIR_US = (8 * (1 + 5 + 32 + 2) + 9) / 2;

// Builds (when stale) and runs bench/minimal_driver.c under `env`, its
// stream for `seconds`; its figures, or null when no C compiler is found.
function minimalDriver(root, env, seconds) {
  const source = path.join(__dirname, 'minimal_driver.c');
  const binary = path.join(root, 'build', 'bench', 'minimal_driver');
  const stale = !fs.existsSync(binary) || [source, path.join(__dirname, 'yardstick.h')]
    .some((file) => fs.statSync(binary).mtimeMs < fs.statSync(file).mtimeMs);
  if (stale) {
    fs.mkdirSync(path.dirname(binary), { recursive: true });
    try {
      execFileSync(process.env.CC ?? 'cc', ['-O2', '-std=c11', '-Wall', '-Wextra', '-Werror', '-o', binary, source],
        { stdio: ['ignore', 'inherit', 'inherit'] });
    } catch {
      console.error('the minimal C driver could not be built: left out');
      return null;
    }
  }
  const report = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'tevra-minimal-')), 'report.json');
  try {
    const output = execFileSync(binary, [String(rounds), String(seconds)],
      { env: { ...env, TEVRA_PRELOAD_REPORT: report }, encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
    return JSON.parse(output.trim().split('\n').at(-1));
  } finally {
    fs.rmSync(path.dirname(report), { recursive: true, force: true });
  }
}

if (values.phases) {
  phases().catch((error) => {
    console.error(error);
    process.exit(1);
  });
} else if (values.child) {
  child().catch((error) => {
    console.error(error);
    process.exit(1);
  });
} else {
  parent();
}
