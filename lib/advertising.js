// The script side of tevra/advertising: checks every argument the Node way,
// shapes it into one call of the native module (tevra_advertising.node),
// and shapes what comes back. The byte work itself is native.
'use strict';

const { types: { isUint8Array } } = require('node:util');
const { invalidType, invalidValue, outOfRange } = require('./errors');
const { nativeCalls } = require('./advertising_native');

const CHANNELS = Object.freeze([
  Object.freeze({ index: 37, radioChannel: 2, frequency: 2402 }),
  Object.freeze({ index: 38, radioChannel: 26, frequency: 2426 }),
  Object.freeze({ index: 39, radioChannel: 80, frequency: 2480 }),
]);

// PDU type names by their 4-bit code.
const PDU_TYPES = [
  'ADV_IND', 'ADV_DIRECT_IND', 'ADV_NONCONN_IND', 'SCAN_REQ', 'SCAN_RSP', 'CONNECT_IND',
  'ADV_SCAN_IND',
];
const BUILT_TYPES = ['ADV_IND', 'ADV_NONCONN_IND', 'ADV_SCAN_IND'];

const MAX_AD = 31; // advertising data of a legacy advertising PDU
const RADIO_PAYLOAD = 32; // the radio's largest payload
const CRC_SIZE = 3;
const MAX_RADIO_PDU = RADIO_PAYLOAD - CRC_SIZE; // 29
const PDU_FIXED = 8; // header (2) and AdvA (6)
const MAC_TEXT = /^[0-9a-f]{2}(?::[0-9a-f]{2}){5}$|^[0-9a-f]{12}$/i;
const SERVICE_TYPE = 'a BatteryService, TemperatureService or UrlService, or a Uint8Array';
const utf8 = new TextDecoder('utf-8', { ignoreBOM: true });

// ---------------------------------------------------------------------------
// Argument checks: each returns the value to use or throws.

function integerIn(name, value, min, max) {
  if (typeof value !== 'number') throw invalidType(name, 'of type number', value);
  if (!Number.isInteger(value) || value < min || value > max) {
    throw outOfRange(name, `an integer from ${min} to ${max}`, value);
  }
  return value;
}

function bytesArg(name, value) {
  if (!isUint8Array(value)) throw invalidType(name, 'an instance of Uint8Array', value);
  return value;
}

function channelArg(channel) {
  if (typeof channel !== 'number') throw invalidType('channel', 'of type number', channel);
  if (channel !== 37 && channel !== 38 && channel !== 39) {
    throw outOfRange('channel', '37, 38 or 39 (an advertising channel index)', channel);
  }
  return channel;
}

function objectArg(name, value) {
  if (value === null || typeof value !== 'object') throw invalidType(name, 'of type object', value);
  return value;
}

function macAddressArg(mac) {
  const name = 'fields.macAddress';
  if (typeof mac === 'string') {
    if (!MAC_TEXT.test(mac)) {
      throw invalidValue(name, 'must be 6 bytes in hex, as "c1:a2:a3:a4:a5:a6" or "c1a2a3a4a5a6"', mac);
    }
    return Buffer.from(mac.replaceAll(':', ''), 'hex');
  }
  if (!isUint8Array(mac)) throw invalidType(name, 'of type string or an instance of Uint8Array', mac);
  if (mac.length !== 6) throw invalidValue(name, `must be 6 bytes long (it has ${mac.length})`, mac);
  return mac;
}

function typeArg(type = 'ADV_NONCONN_IND') {
  if (typeof type !== 'string') throw invalidType('fields.type', 'of type string', type);
  if (!BUILT_TYPES.includes(type)) {
    throw invalidValue('fields.type', "must be one of 'ADV_IND', 'ADV_NONCONN_IND', 'ADV_SCAN_IND'", type);
  }
  return PDU_TYPES.indexOf(type);
}

function booleanArg(name, value, fallback) {
  if (value === undefined) return fallback;
  if (typeof value !== 'boolean') throw invalidType(name, 'of type boolean', value);
  return value;
}

function shortNameArg(name) {
  if (name === undefined || name === null) return null;
  if (typeof name !== 'string') throw invalidType('fields.shortName', 'of type string', name);
  return Buffer.from(name, 'utf8');
}

// Throws unless the bytes are whole AD structures: every length byte non-zero
// and no structure running past the end.
function checkStructures(name, bytes) {
  for (let at = 0; at < bytes.length; at += 1 + bytes[at]) {
    const rest = bytes.length - at - 1;
    if (bytes[at] === 0) {
      throw invalidValue(name, `must hold whole AD structures, but its length byte at offset ${at} is 0`, bytes);
    }
    if (bytes[at] > rest) {
      throw invalidValue(name, `must hold whole AD structures, but its length byte at offset ${at} `
        + `says ${bytes[at]} bytes follow and ${rest} do`, bytes);
    }
  }
  return bytes;
}

// The AD structures of one service: a service instance's buffer, read through
// its native getter (which refuses an object without the record), or bytes.
function serviceBytes(service, index) {
  const name = `fields.services[${index}]`;
  if (isUint8Array(service)) return checkStructures(name, service);
  if (service === null || typeof service !== 'object') throw invalidType(name, SERVICE_TYPE, service);
  let bytes;
  try {
    bytes = service.buffer;
  } catch (cause) {
    const error = invalidType(name, SERVICE_TYPE, service, ` (reading its buffer failed: ${cause.message})`);
    error.cause = cause;
    throw error;
  }
  if (!isUint8Array(bytes)) throw invalidType(name, SERVICE_TYPE, service);
  return checkStructures(name, bytes);
}

function servicesArg(services) {
  if (services === undefined || services === null) return Buffer.alloc(0);
  if (!Array.isArray(services)) throw invalidType('fields.services', 'an array', services);
  return Buffer.concat(Array.from(services, serviceBytes));
}

// The fields of buildPdu, checked and with their defaults, in native order.
function pduFields(fields) {
  objectArg('fields', fields);
  const flags = fields.flags === null ? null : integerIn('fields.flags', fields.flags ?? 0x06, 0, 255);
  const txPower = fields.txPower ?? null;
  return {
    type: typeArg(fields.type),
    randomAddress: booleanArg('fields.randomAddress', fields.randomAddress, true),
    macAddress: macAddressArg(fields.macAddress),
    flags,
    shortName: shortNameArg(fields.shortName),
    txPower: txPower === null ? null : integerIn('fields.txPower', txPower, -127, 127),
    services: servicesArg(fields.services),
  };
}

// Bytes of advertising data, part by part, for the size messages.
function adSizes({ flags, shortName, txPower, services }) {
  const parts = {
    flags: flags === null ? 0 : 3,
    shortName: shortName === null ? 0 : 2 + shortName.length,
    txPower: txPower === null ? 0 : 3,
    services: services.length,
  };
  const total = parts.flags + parts.shortName + parts.txPower + parts.services;
  // The text only for a message: making it costs more than the native call.
  const list = () => Object.entries(parts).filter(([, size]) => size > 0)
    .map(([part, size]) => `${part} ${size}`).join(', ');
  return { total, get text() { return `${total} bytes (${list()})`; } };
}

function checkFitsRadio(pdu) {
  if (pdu.length > MAX_RADIO_PDU) {
    throw outOfRange('pdu.length', `at most ${MAX_RADIO_PDU}: ${MAX_RADIO_PDU} bytes and the ${CRC_SIZE}-byte `
      + `CRC fill the radio's ${RADIO_PAYLOAD}-byte payload (${MAX_RADIO_PDU - PDU_FIXED} bytes of `
      + 'advertising data)', `a PDU of ${pdu.length} bytes`);
  }
}

function checkHeader(pdu) {
  if (pdu.length < 2) throw outOfRange('pdu.length', 'at least 2 (the header)', pdu.length);
}

// A PDU to read: its header, the bytes it declares, and at least an address.
function checkParsable(pdu) {
  checkHeader(pdu);
  const end = 2 + pdu[1];
  if (pdu.length < end) {
    throw outOfRange('pdu.length', `at least ${end}, the header and the ${pdu[1]} bytes that its `
      + 'length byte declares', pdu.length);
  }
  if (pdu[1] < 6) throw outOfRange('pdu[1]', 'at least 6, the length of the advertiser address', pdu[1]);
}

// The layer over the native module.
function createAdvertising(native) {
  return createAdvertisingOver(nativeCalls(native));
}

// The layer over its byte work `calls` (lib/advertising_native.js has their
// arguments and results).
function createAdvertisingOver(calls) {
  function pduOf(checked) {
    const size = adSizes(checked);
    if (size.total > MAX_AD) {
      throw outOfRange('fields', `at most ${MAX_AD} bytes of advertising data`, size.text);
    }
    const { type, randomAddress, macAddress, flags, shortName, txPower, services } = checked;
    return calls.buildPdu(type, randomAddress, macAddress, flags, shortName, txPower, services, size.total);
  }

  function buildPdu(fields) {
    return pduOf(pduFields(fields));
  }

  function crc(pdu) {
    return calls.crc(bytesArg('pdu', pdu));
  }

  // The PDU goes as given (raw PDUs included); only its size is checked.
  function toRadioPayload(pdu, channel) {
    checkFitsRadio(bytesArg('pdu', pdu));
    return calls.toRadioPayload(pdu, channelArg(channel));
  }

  function fromRadioPayload(payload, channel) {
    return calls.fromRadioPayload(bytesArg('payload', payload), channelArg(channel));
  }

  function parsePdu(pdu) {
    checkParsable(bytesArg('pdu', pdu));
    const advertisement = calls.parsePdu(pdu);
    advertisement.type = PDU_TYPES[advertisement.type] ?? advertisement.type;
    if (advertisement.shortName !== null) advertisement.shortName = utf8.decode(advertisement.shortName);
    return advertisement;
  }

  function beacon(fields, options = {}) {
    objectArg('options', options);
    const length = options.length ?? RADIO_PAYLOAD;
    if (typeof length !== 'number') throw invalidType('options.length', 'of type number', length);
    const checked = pduFields(fields);
    const size = adSizes(checked);
    if (size.total > MAX_RADIO_PDU - PDU_FIXED) {
      throw outOfRange('fields', `at most ${MAX_RADIO_PDU - PDU_FIXED} bytes of advertising data to fit `
        + `the radio's ${RADIO_PAYLOAD}-byte payload with the header, address and CRC`, size.text);
    }
    const pdu = pduOf(checked);
    const least = pdu.length + CRC_SIZE;
    if (!Number.isInteger(length) || length < least || length > RADIO_PAYLOAD) {
      throw outOfRange('options.length', `an integer from ${least} (this payload) to ${RADIO_PAYLOAD}`, length);
    }
    return CHANNELS.map(({ index, radioChannel }) => {
      const payload = calls.toRadioPayload(pdu, index, Buffer.alloc(length));
      return { channel: index, radioChannel, payload };
    });
  }

  return {
    CHANNELS,
    buildPdu,
    crc,
    toRadioPayload,
    fromRadioPayload,
    parsePdu,
    beacon,
    randomStaticAddress,
  };
}

// 6 random bytes, most significant first, with the two top bits 11; the 46
// random bits are neither all 0 nor all 1, as a static address needs.
// node:crypto is loaded here, at the first call: loading it costs more than
// the rest of this module together, and only this function needs it.
function randomStaticAddress() {
  const { randomBytes } = require('node:crypto');
  for (;;) {
    const address = randomBytes(6);
    address[0] |= 0xc0;
    const random = address.readUIntBE(0, 6) % 2 ** 46;
    if (random !== 0 && random !== 2 ** 46 - 1) return address;
  }
}

module.exports = { createAdvertising, createAdvertisingOver };
