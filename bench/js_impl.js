// The benchmarked classes written in plain JavaScript, for scale: the same
// records (one byte array per instance), the same argument checks, the same
// results (fresh Buffers, thrown Errors with a `code`), with no native code
// and no boundary to cross.
'use strict';

function fail(code, message) {
  const error = new Error(message);
  error.code = code;
  throw error;
}

const typeName = (value) =>
  value === null
    ? 'Null'
    : { undefined: 'Undefined', boolean: 'Boolean', number: 'Number', string: 'String',
        symbol: 'Symbol', object: 'Object', function: 'Function' }[typeof value] ?? 'Unknown';

function toU8(value) {
  if (typeof value !== 'number') {
    fail('NumberExpected', `Failed to convert napi value \`${typeName(value)}\` into unsigned 8-bit integer`);
  }
  const number = value >>> 0;
  if (number > 0xff) fail('GenericFailure', 'Failed to convert u32 to u8');
  return number;
}

function toI8(value) {
  if (typeof value !== 'number') {
    fail('NumberExpected', `Failed to convert napi value \`${typeName(value)}\` into signed 8-bit integer`);
  }
  const number = value | 0;
  if (number < -128 || number > 127) fail('GenericFailure', 'Failed to convert i32 to i8');
  return number;
}

function toEnum(value, name, count) {
  if (typeof value !== 'number') {
    fail('NumberExpected', `Failed to convert napi value into enum \`${name}\``);
  }
  const number = value | 0;
  if (number >>> 0 >= count) {
    fail('InvalidArg', `value \`${number}\` does not match any variant of enum \`${name}\``);
  }
  return number;
}

function toBytes(value) {
  if (!ArrayBuffer.isView(value)) fail('InvalidArg', 'Failed to get Buffer pointer and length');
  return value;
}

function bufferOf(bytes, start, length) {
  const result = Buffer.allocUnsafe(length);
  for (let i = 0; i < length; i++) result[i] = bytes[start + i];
  return result;
}

// Record layout, as the native one: pipe bytes 0-5, TX 6-10, pipe 0 11-15,
// pipe 1 16-20, then open pipes, config, retry, setup, feature, channel,
// payload length, auto-ack, and the scratch bytes 29-33.
const PIPES = 0, TX = 6, P0 = 11, P1 = 16, OPEN = 21, CONFIG = 22, RETRY = 23, SETUP = 24;
const CHANNEL = 26, SCRATCH = 29;
const DEFAULTS = Uint8Array.of(
  0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xe7, 0xe7, 0xe7, 0xe7, 0xe7, 0xe7, 0xe7, 0xe7, 0xe7, 0xe7,
  0xc2, 0xc2, 0xc2, 0xc2, 0xc2, 0x02, 0x0c, 0x5f, 0xc7, 0x00, 76, 32, 0x3f, 0, 0, 0, 0, 0);

class RadioConfig {
  #r = DEFAULTS.slice();

  get channel() { return this.#r[CHANNEL]; }
  set channel(value) { this.#r[CHANNEL] = Math.min(toU8(value), 125); }
  get lnaEnable() { return (this.#r[SETUP] & 1) !== 0; }
  set lnaEnable(value) { this.#r[SETUP] = value ? this.#r[SETUP] | 1 : this.#r[SETUP] & ~1; }
  get paLevel() { return (this.#r[SETUP] >> 1) & 3; }
  set paLevel(value) {
    const level = toEnum(value, 'PaLevel', 4);
    this.#r[SETUP] = (this.#r[SETUP] & ~0x06) | (level << 1);
  }
  get autoRetryDelay() { return this.#r[RETRY] >> 4; }
  get autoRetryCount() { return this.#r[RETRY] & 0x0f; }
  setAutoRetries(delay, count) {
    const d = toU8(delay);
    const c = toU8(count);
    this.#r[RETRY] = (Math.min(d, 15) << 4) | Math.min(c, 15);
  }
  get txAddress() {
    const r = this.#r;
    r.copyWithin(SCRATCH, TX, TX + 5);
    return bufferOf(r, SCRATCH, 5);
  }
  set txAddress(value) {
    const bytes = toBytes(value);
    const n = Math.min(bytes.length, 5);
    for (let i = 0; i < n; i++) this.#r[TX + i] = bytes[i];
  }
  getRxAddress(pipe) {
    const p = toU8(pipe);
    const r = this.#r;
    if (p === 0) r.copyWithin(SCRATCH, P0, P0 + 5);
    else if (p === 1) r.copyWithin(SCRATCH, P1, P1 + 5);
    else {
      r[SCRATCH] = p < 8 ? r[PIPES + p - 2] : 0;
      r.copyWithin(SCRATCH + 1, P1 + 1, P1 + 5);
    }
    return bufferOf(r, SCRATCH, 5);
  }
  setRxAddress(pipe, address) {
    const p = toU8(pipe);
    const bytes = toBytes(address);
    if (bytes.length === 0 || p >= 8) return;
    const r = this.#r;
    r[OPEN] |= 1 << p;
    const n = Math.min(bytes.length, 5);
    if (p === 0) for (let i = 0; i < n; i++) r[P0 + i] = bytes[i];
    else if (p === 1) for (let i = 0; i < n; i++) r[P1 + i] = bytes[i];
    else r[PIPES + p - 2] = bytes[0];
  }

  static blePreset() {
    const config = new RadioConfig();
    const r = config.#r;
    r.set([0x71, 0x91, 0x7d, 0x6b], TX);
    r.set([0x71, 0x91, 0x7d, 0x6b], P1);
    r[CONFIG] = 0x00;
    r[RETRY] = 0x00;
    r[SETUP] = 0x87;
    r[CHANNEL] = 2;
    r[28] = 0x00;
    return config;
  }
}

const bleConfig = () => RadioConfig.blePreset();

class BatteryService {
  #b = Uint8Array.of(0x04, 0x16, 0x0f, 0x18, 0x00);
  get buffer() { return bufferOf(this.#b, 0, 5); }
  get data() { return this.#b[4]; }
  set data(value) { this.#b[4] = toU8(value); }
}

class TemperatureService {
  #b = Uint8Array.of(0x07, 0x16, 0x09, 0x18, 0x00, 0x00, 0x00, 0xfe);
  get buffer() { return bufferOf(this.#b, 0, 8); }
  get data() {
    const b = this.#b;
    return Math.fround(Math.fround(b[4] | (b[5] << 8) | (b[6] << 16)) / 100);
  }
  set data(value) {
    if (typeof value !== 'number') {
      fail('NumberExpected', `Failed to convert napi value \`${typeName(value)}\` into 64-bit float`);
    }
    const scaled = Math.fround(Math.fround(value) * 100);
    let u;
    if (!(scaled > 0)) u = 0;
    else if (scaled > 4294967040) u = 0xffffffff;
    else u = Math.trunc(scaled) >>> 0;
    const b = this.#b;
    b[4] = u & 0xff;
    b[5] = (u >>> 8) & 0xff;
    b[6] = (u >>> 16) & 0xff;
  }
}

const SCHEMES = ['http://www.', 'https://www.', 'http://', 'https://'];
const EXPANSIONS = ['.com/', '.org/', '.edu/', '.net/', '.info/', '.biz/', '.gov/',
                    '.com', '.org', '.edu', '.net', '.info', '.biz', '.gov'];

class UrlService {
  #b = Uint8Array.of(0x00, 0x16, 0xaa, 0xfe, 0x10, 0xe7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  get buffer() { return bufferOf(this.#b, 0, this.#b[0] + 1); }
  get paLevel() { return (this.#b[5] << 24) >> 24; }
  set paLevel(value) { this.#b[5] = toI8(value) & 0xff; }
  get data() {
    const b = this.#b;
    const end = b[0] + 1;
    if (end <= 6) return '';
    let at = 6;
    let url = '';
    if (b[6] < 4) {
      url = SCHEMES[b[6]];
      at = 7;
    }
    for (; at < end; at++) {
      const byte = b[at];
      url += byte < 14 ? EXPANSIONS[byte] : String.fromCharCode(byte);
    }
    return url;
  }
  set data(value) {
    if (typeof value !== 'string') {
      fail('StringExpected', `Failed to convert napi value into text, got \`${typeName(value)}\``);
    }
    const b = this.#b;
    let write = 6;
    let at = 0;
    for (let code = 0; code < 4; code++) {
      if (value.startsWith(SCHEMES[code])) {
        b[write++] = code;
        at = SCHEMES[code].length;
        break;
      }
    }
    walk: while (at < value.length && write < 18) {
      for (let code = 0; code < 14; code++) {
        if (value.startsWith(EXPANSIONS[code], at)) {
          b[write++] = code;
          at += EXPANSIONS[code].length;
          continue walk;
        }
      }
      const point = value.codePointAt(at);
      b[write++] = point & 0xff;
      at += point > 0xffff ? 2 : 1;
    }
    b[0] = write - 1;
  }
}

module.exports = { RadioConfig, bleConfig, BatteryService, TemperatureService, UrlService };
