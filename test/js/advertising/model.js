// A plain JavaScript model of the byte work of tevra/advertising, with the
// calls and arguments of lib/advertising_bytes.js: the oracle of the
// differential suite.
// Written from the BLE link layer rules, one small step per function.
'use strict';

const CRC_PRESET = 0x555555;
// x^24 + x^10 + x^9 + x^6 + x^4 + x^3 + x + 1, without the x^24 term.
const CRC_POLYNOMIAL = 0x00065b;

const PDU_TYPES_WITH_AD = new Set([0, 2, 4, 6]);
const SCHEMES = ['http://www.', 'https://www.', 'http://', 'https://'];
const EXPANSIONS = [
  '.com/', '.org/', '.edu/', '.net/', '.info/', '.biz/', '.gov/',
  '.com', '.org', '.edu', '.net', '.info', '.biz', '.gov',
];

// The bits of the bytes in air order: least significant bit of each byte first.
function* airBits(bytes) {
  for (const byte of bytes) for (let bit = 0; bit < 8; bit += 1) yield (byte >> bit) & 1;
}

// The CRC register shifted over every bit; sent most significant bit first.
function crcRegister(bytes) {
  let register = CRC_PRESET;
  for (const bit of airBits(bytes)) {
    const feedback = ((register >> 23) & 1) ^ bit;
    register = (register << 1) & 0xffffff;
    if (feedback) register ^= CRC_POLYNOMIAL;
  }
  return register;
}

// The 3 CRC octets as they go on air, each octet's first bit in bit 0.
function crc(pdu) {
  const register = crcRegister(pdu);
  const octets = Buffer.alloc(3);
  for (let i = 0; i < 24; i += 1) {
    const bit = (register >> (23 - i)) & 1;
    octets[i >> 3] |= bit << (i & 7);
  }
  return octets;
}

// The whitening sequence: the 7-bit LFSR x^7 + x^4 + 1, position 0 set to 1
// and positions 1 to 6 holding the channel index, most significant bit first.
function whiteningBits(channelIndex, count) {
  const positions = [1];
  for (let bit = 5; bit >= 0; bit -= 1) positions.push((channelIndex >> bit) & 1);
  const bits = [];
  for (let i = 0; i < count; i += 1) {
    const out = positions[6];
    bits.push(out);
    positions.pop();
    positions.unshift(out);
    positions[4] ^= out;
  }
  return bits;
}

function whiten(bytes, channelIndex) {
  const sequence = whiteningBits(channelIndex, bytes.length * 8);
  return Buffer.from(bytes.map((byte, i) => {
    let out = byte;
    for (let bit = 0; bit < 8; bit += 1) out ^= sequence[i * 8 + bit] << bit;
    return out;
  }));
}

function reverseBits(byte) {
  let out = 0;
  for (let bit = 0; bit < 8; bit += 1) out |= ((byte >> bit) & 1) << (7 - bit);
  return out;
}

const reverseEach = (bytes) => Buffer.from(bytes.map(reverseBits));

function toRadioPayload(pdu, channelIndex) {
  return reverseEach(whiten(Buffer.concat([pdu, crc(pdu)]), channelIndex));
}

// The frame of each channel, its payload zero-padded to `size` bytes.
function beaconFrames(pdu, channels, size) {
  return channels.map(({ index, radioChannel }) => {
    const payload = Buffer.alloc(size);
    toRadioPayload(pdu, index).copy(payload);
    return { channel: index, radioChannel, payload };
  });
}

function fromRadioPayload(payload, channelIndex) {
  const frame = whiten(reverseEach(payload), channelIndex);
  if (frame.length < 2) return null;
  const end = 2 + frame[1];
  if (frame.length < end + 3) return null;
  const pdu = frame.subarray(0, end);
  return crc(pdu).equals(frame.subarray(end, end + 3)) ? Buffer.from(pdu) : null;
}

const structure = (type, data) => Buffer.concat([Buffer.from([data.length + 1, type]), data]);

// The service bytes as { bytes, size }.
function buildPdu(type, randomAddress, macAddress, flags, shortName, txPower, services) {
  const parts = [];
  if (flags !== null) parts.push(structure(0x01, Buffer.from([flags])));
  if (shortName !== null) parts.push(structure(0x08, Buffer.from(shortName, 'utf8')));
  if (txPower !== null) parts.push(structure(0x0a, Buffer.from([txPower & 0xff])));
  parts.push(services.bytes.subarray(0, services.size));
  const ad = Buffer.concat(parts);
  const header = Buffer.from([type | (randomAddress ? 0x40 : 0), 6 + ad.length]);
  return Buffer.concat([header, Buffer.from(macAddress).reverse(), ad]);
}

const signed8 = (byte) => (byte << 24) >> 24;
const signed24 = (value) => (value << 8) >> 8;

// An IEEE 11073 FLOAT: signed 24-bit mantissa, signed 8-bit exponent; the
// special values are whole 32-bit words, with exponent 0.
const SPECIAL_FLOATS = new Map([
  [0x007fffff, NaN], [0x00800000, NaN], [0x00800001, NaN],
  [0x007ffffe, Infinity], [0x00800002, -Infinity],
]);

function float11073(bytes) {
  const word = (bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (bytes[3] << 24)) >>> 0;
  if (SPECIAL_FLOATS.has(word)) return SPECIAL_FLOATS.get(word);
  const m = signed24(word & 0xffffff);
  const exponent = signed8(bytes[3]);
  const value = exponent >= 0 ? m * 10 ** exponent : m / 10 ** -exponent;
  return Math.fround(value);
}

function decodeUrl(body) {
  let text = '';
  let start = 0;
  if (body.length > 0 && body[0] < SCHEMES.length) {
    text = SCHEMES[body[0]];
    start = 1;
  }
  for (const byte of body.subarray(start)) {
    text += byte < EXPANSIONS.length ? EXPANSIONS[byte] : String.fromCharCode(byte);
  }
  return text;
}

// The named service of a Service Data (16-bit UUID) structure, if it is one.
function readService(data, whole, result) {
  if (data.length < 2) return;
  const uuid = data[0] | (data[1] << 8);
  if (uuid === 0x180f && data.length >= 3 && result.batteryCharge === null) {
    result.batteryCharge = { data: data[2], buffer: Buffer.from(whole) };
  } else if (uuid === 0x1809 && data.length >= 6 && result.temperature === null) {
    result.temperature = { data: float11073(data.subarray(2, 6)), buffer: Buffer.from(whole) };
  } else if (uuid === 0xfeaa && data.length >= 4 && data[2] === 0x10 && result.url === null) {
    result.url = {
      data: decodeUrl(data.subarray(4)), paLevel: signed8(data[3]), buffer: Buffer.from(whole),
    };
  }
}

function readStructure(type, data, whole, result) {
  if (type === 0x01 && data.length >= 1 && result.flags === null) result.flags = data[0];
  else if ((type === 0x08 || type === 0x09) && result.shortName === null) {
    result.shortName = Buffer.from(data);
  } else if (type === 0x0a && data.length >= 1 && result.txPower === null) {
    result.txPower = signed8(data[0]);
  } else if (type === 0x16) readService(data, whole, result);
}

function parsePdu(pdu) {
  const end = 2 + pdu[1];
  const result = {
    type: pdu[0] & 0x0f,
    randomAddress: (pdu[0] & 0x40) !== 0,
    macAddress: Buffer.from(pdu.subarray(2, 8)).reverse(),
    flags: null,
    shortName: null,
    txPower: null,
    batteryCharge: null,
    temperature: null,
    url: null,
    structures: [],
    truncated: false,
  };
  if (!PDU_TYPES_WITH_AD.has(result.type)) return result;
  const ad = pdu.subarray(8, end);
  for (let at = 0; at < ad.length && ad[at] !== 0;) {
    const next = at + 1 + ad[at];
    if (next > ad.length) {
      result.truncated = true;
      break;
    }
    const type = ad[at + 1];
    const data = Buffer.from(ad.subarray(at + 2, next));
    result.structures.push({ type, data });
    readStructure(type, data, ad.subarray(at, next), result);
    at = next;
  }
  return result;
}

module.exports = { buildPdu, crc, toRadioPayload, fromRadioPayload, parsePdu, beaconFrames, whiteningBits };
