// BLE on the simulated air: how close advertise() keeps to its interval
// (also with the main thread busy 50 ms of every 100, and with a full
// garbage collection every 200 ms), how many advertising events scan()
// catches, the CPU each takes, and how many noise payloads per second scan()
// rejects; then bench/ble_schedule.js (the CPU of an advertising event and
// the deaf time of a scan hop, against a minimal C driver).
//
//   node bench/ble_air.js [--seconds S]    (S: the catch-rate run, default 30)
//
// CPU is the whole process's (process.cpuUsage), and the simulated air runs in
// the process: its timing thread is counted too, so the figures are an upper
// bound of what the driver costs on a real radio.
'use strict';

const { parseArgs } = require('node:util');
const v8 = require('node:v8');
const vm = require('node:vm');
const { BatteryService, TemperatureService } = require('..');
const { beacon } = require('../advertising');
const { Transceiver, SimulatedAir } = require('../transceiver');
const { advertise, scan } = require('../lib/ble_air');
// A run's end at its signal: an AbortError.
const ended = (error) => { if (error.name !== 'AbortError') throw error; };

const { values } = parseArgs({ options: { seconds: { type: 'string', default: '30' } } });
const catchSeconds = Number(values.seconds);

function readmeFrames() {
  const battery = new BatteryService();
  battery.data = 87;
  const temperature = new TemperatureService();
  temperature.data = 23.45;
  return beacon({ macAddress: 'c1:a2:a3:a4:a5:a6', shortName: 'tv', services: [battery, temperature] });
}

const stats = (values) => {
  const mean = values.reduce((sum, value) => sum + value, 0) / values.length;
  const sd = Math.sqrt(values.reduce((sum, value) => sum + (value - mean) ** 2, 0) / values.length);
  return { mean, sd, min: Math.min(...values), max: Math.max(...values) };
};
const ms = (value) => value.toFixed(2).padStart(7);

// CPU milliseconds of the process per second of wall time while `run` runs.
async function cpuPerSecond(run) {
  const cpu = process.cpuUsage();
  const start = performance.now();
  const result = await run();
  const used = process.cpuUsage(cpu);
  const seconds = (performance.now() - start) / 1000;
  return { result, cpu: (used.user + used.system) / 1000 / seconds };
}

// The times (ms) of the first packet of each advertising event, on channel 37.
async function eventTimes(air, run) {
  const controller = new AbortController();
  const times = [];
  const collecting = (async () => {
    for await (const packet of air.packets({ signal: controller.signal })) {
      if (packet.channel === 2) times.push(Number(packet.time) / 1e6);
    }
  })().catch((error) => { if (error.name !== 'AbortError') throw error; });
  const result = await run();
  controller.abort();
  await collecting;
  return { times, result };
}

function fullGc() {
  if (typeof globalThis.gc === 'function') return globalThis.gc;
  v8.setFlagsFromString('--expose-gc');
  return vm.runInNewContext('gc');
}

// What else the main thread does meanwhile: nothing, a 50 ms busy loop
// every 100 ms, or a full garbage collection every 200 ms.
const LOADS = {
  none: { what: '', start: () => () => {} },
  busy: {
    what: ', main thread busy 50 of every 100 ms',
    start() {
      const timer = setInterval(() => {
        const until = performance.now() + 50;
        while (performance.now() < until);
      }, 100);
      return () => clearInterval(timer);
    },
  },
  gc: {
    what: ', gc() every 200 ms',
    start() {
      const gc = fullGc();
      const timer = setInterval(gc, 200);
      return () => clearInterval(timer);
    },
  },
};

async function intervalAccuracy(intervalMs, events, irq = true, load = 'none') {
  const air = new SimulatedAir();
  const transceiver = await Transceiver.open({ simulate: air, irq });
  const stop = LOADS[load].start();
  try {
    const signal = AbortSignal.timeout((intervalMs + 5) * events);
    const { times, result: { cpu } } = await eventTimes(air,
      () => cpuPerSecond(() => advertise(transceiver, readmeFrames(), { intervalMs, signal }).catch(ended)));
    const spacing = stats(times.slice(1).map((time, i) => time - times[i]));
    console.log(`advertise at ${String(intervalMs).padStart(3)} ms${irq ? '' : ' (no IRQ line)'}${LOADS[load].what}: ${times.length} events, spacing mean `
      + `${ms(spacing.mean)} ms (expected ${intervalMs + 5}: interval + mean random delay), sd ${ms(spacing.sd)}, `
      + `min ${ms(spacing.min)}, max ${ms(spacing.max)}; CPU ${cpu.toFixed(2)} ms/s`);
  } finally {
    stop();
    await transceiver.close();
  }
}

async function catchRate(seconds) {
  const air = new SimulatedAir();
  const advertiser = await Transceiver.open({ simulate: air });
  const scanner = await Transceiver.open({ simulate: air });
  try {
    const signal = AbortSignal.timeout(seconds * 1000);
    const scanning = scan(scanner, { signal });
    const { times, result: { cpu } } = await eventTimes(air, () => cpuPerSecond(async () => {
      const advertising = advertise(advertiser, readmeFrames(), { intervalMs: 100, signal }).catch(ended);
      try {
        for await (const heard of scanning) void heard;
      } catch (error) {
        ended(error);
      }
      await advertising;
    }));
    const { frames: heard, crcFailures, noise } = scanning.stats;
    console.log(`scan against advertise at 100 ms over ${seconds} s: heard ${heard} of ${times.length} events `
      + `(${(100 * heard / times.length).toFixed(1)} %; ${crcFailures} CRC failures, ${noise} noise); `
      + `CPU of both ${cpu.toFixed(2)} ms/s`);
  } finally {
    await Promise.all([advertiser.close(), scanner.close()]);
  }
}

async function scanCpu(seconds, open) {
  const air = new SimulatedAir(open.air);
  const scanner = await Transceiver.open({ simulate: air, ...open.transceiver });
  try {
    const signal = AbortSignal.timeout(seconds * 1000);
    const scanning = scan(scanner, { signal });
    const { cpu } = await cpuPerSecond(async () => { for await (const heard of scanning) void heard; });
    const { noise, crcFailures } = scanning.stats;
    console.log(`scan, ${open.what}, over ${seconds} s: CPU ${cpu.toFixed(2)} ms/s; rejected `
      + `${((noise + crcFailures) / seconds).toFixed(0)} payloads/s (${noise} noise, ${crcFailures} CRC failures)`);
  } finally {
    await scanner.close();
  }
}

async function main() {
  await intervalAccuracy(20, 150);
  await intervalAccuracy(100, 40);
  await intervalAccuracy(100, 40, false);
  await intervalAccuracy(100, 40, true, 'busy');
  await intervalAccuracy(100, 40, true, 'gc');
  await catchRate(catchSeconds);
  await scanCpu(3, { what: 'a quiet air', air: {}, transceiver: {} });
  await scanCpu(3, { what: 'a quiet air, no IRQ line (polled)', air: {}, transceiver: { irq: false } });
  for (const noisePerSecond of [1000, 10000, 100000]) {
    await scanCpu(3, { what: `${noisePerSecond} noise packets/s on the air`, air: { noisePerSecond }, transceiver: {} });
  }
  require('./ble_schedule').run();
}

main();
