// What a gateway publishes for the radio's packets and the advertisements it
// hears, and its reading of the commands it is sent.
'use strict';

const utf8 = new TextDecoder('utf-8', { fatal: true });

// The wall-clock time of a `process.hrtime.bigint()` reading, as ISO 8601.
const clockOffsetMs = Date.now() - Number(process.hrtime.bigint() / 1000000n);
const wallTime = (time) => new Date(clockOffsetMs + Number(time / 1000000n)).toISOString();

// Characters that make text no text: controls other than tab and newlines.
const CONTROL = /[\p{Cc}]/u;
const TEXT_CONTROLS = /[\t\n\r]/g;

// The payload as text when it is UTF-8 (without the zeros a fixed width pads
// it with) and holds no control characters; null otherwise.
function textOf(payload) {
  let end = payload.length;
  while (end > 0 && payload[end - 1] === 0) end -= 1;
  try {
    const text = utf8.decode(payload.subarray(0, end));
    return CONTROL.test(text.replace(TEXT_CONTROLS, '')) ? null : text;
  } catch {
    return null;
  }
}

// A single-precision value in the fewest digits that read back as it.
function float32(value) {
  if (!Number.isFinite(value)) return String(value);
  for (let digits = 1; digits < 9; digits++) {
    const shortest = Number(value.toPrecision(digits));
    if (Math.fround(shortest) === value) return shortest;
  }
  return value;
}

const colons = (bytes) => Buffer.from(bytes).toString('hex').replace(/(..)(?!$)/g, '$1:');

// The message of a received packet; `decode(payload, { pipe })`, when
// given, adds its value (or, when it throws or its value is no JSON, as a
// BigInt or a cycle, the message as decodeError).
// `ackPayload`: what the acknowledgement carried back, in hex, or null.
function packetMessage({ pipe, payload, time, ackPayload = null }, decode) {
  const message = {
    pipe,
    payload: payload.toString('hex'),
    text: textOf(payload),
    time: wallTime(time),
    ackPayload: ackPayload === null ? null : Buffer.from(ackPayload).toString('hex'),
  };
  if (decode !== undefined) {
    try {
      const value = decode(Buffer.from(payload), { pipe });
      JSON.stringify(value);
      message.value = value;
    } catch (error) {
      message.decodeError = String(error?.message ?? error);
    }
  }
  return message;
}

// The message of an advertisement that a scan heard: what parsePdu found.
function advertisementMessage({ channel, time, advertisement: ad }) {
  return {
    address: colons(ad.macAddress),
    randomAddress: ad.randomAddress,
    type: ad.type,
    channel,
    name: ad.shortName,
    txPower: ad.txPower,
    battery: ad.batteryCharge?.data ?? null,
    temperature: ad.temperature ? float32(ad.temperature.data) : null,
    url: ad.url?.data ?? null,
    urlPower: ad.url?.paLevel ?? null,
    time: wallTime(time),
  };
}

// A failed command as the error it reports: { code, message }.
class CommandError extends Error {
  constructor(message, code = 'ERR_INVALID_ARG_VALUE') {
    super(message);
    this.code = code;
  }
}

const MAX_PAYLOAD = 32;

// The object of a command's JSON text; throws a CommandError.
function commandObject(text) {
  let value;
  try {
    value = JSON.parse(text);
  } catch (error) {
    throw new CommandError(`the command is not JSON: ${error.message}`);
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw new CommandError('the command must be a JSON object');
  }
  return value;
}

// The id a command carries back in its result: a string, a number or null.
function idOf(command) {
  const { id = null } = command ?? {};
  return typeof id === 'string' || typeof id === 'number' ? id : null;
}

// { payload, ack } of a tx command: `payload` in hex or `text` (UTF-8), 1 to
// 32 bytes, and `ack` (default true).
function txCommand(command) {
  const { payload, text, ack = true } = command;
  if ((payload === undefined) === (text === undefined)) {
    throw new CommandError('give the packet as "payload" (hex) or "text", one of them');
  }
  if (payload !== undefined && (typeof payload !== 'string' || !/^(?:[0-9a-f]{2})+$/i.test(payload))) {
    throw new CommandError(`"payload" must be bytes as pairs of hex digits, not ${JSON.stringify(payload)}`);
  }
  if (text !== undefined && typeof text !== 'string') throw new CommandError('"text" must be a string');
  if (typeof ack !== 'boolean') throw new CommandError('"ack" must be true or false');
  const bytes = payload === undefined ? Buffer.from(text) : Buffer.from(payload, 'hex');
  if (bytes.length < 1 || bytes.length > MAX_PAYLOAD) {
    throw new CommandError(`the packet must be 1 to ${MAX_PAYLOAD} bytes, not ${bytes.length}`, 'ERR_OUT_OF_RANGE');
  }
  return { payload: bytes, ack };
}

// The fields of beacon() and the interval of an advertise command:
// { mac, name, txPower, battery, temperature, url, urlPower, intervalMs },
// or null for { stop: true }.
function advertiseCommand(command) {
  if (command.stop === true) return null;
  const { BatteryService, TemperatureService, UrlService } = require('../binding').load('tevra_node');
  const { mac, name, txPower, battery, temperature, url, urlPower, intervalMs = 100 } = command;
  if (typeof mac !== 'string') throw new CommandError('"mac" must name the advertiser address, as "c1:a2:a3:a4:a5:a6"');
  const services = [];
  const service = (Class, data, extra = {}) => Object.assign(new Class(), { data }, extra);
  if (battery !== undefined) services.push(service(BatteryService, battery));
  if (temperature !== undefined) services.push(service(TemperatureService, temperature));
  if (url !== undefined) services.push(service(UrlService, url, urlPower === undefined ? {} : { paLevel: urlPower }));
  return { fields: { macAddress: mac, shortName: name, txPower, services }, intervalMs };
}

module.exports = {
  CommandError,
  wallTime,
  textOf,
  packetMessage,
  advertisementMessage,
  commandObject,
  idOf,
  txCommand,
  advertiseCommand,
};
