// The calls of the advertising native module (tevra_advertising.node), with
// arguments already checked: each allocates what the native function fills
// (a Buffer from Node's pool costs far less than one made through Node-API)
// and shapes the result. parsePdu reads the description the native parser
// writes into one scratch Buffer per layer; the calls are synchronous, so it
// is read back before anything else can write it.
'use strict';

const CRC_SIZE = 3;
const MAX_PDU = 2 + 255; // the header and the most bytes its length declares
const AD_START = 8; // header (2) and AdvA (6)

// The description of a parsed PDU, offsets as in
// ble/advertisement_description.h (keep the two alike).
const D = {
  TYPE: 0,
  BITS: 1, // 0x01 TxAdd, 0x02 truncated
  MAC: 2, // 6 bytes, most significant first
  COUNT: 8, // N structures
  FIRST_FLAGS: 9, // index of the structure that sets each value; 255 none
  FIRST_NAME: 10,
  FIRST_TX_POWER: 11,
  FIRST_BATTERY: 12,
  FIRST_TEMPERATURE: 13,
  FIRST_URL: 14,
  FLAGS: 15,
  TX_POWER: 16, // two's complement
  BATTERY: 17,
  PA_LEVEL: 18, // two's complement
  URL_LENGTH: 20, // 16 bits, little endian
  TEMPERATURE: 24, // float32, little endian
  STRUCTURES: 28, // N x (AD type, offset of the length byte from AD_START, length byte)
  URL_TEXT: 400, // UTF-8
  SIZE: 2048,
};
const NONE = 255;

const signed8 = (byte) => (byte << 24) >> 24;

function nativeCalls(native) {
  const description = Buffer.alloc(D.SIZE);

  // The start of structure `index` in the PDU, and its end.
  const startOf = (index) => AD_START + description[D.STRUCTURES + 3 * index + 1];
  const endOf = (index) => startOf(index) + 1 + description[D.STRUCTURES + 3 * index + 2];
  const whole = (pdu, index) => Buffer.from(pdu.subarray(startOf(index), endOf(index)));

  function structures(pdu) {
    const list = new Array(description[D.COUNT]);
    for (let index = 0; index < list.length; index++) {
      const type = description[D.STRUCTURES + 3 * index];
      list[index] = { type, data: Buffer.from(pdu.subarray(startOf(index) + 2, endOf(index))) };
    }
    return list;
  }

  function service(pdu, at, read) {
    const index = description[at];
    return index === NONE ? null : read(whole(pdu, index));
  }

  function readAdvertisement(pdu) {
    const first = (at) => description[at] !== NONE;
    const name = description[D.FIRST_NAME];
    return {
      type: description[D.TYPE],
      randomAddress: (description[D.BITS] & 0x01) !== 0,
      macAddress: Buffer.from(description.subarray(D.MAC, D.MAC + 6)),
      flags: first(D.FIRST_FLAGS) ? description[D.FLAGS] : null,
      shortName: name === NONE ? null : pdu.subarray(startOf(name) + 2, endOf(name)),
      txPower: first(D.FIRST_TX_POWER) ? signed8(description[D.TX_POWER]) : null,
      batteryCharge: service(pdu, D.FIRST_BATTERY,
        (buffer) => ({ data: description[D.BATTERY], buffer })),
      temperature: service(pdu, D.FIRST_TEMPERATURE,
        (buffer) => ({ data: description.readFloatLE(D.TEMPERATURE), buffer })),
      url: service(pdu, D.FIRST_URL, (buffer) => ({
        data: description.toString('utf8', D.URL_TEXT, D.URL_TEXT + description.readUInt16LE(D.URL_LENGTH)),
        paLevel: signed8(description[D.PA_LEVEL]),
        buffer,
      })),
      structures: structures(pdu),
      truncated: (description[D.BITS] & 0x02) !== 0,
    };
  }

  return {
    // `adLength`: the bytes of advertising data the fields make.
    buildPdu(type, randomAddress, macAddress, flags, shortName, txPower, services, adLength) {
      const pdu = Buffer.allocUnsafe(AD_START + adLength);
      native.buildPdu(type, randomAddress, macAddress, flags, shortName, txPower, services, pdu);
      return pdu;
    },
    crc(pdu) {
      const out = Buffer.allocUnsafe(CRC_SIZE);
      native.crc(pdu, out);
      return out;
    },
    // Into `out` when given (the payload at its front), else a new Buffer.
    toRadioPayload(pdu, channel, out = Buffer.allocUnsafe(pdu.length + CRC_SIZE)) {
      native.toRadioPayload(pdu, channel, out);
      return out;
    },
    fromRadioPayload(payload, channel) {
      const out = Buffer.allocUnsafe(Math.min(payload.length, MAX_PDU));
      const length = native.fromRadioPayload(payload, channel, out);
      return length < 0 ? null : out.subarray(0, length);
    },
    // The advertisement with the PDU type as its number and the name's raw
    // bytes (a view of the PDU).
    parsePdu(pdu) {
      native.parsePdu(pdu, description);
      return readAdvertisement(pdu);
    },
  };
}

module.exports = { nativeCalls, DESCRIPTION: D };
