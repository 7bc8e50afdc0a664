// The calls of the advertising native module (tevra_advertising.node), with
// the arguments and results of lib/advertising_bytes.js: the native
// implementation of the same byte work, which the suites and the fuzzing
// run hold against the script one. Each allocates what the native function
// fills, sized by the bytes themselves, and shapes the result. parsePdu
// hands the native parser its own copy of the PDU, and reads the whole
// description the parser writes into one scratch Buffer per layer before it
// returns: no code of the caller runs between.
'use strict';

const { intrinsics: { byteLengthOf, allocUnsafe } } = require('../../lib/intrinsics');

const CRC_SIZE = 3;
const MAX_PDU = 2 + 255; // the header and the most bytes its length declares
const AD_START = 8; // header (2) and AdvA (6)


const signed8 = (byte) => (byte << 24) >> 24;

// A new Buffer with bytes[start, end): for the few bytes of a structure a
// loop costs a third of Buffer.from(bytes.subarray(start, end)).
function copy(bytes, start, end) {
  const out = allocUnsafe(end - start);
  for (let i = 0; i < out.length; i++) out[i] = bytes[start + i];
  return out;
}

// The layout of the description parsePdu writes, as the module gives it.
const descriptionOf = (native) => native.descriptionLayout;

function nativeCalls(native) {
  const D = descriptionOf(native);
  const NONE = D.NONE;
  const d = Buffer.alloc(D.SIZE); // the description

  // Where structure `index` starts in the PDU, and where it ends.
  const startOf = (index) => AD_START + d[D.STRUCTURES + D.STRUCTURE_SIZE * index + 1];
  const endOf = (index) => startOf(index) + 1 + d[D.STRUCTURES + D.STRUCTURE_SIZE * index + 2];
  const whole = (pdu, index) => copy(pdu, startOf(index), endOf(index));

  function structures(pdu) {
    const list = [];
    for (let index = 0; index < d[D.COUNT]; index++) {
      list.push({ type: d[D.STRUCTURES + D.STRUCTURE_SIZE * index], data: copy(pdu, startOf(index) + 2, endOf(index)) });
    }
    return list;
  }

  function battery(pdu) {
    const index = d[D.FIRST_BATTERY];
    return index === NONE ? null : { data: d[D.BATTERY], buffer: whole(pdu, index) };
  }

  function temperature(pdu) {
    const index = d[D.FIRST_TEMPERATURE];
    return index === NONE ? null : { data: d.readFloatLE(D.TEMPERATURE), buffer: whole(pdu, index) };
  }

  function url(pdu) {
    const index = d[D.FIRST_URL];
    if (index === NONE) return null;
    const text = d.toString('utf8', D.URL_TEXT, D.URL_TEXT + d.readUInt16LE(D.URL_LENGTH));
    return { data: text, paLevel: signed8(d[D.PA_LEVEL]), buffer: whole(pdu, index) };
  }

  function readAdvertisement(pdu) {
    const name = d[D.FIRST_NAME];
    return {
      type: d[D.TYPE],
      randomAddress: (d[D.BITS] & D.RANDOM_ADDRESS_BIT) !== 0,
      macAddress: copy(d, D.MAC, D.MAC + 6),
      flags: d[D.FIRST_FLAGS] === NONE ? null : d[D.FLAGS],
      shortName: name === NONE ? null : copy(pdu, startOf(name) + 2, endOf(name)),
      txPower: d[D.FIRST_TX_POWER] === NONE ? null : signed8(d[D.TX_POWER]),
      batteryCharge: battery(pdu),
      temperature: temperature(pdu),
      url: url(pdu),
      structures: structures(pdu),
      truncated: (d[D.BITS] & D.TRUNCATED_BIT) !== 0,
    };
  }

  function toRadioPayload(pdu, channel, out = allocUnsafe(byteLengthOf(pdu) + CRC_SIZE)) {
    const count = native.toRadioPayload(pdu, channel, out);
    return count === out.length ? out : out.subarray(0, count);
  }

  return {
    // `adLength`: the bytes of advertising data the fields make; the
    // service bytes as { bytes, size }.
    buildPdu(type, randomAddress, macAddress, flags, shortName, txPower, services, adLength) {
      const pdu = allocUnsafe(AD_START + adLength);
      const name = shortName === null ? null : Buffer.from(shortName, 'utf8');
      native.buildPdu(type, randomAddress, macAddress, flags, name, txPower,
        services.bytes.subarray(0, services.size), pdu);
      return pdu;
    },
    crc(pdu) {
      const out = allocUnsafe(CRC_SIZE);
      native.crc(pdu, out);
      return out;
    },
    toRadioPayload: (pdu, channel) => toRadioPayload(pdu, channel),
    beaconFrames(pdu, channels, size) {
      return channels.map(({ index, radioChannel }) => {
        const payload = Buffer.alloc(size);
        toRadioPayload(pdu, index, payload);
        return { channel: index, radioChannel, payload };
      });
    },
    fromRadioPayload(payload, channel) {
      const out = allocUnsafe(Math.min(byteLengthOf(payload), MAX_PDU));
      const length = native.fromRadioPayload(payload, channel, out);
      return length < 0 ? null : out.subarray(0, length);
    },
    // The advertisement with the PDU type as its number and the name's raw
    // bytes; `end`, 2 plus the length byte as the layer read it.
    parsePdu(pdu, end) {
      const own = copy(pdu, 0, end);
      own[1] = end - 2;
      native.parsePdu(own, d);
      return readAdvertisement(own);
    },
  };
}

module.exports = { nativeCalls, descriptionOf };
