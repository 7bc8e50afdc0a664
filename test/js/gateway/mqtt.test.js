// startGateway against a real Mosquitto on the simulated air: packets in
// and out, the commands' results and errors, advertisements and their Home
// Assistant discovery, and a broker that goes away and comes back.
'use strict';

const assert = require('node:assert/strict');
const { describe, it, before, after } = require('node:test');
const { skip, startBroker } = require('./broker');
const { openOnAir, linkConfig, subscriber, waitFor } = require('./fixture');
const { startGateway } = require('../../../gateway');
const { beacon } = require('../../../advertising');
const { BatteryService, TemperatureService } = require('../../..');

const MAC = 'c1:a2:a3:a4:a5:a6';

// A gateway radio and a node on one air, both configured for the link
// (`ackPayloads`: with acknowledgement payloads).
async function linked({ ackPayloads = false } = {}) {
  const { air, transceivers: [radio, node] } = await openOnAir(2);
  for (const [transceiver, role] of [[radio, 'gateway'], [node, 'node']]) {
    const config = linkConfig(role);
    config.ackPayloads = ackPayloads;
    await transceiver.configure(config);
  }
  return { air, radio, node };
}

// Collects what `transceiver` receives until the test ends.
function hear(transceiver) {
  const controller = new AbortController();
  const heard = [];
  const loop = (async () => {
    for await (const { payload } of transceiver.receive({ signal: controller.signal })) heard.push(payload.toString());
  })().catch(() => {});
  return { heard, stop: () => { controller.abort(); return loop; } };
}

// Checks a condition that no event announces every 5 ms.
function polled(check) {
  const timer = setInterval(check, 5);
  return () => clearInterval(timer);
}

describe('startGateway with a Mosquitto that forgets what it retained', { skip }, () => {
  let broker;
  before(async () => { broker = await startBroker({ persistence: false }); });
  after(() => broker?.close());

  it('announces its status and the sensors it heard again when the broker comes back', async () => {
    const { transceivers: [scanner, beaconRadio] } = await openOnAir(2);
    const controller = new AbortController();
    const advertising = beaconRadio.advertise(beacon({ macAddress: MAC, services: [Object.assign(new BatteryService(), { data: 9 })] }),
      { intervalMs: 20, signal: controller.signal }).catch((error) => assert.equal(error.name, 'AbortError'));
    const config = 'homeassistant/sensor/shed/tevra_c1a2a3a4a5a6_battery/config';
    const first = await subscriber(broker.url, 'homeassistant/#');
    const gateway = startGateway(scanner, { mqtt: broker.url, prefix: 'shed', scan: { dwellMs: 20 }, homeAssistant: true });
    try {
      await first.next(({ topic }) => topic === config, 'the config');
      controller.abort();
      await advertising;
      await broker.stop();
      await broker.start();
      await waitFor([gateway.queue], (queue) => queue.reconnects === 1 || undefined, polled, 'the gateway back');
      const late = await subscriber(broker.url, '#');
      const retained = await Promise.all([config, 'shed/status'].map((topic) => late.next((message) => message.topic === topic
        && message.retain, `retained ${topic}`)));
      assert.equal(retained[0].json.state_topic, 'shed/ble/c1a2a3a4a5a6');
      assert.equal(retained[1].text, 'online');
    } finally {
      await gateway.stop();
    }
  });
});

describe('startGateway with Mosquitto', { skip }, () => {
  let broker;
  const started = [];
  before(async () => { broker = await startBroker(); });
  // The gateways stop while their broker still runs, then the broker.
  after(async () => {
    await Promise.all(started.map((gateway) => gateway.stop()));
    broker?.close();
  });
  function gatewayOn(transceiver, options) {
    const gateway = startGateway(transceiver, { mqtt: broker.url, ...options });
    started.push(gateway);
    return gateway;
  }

  it('publishes each packet on rx/<pipe> with its text and decoded value, online while it runs, offline after', async () => {
    const { radio, node } = await linked({ ackPayloads: true });
    const sub = await subscriber(broker.url, 'in/#');
    const gateway = gatewayOn(radio, {
      prefix: 'in', receive: true, decode: (payload, { pipe }) => ({ first: payload[0], pipe }),
    });
    await sub.next(({ topic, text }) => topic === 'in/status' && text === 'online', 'online status');
    const cases = [
      { payload: Buffer.from('hello'), text: 'hello', ackPayload: null },
      { payload: Buffer.from('température'), text: 'température', ackPayload: 'c0ffee' },
      { payload: Buffer.from([0xff, 0xfe, 0x00]), text: null, ackPayload: null },
      { payload: Buffer.from('a\u0007b'), text: null, ackPayload: null },
    ];
    for (const { payload, text, ackPayload } of cases) {
      if (ackPayload !== null) await radio.writeAckPayload(1, Buffer.from(ackPayload, 'hex'));
      await node.send(payload);
      const { json } = await sub.next(({ topic, json: message }) => topic === 'in/rx/1'
        && message.payload === payload.toString('hex'), `packet ${payload.toString('hex')}`);
      assert.deepEqual({ ...json, time: undefined },
        { pipe: 1, payload: payload.toString('hex'), text, time: undefined, ackPayload, value: { first: payload[0], pipe: 1 } });
      assert.ok(Math.abs(Date.parse(json.time) - Date.now()) < 60000, json.time);
    }
    assert.equal(gateway.stats.packets, cases.length);
    await gateway.stop();
    const late = await subscriber(broker.url, 'in/status');
    const status = await late.next(() => true, 'retained status');
    assert.deepEqual([status.text, status.retain], ['offline', true]);
  });

  it('sends what tx asks and answers on tx/result with the id; a malformed command is refused, nothing sent', async () => {
    const { radio, node } = await linked();
    const listening = hear(node);
    const sub = await subscriber(broker.url, 'out/#');
    gatewayOn(radio, { prefix: 'out', receive: true });
    await sub.next(({ topic, text }) => topic === 'out/status' && text === 'online', 'online status');
    const malformed = [
      ['{"id": 1, "text":', 'ERR_INVALID_ARG_VALUE', /not JSON/],
      ['[1, 2]', 'ERR_INVALID_ARG_VALUE', /must be a JSON object/],
      ['{"id": 3}', 'ERR_INVALID_ARG_VALUE', /"payload" \(hex\) or "text"/],
      ['{"id": 4, "payload": "0g"}', 'ERR_INVALID_ARG_VALUE', /pairs of hex digits/],
      ['{"id": 5, "payload": "00", "text": "a"}', 'ERR_INVALID_ARG_VALUE', /one of them/],
      [`{"id": 6, "text": "${'x'.repeat(33)}"}`, 'ERR_OUT_OF_RANGE', /1 to 32 bytes, not 33/],
      ['{"id": 7, "text": "a", "ack": "yes"}', 'ERR_INVALID_ARG_VALUE', /"ack" must be true or false/],
    ];
    for (const [command] of malformed) await sub.client.publishAsync('out/tx', command, { qos: 1 });
    await sub.client.publishAsync('out/tx', JSON.stringify({ id: 'ping', text: 'ping' }), { qos: 1 });
    const result = await sub.next(({ topic, json }) => topic === 'out/tx/result' && json.id === 'ping', 'the ping result');
    const { retries, ...rest } = result.json;
    assert.deepEqual(rest, { id: 'ping', ok: true, ackPayload: null });
    assert.ok(Number.isInteger(retries) && retries <= 15, String(retries));
    const refused = sub.on('out/tx/result').slice(0, malformed.length).map(({ json }) => json);
    assert.deepEqual(refused.map(({ id, ok, code }) => ({ id, ok, code })), malformed.map(([, code], i) => ({
      id: i === 0 || i === 1 ? null : i + 1, ok: false, code,
    })));
    refused.forEach(({ message }, i) => assert.match(message, malformed[i][2]));
    await listening.stop();
    assert.deepEqual(listening.heard, ['ping']);
  });

  it('publishes advertisements on ble/<address> and announces their sensors to Home Assistant once, retained', async () => {
    const { transceivers: [scanner, beaconRadio, advertiser] } = await openOnAir(3);
    const battery = Object.assign(new BatteryService(), { data: 80 });
    const temperature = Object.assign(new TemperatureService(), { data: 21.5 });
    const signal = AbortSignal.timeout(3000);
    const advertising = beaconRadio.advertise(beacon({ macAddress: MAC, shortName: 'tv', services: [battery, temperature] }),
      { intervalMs: 20, signal }).catch((error) => assert.equal(error.name, 'AbortError'));
    const sub = await subscriber(broker.url, '#');
    gatewayOn(scanner, { prefix: 'air', scan: { dwellMs: 20 }, advertiser, homeAssistant: true });
    const { json } = await sub.next(({ topic }) => topic === 'air/ble/c1a2a3a4a5a6', 'an advertisement');
    assert.deepEqual({ ...json, time: undefined, channel: undefined }, {
      address: MAC, randomAddress: true, type: 'ADV_NONCONN_IND', channel: undefined, name: 'tv', txPower: null,
      battery: 80, temperature: 21.5, url: null, urlPower: null, time: undefined,
    });
    assert.ok([37, 38, 39].includes(json.channel));
    // Several more advertisements, and an advertise command run on the
    // gateway's own advertiser, which its scan hears.
    await sub.client.publishAsync('air/advertise', JSON.stringify({ id: 9, mac: 'c1:00:00:00:00:02', battery: 5, intervalMs: 20 }));
    const own = await sub.next(({ topic }) => topic === 'air/ble/c10000000002', 'the advertisement asked for');
    assert.equal(own.json.battery, 5);
    assert.deepEqual(sub.on('air/advertise/result').map(({ json: result }) => result),
      [{ id: 9, ok: true, advertising: true, intervalMs: 20 }]);
    const sensors = [['battery', 'battery', '%'], ['temperature', 'temperature', '°C']];
    const late = await subscriber(broker.url, 'homeassistant/#');
    for (const [field, deviceClass, unit] of sensors) {
      const topic = `homeassistant/sensor/air/tevra_c1a2a3a4a5a6_${field}/config`;
      const config = await late.next((message) => message.topic === topic, `the ${field} config`);
      assert.equal(config.retain, true);
      assert.deepEqual(config.json, {
        name: field[0].toUpperCase() + field.slice(1),
        unique_id: `tevra_c1a2a3a4a5a6_${field}_air`,
        device_class: deviceClass,
        unit_of_measurement: unit,
        state_class: 'measurement',
        state_topic: 'air/ble/c1a2a3a4a5a6',
        value_template: `{{ value_json.${field} }}`,
        availability_topic: 'air/status',
        payload_available: 'online',
        payload_not_available: 'offline',
        device: { identifiers: ['tevra_c1a2a3a4a5a6'], connections: [['mac', MAC]], name: 'tv' },
      });
      assert.equal(sub.on(topic).length, 1, `${topic} announced once`);
    }
    assert.ok(sub.on('air/ble/c1a2a3a4a5a6').length > 1);
    assert.deepEqual(sub.on('homeassistant/sensor/air/tevra_c10000000002_temperature/config'), []);
    await advertising;
  });

  it('announces an advertiser that two gateways hear for each of them: one stopping leaves the other\'s sensor available', async () => {
    const { transceivers: [beaconRadio, kitchenRadio, hallRadio] } = await openOnAir(3);
    const battery = Object.assign(new BatteryService(), { data: 64 });
    const controller = new AbortController();
    const advertising = beaconRadio.advertise(beacon({ macAddress: 'c1:b0:b0:b0:b0:01', services: [battery] }),
      { intervalMs: 20, signal: controller.signal }).catch((error) => assert.equal(error.name, 'AbortError'));
    const sub = await subscriber(broker.url, 'homeassistant/#');
    const kitchen = gatewayOn(kitchenRadio, { prefix: 'house/kitchen', scan: { dwellMs: 20 }, homeAssistant: true });
    gatewayOn(hallRadio, { prefix: 'house/hall', scan: { dwellMs: 20 }, homeAssistant: true });
    const configs = await Promise.all(['kitchen', 'hall'].map((room) => sub.next(({ topic }) => topic
      === `homeassistant/sensor/house_${room}/tevra_c1b0b0b0b001_battery/config`, `the ${room}'s config`)));
    assert.deepEqual(configs.map(({ json }) => [json.unique_id, json.state_topic, json.availability_topic]), [
      ['tevra_c1b0b0b0b001_battery_house_kitchen', 'house/kitchen/ble/c1b0b0b0b001', 'house/kitchen/status'],
      ['tevra_c1b0b0b0b001_battery_house_hall', 'house/hall/ble/c1b0b0b0b001', 'house/hall/status'],
    ]);
    assert.deepEqual(configs[0].json.device, configs[1].json.device);
    await kitchen.stop();
    controller.abort();
    await advertising;
    // What a Home Assistant that starts now finds: the hall's sensor, online.
    const late = await subscriber(broker.url, '#');
    const hallConfig = await late.next(({ topic }) => topic === configs[1].topic, 'the hall\'s retained config');
    const status = await late.next(({ topic }) => topic === hallConfig.json.availability_topic, 'its availability');
    assert.equal(status.text, 'online');
    const kitchenStatus = await late.next(({ topic }) => topic === 'house/kitchen/status', 'the kitchen\'s status');
    assert.equal(kitchenStatus.text, 'offline');
  });

  it('keeps running while the broker is away: the queue is published on its return, the overflow counted', async () => {
    const { radio, node } = await linked();
    const sub = await subscriber(broker.url, 'away/#', { persistent: true });
    const gateway = gatewayOn(radio, { prefix: 'away', receive: true, queue: 3 });
    await sub.next(({ topic, text }) => topic === 'away/status' && text === 'online', 'online status');
    await broker.stop();
    await waitFor([gateway.queue], (queue) => !queue.connected || undefined, polled, 'the gateway to see the broker go');
    for (let i = 0; i < 5; i++) await node.send(Buffer.from(`queued ${i}`));
    assert.deepEqual({ ...gateway.queue, published: undefined },
      { published: undefined, queued: 5, dropped: 2, reconnects: 0, connected: false });
    const online = sub.messages.length;
    await broker.start();
    await sub.next((message, i) => i >= online && message.topic === 'away/rx/1'
      && message.json.text === 'queued 4', 'the last queued packet');
    const after = sub.messages.slice(online).filter(({ topic }) => topic !== 'away/status');
    assert.deepEqual(after.map(({ topic, json }) => [topic, json.text ?? json]), [
      ['away/overflow', { dropped: 2, total: 2, limit: 3 }],
      ['away/rx/1', 'queued 2'],
      ['away/rx/1', 'queued 3'],
      ['away/rx/1', 'queued 4'],
    ]);
    assert.equal(gateway.queue.reconnects, 1);
    await node.send(Buffer.from('back'));
    await sub.next(({ topic, json }) => topic === 'away/rx/1' && json.text === 'back', 'a packet after the return');
  });

  it('counts what waits for a broker that is away as dropped when it stops', async () => {
    const { radio, node } = await linked();
    const gateway = gatewayOn(radio, { prefix: 'gone', receive: true });
    await waitFor([gateway.queue], (queue) => queue.connected || undefined, polled, 'the gateway online');
    await broker.stop();
    try {
      await waitFor([gateway.queue], (queue) => !queue.connected || undefined, polled, 'the gateway to see the broker go');
      for (let i = 0; i < 3; i++) await node.send(Buffer.from(`lost ${i}`));
      await gateway.stop();
      assert.deepEqual({ ...gateway.queue, published: undefined },
        { published: undefined, queued: 3, dropped: 3, reconnects: 0, connected: false });
    } finally {
      await broker.start();
    }
  });

  it('counts what a broker that stopped answering never acknowledged as dropped when it stops', async () => {
    const { radio, node } = await linked();
    const sub = await subscriber(broker.url, 'frozen/#');
    const gateway = gatewayOn(radio, { prefix: 'frozen', receive: true });
    await sub.next(({ topic, text }) => topic === 'frozen/status' && text === 'online', 'online status');
    broker.pause();
    try {
      for (let i = 0; i < 3; i++) await node.send(Buffer.from(`unanswered ${i}`));
      await gateway.stop();
      assert.deepEqual({ ...gateway.queue, published: undefined },
        { published: undefined, queued: 0, dropped: 3, reconnects: 0, connected: false });
    } finally {
      broker.resume();
    }
  });
});
