// The BLE schedule against a minimal C driver (bench/ble_driver.c) on the
// same devices: the test build's preload library serves /dev/spidev0.0 and
// /dev/spidev0.1 from simulated parts, and bench/ce_trace.c, preloaded in
// front of it, times every change of a CE line.
//
//   node bench/ble_schedule.js [--events N] [--hops N]   (defaults 200, 300)
//
// Prints the process CPU per advertising event (20 ms interval) of both, and
// the deaf time of each scan hop (10 ms dwell): CE low to CE high on the
// trace, plus the part's 130 us settling before it listens again. bench/
// ble_air.js runs this too. Both C programs are built with the system's C
// compiler into build/bench/ when older than their source.
'use strict';

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { parseArgs } = require('node:util');
// A run's end at its signal: an AbortError.
const ended = (error) => { if (error.name !== 'AbortError') throw error; };

// Run as a script, or by bench/ble_air.js with the defaults.
const { values } = require.main === module ? parseArgs({
  options: {
    events: { type: 'string', default: '200' },
    hops: { type: 'string', default: '300' },
    child: { type: 'string' },
  },
}) : { values: { events: '200', hops: '300' } };
const events = Number(values.events);
const hops = Number(values.hops);
const INTERVAL_MS = 20;
const DWELL_MS = 10;
const SETTLING_US = 130;

const ADVERTISER = { spi: '/dev/spidev0.0', ce: { chip: 'gpiochip0', line: 25 }, irq: { chip: 'gpiochip0', line: 24 } };
const SCANNER = { spi: '/dev/spidev0.1', ce: { chip: 'gpiochip0', line: 22 }, irq: { chip: 'gpiochip0', line: 23 } };
const PARTS = 'spi=/dev/spidev0.0,ce=gpiochip0:25,irq=gpiochip0:24 spi=/dev/spidev0.1,ce=gpiochip0:22,irq=gpiochip0:23';

// ---------------------------------------------------------------------------
// Under the preload: the package does what the C program does.

async function child(what) {
  const { Transceiver } = require('../transceiver');
  const { runAdvertising, scan } = require('../lib/ble_air');
  if (what === 'advertise') {
    const transceiver = await Transceiver.open(ADVERTISER);
    const frames = [37, 38, 39].map((channel) => ({ channel, payload: Buffer.alloc(32, 0xa5) }));
    const cpu = process.cpuUsage();
    let sent = 0;
    const controller = new AbortController();
    await runAdvertising(transceiver, frames, { intervalMs: INTERVAL_MS, signal: controller.signal }, () => {
      sent += 1;
      if (sent === events) controller.abort();
    }).catch(ended);
    const used = process.cpuUsage(cpu);
    await transceiver.close();
    console.log(JSON.stringify({ events: sent, cpuUsPerEvent: (used.user + used.system) / sent }));
    return;
  }
  const transceiver = await Transceiver.open(SCANNER);
  const scanning = scan(transceiver, { dwellMs: DWELL_MS, signal: AbortSignal.timeout(hops * DWELL_MS) });
  try {
    for await (const heard of scanning) void heard;
  } catch (error) {
    ended(error);
  }
  await transceiver.close();
  console.log(JSON.stringify({ hops }));
}

// ---------------------------------------------------------------------------
// The parent.

function newer(source, binary) {
  return fs.existsSync(binary) && fs.statSync(binary).mtimeMs >= fs.statSync(source).mtimeMs;
}

function buildC(root) {
  const out = path.join(root, 'build', 'bench');
  fs.mkdirSync(out, { recursive: true });
  const driver = path.join(out, 'ble_driver');
  const trace = path.join(out, 'ce_trace.so');
  if (!['ble_driver.c', 'yardstick.h'].every((source) => newer(path.join(__dirname, source), driver))) {
    execFileSync('cc', ['-O2', '-std=c11', '-o', driver, path.join(__dirname, 'ble_driver.c')]);
  }
  if (!newer(path.join(__dirname, 'ce_trace.c'), trace)) {
    execFileSync('cc', ['-O2', '-std=c11', '-shared', '-fPIC', '-o', trace, path.join(__dirname, 'ce_trace.c'), '-ldl']);
  }
  return { driver, trace };
}

// The CE changes of the trace: [{ ns, fd, value }].
function readTrace(file) {
  return fs.readFileSync(file, 'utf8').trim().split('\n').filter(Boolean).map((line) => {
    const [ns, fd, value] = line.split(' ').map(Number);
    return { ns, fd, value };
  });
}

// The deaf time (us) of every hop: a fall followed by a rise of the same
// line, plus the settling, after the first rise (entering receive mode;
// the open's CE low before it is no hop).
function deafTimes(changes) {
  const times = [];
  const first = changes.findIndex(({ value }) => value === 1);
  for (let i = first + 2; i < changes.length; i++) {
    const [fall, rise] = [changes[i - 1], changes[i]];
    if (fall.value === 0 && rise.value === 1 && fall.fd === rise.fd) times.push((rise.ns - fall.ns) / 1e3 + SETTLING_US);
  }
  return times;
}

const summary = (numbers) => {
  const sorted = numbers.toSorted((a, b) => a - b);
  const at = (share) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * share))];
  const mean = numbers.reduce((sum, n) => sum + n, 0) / numbers.length;
  return `median ${at(0.5).toFixed(1)}, mean ${mean.toFixed(1)}, p90 ${at(0.9).toFixed(1)}, max ${sorted.at(-1).toFixed(1)} us (${numbers.length} hops)`;
};

function run() {
  const root = path.join(__dirname, '..');
  const preload = process.env.TEVRA_PRELOAD_LIBRARY ?? path.join(root, 'build', 'test', 'Release', 'libtevra_preload.so');
  if (!fs.existsSync(preload)) {
    console.log(`(the comparison with the C driver needs the preload library at ${preload}: npm test builds it)`);
    return;
  }
  const { driver, trace } = buildC(root);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tevra-ble-'));
  const traced = (name, command, args) => {
    const file = path.join(folder, `${name}.trace`);
    const env = {
      ...process.env,
      LD_PRELOAD: [trace, preload].join(':'),
      TEVRA_PRELOAD_PARTS: PARTS,
      TEVRA_PRELOAD_CHIPS: 'path=gpiochip0,label=pinctrl-rp1,lines=54',
      BLE_CE_TRACE: file,
    };
    const output = JSON.parse(execFileSync(command, args, { env, encoding: 'utf8' }).trim().split('\n').at(-1));
    return { output, changes: readTrace(file) };
  };
  const c = traced('c-advertise', driver, ['advertise', String(events), String(INTERVAL_MS)]);
  const js = traced('advertise', process.execPath, [__filename, '--child', 'advertise', '--events', String(events)]);
  console.log(`advertising event at ${INTERVAL_MS} ms, process CPU per event: tevra ${js.output.cpuUsPerEvent.toFixed(1)} us `
    + `(${js.output.events} events), the C driver ${c.output.cpuUsPerEvent.toFixed(1)} us (${c.output.events}): `
    + `${(js.output.cpuUsPerEvent / c.output.cpuUsPerEvent).toFixed(2)}x`);
  const cHops = traced('c-scan', driver, ['scan', String(hops), String(DWELL_MS)]);
  const jsHops = traced('scan', process.execPath, [__filename, '--child', 'scan', '--hops', String(hops)]);
  console.log(`scan hop at ${DWELL_MS} ms dwell, deaf time (CE low to CE high + ${SETTLING_US} us settling):`);
  console.log(`  tevra        ${summary(deafTimes(jsHops.changes))}`);
  console.log(`  the C driver ${summary(deafTimes(cHops.changes))}`);
  fs.rmSync(folder, { recursive: true, force: true });
}

if (require.main === module && values.child) {
  child(values.child).catch((error) => {
    console.error(error);
    process.exit(1);
  });
} else if (require.main === module) {
  run();
}

module.exports = { run };
