// A tight plain-JavaScript version of tevra/advertising's functions, the
// yardstick of bench/advertising.js: the same arguments and results
// (fresh Buffers, the same parse object, the same beacon frames), a
// table-driven CRC-24, whitening masks reversed into the radio's bit order
// once per channel, one pass over the bytes, and the type and range checks
// any library makes (with plain messages). The benchmark checks that it
// agrees with the package before it times either.
'use strict';

const RADIO = 32;
const REV = new Uint8Array(256);
for (let i = 0; i < 256; i++) {
  let r = 0;
  for (let b = 0; b < 8; b++) r |= ((i >> b) & 1) << (7 - b);
  REV[i] = r;
}

// The CRC register with its bits in air order (bit k = register bit 23 - k).
const TABLE = new Int32Array(256);
for (let i = 0; i < 256; i++) {
  let c = i;
  for (let b = 0; b < 8; b++) c = c & 1 ? (c >>> 1) ^ 0xda6000 : c >>> 1;
  TABLE[i] = c;
}

// Whitening masks per advertising channel, bit-reversed: 260 bytes each.
const MASKS = {};
for (const channel of [37, 38, 39]) {
  const masks = new Uint8Array(260);
  let lfsr = 0x40 | channel;
  for (let i = 0; i < masks.length; i++) {
    let m = 0;
    for (let b = 0; b < 8; b++) {
      const out = lfsr & 1;
      lfsr >>= 1;
      if (out) lfsr ^= 0x44;
      m |= out << b;
    }
    masks[i] = REV[m];
  }
  MASKS[channel] = masks;
}

function fail(Type, text) {
  throw new Type(text);
}

function bytesOf(value) {
  if (!(value instanceof Uint8Array)) fail(TypeError, 'bytes expected');
  return value;
}

function masksOf(channel) {
  const masks = MASKS[channel];
  if (typeof channel !== 'number' || masks === undefined) fail(RangeError, 'channel 37 to 39 expected');
  return masks;
}

function crc24(bytes, length) {
  let c = 0xaaaaaa;
  for (let i = 0; i < length; i++) c = (c >>> 8) ^ TABLE[(c ^ bytes[i]) & 0xff];
  return c;
}

function crc(pdu) {
  bytesOf(pdu);
  const c = crc24(pdu, pdu.length);
  const out = Buffer.allocUnsafe(3);
  out[0] = c & 0xff;
  out[1] = (c >>> 8) & 0xff;
  out[2] = c >>> 16;
  return out;
}

function frameInto(out, pdu, length, c, masks) {
  for (let i = 0; i < length; i++) out[i] = REV[pdu[i]] ^ masks[i];
  out[length] = REV[c & 0xff] ^ masks[length];
  out[length + 1] = REV[(c >>> 8) & 0xff] ^ masks[length + 1];
  out[length + 2] = REV[c >>> 16] ^ masks[length + 2];
  return out;
}

function toRadioPayload(pdu, channel) {
  bytesOf(pdu);
  const masks = masksOf(channel);
  const length = pdu.length;
  if (length > RADIO - 3) fail(RangeError, 'PDU too long');
  const out = Buffer.allocUnsafe(length + 3);
  let c = 0xaaaaaa;
  for (let i = 0; i < length; i++) {
    const byte = pdu[i];
    c = (c >>> 8) ^ TABLE[(c ^ byte) & 0xff];
    out[i] = REV[byte] ^ masks[i];
  }
  out[length] = REV[c & 0xff] ^ masks[length];
  out[length + 1] = REV[(c >>> 8) & 0xff] ^ masks[length + 1];
  out[length + 2] = REV[c >>> 16] ^ masks[length + 2];
  return out;
}

const scratch = new Uint8Array(260);

function fromRadioPayload(payload, channel) {
  bytesOf(payload);
  const masks = masksOf(channel);
  const size = payload.length;
  if (size < 5) return null;
  const length = 2 + REV[payload[1] ^ masks[1]];
  if (size < length + 3) return null;
  let c = 0xaaaaaa;
  for (let i = 0; i < length; i++) {
    const byte = REV[payload[i] ^ masks[i]];
    scratch[i] = byte;
    c = (c >>> 8) ^ TABLE[(c ^ byte) & 0xff];
  }
  if (REV[payload[length] ^ masks[length]] !== (c & 0xff)
    || REV[payload[length + 1] ^ masks[length + 1]] !== ((c >>> 8) & 0xff)
    || REV[payload[length + 2] ^ masks[length + 2]] !== c >>> 16) return null;
  const out = Buffer.allocUnsafe(length);
  for (let i = 0; i < length; i++) out[i] = scratch[i];
  return out;
}

const TYPES = { ADV_IND: 0, ADV_NONCONN_IND: 2, ADV_SCAN_IND: 6 };
const HEX = new Int8Array(128).fill(-1);
for (let i = 0; i < 16; i++) {
  HEX['0123456789abcdef'.charCodeAt(i)] = i;
  HEX['0123456789ABCDEF'.charCodeAt(i)] = i;
}

function macBytes(mac) {
  if (typeof mac === 'string') {
    const step = mac.length === 17 ? 3 : 2;
    if (mac.length !== 12 && mac.length !== 17) fail(TypeError, 'bad address');
    const out = new Uint8Array(6);
    for (let i = 0; i < 6; i++) {
      const hi = HEX[mac.charCodeAt(i * step)];
      const lo = HEX[mac.charCodeAt(i * step + 1)];
      if (!(hi >= 0 && lo >= 0)) fail(TypeError, 'bad address');
      out[i] = (hi << 4) | lo;
    }
    return out;
  }
  if (!(mac instanceof Uint8Array) || mac.length !== 6) fail(TypeError, 'bad address');
  return mac;
}

function integer(value, min, max) {
  if (typeof value !== 'number' || !Number.isInteger(value) || value < min || value > max) fail(RangeError, 'bad number');
  return value;
}

// The PDU of the fields into `pdu` (room for 39 bytes); its length.
function writePdu(fields, pdu) {
  const type = TYPES[fields.type ?? 'ADV_NONCONN_IND'];
  if (type === undefined) fail(TypeError, 'bad type');
  const random = fields.randomAddress ?? true;
  const mac = macBytes(fields.macAddress);
  const flags = fields.flags === null ? null : integer(fields.flags ?? 6, 0, 255);
  const name = fields.shortName ?? null;
  const txPower = fields.txPower ?? null;
  const services = fields.services ?? [];
  pdu[0] = type | (random ? 0x40 : 0);
  for (let i = 0; i < 6; i++) pdu[2 + i] = mac[5 - i];
  let at = 8;
  if (flags !== null) {
    pdu[at] = 2;
    pdu[at + 1] = 1;
    pdu[at + 2] = flags;
    at += 3;
  }
  if (name !== null) {
    if (typeof name !== 'string') fail(TypeError, 'bad name');
    const { written } = encoder.encodeInto(name, pdu.subarray(at + 2, 8 + 31));
    pdu[at] = written + 1;
    pdu[at + 1] = 8;
    at += 2 + written;
  }
  if (txPower !== null) {
    pdu[at] = 2;
    pdu[at + 1] = 0x0a;
    pdu[at + 2] = integer(txPower, -127, 127) & 0xff;
    at += 3;
  }
  for (const service of services) {
    const bytes = service instanceof Uint8Array ? service : service.buffer;
    for (let s = 0; s < bytes.length;) {
      const n = bytes[s];
      if (n === 0 || s + 1 + n > bytes.length) fail(TypeError, 'bad service');
      s += n + 1;
    }
    if (at + bytes.length > 8 + 31) fail(RangeError, 'too long');
    pdu.set(bytes, at);
    at += bytes.length;
  }
  pdu[1] = at - 2;
  return at;
}

const encoder = new TextEncoder();
const room = new Uint8Array(8 + 31);

function buildPdu(fields) {
  const length = writePdu(fields, room);
  const out = Buffer.allocUnsafe(length);
  for (let i = 0; i < length; i++) out[i] = room[i];
  return out;
}

const CHANNELS = [[37, 2], [38, 26], [39, 80]];

function beacon(fields, options) {
  const length = writePdu(fields, room);
  if (length > RADIO - 3) fail(RangeError, 'too long');
  const size = options?.length ?? RADIO;
  const c = crc24(room, length);
  return CHANNELS.map(([channel, radioChannel]) => ({
    channel, radioChannel, payload: frameInto(Buffer.alloc(size), room, length, c, MASKS[channel]),
  }));
}

const TYPE_NAMES = ['ADV_IND', 'ADV_DIRECT_IND', 'ADV_NONCONN_IND', 'SCAN_REQ', 'SCAN_RSP', 'CONNECT_IND', 'ADV_SCAN_IND'];
const HAS_AD = [true, false, true, false, true, false, true];
const SCHEMES = ['http://www.', 'https://www.', 'http://', 'https://'];
const EXPANSIONS = ['.com/', '.org/', '.edu/', '.net/', '.info/', '.biz/', '.gov/',
  '.com', '.org', '.edu', '.net', '.info', '.biz', '.gov'];
const utf8 = new TextDecoder();

function slice(bytes, start, end) {
  const out = Buffer.allocUnsafe(end - start);
  for (let i = start; i < end; i++) out[i - start] = bytes[i];
  return out;
}

function float11073(d, at) {
  const m = ((d[at] | (d[at + 1] << 8) | (d[at + 2] << 16)) << 8) >> 8;
  const e = (d[at + 3] << 24) >> 24;
  if (e === 0 && (m >= 0x7ffffe || m <= -0x7ffffe)) {
    return m === 0x7ffffe ? Infinity : m === -0x7ffffe ? -Infinity : NaN;
  }
  return Math.fround(e < 0 ? m / 10 ** -e : m * 10 ** e);
}

function url(d) {
  let text = '';
  let at = 4;
  if (at < d.length && d[at] < 4) text = SCHEMES[d[at++]];
  for (; at < d.length; at++) text += d[at] < 14 ? EXPANSIONS[d[at]] : String.fromCharCode(d[at]);
  return text;
}

function parsePdu(pdu) {
  bytesOf(pdu);
  if (pdu.length < 2 || pdu[1] < 6 || pdu.length < 2 + pdu[1]) fail(RangeError, 'not a PDU');
  const mac = Buffer.allocUnsafe(6);
  for (let i = 0; i < 6; i++) mac[i] = pdu[7 - i];
  const code = pdu[0] & 0x0f;
  const ad = {
    type: code < 7 ? TYPE_NAMES[code] : code, randomAddress: (pdu[0] & 0x40) !== 0, macAddress: mac,
    flags: null, shortName: null, txPower: null, batteryCharge: null, temperature: null, url: null,
    structures: [], truncated: false,
  };
  if (!HAS_AD[code]) return ad;
  const end = 2 + pdu[1];
  for (let at = 8; at < end && pdu[at] !== 0;) {
    const n = pdu[at];
    if (at + n >= end) {
      ad.truncated = true;
      break;
    }
    const type = pdu[at + 1];
    const data = slice(pdu, at + 2, at + 1 + n);
    ad.structures.push({ type, data });
    if (type === 0x01) {
      if (ad.flags === null && n > 1) ad.flags = data[0];
    } else if (type === 0x08 || type === 0x09) {
      if (ad.shortName === null) ad.shortName = utf8.decode(data);
    } else if (type === 0x0a) {
      if (ad.txPower === null && n > 1) ad.txPower = (data[0] << 24) >> 24;
    } else if (type === 0x16 && n > 2) {
      const uuid = data[0] | (data[1] << 8);
      if (uuid === 0x180f && ad.batteryCharge === null && n > 3) {
        ad.batteryCharge = { data: data[2], buffer: slice(pdu, at, at + 1 + n) };
      } else if (uuid === 0x1809 && ad.temperature === null && n > 6) {
        ad.temperature = { data: float11073(data, 2), buffer: slice(pdu, at, at + 1 + n) };
      } else if (uuid === 0xfeaa && ad.url === null && n > 4 && data[2] === 0x10) {
        ad.url = { data: url(data), paLevel: (data[3] << 24) >> 24, buffer: slice(pdu, at, at + 1 + n) };
      }
    }
    at += 1 + n;
  }
  return ad;
}

module.exports = { buildPdu, crc, toRadioPayload, fromRadioPayload, parsePdu, beacon };
