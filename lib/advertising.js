// The script side of tevra/advertising: checks every argument the Node way,
// shapes it into one call of its byte work (lib/advertising_bytes.js), and
// shapes what comes back.
//
// Objects the caller passes (fields, options, services) are read as Node
// reads options: each property once, inherited values included. Bytes are
// taken by their byte length and copied or read once, by the intrinsics of
// lib/intrinsics.js: a getter that runs later cannot change what was checked.
'use strict';

const { types: { isUint8Array } } = require('node:util');
const { invalidType, invalidValue, outOfRange } = require('./errors');
const { intrinsics } = require('./intrinsics');
const { bytesArg, integerIn, booleanArg, objectArg } = require('./arguments');
const { bytesCalls } = require('./advertising_bytes');

const { byteLengthOf, decodeUtf8 } = intrinsics;

const CHANNELS = Object.freeze([
  Object.freeze({ index: 37, radioChannel: 2, frequency: 2402 }),
  Object.freeze({ index: 38, radioChannel: 26, frequency: 2426 }),
  Object.freeze({ index: 39, radioChannel: 80, frequency: 2480 }),
]);

// PDU type names by their 4-bit code (the codes below its length).
const PDU_TYPES = Object.freeze([
  'ADV_IND', 'ADV_DIRECT_IND', 'ADV_NONCONN_IND', 'SCAN_REQ', 'SCAN_RSP', 'CONNECT_IND',
  'ADV_SCAN_IND',
]);
const NO_OPTIONS = Object.freeze({ __proto__: null });

const MAX_AD = 31; // advertising data of a legacy advertising PDU
const RADIO_PAYLOAD = 32; // the radio's largest payload
const CRC_SIZE = 3;
const MAX_RADIO_PDU = RADIO_PAYLOAD - CRC_SIZE; // 29
const PDU_FIXED = 8; // header (2) and AdvA (6)
const SERVICE_TYPE = 'a BatteryService, TemperatureService or UrlService, or a Uint8Array';
const MAC_REASON = 'must be 6 bytes in hex, as "c1:a2:a3:a4:a5:a6" or "c1a2a3a4a5a6"';
const utf8 = new TextDecoder('utf-8', { ignoreBOM: true });

// ---------------------------------------------------------------------------
// Argument checks: each returns the value to use or throws.

function channelArg(channel) {
  if (typeof channel !== 'number') throw invalidType('channel', 'of type number', channel);
  if (channel !== 37 && channel !== 38 && channel !== 39) {
    throw outOfRange('channel', '37, 38 or 39 (an advertising channel index)', channel);
  }
  return channel;
}

// The value of a hex digit's character code, or -1.
function hexDigit(code) {
  if (code >= 0x30 && code <= 0x39) return code - 0x30;
  const lower = code | 0x20;
  return lower >= 0x61 && lower <= 0x66 ? lower - 0x57 : -1;
}

// The 6 bytes of "c1:a2:a3:a4:a5:a6" or "c1a2a3a4a5a6", or null.
function macFromText(text) {
  const step = text.length === 17 ? 3 : 2;
  if (text.length !== 12 && text.length !== 17) return null;
  const mac = new Uint8Array(6);
  for (let i = 0; i < 6; i++) {
    const at = i * step;
    const high = hexDigit(text.charCodeAt(at));
    const low = hexDigit(text.charCodeAt(at + 1));
    if (high < 0 || low < 0 || (step === 3 && i < 5 && text.charCodeAt(at + 2) !== 0x3a)) return null;
    mac[i] = (high << 4) | low;
  }
  return mac;
}

// The address as the layer's own 6 bytes, copied when checked.
function macAddressArg(mac) {
  const name = 'fields.macAddress';
  if (typeof mac === 'string') {
    const bytes = macFromText(mac);
    if (bytes === null) throw invalidValue(name, MAC_REASON, mac);
    return bytes;
  }
  if (!isUint8Array(mac)) throw invalidType(name, 'of type string or an instance of Uint8Array', mac);
  const length = byteLengthOf(mac);
  if (length !== 6) throw invalidValue(name, `must be 6 bytes long (it has ${length})`, mac);
  const bytes = new Uint8Array(6);
  for (let i = 0; i < 6; i++) bytes[i] = mac[i];
  return bytes;
}

function typeArg(type = 'ADV_NONCONN_IND') {
  if (typeof type !== 'string') throw invalidType('fields.type', 'of type string', type);
  switch (type) {
    case 'ADV_IND': return 0;
    case 'ADV_NONCONN_IND': return 2;
    case 'ADV_SCAN_IND': return 6;
    default:
      throw invalidValue('fields.type', "must be one of 'ADV_IND', 'ADV_NONCONN_IND', 'ADV_SCAN_IND'", type);
  }
}

// The bytes of a text in UTF-8, a lone surrogate as U+FFFD (3 bytes).
function utf8Size(text) {
  let size = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) size += 1;
    else if (unit < 0x800) size += 2;
    else if (unit >= 0xd800 && unit < 0xdc00 && i + 1 < text.length
      && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      size += 4;
      i++;
    } else size += 3;
  }
  return size;
}

function shortNameArg(name) {
  if (name === undefined || name === null) return null;
  if (typeof name !== 'string') throw invalidType('fields.shortName', 'of type string', name);
  return name;
}

// The services' bytes, copied into `bytes` (its first MAX_AD bytes) as
// each is checked, so that no later getter can change them; `size` counts
// them all.
class ServiceBytes {
  constructor() {
    this.bytes = new Uint8Array(MAX_AD);
    this.size = 0;
  }

  // Copies `source`, refusing it unless its bytes are whole AD structures:
  // every length byte non-zero and no structure running past the end. Each
  // byte is read once.
  add(index, source) {
    const length = byteLengthOf(source);
    for (let at = 0; at < length;) {
      const declared = this.put(source[at]);
      const rest = length - at - 1;
      if (declared === 0) {
        throw invalidValue(serviceName(index), `must hold whole AD structures, but its length byte at offset ${at} is 0`, source);
      }
      if (declared > rest) {
        throw invalidValue(serviceName(index), `must hold whole AD structures, but its length byte at offset ${at} `
          + `says ${declared} bytes follow and ${rest} do`, source);
      }
      for (let i = at + 1; i <= at + declared; i++) this.put(source[i]);
      at += 1 + declared;
    }
  }

  put(byte) {
    if (this.size < MAX_AD) this.bytes[this.size] = byte;
    this.size++;
    return byte;
  }
}

const serviceName = (index) => `fields.services[${index}]`;

// The AD structures of one service: a service instance's buffer, read through
// its native getter (which refuses an object without the record), or bytes.
function addService(into, service, index) {
  if (isUint8Array(service)) return into.add(index, service);
  if (service === null || typeof service !== 'object') throw invalidType(serviceName(index), SERVICE_TYPE, service);
  let bytes;
  try {
    bytes = service.buffer;
  } catch (cause) {
    const error = invalidType(serviceName(index), SERVICE_TYPE, service,
      ` (reading its buffer failed: ${cause.message})`);
    error.cause = cause;
    throw error;
  }
  if (!isUint8Array(bytes)) throw invalidType(serviceName(index), SERVICE_TYPE, service);
  return into.add(index, bytes);
}

function servicesArg(services) {
  const into = new ServiceBytes();
  if (services === undefined || services === null) return into;
  if (!Array.isArray(services)) throw invalidType('fields.services', 'an array', services);
  const count = services.length;
  for (let index = 0; index < count; index++) addService(into, services[index], index);
  return into;
}

// The fields of buildPdu, checked and with their defaults, each read once.
function pduFields(fields) {
  objectArg('fields', fields);
  const flags = fields.flags;
  const checkedFlags = flags === null ? null : integerIn('fields.flags', flags ?? 0x06, 0, 255);
  const txPower = fields.txPower ?? null;
  const type = typeArg(fields.type);
  const randomAddress = booleanArg('fields.randomAddress', fields.randomAddress, true);
  const macAddress = macAddressArg(fields.macAddress);
  const shortName = shortNameArg(fields.shortName);
  return {
    type,
    randomAddress,
    macAddress,
    flags: checkedFlags,
    shortName,
    nameSize: shortName === null ? 0 : utf8Size(shortName),
    txPower: txPower === null ? null : integerIn('fields.txPower', txPower, -127, 127),
    services: servicesArg(fields.services),
  };
}

// Bytes of advertising data the checked fields make.
function adSize({ flags, shortName, nameSize, txPower, services }) {
  return (flags === null ? 0 : 3) + (shortName === null ? 0 : 2 + nameSize)
    + (txPower === null ? 0 : 3) + services.size;
}

// The same, part by part, for the size messages.
function adSizeText(checked) {
  const parts = [
    ['flags', checked.flags === null ? 0 : 3],
    ['shortName', checked.shortName === null ? 0 : 2 + checked.nameSize],
    ['txPower', checked.txPower === null ? 0 : 3],
    ['services', checked.services.size],
  ];
  const list = parts.filter(([, size]) => size > 0).map(([part, size]) => `${part} ${size}`).join(', ');
  return `${adSize(checked)} bytes (${list})`;
}

function checkFitsRadio(length) {
  if (length > MAX_RADIO_PDU) {
    throw outOfRange('pdu.length', `at most ${MAX_RADIO_PDU}: ${MAX_RADIO_PDU} bytes and the ${CRC_SIZE}-byte `
      + `CRC fill the radio's ${RADIO_PAYLOAD}-byte payload (${MAX_RADIO_PDU - PDU_FIXED} bytes of `
      + 'advertising data)', `a PDU of ${length} bytes`);
  }
}

// A PDU to read, of `length` bytes: its header, the bytes it declares, and
// at least an address. The end of what it declares; its length byte read once.
function parsableEnd(pdu, length) {
  if (length < 2) throw outOfRange('pdu.length', 'at least 2 (the header)', length);
  const declared = pdu[1];
  const end = 2 + declared;
  if (length < end) {
    throw outOfRange('pdu.length', `at least ${end}, the header and the ${declared} bytes that its `
      + 'length byte declares', length);
  }
  if (declared < 6) throw outOfRange('pdu[1]', 'at least 6, the length of the advertiser address', declared);
  return end;
}

// The layer over its byte work, lib/advertising_bytes.js.
function createAdvertising() {
  return createAdvertisingOver(bytesCalls);
}

// The layer over the byte work `calls` (lib/advertising_bytes.js has their
// arguments and results; the suites put an independent model in its place).
function createAdvertisingOver(calls) {
  function pduOf(checked, size) {
    const { type, randomAddress, macAddress, flags, shortName, txPower, services } = checked;
    return calls.buildPdu(type, randomAddress, macAddress, flags, shortName, txPower, services, size);
  }

  function buildPdu(fields) {
    const checked = pduFields(fields);
    const size = adSize(checked);
    if (size > MAX_AD) {
      throw outOfRange('fields', `at most ${MAX_AD} bytes of advertising data`, adSizeText(checked));
    }
    return pduOf(checked, size);
  }

  function crc(pdu) {
    return calls.crc(bytesArg('pdu', pdu));
  }

  // The PDU goes as given (raw PDUs included); only its size is checked.
  function toRadioPayload(pdu, channel) {
    const length = byteLengthOf(bytesArg('pdu', pdu));
    checkFitsRadio(length);
    return calls.toRadioPayload(pdu, channelArg(channel), length);
  }

  function fromRadioPayload(payload, channel) {
    return calls.fromRadioPayload(bytesArg('payload', payload), channelArg(channel));
  }

  function parsePdu(pdu) {
    const end = parsableEnd(bytesArg('pdu', pdu), byteLengthOf(pdu));
    const advertisement = calls.parsePdu(pdu, end);
    const { type, shortName } = advertisement;
    if (type < PDU_TYPES.length) advertisement.type = PDU_TYPES[type];
    if (shortName !== null) advertisement.shortName = decodeUtf8(utf8, shortName);
    return advertisement;
  }

  function beacon(fields, options = NO_OPTIONS) {
    objectArg('options', options);
    const length = options.length ?? RADIO_PAYLOAD;
    if (typeof length !== 'number') throw invalidType('options.length', 'of type number', length);
    const checked = pduFields(fields);
    const size = adSize(checked);
    if (size > MAX_RADIO_PDU - PDU_FIXED) {
      throw outOfRange('fields', `at most ${MAX_RADIO_PDU - PDU_FIXED} bytes of advertising data to fit `
        + `the radio's ${RADIO_PAYLOAD}-byte payload with the header, address and CRC`, adSizeText(checked));
    }
    const least = PDU_FIXED + size + CRC_SIZE;
    if (!Number.isInteger(length) || length < least || length > RADIO_PAYLOAD) {
      throw outOfRange('options.length', `an integer from ${least} (this payload) to ${RADIO_PAYLOAD}`, length);
    }
    return calls.beaconFrames(pduOf(checked, size), CHANNELS, length);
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
