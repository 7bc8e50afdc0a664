#!/usr/bin/env node
// npm run bench:advertising: the cost per call of the advertising module's
// byte work as tevra/advertising does it once the arguments are checked
// (lib/advertising_native.js: the output allocated in script, filled by
// build/Release/tevra_advertising.node, the result shaped in script)
// against the same steps in plain JavaScript (bench/advertising_js.js), so
// that the split between native code and the JavaScript layer can be chosen
// by numbers. The argument checks of lib/advertising.js come before either
// and are left out.
//
// Every result is a fresh Buffer or object, so each timed block of calls is
// followed by a young-generation collection and a turn of the event loop,
// in which the host runs any finalisers the block left: each block pays for
// its own garbage. The two
// implementations alternate round by round (native, js; then js, native);
// the table shows the median over the rounds of each round's median block,
// per call.
//
//   node --expose-gc bench/advertising.js [--rounds 8] [--time 200] [--count 2000]
//        [--filter REGEX] [--addon PATH]
'use strict';

const assert = require('node:assert/strict');
const path = require('node:path');
const { parseArgs, ensureExposedGc, immediate, root } = require('./build.js');
const js = require('./advertising_js.js');
const { nativeCalls } = require('../lib/advertising_native.js');

const bytes = (text) => Buffer.from(text.replace(/ /g, ''), 'hex');
const MAC = bytes('c1 a2 a3 a4 a5 a6');
const BATTERY = bytes('04 16 0f 18 57');
const TEMPERATURE = bytes('07 16 09 18 29 09 00 fe');
const URL = bytes('0e 16 aa fe 10 ec 01 65 78 61 6d 70 6c 65 00');
const NAME = Buffer.from('tevra');

// The operations: each `run(lib, i)` makes one call; `check` pairs of
// arguments on which both implementations must agree.
function operations(native) {
  // A beacon as tevra/advertising builds one: name, TX power and a battery
  // level, 26 bytes; and one carrying all three services (39 bytes, for the
  // parser only: over the radio's 32).
  const beaconFields = [2, true, MAC, 6, NAME, -4, BATTERY, 18];
  const beacon = native.buildPdu(...beaconFields);
  const services = native.buildPdu(2, true, MAC, 6, null, null,
    Buffer.concat([BATTERY, TEMPERATURE, URL]), 31);
  const received = [37, 38, 39].map((channel) => native.toRadioPayload(beacon, channel, Buffer.alloc(32)));
  const noise = Buffer.alloc(32, 0x5a);
  return [
    {
      name: 'buildPdu (26-byte beacon)',
      run: (lib) => lib.buildPdu(...beaconFields),
      check: [beaconFields],
    },
    { name: 'crc (26-byte PDU)', run: (lib) => lib.crc(beacon), check: [[beacon]] },
    {
      name: 'toRadioPayload (26-byte PDU)',
      run: (lib, i) => lib.toRadioPayload(beacon, 37 + (i % 3)),
      check: [[beacon, 37], [beacon, 38], [beacon, 39]],
    },
    {
      name: 'fromRadioPayload (32 bytes, CRC ok)',
      run: (lib, i) => lib.fromRadioPayload(received[i % 3], 37 + (i % 3)),
      check: received.map((payload, i) => [payload, 37 + i]),
    },
    {
      name: 'fromRadioPayload (noise)',
      run: (lib) => lib.fromRadioPayload(noise, 38),
      check: [[noise, 38]],
    },
    { name: 'parsePdu (beacon, 4 structures)', run: (lib) => lib.parsePdu(beacon), check: [[beacon]] },
    { name: 'parsePdu (3 services)', run: (lib) => lib.parsePdu(services), check: [[services]] },
  ];
}

const method = (op) => /^(\w+)/.exec(op.name)[1];

function checkAgreement(op, impls) {
  for (const args of op.check) {
    const [a, b] = impls.map((impl) => impl.lib[method(op)](...args));
    assert.deepEqual(b, a, `${op.name}: the implementations disagree`);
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

async function main() {
  const options = parseArgs(process.argv.slice(2), { rounds: 8, time: 200, count: 2000 });
  const { measure } = await import('mitata');
  const addonPath = path.resolve(options.addon ?? path.join(root, 'build', 'Release', 'tevra_advertising.node'));
  const native = nativeCalls(require(addonPath));
  const impls = [{ name: 'native', lib: native }, { name: 'js', lib: js }];
  const filter = new RegExp(options.filter ?? '.', 'i');
  const count = Number(options.count);
  const rows = [];
  for (const op of operations(native).filter((o) => filter.test(o.name))) {
    checkAgreement(op, impls);
    const units = impls.map((impl) => block(op, impl.lib, count));
    const samples = impls.map(() => []);
    for (let round = -1; round < Number(options.rounds); round++) {
      const order = round % 2 === 0 ? [0, 1] : [1, 0];
      for (const i of order) {
        globalThis.gc();
        await immediate();
        const stats = await measure(units[i], {
          gc: false, min_samples: 4, warmup_samples: 1, min_cpu_time: Number(options.time) * 1e6,
        });
        if (round >= 0) samples[i].push(stats.p50 / count);
      }
    }
    const [nativeNs, jsNs] = samples.map(median);
    rows.push({ operation: op.name, native: nativeNs, js: jsNs });
    process.stderr.write(`  ${op.name}: native ${nativeNs.toFixed(0)} ns, js ${jsNs.toFixed(0)} ns\n`);
  }
  console.log(`\n| operation | native ns/call | JavaScript ns/call | native / JavaScript |`);
  console.log('|---|---:|---:|---:|');
  for (const row of rows) {
    console.log(`| ${row.operation} | ${row.native.toFixed(0)} | ${row.js.toFixed(0)} | ${(row.native / row.js).toFixed(2)} |`);
  }
  console.log(`\nnode ${process.version}, ${count} calls per timed block (each followed by a minor GC and a turn of the event loop), median of ${options.rounds} rounds.`);
}

if (ensureExposedGc(__filename)) {
  main().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}
