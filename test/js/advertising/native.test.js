// The native twin of tevra/advertising on its own: each export on the
// public vectors, writing into the output it is given and reporting what it
// wrote; the description parsePdu writes; and the refusals that keep a
// direct caller safe. The build that layer.js names (TEVRA_ADVERTISING_ADDON,
// else the test build's).
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { Worker } = require('node:worker_threads');
const { throwsNative, hex } = require('../helpers');
const { nativeCalls, descriptionOf } = require('../../advertising_twin/advertising_native');
const { native, file, NO_TWIN } = require('./layer');

// The layout of parsePdu's description, as the twin gives it.
const D = native && descriptionOf(native);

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
const SENTINEL = 0xee;

// Calls `fn(...args, out)` with an output of `size` bytes, the view of a
// larger Buffer whose bytes beyond it must stay untouched; the count it
// returned and the output.
function into(size, fn, ...args) {
  const whole = Buffer.alloc(size + 16, SENTINEL);
  const out = whole.subarray(0, size);
  const count = fn(...args, out);
  assert.ok(whole.subarray(size).every((byte) => byte === SENTINEL), 'nothing written past the output');
  return { count, out };
}

// The bytes a call wrote at the front of an output of `size` bytes.
function written(size, fn, ...args) {
  const { count, out } = into(size, fn, ...args);
  assert.ok(count >= 0 && count <= size, `count ${count}`);
  return out.subarray(0, count);
}

const description = (pdu) => written(D.SIZE, native.parsePdu, pdu);

describe('advertising native module', { skip: !native && NO_TWIN }, () => {
  it('exports exactly its five functions, in order, then the frozen layout of its description', () => {
    const functions = ['buildPdu', 'crc', 'toRadioPayload', 'fromRadioPayload', 'parsePdu'];
    assert.deepEqual(Object.keys(native), [...functions, 'descriptionLayout']);
    for (const name of functions) assert.equal(typeof native[name], 'function');
    assert.ok(Object.isFrozen(native.descriptionLayout));
    assert.deepEqual(Object.values(native.descriptionLayout).filter((v) => !Number.isInteger(v)), []);
  });

  it('keeps its own exports beside the main add-on, in every worker thread', async () => {
    const { addon } = require('../addon');
    assert.equal(Object.keys(addon).length, 10);
    assert.equal(Object.keys(addon).includes('crc'), false);
    const source = `
      const { parentPort } = require('node:worker_threads');
      const native = require(${JSON.stringify(file)});
      const pdu = Buffer.from('4209a6a5a4a3a2c1010203', 'hex');
      const out = Buffer.alloc(3);
      native.crc(pdu, out);
      parentPort.postMessage([Object.keys(native), out.toString('hex')]);`;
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
    assert.equal(hex(written(3, native.crc, SAMPLE_PDU)), 'adb4eb');
    assert.equal(hex(written(3, native.crc, CAPTURE)), 'bf2cf6');
    const altered = Buffer.from(CAPTURE);
    altered[0] = 0x40;
    assert.notEqual(hex(written(3, native.crc, altered)), 'bf2cf6');
    assert.equal(hex(written(8, native.crc, new Uint8Array(SAMPLE_PDU))), 'adb4eb');
    const view = new DataView(new Uint8Array([0xff, ...SAMPLE_PDU]).buffer, 1, SAMPLE_PDU.length);
    assert.equal(hex(written(3, native.crc, view)), 'adb4eb', 'a DataView, on every host');
  });

  it('frames the sample PDU for the radio on channel 38', () => {
    assert.equal(hex(written(14, native.toRadioPayload, SAMPLE_PDU, 38)), SAMPLE_PAYLOAD_38);
    assert.equal(hex(written(32, native.toRadioPayload, SAMPLE_PDU, 38)), SAMPLE_PAYLOAD_38);
  });

  it('whitens channel 37 with its LFSR sequence (eight zero bytes show it)', () => {
    // The radio sends each byte most significant bit first, so the bytes read
    // in transmission order: 10110001 01001011 11101010 ...
    const payload = written(11, native.toRadioPayload, Buffer.alloc(8), 37);
    assert.equal(hex(payload.subarray(0, 8)), 'b14bea85bce5660d');
  });

  it('refuses a PDU whose payload would exceed 32 bytes, channels past 39, outputs too small', () => {
    assert.equal(written(32, native.toRadioPayload, Buffer.alloc(29), 39).length, 32);
    const cases = [
      [() => into(33, native.toRadioPayload, Buffer.alloc(30), 37), 'InvalidArg',
        "The PDU with its CRC must fit the radio's 32 bytes"],
      [() => into(14, native.toRadioPayload, SAMPLE_PDU, 40), 'InvalidArg', 'The channel index must be 0 to 39'],
      [() => into(13, native.toRadioPayload, SAMPLE_PDU, 38), 'InvalidArg',
        'The output must hold the PDU and its CRC'],
      [() => into(2, native.crc, SAMPLE_PDU), 'InvalidArg', 'The output must hold 3 bytes'],
      [() => into(31, native.fromRadioPayload, Buffer.alloc(32), 38), 'InvalidArg',
        "The output must hold the payload's bytes, up to 257"],
      [() => into(256, native.fromRadioPayload, Buffer.alloc(300), 38), 'InvalidArg',
        "The output must hold the payload's bytes, up to 257"],
      [() => into(11, native.fromRadioPayload, SAMPLE_PDU, 256), 'GenericFailure', 'Failed to convert u32 to u8'],
      [() => native.crc({ length: 3 }, Buffer.alloc(3)), 'InvalidArg', 'Failed to get Buffer pointer and length'],
      [() => native.crc('42', Buffer.alloc(3)), 'InvalidArg', 'Failed to get Buffer pointer and length'],
      [() => native.crc(SAMPLE_PDU), 'InvalidArg', 'Failed to get Buffer pointer and length'],
      [() => native.toRadioPayload(SAMPLE_PDU, 38, [0, 0, 0]), 'InvalidArg',
        'Failed to get Buffer pointer and length'],
    ];
    for (const [call, code, message] of cases) throwsNative(call, code, message);
  });

  it('un-frames what the radio received, padding included, and gives -1 for what fails the CRC', () => {
    for (const channel of [37, 38, 39]) {
      const payload = Buffer.alloc(32);
      native.toRadioPayload(SAMPLE_PDU, channel, payload);
      assert.deepEqual(written(32, native.fromRadioPayload, payload, channel), SAMPLE_PDU);
      const other = channel === 39 ? 37 : channel + 1;
      assert.equal(into(32, native.fromRadioPayload, payload, other).count, -1);
    }
    const payload = written(14, native.toRadioPayload, SAMPLE_PDU, 38);
    for (let bit = 0; bit < payload.length * 8; bit++) {
      const flipped = Buffer.from(payload);
      flipped[bit >> 3] ^= 1 << (bit & 7);
      assert.equal(into(14, native.fromRadioPayload, flipped, 38).count, -1, `bit ${bit}`);
    }
    for (const length of [0, 4, payload.length - 1]) {
      const { count, out } = into(length, native.fromRadioPayload, payload.subarray(0, length), 38);
      assert.equal(count, -1, `${length} bytes`);
      assert.ok(out.every((byte) => byte === SENTINEL), 'nothing written for no PDU');
    }
    // A long payload needs room for the longest PDU only.
    const long = Buffer.alloc(600);
    native.toRadioPayload(SAMPLE_PDU, 38, long);
    assert.deepEqual(written(257, native.fromRadioPayload, long, 38), SAMPLE_PDU);
  });

  it('builds a PDU: header, reversed address, Flags, name, TX power, then the services', () => {
    const services = Buffer.concat([BATTERY, TEMPERATURE]);
    const pdu = written(31, native.buildPdu, 2, true, MAC, 0x06, Buffer.from('tv'), -4, services);
    assert.equal(hex(pdu), '421d' + 'a6a5a4a3a2c1' + '020106' + '03087476' + '020afc' + hex(services));
    const bare = written(8, native.buildPdu, 0, false, MAC, null, null, null, Buffer.alloc(0));
    assert.equal(hex(bare), '0006a6a5a4a3a2c1');
    const full = written(39, native.buildPdu, 6, true, MAC, 0x06, null, null,
      Buffer.concat([BATTERY, TEMPERATURE, URL]));
    assert.equal(full.length, 39);
    assert.equal(full[1], 6 + 31);
    assert.equal(full[0], 0x46);
  });

  it('refuses fields it cannot hold, and an output too small for the PDU', () => {
    const services = Buffer.concat([BATTERY, TEMPERATURE, URL]);
    const none = Buffer.alloc(0);
    const cases = [
      [[2, true, MAC, 6, Buffer.from('x'), null, services], 'InvalidArg',
        'The advertising data must be at most 31 bytes'],
      [[16, true, MAC, 6, null, null, none], 'InvalidArg', 'The PDU type must be 0 to 15'],
      [[2, true, MAC.subarray(1), 6, null, null, none], 'InvalidArg', 'The MAC address must be 6 bytes'],
      [[2, true, MAC, '6', null, null, none], 'NumberExpected',
        'Failed to convert napi value `String` into unsigned 8-bit integer'],
      [[2, true, MAC, 6, null, 128, none], 'GenericFailure', 'Failed to convert i32 to i8'],
      [[2, true, MAC, 6, null, null, [1, 2]], 'InvalidArg', 'Failed to get Buffer pointer and length'],
    ];
    for (const [args, code, message] of cases) throwsNative(() => into(64, native.buildPdu, ...args), code, message);
    throwsNative(() => into(10, native.buildPdu, 2, true, MAC, 6, null, null, none), 'InvalidArg',
      'The output must hold the PDU');
  });

  it('describes the over-the-air capture in the documented layout', () => {
    const d = description(CAPTURE);
    assert.equal(d.length, D.URL_TEXT);
    assert.equal(d[D.TYPE], 2);
    assert.equal(d[D.BITS], 0x01);
    assert.equal(hex(d.subarray(D.MAC, D.MAC + 6)), '59d76f350dea');
    assert.equal(d[D.COUNT], 2);
    assert.deepEqual([...d.subarray(D.STRUCTURES, D.STRUCTURES + 6)], [0x01, 0, 2, 0xff, 3, 0x17]);
    assert.deepEqual([...d.subarray(D.FIRST_FLAGS, D.FIRST_URL + 1)], [0, 255, 255, 255, 255, 255]);
    assert.equal(d[D.FLAGS], 0x1a);
  });

  it('describes every named value, the first structure of each kind, and a truncated tail', () => {
    // Flags (empty, then 06), a name, TX power, battery, temperature, URL,
    // a second battery, then a length byte past the end.
    const ad = '01 01' + '02 01 06' + '03 09 74 76' + '02 0a fc' + hex(BATTERY) + hex(TEMPERATURE)
      + hex(URL) + '04 16 0f 18 11' + '09 ff';
    const data = bytes(ad);
    const pdu = Buffer.concat([bytes('40'), Buffer.from([6 + data.length]), Buffer.from(MAC).reverse(), data]);
    const d = description(pdu);
    const text = 'https://www.example.com/';
    assert.equal(d.length, D.URL_TEXT + text.length);
    assert.equal(d[D.TYPE], 0);
    assert.equal(d[D.BITS], 0x03);
    assert.equal(d[D.COUNT], 8);
    assert.deepEqual([...d.subarray(D.FIRST_FLAGS, D.FIRST_URL + 1)], [1, 2, 3, 4, 5, 6]);
    assert.deepEqual([d[D.FLAGS], d[D.TX_POWER], d[D.BATTERY], d[D.PA_LEVEL]], [0x06, 0xfc, 0x57, 0xec]);
    assert.equal(d.readFloatLE(D.TEMPERATURE), Math.fround(23.45));
    assert.equal(d.toString('utf8', D.URL_TEXT, D.URL_TEXT + d.readUInt16LE(D.URL_LENGTH)), text);
    const starts = Array.from({ length: 8 }, (_, i) => d[D.STRUCTURES + 3 * i + 1]);
    assert.deepEqual(starts, [0, 2, 5, 9, 12, 17, 25, 40]);
  });

  it('writes a long URL body whole, and no more structures than the description holds', () => {
    // 249 bytes of advertising data: one URL structure with a 243-byte body
    // of '.info/' codes, the longest text there is.
    const body = Buffer.alloc(243, 0x04);
    const url = Buffer.concat([bytes('f8 16 aa fe 10 00'), body]);
    const pdu = Buffer.concat([bytes('42 ff'), MAC, url]);
    const d = description(pdu);
    assert.equal(d.readUInt16LE(D.URL_LENGTH), 6 * 243);
    assert.equal(d.toString('utf8', D.URL_TEXT, d.length), '.info/'.repeat(243));
    // 124 two-byte structures and a lone length byte.
    const many = Buffer.concat([bytes('42 ff'), MAC, Buffer.from('01aa'.repeat(124) + '05', 'hex')]);
    const m = description(many);
    assert.equal(m[D.COUNT], 124);
    assert.equal(m[D.BITS] & 0x02, 0x02);
    assert.deepEqual([...m.subarray(D.STRUCTURES + 3 * 123, D.STRUCTURES + 3 * 124)], [0xaa, 246, 1]);
  });

  it('reads back, through the script layer, what it built', () => {
    const calls = nativeCalls(native);
    const services = Buffer.concat([BATTERY, TEMPERATURE]);
    const pdu = calls.buildPdu(0, false, MAC, 0x06, 'tv', -4,
      { bytes: services, size: services.length }, 23);
    const ad = calls.parsePdu(Buffer.concat([pdu, Buffer.from([0xde, 0xad])]), pdu.length);
    assert.deepEqual(Object.keys(ad), ['type', 'randomAddress', 'macAddress', 'flags', 'shortName',
      'txPower', 'batteryCharge', 'temperature', 'url', 'structures', 'truncated']);
    assert.equal(ad.type, 0);
    assert.equal(ad.randomAddress, false);
    assert.deepEqual(ad.macAddress, MAC);
    assert.equal(ad.flags, 6);
    assert.equal(Buffer.from(ad.shortName).toString(), 'tv');
    assert.equal(ad.txPower, -4);
    assert.deepEqual(ad.batteryCharge, { data: 0x57, buffer: BATTERY });
    assert.deepEqual(ad.temperature, { data: 23.450000762939453, buffer: TEMPERATURE });
    assert.equal(ad.url, null);
    assert.equal(ad.structures.length, 5);
    assert.equal(ad.truncated, false);
    const urlPdu = calls.buildPdu(2, true, MAC, null, null, null, { bytes: URL, size: URL.length }, URL.length);
    const withUrl = calls.parsePdu(urlPdu, urlPdu.length);
    assert.deepEqual(withUrl.url, { data: 'https://www.example.com/', paLevel: -20, buffer: URL });
  });

  it('refuses a PDU too short for its header or for the length it declares, and a short description', () => {
    const message = 'The PDU must hold its 2 header bytes and the length they declare, at least 6';
    for (const pdu of ['', '42', '4205a6a5a4a3a2', '4209a6a5a4a3a2c10102']) {
      throwsNative(() => into(D.SIZE, native.parsePdu, bytes(pdu)), 'InvalidArg', message);
    }
    throwsNative(() => into(D.SIZE - 1, native.parsePdu, CAPTURE), 'InvalidArg',
      'The description must hold 2048 bytes');
  });
});

// The test build's seams (fault injection, Node-API call counts), in this
// module's own copy; undefined in the product build.
const testing = native?.[Symbol.for('tevra.testing')];

describe('advertising native module, test build', { skip: (!native && NO_TWIN) || (!testing && 'product build') }, () => {
  it('borrows its Buffers without a reference', () => {
    const made = () => testing.calls('napi_create_reference').ok;
    const before = made();
    written(31, native.buildPdu, 2, true, MAC, 6, Buffer.from('tv'), -4, BATTERY);
    description(CAPTURE);
    into(32, native.fromRadioPayload, written(14, native.toRadioPayload, SAMPLE_PDU, 37), 37);
    written(3, native.crc, SAMPLE_PDU);
    assert.equal(made(), before);
  });

  it('throws the failure of a Node-API call that reads an argument or makes the result', () => {
    const cases = [
      ['napi_get_buffer_info', () => into(3, native.crc, SAMPLE_PDU), 'Failed to get Buffer pointer and length'],
      ['napi_is_buffer', () => into(D.SIZE, native.parsePdu, CAPTURE), 'Failed to get Buffer pointer and length'],
      ['napi_create_int32', () => into(3, native.crc, SAMPLE_PDU),
        'Failed to convert native signed 32-bit integer into napi value'],
      ['napi_create_int32', () => into(32, native.fromRadioPayload, Buffer.alloc(32), 37),
        'Failed to convert native signed 32-bit integer into napi value'],
    ];
    for (const [name, call, message] of cases) {
      testing.fail(name, { status: 9 });
      try {
        throwsNative(call, 'GenericFailure', message);
      } finally {
        testing.reset();
      }
    }
  });
});
