#!/usr/bin/env node
// npm run bench:advertising: the cost per call of tevra/advertising's
// functions, as a caller calls them (checks included), against a tight
// plain-JavaScript version of the same functions (bench/advertising_js.js),
// and against the same layer over the native twin, which only the test
// build makes (test/advertising_twin/advertising_native.js over
// build/test/Release/tevra_advertising_test.node), so that where the byte
// work runs is chosen by numbers.
//
// Time: every result is a fresh Buffer or object, so each timed block of
// calls is followed by a young-generation collection and a turn of the
// event loop: each block pays for its own garbage. The implementations
// alternate round by round; the table shows the median over the rounds of
// each round's median block, per call.
//
// Instructions (--instructions, needs valgrind): callgrind's count of a
// whole process making `warmup` calls and then 2 x `count` calls, less one
// making `warmup` and then `count` calls, divided by `count`: start-up and
// the compiler's warm-up cancel out, and what remains is the steady state,
// its garbage collection included. Node runs single-threaded there
// (--single-threaded, --v8-pool-size=0), which makes the count repeat to a
// few instructions per call.
//
//   node --expose-gc bench/advertising.js [--rounds 8] [--time 200] [--count 2000]
//        [--filter REGEX] [--addon PATH] [--instructions [--warmup 20000]]
'use strict';

const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');
const { parseArgs, ensureExposedGc, immediate, root } = require('./build.js');
const { pool } = require('../scripts/shared');

const bytes = (text) => Buffer.from(text.replace(/ /g, ''), 'hex');
const BATTERY = bytes('04 16 0f 18 57');
const TEMPERATURE = bytes('07 16 09 18 29 09 00 fe');
const URL = bytes('0e 16 aa fe 10 ec 01 65 78 61 6d 70 6c 65 00');
// The README's beacon: a name, TX power and a battery level (26 bytes).
const FIELDS = { macAddress: 'c1:a2:a3:a4:a5:a6', shortName: 'tevra', txPower: -4, services: [BATTERY] };

function implementations(addonPath) {
  const { createAdvertising, createAdvertisingOver } = require('../lib/advertising');
  const { nativeCalls } = require('../test/advertising_twin/advertising_native');
  return {
    package: createAdvertising(),
    js: require('./advertising_js.js'),
    native: createAdvertisingOver(nativeCalls(require(addonPath))),
  };
}

// The operations: each `run(lib, i)` makes one call; `check`, arguments on
// which all implementations must agree.
function operations(lib) {
  const beacon = lib.buildPdu(FIELDS);
  const services = lib.buildPdu({ macAddress: FIELDS.macAddress, services: [BATTERY, TEMPERATURE, URL] });
  const received = [37, 38, 39].map((channel) => Buffer.concat([lib.toRadioPayload(beacon, channel), Buffer.alloc(3)]));
  const noise = Buffer.alloc(32, 0x5a);
  return [
    { name: 'buildPdu (README beacon)', run: (l) => l.buildPdu(FIELDS), check: [[FIELDS]] },
    { name: 'crc (26-byte PDU)', run: (l) => l.crc(beacon), check: [[beacon]] },
    {
      name: 'toRadioPayload (26-byte PDU)',
      run: (l, i) => l.toRadioPayload(beacon, 37 + (i % 3)),
      check: [[beacon, 37], [beacon, 38], [beacon, 39]],
    },
    {
      name: 'fromRadioPayload (32 bytes, CRC ok)',
      run: (l, i) => l.fromRadioPayload(received[i % 3], 37 + (i % 3)),
      check: received.map((payload, i) => [payload, 37 + i]),
    },
    { name: 'fromRadioPayload (noise)', run: (l) => l.fromRadioPayload(noise, 38), check: [[noise, 38]] },
    { name: 'parsePdu (beacon, 4 structures)', run: (l) => l.parsePdu(beacon), check: [[beacon]] },
    { name: 'parsePdu (3 services)', run: (l) => l.parsePdu(services), check: [[services]] },
    { name: 'beacon (README beacon)', run: (l) => l.beacon(FIELDS), check: [[FIELDS]] },
  ];
}

const method = (op) => /^(\w+)/.exec(op.name)[1];

function checkAgreement(op, impls) {
  for (const args of op.check) {
    const [first, ...rest] = Object.values(impls).map((lib) => lib[method(op)](...args));
    for (const other of rest) assert.deepEqual(other, first, `${op.name}: the implementations disagree`);
  }
}

function block(op, lib, count) {
  return async () => {
    for (let i = 0; i < count; i++) op.run(lib, i);
    globalThis.gc({ type: 'minor' });
    await immediate();
  };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

async function timed(options, impls, ops) {
  const { measure } = await import('mitata');
  const names = Object.keys(impls);
  const count = Number(options.count);
  const rows = [];
  for (const op of ops) {
    const units = names.map((name) => block(op, impls[name], count));
    const samples = names.map(() => []);
    for (let round = -1; round < Number(options.rounds); round++) {
      const order = names.map((_, i) => i);
      if (round % 2 !== 0) order.reverse();
      for (const i of order) {
        globalThis.gc();
        await immediate();
        const stats = await measure(units[i], {
          gc: false, min_samples: 4, warmup_samples: 1, min_cpu_time: Number(options.time) * 1e6,
        });
        if (round >= 0) samples[i].push(stats.p50 / count);
      }
    }
    rows.push([op.name, ...samples.map(median)]);
    process.stderr.write(`  ${op.name}: ${names.map((n, i) => `${n} ${median(samples[i]).toFixed(0)} ns`).join(', ')}\n`);
  }
  return rows;
}

// Instructions: one child process per implementation, operation and count.
async function child(options) {
  const impls = implementations(options.addon);
  const lib = impls[options.impl];
  const op = operations(impls.package).find((o) => o.name === options.op);
  const warmup = Number(options.warmup);
  for (let i = 0; i < warmup; i++) op.run(lib, i);
  globalThis.gc();
  await immediate();
  const count = Number(options.count);
  for (let i = 0; i < count; i++) op.run(lib, i);
  globalThis.gc();
  await immediate();
}

function counted(options, impl, op, count) {
  // One thread, so that no compiler or collector thread adds its own count.
  const args = ['--tool=callgrind', '--callgrind-out-file=/dev/null', process.execPath,
    '--single-threaded', '--v8-pool-size=0', '--expose-gc',
    __filename, '--child', '--impl', impl, '--op', op.name, '--count', String(count), '--warmup', String(options.warmup),
    '--addon', options.addon];
  return new Promise((resolve, reject) => {
    const proc = spawn('valgrind', args, { stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    proc.stderr.on('data', (chunk) => (err += chunk));
    proc.on('error', reject);
    proc.on('close', (status) => {
      const match = /Collected\s*:\s*([\d,]+)/.exec(err);
      if (status !== 0 || !match) reject(new Error(`valgrind failed for ${impl} ${op.name}:\n${err.slice(-2000)}`));
      else resolve(Number(match[1].replace(/,/g, '')));
    });
  });
}

async function instructions(options, impls, ops) {
  if (spawnSync('valgrind', ['--version']).status !== 0) {
    console.log('--instructions needs valgrind (Debian package valgrind)');
    process.exit(1);
  }
  const count = Number(options.count);
  const names = Object.keys(impls);
  const jobs = ops.flatMap((op) => names.flatMap((impl) => [2 * count, count].map((n) => () => counted(options, impl, op, n))));
  const width = Math.max(1, Math.min(4, Math.floor((os.availableParallelism?.() ?? 2) / 2)));
  const counts = await pool(jobs, width);
  return ops.map((op, k) => [op.name, ...names.map((_, j) => {
    const [twice, once] = counts.slice(2 * (k * names.length + j), 2 * (k * names.length + j) + 2);
    return (twice - once) / count;
  })]);
}

async function main() {
  const options = parseArgs(process.argv.slice(2), {
    rounds: 8, time: 200, count: 2000, warmup: 20000, child: false, instructions: false,
  });
  const twin = path.join(root, 'build', 'test', 'Release', 'tevra_advertising_test.node');
  options.addon = path.resolve(options.addon ?? twin);
  if (options.child) return child(options);
  const impls = implementations(options.addon);
  const filter = new RegExp(options.filter ?? '.', 'i');
  const ops = operations(impls.package).filter((o) => filter.test(o.name));
  for (const op of ops) checkAgreement(op, impls);
  const unit = options.instructions ? 'instructions' : 'ns';
  const rows = await (options.instructions ? instructions(options, impls, ops) : timed(options, impls, ops));
  console.log(`\n| call | package ${unit}/call | plain JS ${unit}/call | over the native module ${unit}/call | package / plain JS | native / plain JS |`);
  console.log('|---|---:|---:|---:|---:|---:|');
  for (const [name, pkg, js, nat] of rows) {
    console.log(`| ${name} | ${pkg.toFixed(0)} | ${js.toFixed(0)} | ${nat.toFixed(0)} | ${(pkg / js).toFixed(2)} | ${(nat / js).toFixed(2)} |`);
  }
  console.log(options.instructions
    ? `\nnode ${process.version}, callgrind, whole process: (${2 * options.count} less ${options.count} calls, after ${options.warmup}) / ${options.count}.`
    : `\nnode ${process.version}, ${options.count} calls per timed block (each followed by a minor GC and a turn of the event loop), median of ${options.rounds} rounds.`);
}

if (ensureExposedGc(__filename)) {
  main().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}
