// What the BLE suites share: the transceiver module under test (with the
// add-on under test for the BLE settings), simulated
// transceivers on one air that close after the test, the README's
// advertisements, and a recorder of what goes on air.
'use strict';

const assert = require('node:assert/strict');
const path = require('node:path');
const { after } = require('node:test');
const { createTransceiver } = require('../../../lib/transceiver');
const { addon } = require('../addon');
const { readmeServices } = require('../helpers');

const file = process.env.TEVRA_TRANSCEIVER_ADDON
  ?? path.join(__dirname, '..', '..', '..', 'build', 'Release', 'tevra_transceiver.node');
const { Transceiver, SimulatedAir } = createTransceiver(require(file), addon);

const MAC = 'c1:a2:a3:a4:a5:a6';

// The README's two advertisements: name, battery and temperature; the URL.
function readmeFields() {
  const { battery, temperature, url } = readmeServices(addon);
  return [
    { macAddress: MAC, shortName: 'tv', services: [battery, temperature] },
    { macAddress: MAC, services: [url] },
  ];
}

// An air with `count` transceivers on it, all closed after the test file;
// the air's violations are checked to be none by the caller.
async function simulatedAir(count, options) {
  const air = new SimulatedAir(options);
  const transceivers = [];
  for (let i = 0; i < count; i++) transceivers.push(await Transceiver.open({ simulate: air }));
  after(() => Promise.all(transceivers.map((transceiver) => transceiver.close())));
  return { air, transceivers };
}

// Records what goes on the air until stop() is called; stop() gives the packets.
function record(air) {
  const controller = new AbortController();
  const packets = [];
  const done = (async () => {
    for await (const packet of air.packets({ signal: controller.signal })) packets.push(packet);
  })().catch((error) => {
    if (error.name !== 'AbortError') throw error;
  });
  return {
    packets,
    async stop() {
      // Packets sent before the caller's last call settled come in this turn.
      await new Promise((resolve) => setImmediate(resolve));
      controller.abort();
      await done;
      return packets;
    },
  };
}

// A run that its signal or its transceiver's close ended: it rejects with an
// AbortError, as Node's own aborted operations do.
function ended(promise) {
  return assert.rejects(promise, { name: 'AbortError' });
}

module.exports = { Transceiver, SimulatedAir, MAC, readmeFields, simulatedAir, record, ended };
