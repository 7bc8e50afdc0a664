// The native module of tevra/advertising on its own: each export on the
// public vectors, and the refusals that keep a direct caller safe. The build
// named by TEVRA_ADVERTISING_ADDON (npm test runs the product and the test
// build), else the product.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { throwsNative, hex } = require('../helpers');

const file = process.env.TEVRA_ADVERTISING_ADDON
  ?? path.join(__dirname, '..', '..', '..', 'build', 'Release', 'tevra_advertising.node');
const native = require(file);

const bytes = (text) => Buffer.from(text.replace(/ /g, ''), 'hex');

// The sample packet of the Bluetooth Core standard: ADV_NONCONN_IND, random address
// C1:A2:A3:A4:A5:A6, advertising data 01 02 03, channel 38.
const SAMPLE_PDU = bytes('42 09 A6 A5 A4 A3 A2 C1 01 02 03');
const SAMPLE_PAYLOAD_38 = '293347a1bfbec27258e535f7f3a5';
// An over-the-air capture on channel 38, de-whitened, CRC BF 2C F6.
const CAPTURE = bytes('42 21 EA 0D 35 6F D7 59 02 01 1A 17 FF 4C 00 09 08 13 0C C0 A8 56 FA'
  + '1B 58 16 08 00 59 87 4F FD 15 61 60');
const MAC = bytes('c1 a2 a3 a4 a5 a6');
const BATTERY = bytes('04 16 0f 18 57');
const TEMPERATURE = bytes('07 16 09 18 29 09 00 fe');
const URL = bytes('0e 16 aa fe 10 ec 01 65 78 61 6d 70 6c 65 00');

describe('advertising native module', () => {
  it('exports exactly its five functions, in order', () => {
    assert.deepEqual(Object.keys(native),
      ['buildPdu', 'crc', 'toRadioPayload', 'fromRadioPayload', 'parsePdu']);
    for (const name of Object.keys(native)) assert.equal(typeof native[name], 'function');
  });

  it('keeps its own exports beside the main add-on, in every worker thread', async () => {
    const { addon } = require('../addon');
    assert.equal(Object.keys(addon).length, 10);
    assert.equal(Object.keys(addon).includes('crc'), false);
    const source = `
      const { parentPort } = require('node:worker_threads');
      const native = require(${JSON.stringify(file)});
      const pdu = Buffer.from('4209a6a5a4a3a2c1010203', 'hex');
      parentPort.postMessage([Object.keys(native), native.crc(pdu).toString('hex')]);`;
    const seen = await Promise.all([1, 2, 3].map(() => new Promise((resolve, reject) => {
      const worker = new Worker(source, { eval: true });
      worker.once('message', resolve);
      worker.once('error', reject);
    })));
    for (const [keys, crc] of seen) {
      assert.deepEqual(keys, Object.keys(native));
      assert.equal(crc, 'adb4eb');
    }
  });

  it('computes the on-air CRC octets of the vectors', () => {
    assert.equal(hex(native.crc(SAMPLE_PDU)), 'adb4eb');
    assert.equal(hex(native.crc(CAPTURE)), 'bf2cf6');
    const altered = Buffer.from(CAPTURE);
    altered[0] = 0x40;
    assert.notEqual(hex(native.crc(altered)), 'bf2cf6');
    assert.equal(native.crc(new Uint8Array(SAMPLE_PDU)).length, 3);
  });

  it('frames the sample PDU for the radio on channel 38', () => {
    assert.equal(hex(native.toRadioPayload(SAMPLE_PDU, 38)), SAMPLE_PAYLOAD_38);
  });

  it('whitens channel 37 with its LFSR sequence (eight zero bytes show it)', () => {
    // The radio sends each byte most significant bit first, so the bytes read
    // in transmission order: 10110001 01001011 11101010 ...
    const payload = native.toRadioPayload(Buffer.alloc(8), 37);
    assert.equal(hex(payload.subarray(0, 8)), 'b14bea85bce5660d');
  });

  it('refuses a PDU whose payload would exceed 32 bytes, and channels past 39', () => {
    assert.equal(native.toRadioPayload(Buffer.alloc(29), 39).length, 32);
    throwsNative(() => native.toRadioPayload(Buffer.alloc(30), 37), 'InvalidArg',
      "The PDU with its CRC must fit the radio's 32 bytes");
    throwsNative(() => native.toRadioPayload(SAMPLE_PDU, 40), 'InvalidArg',
      'The channel index must be 0 to 39');
    throwsNative(() => native.fromRadioPayload(SAMPLE_PDU, 256), 'GenericFailure',
      'Failed to convert u32 to u8');
    throwsNative(() => native.crc({ length: 3 }), 'InvalidArg',
      'Failed to get Buffer pointer and length');
    throwsNative(() => native.crc('42'), 'InvalidArg', 'Failed to create reference from Buffer');
  });

  it('un-frames what the radio received, padding included, and drops what fails the CRC', () => {
    for (const channel of [37, 38, 39]) {
      const payload = Buffer.alloc(32);
      native.toRadioPayload(SAMPLE_PDU, channel).copy(payload);
      assert.deepEqual(native.fromRadioPayload(payload, channel), SAMPLE_PDU);
      assert.equal(native.fromRadioPayload(payload, channel === 39 ? 37 : channel + 1), null);
    }
    const payload = native.toRadioPayload(SAMPLE_PDU, 38);
    for (let bit = 0; bit < payload.length * 8; bit++) {
      const flipped = Buffer.from(payload);
      flipped[bit >> 3] ^= 1 << (bit & 7);
      assert.equal(native.fromRadioPayload(flipped, 38), null, `bit ${bit}`);
    }
    for (const length of [0, 4, payload.length - 1]) {
      assert.equal(native.fromRadioPayload(payload.subarray(0, length), 38), null, `${length} bytes`);
    }
  });

  it('builds a PDU: header, reversed address, Flags, name, TX power, then the services', () => {
    const services = Buffer.concat([BATTERY, TEMPERATURE]);
    const pdu = native.buildPdu(2, true, MAC, 0x06, Buffer.from('tv'), -4, services);
    assert.equal(hex(pdu), '421d' + 'a6a5a4a3a2c1' + '020106' + '03087476' + '020afc' + hex(services));
    const bare = native.buildPdu(0, false, MAC, null, null, null, Buffer.alloc(0));
    assert.equal(hex(bare), '0006a6a5a4a3a2c1');
    const full = native.buildPdu(6, true, MAC, 0x06, null, null, Buffer.concat([BATTERY, TEMPERATURE, URL]));
    assert.equal(full[1], 6 + 31);
    assert.equal(full[0], 0x46);
  });

  it('refuses fields it cannot hold', () => {
    const services = Buffer.concat([BATTERY, TEMPERATURE, URL]);
    throwsNative(() => native.buildPdu(2, true, MAC, 6, Buffer.from('x'), null, services), 'InvalidArg',
      'The advertising data must be at most 31 bytes');
    throwsNative(() => native.buildPdu(16, true, MAC, 6, null, null, Buffer.alloc(0)), 'InvalidArg',
      'The PDU type must be 0 to 15');
    throwsNative(() => native.buildPdu(2, true, MAC.subarray(1), 6, null, null, Buffer.alloc(0)),
      'InvalidArg', 'The MAC address must be 6 bytes');
    throwsNative(() => native.buildPdu(2, true, MAC, '6', null, null, Buffer.alloc(0)), 'NumberExpected',
      'Failed to convert napi value `String` into unsigned 8-bit integer');
    throwsNative(() => native.buildPdu(2, true, MAC, 6, null, 128, Buffer.alloc(0)), 'GenericFailure',
      'Failed to convert i32 to i8');
    throwsNative(() => native.buildPdu(2, true, MAC, 6, null, null, [1, 2]), 'InvalidArg',
      'Failed to get Buffer pointer and length');
  });

  it('parses the over-the-air capture', () => {
    const ad = native.parsePdu(CAPTURE);
    assert.deepEqual(Object.keys(ad), ['type', 'randomAddress', 'macAddress', 'flags', 'shortName',
      'txPower', 'batteryCharge', 'temperature', 'url', 'structures', 'truncated']);
    assert.equal(ad.type, 2);
    assert.equal(ad.randomAddress, true);
    assert.equal(hex(ad.macAddress), '59d76f350dea');
    assert.equal(ad.flags, 0x1a);
    assert.equal(ad.shortName, null);
    assert.equal(ad.txPower, null);
    assert.deepEqual(ad.structures.map((s) => [s.type, hex(s.data)]),
      [[0x01, '1a'], [0xff, hex(CAPTURE.subarray(13))]]);
    assert.equal(ad.truncated, false);
  });

  it('parses what it built back to the same values', () => {
    const pdu = native.buildPdu(0, false, MAC, 0x06, Buffer.from('tv'), -4,
      Buffer.concat([BATTERY, TEMPERATURE]));
    const ad = native.parsePdu(Buffer.concat([pdu, Buffer.from([0xde, 0xad])]));
    assert.equal(ad.type, 0);
    assert.equal(ad.randomAddress, false);
    assert.deepEqual(ad.macAddress, MAC);
    assert.equal(ad.flags, 6);
    assert.equal(ad.shortName.toString(), 'tv');
    assert.equal(ad.txPower, -4);
    assert.deepEqual(ad.batteryCharge, { data: 0x57, buffer: BATTERY });
    assert.deepEqual(ad.temperature, { data: 23.450000762939453, buffer: TEMPERATURE });
    assert.equal(ad.url, null);
    const withUrl = native.parsePdu(native.buildPdu(2, true, MAC, null, null, null, URL));
    assert.deepEqual(withUrl.url, { data: 'https://www.example.com/', paLevel: -20, buffer: URL });
  });

  it('refuses a PDU too short for its header or for the length it declares', () => {
    const message = 'The PDU must hold its 2 header bytes and the length they declare, at least 6';
    for (const pdu of ['', '42', '4205a6a5a4a3a2', '4209a6a5a4a3a2c10102']) {
      throwsNative(() => native.parsePdu(bytes(pdu)), 'InvalidArg', message);
    }
  });
});

// The test build's seams (fault injection, Node-API call counts), in this
// module's own copy; undefined in the product build.
const testing = native[Symbol.for('tevra.testing')];

describe('advertising native module, test build', { skip: !testing && 'product build' }, () => {
  const held = () => testing.calls('napi_create_reference').ok
    - testing.calls('napi_delete_reference').ok;

  it('gives back every Buffer it borrowed, whether the call succeeds or fails', () => {
    const before = held();
    native.buildPdu(2, true, MAC, 6, Buffer.from('tv'), -4, BATTERY);
    native.parsePdu(CAPTURE);
    native.fromRadioPayload(native.toRadioPayload(SAMPLE_PDU, 37), 37);
    const failing = [
      () => native.buildPdu(2, true, MAC, '6', Buffer.from('tv'), null, BATTERY), // after the MAC
      () => native.buildPdu(2, true, MAC, 6, Buffer.from('tv'), 999, BATTERY), // after MAC and name
      () => native.buildPdu(2, true, MAC, 6, Buffer.from('tv'), null, {}), // the last Buffer fails
      () => native.buildPdu(2, true, MAC, 6, Buffer.alloc(40), null, BATTERY), // too long
      () => native.toRadioPayload(SAMPLE_PDU, 'x'),
      () => native.toRadioPayload(Buffer.alloc(30), 37),
      () => native.parsePdu(Buffer.from([0x42])),
    ];
    for (const call of failing) assert.throws(call);
    assert.equal(held(), before);
  });

  it('releases every borrowed Buffer when releasing one of them fails', () => {
    const before = held();
    testing.fail('napi_delete_reference', { status: 9 });
    try {
      throwsNative(() => native.buildPdu(2, true, MAC, 6, Buffer.from('tv'), -4, BATTERY),
        'GenericFailure', 'Failed to delete Buffer reference in drop');
    } finally {
      testing.reset();
    }
    // The refused reference stays (the seam deletes it); the other two are gone.
    assert.equal(held() - before, 1);
  });

  it('throws the failure of a Node-API call that makes the result', () => {
    const cases = [
      ['napi_create_buffer_copy', () => native.crc(SAMPLE_PDU), 'Failed to create napi buffer'],
      ['napi_get_null', () => native.fromRadioPayload(Buffer.alloc(32), 37),
        'Failed to convert native optional value into napi value'],
      ['napi_create_array_with_length', () => native.parsePdu(CAPTURE), 'Failed to create napi array'],
      ['napi_set_element', () => native.parsePdu(CAPTURE), 'Failed to set napi array element'],
      ['napi_define_properties', () => native.parsePdu(CAPTURE),
        'Failed to define the properties of a napi object'],
      ['napi_create_object', () => native.parsePdu(CAPTURE), 'Failed to create napi object'],
    ];
    for (const [name, call, message] of cases) {
      const before = held();
      testing.fail(name, { status: 9 });
      try {
        throwsNative(call, 'GenericFailure', message);
      } finally {
        testing.reset();
      }
      assert.equal(held(), before, name);
    }
  });
});
