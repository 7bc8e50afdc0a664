// What the transceiver suites share: the module under test (the build that
// TEVRA_TRANSCEIVER_ADDON names, else the product build, with the add-on
// under test for the BLE settings), simulated
// transceivers on a fresh air that close after the test and whose air must
// show no datasheet violation, and the settings of two radios that talk.
'use strict';

const path = require('node:path');
const assert = require('node:assert/strict');
const { afterEach } = require('node:test');
const { createTransceiver, readRegisters } = require('../../../lib/transceiver');
const { addon } = require('../addon');

const file = process.env.TEVRA_TRANSCEIVER_ADDON
  ?? path.join(__dirname, '..', '..', '..', 'build', 'Release', 'tevra_transceiver.node');
const native = require(file);
const { Transceiver, SimulatedAir } = createTransceiver(native, addon);

const opened = [];
const airs = [];

afterEach(async () => {
  await Promise.all(opened.splice(0).map((transceiver) => transceiver.close()));
  for (const air of airs.splice(0)) assert.deepEqual(air.violations(), []);
});

// A fresh air and `count` transceivers opened on it.
async function onAir(count, options = {}) {
  const air = new SimulatedAir();
  airs.push(air);
  const transceivers = [];
  for (let i = 0; i < count; i++) {
    const transceiver = await Transceiver.open({ simulate: air, ...options });
    opened.push(transceiver);
    transceivers.push(transceiver);
  }
  return { air, transceivers };
}

const ADDRESS = Buffer.from([0xa1, 0xb2, 0xc3, 0xd4, 0xe5]);

// Two radios on channel 40 at 2 Mbps, auto-ack, pipe 1 at ADDRESS; `change`
// adjusts the record.
function talking(change = () => {}) {
  const config = new addon.RadioConfig();
  config.channel = 40;
  config.dataRate = addon.DataRate.Mbps2;
  config.txAddress = ADDRESS;
  config.setRxAddress(1, ADDRESS);
  config.setAutoRetries(1, 3);
  change(config);
  return config;
}

// Everything that goes on `air` until stop(): the packets.
function record(air) {
  const controller = new AbortController();
  const packets = [];
  const done = (async () => {
    try {
      for await (const packet of air.packets({ signal: controller.signal })) packets.push(packet);
    } catch (error) {
      if (error.name !== 'AbortError') throw error;
    }
  })();
  return {
    packets,
    // What went on the air: once `expected` packets came (the air hands
    // them over from its own thread, late on a slow machine), or 5 ms
    // after the call when no count is given.
    async stop(expected) {
      const start = Date.now();
      do await new Promise((resolve) => setTimeout(resolve, 5));
      while (expected !== undefined && packets.length < expected && Date.now() - start < 5000);
      controller.abort();
      await done;
      return packets;
    },
  };
}

module.exports = {
  native, file, Transceiver, SimulatedAir, readRegisters, onAir, talking, record, ADDRESS, addon,
};
