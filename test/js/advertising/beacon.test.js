// CHANNELS, beacon() and randomStaticAddress(): what an advertiser needs
// beside the PDU.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { advertising } = require('./layer');
const { addon } = require('../addon');

const { CHANNELS, beacon, buildPdu, toRadioPayload, fromRadioPayload, randomStaticAddress } = advertising;
const FIELDS = { macAddress: 'c1:a2:a3:a4:a5:a6', shortName: 'tv', txPower: 0 };

describe('CHANNELS', () => {
  it('lists the three advertising channels with their radio channels and frequencies', () => {
    assert.deepEqual(CHANNELS, [
      { index: 37, radioChannel: 2, frequency: 2402 },
      { index: 38, radioChannel: 26, frequency: 2426 },
      { index: 39, radioChannel: 80, frequency: 2480 },
    ]);
    for (const { radioChannel, frequency } of CHANNELS) assert.equal(frequency, 2400 + radioChannel);
  });

  it('is frozen, down to each channel', () => {
    assert.ok(Object.isFrozen(CHANNELS));
    for (const channel of CHANNELS) assert.ok(Object.isFrozen(channel));
    assert.throws(() => { 'use strict'; CHANNELS[0].radioChannel = 3; }, TypeError);
  });

  it('takes radio channels that a RadioConfig holds', () => {
    const radio = addon.bleConfig();
    for (const { radioChannel } of CHANNELS) {
      radio.channel = radioChannel;
      assert.equal(radio.channel, radioChannel);
    }
  });
});

describe('beacon', () => {
  it('gives each channel its radio payload, zero-padded to 32 bytes', () => {
    const pdu = buildPdu(FIELDS);
    const frames = beacon(FIELDS);
    assert.deepEqual(frames.map(({ channel, radioChannel }) => [channel, radioChannel]), [[37, 2], [38, 26], [39, 80]]);
    for (const { channel, payload } of frames) {
      assert.ok(Buffer.isBuffer(payload));
      assert.equal(payload.length, 32);
      const sent = toRadioPayload(pdu, channel);
      assert.deepEqual(payload.subarray(0, sent.length), sent);
      assert.ok(payload.subarray(sent.length).every((byte) => byte === 0));
    }
  });

  it('pads to the length asked for, down to the frame itself', () => {
    const frameLength = buildPdu(FIELDS).length + 3;
    for (const length of [frameLength, 30]) {
      for (const { channel, payload } of beacon(FIELDS, { length })) {
        assert.equal(payload.length, length);
        assert.deepEqual(fromRadioPayload(payload, channel), buildPdu(FIELDS));
      }
    }
  });

  it('gives new Buffers on every call', () => {
    const [first] = beacon(FIELDS);
    first.payload.fill(0xff);
    assert.notEqual(beacon(FIELDS)[0].payload[0], 0xff);
  });
});

describe('randomStaticAddress', () => {
  it('gives 6 random bytes whose two top bits are 11', () => {
    const seen = new Set();
    for (let i = 0; i < 200; i += 1) {
      const address = randomStaticAddress();
      assert.ok(Buffer.isBuffer(address));
      assert.equal(address.length, 6);
      assert.equal(address[0] & 0xc0, 0xc0);
      seen.add(address.toString('hex'));
    }
    assert.equal(seen.size, 200, 'no address twice');
  });

  it('varies every bit below the top two', () => {
    let ones = Buffer.alloc(6);
    let zeros = Buffer.alloc(6);
    for (let i = 0; i < 200; i += 1) {
      const address = randomStaticAddress();
      ones = Buffer.from(ones.map((byte, at) => byte | address[at]));
      zeros = Buffer.from(zeros.map((byte, at) => byte | (~address[at] & 0xff)));
    }
    assert.equal(ones.toString('hex'), 'ffffffffffff');
    assert.equal(zeros.toString('hex'), '3fffffffffff');
  });

  it('makes an address that buildPdu takes and parsePdu gives back', () => {
    const macAddress = randomStaticAddress();
    assert.deepEqual(advertising.parsePdu(buildPdu({ macAddress })).macAddress, macAddress);
  });
});
