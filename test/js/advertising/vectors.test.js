// The public vectors of BLE advertising, on the product and on the model
// that the differential suite trusts: the Bluetooth Core sample packet, the
// channel 37 whitening sequence, an over-the-air capture, and the README's
// services with a name and a TX power.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { advertising, oracle } = require('./layer');
const { addon } = require('../addon');
const { hex, readmeServices } = require('../helpers');

const bytes = (text) => Buffer.from(text.replace(/\s/g, ''), 'hex');

// The sample packet of the Bluetooth Core standard: ADV_NONCONN_IND from
// C1:A2:A3:A4:A5:A6 with the advertising data 01 02 03, sent on channel 38.
const SAMPLE = bytes('42 09 A6 A5 A4 A3 A2 C1 01 02 03');
const SAMPLE_CRC = 'adb4eb';
const SAMPLE_ON_38 = '293347a1bfbec27258e535f7f3a5';

// A capture on channel 38, de-whitened, ending in its received CRC.
const CAPTURE = bytes(`42 21 EA 0D 35 6F D7 59 02 01 1A 17 FF 4C 00 09 08 13 0C C0 A8 56 FA
  1B 58 16 08 00 59 87 4F FD 15 61 60 BF 2C F6`);

// Channel 37's whitening sequence, first 64 bits in transmission order.
const WHITENING_37 = '10110001 01001011 11101010 10000101 10111100 11100101 01100110 00001101';

// The bits of bytes in transmission order, as toRadioPayload hands them to a
// radio that sends each byte most significant bit first.
const sentBits = (payload) => [...payload].map((byte) => byte.toString(2).padStart(8, '0')).join('');

for (const [label, { crc, toRadioPayload, fromRadioPayload, parsePdu, buildPdu }] of [
  ['tevra/advertising', advertising],
  ['the JavaScript model', oracle],
]) {
  describe(`vectors: ${label}`, () => {
    it('gives the CRC of the Bluetooth Core sample packet', () => {
      assert.equal(hex(crc(SAMPLE)), SAMPLE_CRC);
    });

    it('whitens and bit-reverses the sample for channel 38, and takes it back', () => {
      const payload = toRadioPayload(SAMPLE, 38);
      assert.equal(hex(payload), SAMPLE_ON_38);
      assert.equal(hex(fromRadioPayload(payload, 38)), hex(SAMPLE));
      // Padded as the radio receives it: 32 bytes.
      const received = Buffer.concat([payload, Buffer.alloc(32 - payload.length, 0x5a)]);
      assert.equal(hex(fromRadioPayload(received, 38)), hex(SAMPLE));
    });

    it('whitens with the channel 37 sequence', () => {
      // An all-zero frame of 5 header-and-address bytes: its whitened bits are
      // the sequence itself; the CRC octets follow.
      const zeros = Buffer.from([0x00, 0x05, 0, 0, 0, 0, 0]);
      const sent = sentBits(toRadioPayload(zeros, 37)).slice(0, 56);
      const sequence = WHITENING_37.replace(/ /g, '').slice(0, 56);
      // Byte 1 is 0x05, sent least significant bit first: bits 8 and 10 flip.
      const expected = [...sequence].map((bit, i) => (i === 8 || i === 10 ? 1 - bit : bit)).join('');
      assert.equal(sent, expected);
    });

    it('checks the CRC of the capture and parses it', () => {
      const pdu = CAPTURE.subarray(0, 35);
      assert.equal(hex(crc(pdu)), 'bf2cf6');
      const header40 = Buffer.from(pdu);
      header40[0] = 0x40;
      assert.notEqual(hex(crc(header40)), 'bf2cf6');
      const parsed = parsePdu(CAPTURE); // the CRC after the PDU is ignored
      assert.equal(parsed.type, 'ADV_NONCONN_IND');
      assert.equal(parsed.randomAddress, true);
      assert.equal(hex(parsed.macAddress), '59d76f350dea');
      assert.equal(parsed.flags, 0x1a);
      assert.deepEqual(parsed.structures.map(({ type, data }) => [type, hex(data)]), [
        [0x01, '1a'],
        [0xff, '4c000908130cc0a856fa1b5816080059874ffd156160'],
      ]);
      assert.equal(parsed.truncated, false);
      for (const name of ['shortName', 'txPower', 'batteryCharge', 'temperature', 'url']) {
        assert.equal(parsed[name], null, name);
      }
    });

    it('rejects the capture on air when its header is 40 21', () => {
      // The capture as it would arrive on channel 38, if it fitted the radio:
      // de-whitened it must pass with 42 21 and fail with 40 21.
      const frame = Buffer.from(CAPTURE);
      frame[0] = 0x40;
      const pdu = frame.subarray(0, 35);
      assert.equal(crc(pdu).equals(CAPTURE.subarray(35)), false);
    });

    it("parses the README's services, name and TX power back to their values", () => {
      // 31 bytes of advertising data hold the three services or a name and
      // a TX power beside two of them: two advertisements.
      const { battery, temperature, url } = readmeServices(addon);
      const common = { macAddress: 'c1:a2:a3:a4:a5:a6', shortName: 'tv', txPower: -8 };
      const sensors = buildPdu({ ...common, services: [battery, temperature] });
      assert.equal(hex(sensors), '421da6a5a4a3a2c1' + '020106' + '03087476' + '020af8'
        + '04160f1857' + '07160918290900fe');
      const link = buildPdu({ ...common, services: [url] });
      for (const parsed of [parsePdu(sensors), parsePdu(link)]) {
        assert.equal(hex(parsed.macAddress), 'c1a2a3a4a5a6');
        assert.equal(parsed.flags, 6);
        assert.equal(parsed.shortName, 'tv');
        assert.equal(parsed.txPower, -8);
      }
      assert.deepEqual(parsePdu(sensors).batteryCharge, { data: 87, buffer: battery.buffer });
      assert.deepEqual(parsePdu(sensors).temperature, { data: temperature.data, buffer: temperature.buffer });
      assert.equal(parsePdu(sensors).url, null);
      assert.deepEqual(parsePdu(link).url, { data: url.data, paLevel: -20, buffer: url.buffer });
      assert.equal(parsePdu(link).batteryCharge, null);
    });
  });
}
