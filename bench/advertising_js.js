// The byte work of the advertising module in plain JavaScript, for scale:
// the same steps as ble/ (PDU assembly, CRC, whitening, bit order,
// un-framing, parsing), with the arguments and results of the native calls
// of lib/advertising_native.js (fresh Buffers, the same parse object), with
// no native code and no boundary to cross. The benchmark checks that both
// agree.
'use strict';

const POLYNOMIAL = 0x00065b;

function crc24(pdu, length = pdu.length) {
  let crc = 0x555555;
  for (let i = 0; i < length; i++) {
    const byte = pdu[i];
    for (let bit = 0; bit < 8; bit++) {
      const feedback = ((crc >>> 23) ^ (byte >>> bit)) & 1;
      crc = (crc << 1) & 0xffffff;
      if (feedback) crc ^= POLYNOMIAL;
    }
  }
  return crc;
}

const REVERSED = new Uint8Array(256);
for (let i = 0; i < 256; i++) {
  let r = 0;
  for (let bit = 0; bit < 8; bit++) if (i & (1 << bit)) r |= 0x80 >> bit;
  REVERSED[i] = r;
}

// The three CRC octets in air order: register bit 23 - k as bit k.
function writeCrc(target, at, crc) {
  target[at] = REVERSED[(crc >>> 16) & 0xff];
  target[at + 1] = REVERSED[(crc >>> 8) & 0xff];
  target[at + 2] = REVERSED[crc & 0xff];
}

function adLengthOf(flags, shortName, txPower, services) {
  return (flags === null ? 0 : 3) + (shortName === null ? 0 : 2 + shortName.length)
    + (txPower === null ? 0 : 3) + services.length;
}

function buildPdu(type, randomAddress, macAddress, flags, shortName, txPower, services,
  adLength = adLengthOf(flags, shortName, txPower, services)) {
  const pdu = Buffer.allocUnsafe(8 + adLength);
  pdu[0] = type | (randomAddress ? 0x40 : 0);
  pdu[1] = 6 + adLength;
  for (let i = 0; i < 6; i++) pdu[2 + i] = macAddress[5 - i];
  let at = 8;
  if (flags !== null) {
    pdu[at++] = 2;
    pdu[at++] = 0x01;
    pdu[at++] = flags;
  }
  if (shortName !== null) {
    pdu[at++] = shortName.length + 1;
    pdu[at++] = 0x08;
    pdu.set(shortName, at);
    at += shortName.length;
  }
  if (txPower !== null) {
    pdu[at++] = 2;
    pdu[at++] = 0x0a;
    pdu[at++] = txPower & 0xff;
  }
  pdu.set(services, at);
  return pdu;
}

function crc(pdu) {
  const out = Buffer.allocUnsafe(3);
  writeCrc(out, 0, crc24(pdu));
  return out;
}

function whiten(bytes, length, channel) {
  let lfsr = 0x40 | (channel & 0x3f);
  for (let i = 0; i < length; i++) {
    let mask = 0;
    for (let bit = 0; bit < 8; bit++) {
      const out = lfsr & 1;
      lfsr >>= 1;
      if (out) lfsr ^= 0x44;
      mask |= out << bit;
    }
    bytes[i] ^= mask;
  }
}

function toRadioPayload(pdu, channel) {
  const payload = Buffer.allocUnsafe(pdu.length + 3);
  payload.set(pdu);
  writeCrc(payload, pdu.length, crc24(pdu));
  whiten(payload, payload.length, channel);
  for (let i = 0; i < payload.length; i++) payload[i] = REVERSED[payload[i]];
  return payload;
}

function fromRadioPayload(payload, channel) {
  if (payload.length < 5) return null;
  const air = Buffer.from(payload);
  for (let i = 0; i < air.length; i++) air[i] = REVERSED[air[i]];
  whiten(air, air.length, channel);
  const length = 2 + air[1];
  if (air.length < length + 3) return null;
  const expected = Buffer.allocUnsafe(3);
  writeCrc(expected, 0, crc24(air, length));
  if (expected[0] !== air[length] || expected[1] !== air[length + 1]
    || expected[2] !== air[length + 2]) return null;
  return air.subarray(0, length);
}

const SCHEMES = ['http://www.', 'https://www.', 'http://', 'https://'];
const EXPANSIONS = ['.com/', '.org/', '.edu/', '.net/', '.info/', '.biz/', '.gov/',
  '.com', '.org', '.edu', '.net', '.info', '.biz', '.gov'];

function decodeUrlBody(body) {
  let text = '';
  let at = 0;
  if (body.length > 0 && body[0] < 4) text = SCHEMES[body[at++]];
  for (; at < body.length; at++) {
    const byte = body[at];
    text += byte < 14 ? EXPANSIONS[byte] : String.fromCharCode(byte);
  }
  return text;
}

function decodeFloat(raw) {
  switch (raw >>> 0) {
    case 0x007fffff: case 0x00800000: case 0x00800001: return NaN;
    case 0x007ffffe: return Infinity;
    case 0x00800002: return -Infinity;
    default: break;
  }
  const mantissa = (raw << 8) >> 8;
  const exponent = raw >> 24;
  const value = exponent < 0 ? mantissa / 10 ** -exponent : mantissa * 10 ** exponent;
  return Math.fround(value);
}

// A new Buffer with the bytes, as lib/advertising_native.js copies them.
function copy(bytes) {
  const out = Buffer.allocUnsafe(bytes.length);
  for (let i = 0; i < out.length; i++) out[i] = bytes[i];
  return out;
}

function readService(ad, data, buffer) {
  if (data.length < 2) return;
  const uuid = data[0] | (data[1] << 8);
  if (uuid === 0x180f && !ad.batteryCharge && data.length >= 3) {
    ad.batteryCharge = { data: data[2], buffer: copy(buffer) };
  } else if (uuid === 0x1809 && !ad.temperature && data.length >= 6) {
    const raw = data[2] | (data[3] << 8) | (data[4] << 16) | (data[5] << 24);
    ad.temperature = { data: decodeFloat(raw), buffer: copy(buffer) };
  } else if (uuid === 0xfeaa && !ad.url && data.length >= 4 && data[2] === 0x10) {
    ad.url = { data: decodeUrlBody(data.subarray(4)), paLevel: (data[3] << 24) >> 24,
      buffer: copy(buffer) };
  }
}

function readStructure(ad, type, data, buffer) {
  if (type === 0x01) {
    if (ad.flags === null && data.length > 0) ad.flags = data[0];
  } else if (type === 0x08 || type === 0x09) {
    if (ad.shortName === null) ad.shortName = data; // the layer decodes the bytes
  } else if (type === 0x0a) {
    if (ad.txPower === null && data.length > 0) ad.txPower = (data[0] << 24) >> 24;
  } else if (type === 0x16) {
    readService(ad, data, buffer);
  }
}

const CARRIES_DATA = [true, false, true, false, true, false, true];

function parsePdu(pdu) {
  if (pdu.length < 2 || pdu[1] < 6 || pdu.length < 2 + pdu[1]) {
    const error = new Error('The PDU must hold its 2 header bytes and the length they declare, at least 6');
    error.code = 'InvalidArg';
    throw error;
  }
  const mac = Buffer.allocUnsafe(6);
  for (let i = 0; i < 6; i++) mac[i] = pdu[7 - i];
  const ad = {
    type: pdu[0] & 0x0f, randomAddress: (pdu[0] & 0x40) !== 0, macAddress: mac,
    flags: null, shortName: null, txPower: null,
    batteryCharge: null, temperature: null, url: null, structures: [], truncated: false,
  };
  if (!CARRIES_DATA[ad.type]) return ad;
  const end = 2 + pdu[1];
  let at = 8;
  while (at < end && pdu[at] !== 0) {
    const length = pdu[at];
    if (at + length >= end) {
      ad.truncated = true;
      break;
    }
    const buffer = pdu.subarray(at, at + length + 1);
    const data = buffer.subarray(2);
    ad.structures.push({ type: buffer[1], data: copy(data) });
    readStructure(ad, buffer[1], data, buffer);
    at += length + 1;
  }
  return ad;
}

module.exports = { buildPdu, crc, toRadioPayload, fromRadioPayload, parsePdu };
