// The differential suite: random fields through buildPdu, toRadioPayload on
// each channel, fromRadioPayload and parsePdu give the fields back; one
// flipped bit anywhere in the frame gives null; and the product agrees byte
// for byte with the plain JavaScript model, on built and on random bytes.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { advertising, oracle } = require('./layer');
const { addon } = require('../addon');
const { random } = require('../helpers');

const CASES = 150;
const RADIO_AD = 21; // bytes of advertising data that fit the radio's 32
const NAMES = ['', 'a', 'tevra', 'Küche', '温度', '\u{1F321}x', 'sensor-07', 'ab cd'];
const URLS = ['https://www.example.com/', 'http://a.org', 'https://x.io/b', 'http://www.tv.gov/'];
const TYPES = ['ADV_IND', 'ADV_NONCONN_IND', 'ADV_SCAN_IND'];

function randomService(next) {
  switch (next.int(4)) {
    case 0: {
      const battery = new addon.BatteryService();
      battery.data = next.int(256);
      return battery;
    }
    case 1: {
      const temperature = new addon.TemperatureService();
      temperature.data = next() * 2000;
      return temperature;
    }
    case 2: {
      const url = new addon.UrlService();
      url.data = next.pick(URLS);
      url.paLevel = next.int(256) - 128;
      return url;
    }
    default: { // manufacturer specific data
      const data = Buffer.from(Array.from({ length: 1 + next.int(4) }, () => next.int(256)));
      return Buffer.concat([Buffer.from([data.length + 1, 0xff]), data]);
    }
  }
}

const bytesOf = (service) => (service instanceof Uint8Array ? service : service.buffer);

// Fields whose advertising data fits the radio: services are dropped from
// the end until it does.
function randomFields(next) {
  const fields = {
    macAddress: Buffer.from(Array.from({ length: 6 }, () => next.int(256))),
    randomAddress: next() < 0.5,
    type: next.pick(TYPES),
    flags: next() < 0.2 ? null : next.int(256),
    shortName: next() < 0.3 ? null : next.pick(NAMES),
    txPower: next() < 0.3 ? null : next.int(255) - 127,
    services: Array.from({ length: next.int(4) }, () => randomService(next)),
  };
  const size = () => (fields.flags === null ? 0 : 3)
    + (fields.shortName === null ? 0 : 2 + Buffer.byteLength(fields.shortName))
    + (fields.txPower === null ? 0 : 3)
    + fields.services.reduce((sum, service) => sum + bytesOf(service).length, 0);
  while (size() > RADIO_AD && fields.services.length > 0) fields.services.pop();
  if (size() > RADIO_AD) fields.shortName = null;
  return fields;
}

// What parsePdu must give for these fields, but for the service values.
function expectedFields(fields) {
  return {
    type: fields.type,
    randomAddress: fields.randomAddress,
    macAddress: fields.macAddress,
    flags: fields.flags,
    shortName: fields.shortName,
    txPower: fields.txPower,
  };
}

const first = (services, kind) => services.find((service) => service instanceof kind) ?? null;

function checkServices(parsed, services) {
  const battery = first(services, addon.BatteryService);
  assert.deepEqual(parsed.batteryCharge, battery && { data: battery.data, buffer: battery.buffer });
  const temperature = first(services, addon.TemperatureService);
  assert.deepEqual(parsed.temperature,
    temperature && { data: temperature.data, buffer: temperature.buffer });
  const url = first(services, addon.UrlService);
  assert.deepEqual(parsed.url, url && { data: url.data, paLevel: url.paLevel, buffer: url.buffer });
  const count = (parsed.flags === null ? 0 : 1) + (parsed.shortName === null ? 0 : 1)
    + (parsed.txPower === null ? 0 : 1) + services.length;
  assert.equal(parsed.structures.length, count);
  assert.equal(parsed.truncated, false);
}

function flipped(payload, bit) {
  const copy = Buffer.from(payload);
  copy[bit >> 3] ^= 0x80 >> (bit & 7);
  return copy;
}

describe('round trip of random fields over each channel', () => {
  const next = random(0x0b1e);
  const cases = Array.from({ length: CASES }, () => randomFields(next));

  it('gives the fields back', () => {
    for (const fields of cases) {
      const pdu = advertising.buildPdu(fields);
      for (const { channel, payload } of advertising.beacon(fields)) {
        const received = advertising.fromRadioPayload(payload, channel);
        assert.deepEqual(received, pdu);
        const parsed = advertising.parsePdu(received);
        const { batteryCharge, temperature, url, structures, truncated, ...named } = parsed;
        assert.deepEqual(named, expectedFields(fields));
        checkServices(parsed, fields.services);
      }
    }
  });

  it('gives null for one flipped bit anywhere in the frame, and on another channel', () => {
    for (const fields of cases.slice(0, 40)) {
      const frameBits = (advertising.buildPdu(fields).length + 3) * 8;
      for (const { channel, payload } of advertising.beacon(fields)) {
        for (let bit = 0; bit < frameBits; bit += 1) {
          assert.equal(advertising.fromRadioPayload(flipped(payload, bit), channel), null,
            `channel ${channel}, bit ${bit}`);
        }
        const other = channel === 39 ? 37 : channel + 1;
        assert.equal(advertising.fromRadioPayload(payload, other), null);
      }
    }
  });

  it('ignores the padding after the frame', () => {
    for (const fields of cases.slice(0, 20)) {
      const pdu = advertising.buildPdu(fields);
      for (const { channel, payload } of advertising.beacon(fields)) {
        const noisy = Buffer.from(payload);
        for (let at = pdu.length + 3; at < noisy.length; at += 1) noisy[at] = next.int(256);
        assert.deepEqual(advertising.fromRadioPayload(noisy, channel), pdu);
      }
    }
  });
});

describe('the product agrees with the JavaScript model', () => {
  const next = random(0x5eed);

  it('on built PDUs, their CRCs and their radio payloads', () => {
    for (let i = 0; i < CASES; i += 1) {
      const fields = randomFields(next);
      const pdu = advertising.buildPdu(fields);
      assert.deepEqual(pdu, oracle.buildPdu(fields));
      assert.deepEqual(advertising.crc(pdu), oracle.crc(pdu));
      for (const channel of [37, 38, 39]) {
        assert.deepEqual(advertising.toRadioPayload(pdu, channel), oracle.toRadioPayload(pdu, channel));
      }
      assert.deepEqual(advertising.parsePdu(pdu), oracle.parsePdu(pdu));
    }
  });

  it('on random bytes as PDUs: every header type, lengths and AD structures', () => {
    const known = [0x01, 0x08, 0x09, 0x0a, 0x16, 0xff];
    const uuids = [[0x0f, 0x18], [0x09, 0x18], [0xaa, 0xfe, 0x10], [0xaa, 0xfe, 0x20]];
    for (let i = 0; i < 2000; i += 1) {
      const length = 6 + next.int(32);
      const body = [];
      while (body.length < length - 6) {
        const size = next.int(10);
        body.push(size, next.pick(known));
        if (body.at(-1) === 0x16) body.push(...next.pick(uuids));
        for (let k = 0; k < size; k += 1) body.push(next.int(256));
      }
      const ad = body.slice(0, length - 6);
      if (next() < 0.1) ad[next.int(ad.length || 1)] = 0;
      const pdu = Buffer.from([next.int(256), length, ...Array.from({ length: 6 }, () => next.int(256)), ...ad,
        ...Array.from({ length: next.int(3) }, () => next.int(256))]);
      assert.deepEqual(advertising.parsePdu(pdu), oracle.parsePdu(pdu), pdu.toString('hex'));
    }
  });

  it('on random bytes as radio payloads and as CRC input', () => {
    for (let i = 0; i < 2000; i += 1) {
      const payload = Buffer.from(Array.from({ length: next.int(40) }, () => next.int(256)));
      const channel = 37 + next.int(3);
      assert.deepEqual(advertising.fromRadioPayload(payload, channel), oracle.fromRadioPayload(payload, channel));
      assert.deepEqual(advertising.crc(payload), oracle.crc(payload));
    }
  });
});
