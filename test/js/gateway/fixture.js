// What the gateway suites share: simulated transceivers of the module under
// test (closed after the file), a link both ends configure, an MQTT
// subscriber that records what a broker delivers, and waiting for a
// message or line with a guard against a hang.
'use strict';

const { after } = require('node:test');
const { Transceiver, SimulatedAir } = require('../transceiver/ble_air_fixture');
const { RadioConfig } = require('../../..');

const ADDRESS = Buffer.from('c0ffee0001', 'hex');
const CHANNEL = 40;
// How long a test waits for what it expects before it fails (not a bound
// on how fast anything is).
const GUARD_MS = 8000;

// `count` simulated transceivers on one air, closed after the file.
async function openOnAir(count) {
  const air = new SimulatedAir();
  const transceivers = [];
  for (let i = 0; i < count; i++) transceivers.push(await Transceiver.open({ simulate: air }));
  after(() => Promise.all(transceivers.map((transceiver) => transceiver.close())));
  return { air, transceivers };
}

// The link's configuration: the gateway listens on pipe 1; a node keeps
// pipe 0 at the address, where it hears the gateway and its acknowledgements.
function linkConfig(role) {
  const config = new RadioConfig();
  config.channel = CHANNEL;
  config.txAddress = ADDRESS;
  config.dynamicPayloads = true;
  config.askNoAck = true;
  if (role === 'gateway') {
    config.setRxAddress(1, ADDRESS);
  } else {
    config.closeRxPipe(1);
    config.setRxAddress(0, ADDRESS);
  }
  return config;
}

// Resolves with the first item of `items` (which grows) that `match`
// accepts, checking whenever `changed` fires; rejects after GUARD_MS.
function waitFor(items, match, onChange, what) {
  return new Promise((resolve, reject) => {
    const check = () => {
      const found = items.find(match);
      if (found === undefined) return false;
      clearTimeout(timer);
      off();
      resolve(found);
      return true;
    };
    const timer = setTimeout(() => {
      off();
      reject(new Error(`no ${what} within ${GUARD_MS} ms; had:\n${items.map((item) => JSON.stringify(item)).join('\n')}`));
    }, GUARD_MS);
    const off = onChange(check);
    check();
  });
}

/**
 * A client of the broker that subscribes to `filter` (QoS 1) and records
 * { topic, text, json, retain } of each message; `next(match)` resolves with
 * the first recorded message (from `from` on) that match(message) accepts.
 * `persistent`: a session the broker keeps while the client is away.
 */
async function subscriber(url, filter = '#', { persistent = false } = {}) {
  const { connectAsync } = require('mqtt');
  const client = await connectAsync(url, {
    reconnectPeriod: 20,
    ...(persistent && { clean: false, clientId: `tevra-test-${process.pid}-${Math.random().toString(16).slice(2)}` }),
  });
  client.on('error', () => {});
  const messages = [];
  const listeners = new Set();
  client.on('message', (topic, payload, { retain }) => {
    const text = payload.toString('utf8');
    let json = null;
    try {
      json = JSON.parse(text);
    } catch {
      // status messages are plain text
    }
    messages.push({ topic, text, json, retain });
    for (const listener of listeners) listener();
  });
  await client.subscribeAsync(filter, { qos: 1 });
  const onChange = (listener) => {
    listeners.add(listener);
    return () => listeners.delete(listener);
  };
  after(() => client.endAsync(true));
  return {
    client,
    messages,
    next: (match, what = 'such message') => waitFor(messages, match, onChange, what),
    on: (topic) => messages.filter((message) => message.topic === topic),
  };
}

module.exports = { Transceiver, SimulatedAir, ADDRESS, CHANNEL, GUARD_MS, openOnAir, linkConfig, waitFor, subscriber };
