#!/usr/bin/env node
// npm run soak: millions of instances of every class created and dropped,
// and hundreds of worker threads started and ended, with garbage collected
// between batches. Resident and external memory must stay flat.
//
// Each phase runs the same loop as an empty phase of the same run (plain
// script objects instead of the add-on's, workers that do not load it), and
// is measured after collection at the end of every batch. Its growth is the
// median of its last three samples less the median of its first three after
// two warm-up batches. The bound of a phase is twice the growth of the empty
// phase, but at least 16 MiB of resident and 1 MiB of external memory: over
// the 1.7 million instances per class measured by default, one lost
// allocation per instance (32 bytes at least, with glibc) breaks it.
//
//   npm run soak [-- --instances N --workers N]
//   SOAK_INSTANCES (per class, default 2000000), SOAK_WORKERS (default 400)
//   TEVRA_ADDON picks the build; the test build adds BlePayload and counts
//   the records alive.
'use strict';

const path = require('node:path');
const v8 = require('node:v8');
const vm = require('node:vm');
const { Worker } = require('node:worker_threads');
const { setImmediate: tick } = require('node:timers/promises');

const root = path.resolve(__dirname, '..', '..');
const file = process.env.TEVRA_ADDON
  ?? path.join(root, 'build', 'test', 'Release', 'tevra_node_test.node');
const addon = require(file);
const testing = addon[Symbol.for('tevra.testing')];
const gc = global.gc ?? (v8.setFlagsFromString('--expose-gc'), vm.runInNewContext('gc'));

function option(name, env, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  const value = Number(at > 0 ? process.argv[at + 1] : process.env[env] ?? fallback);
  if (!Number.isInteger(value) || value < 1) throw new Error(`--${name} must be a whole number`);
  return value;
}

const INSTANCES = option('instances', 'SOAK_INSTANCES', 2_000_000);
const WORKERS = Math.max(option('workers', 'SOAK_WORKERS', 400), 48);
const BATCH = Math.max(1, Math.ceil(INSTANCES / 20));
const WORKER_BATCH = 8;
const MiB = 1024 * 1024;
const FLOOR = { rss: 16 * MiB, external: 1 * MiB };

const { RadioConfig, BatteryService, TemperatureService, UrlService, bleConfig } = addon;

// One instance of each kind per call, and its Buffer-returning members.
const BODIES = {
  'empty (plain objects)': (i) => ({ channel: i & 0x7f, buffer: Buffer.alloc(5, i) }).buffer,
  RadioConfig: (i) => {
    const rc = new RadioConfig();
    rc.channel = i & 0x7f;
    rc.txAddress = Buffer.alloc(3, i);
    return [rc.txAddress, rc.getRxAddress(i & 7)];
  },
  'bleConfig()': (i) => bleConfig().getRxAddress(i & 7),
  BatteryService: (i) => {
    const s = new BatteryService();
    s.data = i & 0xff;
    return s.buffer;
  },
  TemperatureService: (i) => {
    const s = new TemperatureService();
    s.data = i / 100;
    return s.buffer;
  },
  UrlService: (i) => {
    const s = new UrlService();
    s.data = `https://www.tevra.org/${i % 1000}`;
    return [s.buffer, s.data];
  },
};
const template = testing && {
  macAddress: Buffer.from('a1b2c3d4e5f6', 'hex'), shortName: 'tevra', txPower: -25,
  batteryCharge: new BatteryService(), temperature: new TemperatureService(), url: new UrlService(),
};
if (testing) {
  BODIES.BlePayload = (i) => {
    const p = testing.makeBlePayload(template);
    return [p.macAddress, p.batteryCharge, p.temperature, p.url, p.shortName, p.txPower, i];
  };
}

async function collect() {
  for (let i = 0; i < 3; i++) {
    gc();
    await tick();
  }
}

function sample() {
  const { rss, external } = process.memoryUsage();
  return { rss, external };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Growth over a phase, from its samples after collection.
function growth(samples, key) {
  const values = samples.map((s) => s[key]);
  return median(values.slice(-3)) - median(values.slice(2, 5));
}

async function instancePhase(name, body) {
  const samples = [];
  let sink;
  for (let done = 0; done < INSTANCES;) {
    const end = Math.min(INSTANCES, done + BATCH);
    for (let i = done; i < end; i++) sink = body(i);
    done = end;
    sink = null; // eslint-disable-line no-unused-vars -- the batch's last result was held until here
    await collect();
    samples.push(sample());
  }
  return samples;
}

const workerSource = (loadAddon) => `
  const { parentPort, workerData } = require('node:worker_threads');
  ${loadAddon ? `
  const addon = require(workerData.file);
  const rc = addon.bleConfig();
  if (!(rc instanceof addon.RadioConfig) || rc.channel !== 2) throw new Error('not its own RadioConfig');
  const work = () => { new addon.RadioConfig().txAddress; new addon.UrlService().data = 'http://x.org'; };
  ` : 'const work = () => { ({ a: Buffer.alloc(5) }); };'}
  for (let i = 0; i < 200; i++) work();
  parentPort.postMessage('ready');
  if (workerData.forever) setInterval(() => { for (let i = 0; i < 100; i++) work(); }, 0);
`;

async function workerPhase(loadAddon) {
  const source = workerSource(loadAddon);
  const samples = [];
  let started = 0;
  while (started < WORKERS) {
    const batch = [];
    for (let i = 0; i < WORKER_BATCH && started < WORKERS; i++, started++) {
      // Every other worker is terminated in the middle of its work.
      const forever = started % 2 === 0;
      const worker = new Worker(source, { eval: true, workerData: { file, forever } });
      const exited = new Promise((resolve) => worker.once('exit', resolve));
      const ready = new Promise((resolve, reject) => {
        worker.once('message', resolve);
        worker.once('error', reject);
      });
      batch.push(ready.then(() => (forever ? worker.terminate() : exited)));
    }
    // The main thread uses the add-on meanwhile.
    for (let i = 0; i < 2000; i++) bleConfig().txAddress;
    await Promise.all(batch);
    await collect();
    samples.push(sample());
  }
  return samples;
}

function verdict(name, samples, empty, count) {
  const line = { phase: name, count, ok: true };
  for (const key of ['rss', 'external']) {
    const grown = growth(samples, key);
    const bound = Math.max(2 * Math.abs(growth(empty, key)), FLOOR[key]);
    line[`${key} growth MiB`] = (grown / MiB).toFixed(2);
    line[`${key} bound MiB`] = (bound / MiB).toFixed(2);
    if (!(grown <= bound)) line.ok = false;  // NaN too: too few samples
  }
  return line;
}

async function main() {
  console.log(`soak: ${file}`);
  console.log(`soak: ${INSTANCES} instances per class in batches of ${BATCH}; ${WORKERS} workers`);
  await collect();
  const records = testing?.liveRecords();
  const results = [];
  const names = Object.keys(BODIES);
  const emptyInstances = await instancePhase(names[0], BODIES[names[0]]);
  results.push(verdict(names[0], emptyInstances, emptyInstances, INSTANCES));
  for (const name of names.slice(1)) {
    const started = Date.now();
    const samples = await instancePhase(name, BODIES[name]);
    results.push(verdict(name, samples, emptyInstances, INSTANCES));
    console.log(`soak: ${name} done in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  }
  const emptyWorkers = await workerPhase(false);
  results.push(verdict('workers without the add-on', emptyWorkers, emptyWorkers, WORKERS));
  const workers = await workerPhase(true);
  results.push(verdict('workers with the add-on', workers, emptyWorkers, WORKERS));
  console.table(results);

  await collect();
  let ok = results.every((r) => r.ok);
  if (testing) {
    const left = testing.liveRecords() - records;
    console.log(`soak: wrapped records alive on the main thread: ${left} more than before`);
    ok &&= left === 0;
  }
  console.log(ok ? 'soak: memory stayed flat' : 'soak: MEMORY GREW');
  process.exit(ok ? 0 : 1);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
