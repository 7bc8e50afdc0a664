#!/usr/bin/env node
// A differential fuzzer for tevra/advertising's script byte work: random
// and mutated PDUs, radio payloads and fields go to the package, to the same
// layer over the advertising twin (the native implementation of the byte
// work, test/advertising_twin, from the test build: TEVRA_ADVERTISING_ADDON
// names another) and to the plain JavaScript model of test/js/advertising; all three must
// give the same result or the same error. Run by scripts/fuzz.js beside the
// libFuzzer harnesses.
//
//   node fuzz/advertising_differential.js [--seconds 5] [--seed N] [--artifacts DIR]
//
// A disagreement is written to DIR (default build/fuzz/artifacts) as JSON
// and fails the run; the seed replays it.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { parseArgs } = require('node:util');

const root = path.join(__dirname, '..');
const { createAdvertising, createAdvertisingOver } = require('../lib/advertising');
const { nativeCalls } = require('../test/advertising_twin/advertising_native');
const model = require('../test/js/advertising/model');
const { random } = require('../test/js/helpers');

const { values: options } = parseArgs({
  options: {
    seconds: { type: 'string', default: '5' },
    seed: { type: 'string' },
    artifacts: { type: 'string', default: path.join(root, 'build', 'fuzz', 'artifacts') },
  },
});
const addonFile = process.env.TEVRA_ADVERTISING_ADDON
  ?? path.join(root, 'build', 'test', 'Release', 'tevra_advertising_test.node');
const impls = [
  ['package', createAdvertising()],
  ['native', createAdvertisingOver(nativeCalls(require(addonFile)))],
  ['model', createAdvertisingOver(model)],
];

// AD structures of the kinds the parser names, with random values.
const KNOWN = [
  (next) => [2, 0x01, next.int(256)],
  (next) => [2, 0x0a, next.int(256)],
  (next) => { const n = next.int(8); return [n + 1, next.pick([0x08, 0x09]), ...bytesOf(next, n, 0x20, 0x7f)]; },
  (next) => [4, 0x16, 0x0f, 0x18, next.int(256)],
  (next) => [7, 0x16, 0x09, 0x18, ...bytesOf(next, 4)],
  (next) => { const n = next.int(14); return [5 + n, 0x16, 0xaa, 0xfe, 0x10, next.int(256), ...bytesOf(next, n)]; },
  (next) => { const n = next.int(6); return [n + 1, next.int(256), ...bytesOf(next, n)]; },
];

function bytesOf(next, n, low = 0, high = 256) {
  return Array.from({ length: n }, () => low + next.int(high - low));
}

// A PDU: a header, an address and structures; sometimes cut, padded or
// with a wrong length byte.
function randomPdu(next) {
  const ad = [];
  for (let k = next.int(6); k > 0; k--) ad.push(...next.pick(KNOWN)(next));
  if (next() < 0.2) ad.push(0, ...bytesOf(next, next.int(4)));
  const cut = ad.slice(0, next() < 0.2 ? next.int(ad.length + 1) : ad.length);
  const header = [next.int(256), 6 + cut.length];
  if (next() < 0.1) header[1] = next.int(256);
  const pdu = Buffer.from([...header, ...bytesOf(next, 6), ...cut]);
  return next() < 0.1 ? Buffer.concat([pdu, Buffer.from(bytesOf(next, next.int(4)))]) : pdu;
}

function flip(next, bytes) {
  const out = Buffer.from(bytes);
  if (out.length > 0) out[next.int(out.length)] ^= 1 << next.int(8);
  return out;
}

// Text of 1- to 4-byte characters, lone surrogates included.
function randomName(next) {
  const ranges = [[0x20, 0x80], [0x80, 0x800], [0x800, 0x10000], [0x10000, 0x110000]];
  return String.fromCodePoint(...Array.from({ length: next.int(6) }, () => {
    const [low, high] = next.pick(ranges);
    return low + next.int(high - low);
  }));
}

function randomFields(next) {
  const services = Array.from({ length: next.int(3) }, () => Buffer.from(next.pick(KNOWN)(next)));
  if (next() < 0.1) services.push(Buffer.from(bytesOf(next, next.int(4))));
  return {
    macAddress: next() < 0.5 ? Buffer.from(bytesOf(next, 6)) : Buffer.from(bytesOf(next, 6)).toString('hex'),
    type: next.pick(['ADV_IND', 'ADV_NONCONN_IND', 'ADV_SCAN_IND']),
    randomAddress: next() < 0.5,
    flags: next() < 0.2 ? null : next.int(256),
    shortName: next() < 0.3 ? null : randomName(next),
    txPower: next() < 0.3 ? null : next.int(255) - 127,
    services,
  };
}

// One input: [call name, arguments].
function randomCall(next) {
  const channel = 37 + next.int(3);
  switch (next.int(6)) {
    case 0: return ['parsePdu', [randomPdu(next)]];
    case 1: return ['crc', [Buffer.from(bytesOf(next, next.int(40)))]];
    case 2: return ['toRadioPayload', [randomPdu(next).subarray(0, 29), channel]];
    case 3: {
      const pdu = randomPdu(next).subarray(0, 29);
      const payload = createAdvertising().toRadioPayload(pdu, channel);
      const padded = Buffer.concat([payload, Buffer.from(bytesOf(next, next.int(4)))]);
      const received = next() < 0.5 ? flip(next, padded) : padded;
      return ['fromRadioPayload', [next() < 0.1 ? Buffer.from(bytesOf(next, next.int(34))) : received, channel]];
    }
    case 4: return ['buildPdu', [randomFields(next)]];
    default: return ['beacon', [randomFields(next)]];
  }
}

function outcome(lib, name, args) {
  try {
    return { value: lib[name](...args) };
  } catch (error) {
    return { error: `${error.code}: ${error.message}` };
  }
}

function main() {
  const seed = options.seed === undefined ? Date.now() >>> 0 : Number(options.seed);
  const next = random(seed);
  const until = Date.now() + 1000 * Number(options.seconds);
  let executions = 0;
  while (Date.now() < until) {
    for (let i = 0; i < 200; i++, executions++) {
      const [name, args] = randomCall(next);
      const [first, ...rest] = impls.map(([, lib]) => outcome(lib, name, args));
      try {
        rest.forEach((other) => assert.deepEqual(other, first));
      } catch {
        fs.mkdirSync(options.artifacts, { recursive: true });
        const file = path.join(options.artifacts, `advertising_differential-${seed}-${executions}.json`);
        const shown = (value) => JSON.stringify(value, (key, v) => (v?.type === 'Buffer' ? Buffer.from(v.data).toString('hex') : v));
        fs.writeFileSync(file, shown({ seed, executions, name, args, results: impls.map(([n], k) => [n, [first, ...rest][k]]) }));
        console.error(`advertising_differential: DISAGREEMENT on ${name} after ${executions} inputs (seed ${seed}): ${file}`);
        process.exit(1);
      }
    }
  }
  console.log(`advertising_differential: ${executions} inputs in ${options.seconds} s, no disagreement (seed ${seed})`);
}

main();
