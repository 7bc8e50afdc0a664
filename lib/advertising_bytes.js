// The byte work of tevra/advertising: PDU assembly, the link layer CRC,
// whitening, the radio's bit order, un-framing and parsing, with arguments
// that lib/advertising.js has checked. At these sizes (at most 257 bytes, a
// radio payload of 32) a call into native code costs more than the work, so
// it runs here, in one pass over the bytes where it can.
//
// Every byte of a caller's array is read exactly once, and every size comes
// from one read of its byte length: the bytes may sit in a SharedArrayBuffer
// that another thread writes meanwhile, and each result must still be one
// consistent reading. Only intrinsics captured here touch a caller's
// objects; no code of the caller runs inside these functions.
'use strict';

const { intrinsics } = require('./intrinsics');

const { byteLengthOf, allocUnsafe, alloc } = intrinsics;

const CRC_SIZE = 3;
const AD_START = 8; // header (2) and AdvA (6)
const MAX_PDU = 2 + 255; // the header and the most bytes its length declares
const CHANNEL_COUNT = 40;

// bit-reversed bytes: the radio sends each byte most significant bit first.
const REVERSED = new Uint8Array(256);
for (let byte = 0; byte < 256; byte++) {
  let reversed = 0;
  for (let bit = 0; bit < 8; bit++) reversed |= ((byte >> bit) & 1) << (7 - bit);
  REVERSED[byte] = reversed;
}

// The CRC-24 register (preset 0x555555, x^24 + x^10 + x^9 + x^6 + x^4 + x^3
// + x + 1) held mirrored: bit k is register bit 23 - k, so that the bits of
// each byte, least significant first on air, go in a byte at a time through
// the table, and the three octets on air are the register's bytes, low first.
const CRC_PRESET = 0xaaaaaa; // 0x555555 mirrored
const MIRRORED_POLYNOMIAL = 0xda6000; // 0x00065b mirrored
const CRC_STEPS = new Int32Array(256);
for (let low = 0; low < 256; low++) {
  let crc = low;
  for (let bit = 0; bit < 8; bit++) crc = crc & 1 ? (crc >>> 1) ^ MIRRORED_POLYNOMIAL : crc >>> 1;
  CRC_STEPS[low] = crc;
}

// The whitening sequence of a channel, one mask byte per PDU or CRC byte
// (first bit in bit 0), bit-reversed as the radio sends it: the 7-bit LFSR
// x^7 + x^4 + 1, bit 6 set and bits 5 to 0 the channel index, its output
// bit 0. Made on first use of a channel.
const MASK_LENGTH = MAX_PDU + CRC_SIZE;
const masks = new Array(CHANNEL_COUNT).fill(null);

function makeMasks(channel) {
  const out = new Uint8Array(MASK_LENGTH);
  let lfsr = 0x40 | channel;
  for (let i = 0; i < MASK_LENGTH; i++) {
    let mask = 0;
    for (let bit = 0; bit < 8; bit++) {
      const output = lfsr & 1;
      lfsr >>= 1;
      if (output !== 0) lfsr ^= 0x44;
      mask |= output << bit;
    }
    out[i] = REVERSED[mask];
  }
  masks[channel] = out;
  return out;
}

const masksOf = (channel) => masks[channel] ?? makeMasks(channel);
for (const channel of [37, 38, 39]) makeMasks(channel);

// The mirrored CRC register of bytes[0, length).
function crcOf(bytes, length) {
  let crc = CRC_PRESET;
  for (let i = 0; i < length; i++) crc = (crc >>> 8) ^ CRC_STEPS[(crc ^ bytes[i]) & 0xff];
  return crc;
}

// The radio payload of the PDU held by bytes[0, length), whose mirrored
// CRC is `crc`, for the channel: at the front of `out`.
function frame(bytes, length, crc, channel, out) {
  const mask = masksOf(channel);
  for (let i = 0; i < length; i++) out[i] = REVERSED[bytes[i]] ^ mask[i];
  out[length] = REVERSED[crc & 0xff] ^ mask[length];
  out[length + 1] = REVERSED[(crc >>> 8) & 0xff] ^ mask[length + 1];
  out[length + 2] = REVERSED[crc >>> 16] ^ mask[length + 2];
  return out;
}

// A new Buffer with bytes[0, length).
function copyOf(bytes, length) {
  const out = allocUnsafe(length);
  for (let i = 0; i < length; i++) out[i] = bytes[i];
  return out;
}

// The bytes of a received payload, de-whitened into one scratch array:
// nothing is allocated before the CRC matched.
const air = new Uint8Array(MASK_LENGTH);

function fromRadioPayload(payload, channel) {
  const size = byteLengthOf(payload);
  if (size < 2 + CRC_SIZE) return null;
  const mask = masksOf(channel);
  air[1] = REVERSED[payload[1] ^ mask[1]];
  const length = 2 + air[1];
  if (size < length + CRC_SIZE) return null;
  air[0] = REVERSED[payload[0] ^ mask[0]];
  let crc = (CRC_PRESET >>> 8) ^ CRC_STEPS[(CRC_PRESET ^ air[0]) & 0xff];
  crc = (crc >>> 8) ^ CRC_STEPS[(crc ^ air[1]) & 0xff];
  for (let i = 2; i < length; i++) {
    const byte = REVERSED[payload[i] ^ mask[i]];
    air[i] = byte;
    crc = (crc >>> 8) ^ CRC_STEPS[(crc ^ byte) & 0xff];
  }
  if (REVERSED[payload[length] ^ mask[length]] !== (crc & 0xff)
    || REVERSED[payload[length + 1] ^ mask[length + 1]] !== ((crc >>> 8) & 0xff)
    || REVERSED[payload[length + 2] ^ mask[length + 2]] !== crc >>> 16) return null;
  return copyOf(air, length);
}

function crc(pdu) {
  const value = crcOf(pdu, byteLengthOf(pdu));
  const out = allocUnsafe(CRC_SIZE);
  out[0] = value & 0xff;
  out[1] = (value >>> 8) & 0xff;
  out[2] = value >>> 16;
  return out;
}

// One pass: each PDU byte goes into the CRC and into the payload. `length`:
// the PDU's byte length as the layer read it.
function toRadioPayload(pdu, channel, length) {
  const out = allocUnsafe(length + CRC_SIZE);
  const mask = masksOf(channel);
  let crc = CRC_PRESET;
  for (let i = 0; i < length; i++) {
    const byte = pdu[i];
    crc = (crc >>> 8) ^ CRC_STEPS[(crc ^ byte) & 0xff];
    out[i] = REVERSED[byte] ^ mask[i];
  }
  out[length] = REVERSED[crc & 0xff] ^ mask[length];
  out[length + 1] = REVERSED[(crc >>> 8) & 0xff] ^ mask[length + 1];
  out[length + 2] = REVERSED[crc >>> 16] ^ mask[length + 2];
  return out;
}

// The frames of a PDU that buildPdu made, one per channel of `channels`
// ({ index, radioChannel }): the payload zero-padded to `size` bytes, the
// PDU's CRC computed once.
function beaconFrames(pdu, channels, size) {
  const length = byteLengthOf(pdu);
  const value = crcOf(pdu, length);
  const out = [];
  for (let i = 0; i < channels.length; i++) {
    const { index, radioChannel } = channels[i];
    out.push({ channel: index, radioChannel, payload: frame(pdu, length, value, index, alloc(size)) });
  }
  return out;
}

// A text's UTF-8 bytes into pdu[at, ...), a lone surrogate as U+FFFD; the
// index after them.
function writeUtf8(pdu, at, text) {
  for (let i = 0; i < text.length; i++) {
    let point = text.charCodeAt(i);
    if (point < 0x80) {
      pdu[at++] = point;
      continue;
    }
    if (point < 0x800) {
      pdu[at++] = 0xc0 | (point >> 6);
      pdu[at++] = 0x80 | (point & 0x3f);
      continue;
    }
    if (point >= 0xd800 && point < 0xe000) {
      const next = i + 1 < text.length ? text.charCodeAt(i + 1) : 0;
      if (point < 0xdc00 && (next & 0xfc00) === 0xdc00) {
        point = 0x10000 + ((point - 0xd800) << 10) + (next - 0xdc00);
        i++;
        pdu[at++] = 0xf0 | (point >> 18);
        pdu[at++] = 0x80 | ((point >> 12) & 0x3f);
        pdu[at++] = 0x80 | ((point >> 6) & 0x3f);
        pdu[at++] = 0x80 | (point & 0x3f);
        continue;
      }
      point = 0xfffd;
    }
    pdu[at++] = 0xe0 | (point >> 12);
    pdu[at++] = 0x80 | ((point >> 6) & 0x3f);
    pdu[at++] = 0x80 | (point & 0x3f);
  }
  return at;
}

// `adLength`: the bytes of advertising data the fields make. `macAddress`
// is most significant byte first; `shortName` a string or null; `services`
// { bytes, size }: whole AD structures.
function buildPdu(type, randomAddress, macAddress, flags, shortName, txPower, services, adLength) {
  const pdu = allocUnsafe(AD_START + adLength);
  pdu[0] = type | (randomAddress ? 0x40 : 0);
  pdu[1] = 6 + adLength;
  for (let i = 0; i < 6; i++) pdu[2 + i] = macAddress[5 - i];
  let at = AD_START;
  if (flags !== null) {
    pdu[at] = 2;
    pdu[at + 1] = 0x01;
    pdu[at + 2] = flags;
    at += 3;
  }
  if (shortName !== null) {
    const end = writeUtf8(pdu, at + 2, shortName);
    pdu[at] = end - at - 1;
    pdu[at + 1] = 0x08;
    at = end;
  }
  if (txPower !== null) {
    pdu[at] = 2;
    pdu[at + 1] = 0x0a;
    pdu[at + 2] = txPower & 0xff;
    at += 3;
  }
  const { bytes, size } = services;
  for (let i = 0; i < size; i++) pdu[at + i] = bytes[i];
  return pdu;
}

// Parsing. `end` is 2 plus the PDU's length byte, read once by the layer.

const signed8 = (byte) => (byte << 24) >> 24;
const CARRIES_DATA = [true, false, true, false, true, false, true];
const SCHEMES = ['http://www.', 'https://www.', 'http://', 'https://'];
const EXPANSIONS = ['.com/', '.org/', '.edu/', '.net/', '.info/', '.biz/', '.gov/',
  '.com', '.org', '.edu', '.net', '.info', '.biz', '.gov'];

// An Eddystone-URL body (data[from, end)): an optional scheme code, then
// an expansion code or one character per byte.
function urlText(data, from) {
  let text = '';
  let at = from;
  if (at < data.length && data[at] < 4) text = SCHEMES[data[at++]];
  for (; at < data.length; at++) {
    const byte = data[at];
    text += byte < 14 ? EXPANSIONS[byte] : String.fromCharCode(byte);
  }
  return text;
}

// An IEEE 11073 FLOAT (data[at, at + 4), little endian): 24-bit mantissa,
// 8-bit exponent of 10, rounded once to single precision; five reserved
// words with exponent 0 are NaN or an infinity.
function float11073(data, at) {
  const mantissa = ((data[at] | (data[at + 1] << 8) | (data[at + 2] << 16)) << 8) >> 8;
  const exponent = signed8(data[at + 3]);
  if (exponent === 0 && mantissa >= 0x7ffffe) return mantissa === 0x7ffffe ? Infinity : NaN;
  if (exponent === 0 && mantissa <= -0x7ffffe) return mantissa === -0x7ffffe ? -Infinity : NaN;
  const value = exponent < 0 ? mantissa / 10 ** -exponent : mantissa * 10 ** exponent;
  return Math.fround(value);
}

// A whole structure (length byte, type, data) from its parts.
function wholeOf(type, data) {
  const length = data.length;
  const out = allocUnsafe(length + 2);
  out[0] = length + 1;
  out[1] = type;
  for (let i = 0; i < length; i++) out[2 + i] = data[i];
  return out;
}

function readService(ad, data) {
  if (data.length < 2) return;
  const uuid = data[0] | (data[1] << 8);
  if (uuid === 0x180f) {
    if (ad.batteryCharge === null && data.length >= 3) {
      ad.batteryCharge = { data: data[2], buffer: wholeOf(0x16, data) };
    }
  } else if (uuid === 0x1809) {
    if (ad.temperature === null && data.length >= 6) {
      ad.temperature = { data: float11073(data, 2), buffer: wholeOf(0x16, data) };
    }
  } else if (uuid === 0xfeaa && ad.url === null && data.length >= 4 && data[2] === 0x10) {
    ad.url = { data: urlText(data, 4), paLevel: signed8(data[3]), buffer: wholeOf(0x16, data) };
  }
}

function readStructure(ad, type, data) {
  if (type === 0x01) {
    if (ad.flags === null && data.length > 0) ad.flags = data[0];
  } else if (type === 0x08 || type === 0x09) {
    if (ad.shortName === null) ad.shortName = data;
  } else if (type === 0x0a) {
    if (ad.txPower === null && data.length > 0) ad.txPower = signed8(data[0]);
  } else if (type === 0x16) {
    readService(ad, data);
  }
}

// The AD structures of pdu[8, end); a zero length byte ends them. Each
// structure's data is copied, and every value is read from the copies.
function readAdvertisingData(ad, pdu, end) {
  let at = AD_START;
  while (at < end) {
    const length = pdu[at];
    if (length === 0) return;
    if (at + length >= end) {
      ad.truncated = true;
      return;
    }
    const type = pdu[at + 1];
    const data = copyRange(pdu, at + 2, at + 1 + length);
    ad.structures.push({ type, data });
    readStructure(ad, type, data);
    at += 1 + length;
  }
}

function copyRange(bytes, start, end) {
  const out = allocUnsafe(end - start);
  for (let i = start; i < end; i++) out[i - start] = bytes[i];
  return out;
}

// The advertisement with the PDU type as its number and the name's raw bytes.
function parsePdu(pdu, end) {
  const header = pdu[0];
  const mac = allocUnsafe(6);
  for (let i = 0; i < 6; i++) mac[5 - i] = pdu[2 + i];
  const ad = {
    type: header & 0x0f,
    randomAddress: (header & 0x40) !== 0,
    macAddress: mac,
    flags: null,
    shortName: null,
    txPower: null,
    batteryCharge: null,
    temperature: null,
    url: null,
    structures: [],
    truncated: false,
  };
  if (CARRIES_DATA[header & 0x0f] === true) readAdvertisingData(ad, pdu, end);
  return ad;
}

module.exports = {
  bytesCalls: { buildPdu, crc, toRadioPayload, fromRadioPayload, parsePdu, beaconFrames },
};
