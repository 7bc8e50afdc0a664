#!/usr/bin/env node
// Create-and-drop loops over every class, every Buffer-returning member and
// every failing call of the fault rows, against the test build (TEVRA_ADDON).
//
// Two checks see what the loops leave behind:
// - here: wrapped records alive and references the add-on holds (counted
//   from its Node-API calls) are back where they started once garbage is
//   collected; Node.js frees leftover references when the process ends, so
//   a leaked reference is visible only this way;
// - LeakSanitizer, when scripts/sanitize.js runs this under AddressSanitizer:
//   native memory the add-on allocated and lost.
//
//   node --expose-gc test/load/leaks.js [--rounds N]
'use strict';

const assert = require('node:assert/strict');
const { addon, testing } = require('../js/addon');

if (!testing) {
  console.error('leaks: needs the test build (set TEVRA_ADDON to tevra_node_test.node)');
  process.exit(1);
}

const { rows } = require('../js/faults/rows');
const { CLASSES } = require('../js/surface');
const { settle, heldReferences, runRow } = require('../js/faults/drive');

const argRounds = process.argv.indexOf('--rounds');
const ROUNDS = argRounds > 0 ? Number(process.argv[argRounds + 1]) : 3;
const INSTANCES = 5000 * ROUNDS;

const { RadioConfig, BatteryService, TemperatureService, UrlService, bleConfig } = addon;
const CONSTRUCTIBLE = Object.keys(CLASSES).filter((cls) => CLASSES[cls].constructible);

const fullPayload = () => testing.makeBlePayload({
  macAddress: Buffer.from('a1b2c3d4e5f6', 'hex'), shortName: 'tevra', txPower: -3,
  batteryCharge: new BatteryService(), temperature: new TemperatureService(), url: new UrlService(),
});

const LOOPS = {
  'every class, created and dropped': () => [
    ...CONSTRUCTIBLE.map((cls) => new addon[cls]()), bleConfig(), fullPayload(),
    testing.makeBlePayload({ macAddress: Buffer.alloc(0) }),
  ],
  'every Buffer-returning member': (i) => {
    const rc = i % 2 ? bleConfig() : new RadioConfig();
    const url = new UrlService();
    url.data = 'https://www.tevra.org/'.slice(0, i % 23);
    const payload = fullPayload();
    return [rc.txAddress, rc.getRxAddress(i % 10), new BatteryService().buffer,
      new TemperatureService().buffer, url.buffer, url.data, payload.macAddress,
      testing.makeBlePayload({ macAddress: Buffer.alloc(0) }).macAddress,
      payload.batteryCharge.buffer, payload.temperature.buffer, payload.url.buffer];
  },
  'arguments taken and released': (i) => {
    const rc = new RadioConfig();
    rc.txAddress = Buffer.alloc(i % 8, i);
    rc.setRxAddress(i % 9, Buffer.alloc(i % 7, i));
    const url = new UrlService();
    url.data = 'x'.repeat(i % 40);
    return [rc, url];
  },
};

async function main() {
  await settle();
  const records = testing.liveRecords();
  const references = heldReferences();
  let expectedReferences = 0;

  for (const [name, loop] of Object.entries(LOOPS)) {
    for (let i = 0; i < INSTANCES; i++) loop(i);
    await settle(records);
    console.log(`leaks: ${name}: ${INSTANCES} rounds`);
  }

  let failures = 0;
  for (let round = 0; round < ROUNDS; round++) {
    for (const row of rows) {
      runRow(row);
      expectedReferences += row.refs ?? 0;
      failures++;
    }
    await settle(records);
  }
  console.log(`leaks: every failing call: ${rows.length} rows x ${ROUNDS} rounds = ${failures} failures`);

  await settle(records);
  assert.equal(testing.liveRecords(), records, 'wrapped records alive after the loops');
  // Rows whose napi_delete_reference was refused keep their reference on
  // purpose; the seam deletes those itself.
  assert.equal(heldReferences() - references, expectedReferences, 'references held after the loops');
  console.log(`leaks: records alive ${testing.liveRecords()} (as before), references held as before`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
