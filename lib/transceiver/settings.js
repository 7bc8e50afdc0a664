// The settings record that configure(), advertising and scanning hand to
// the native side: every setting of a RadioConfig read through its own
// getters, checked against what the part takes, and packed.
'use strict';

const { types: { isUint8Array } } = require('node:util');
const { invalidType, outOfRange } = require('../errors');
const { copyOfBytes, integerIn, objectArg } = require('../arguments');
const { intrinsics: { byteLengthOf } } = require('../intrinsics');

const MAX_PAYLOAD = 32;
const PIPES = 6;

function numberOf(config, name, min, max) {
  return integerIn(`config.${name}`, config[name], min, max);
}

function flagOf(config, name) {
  const value = config[name];
  if (typeof value !== 'boolean') throw invalidType(`config.${name}`, 'of type boolean', value);
  return value;
}

// An address's bytes, copied (by its byte length).
function addressOf(name, value) {
  if (!isUint8Array(value) || byteLengthOf(value) < 1) throw invalidType(name, 'an instance of Buffer', value);
  return copyOfBytes(name, value, 1, Infinity);
}

// The settings that limit one another, in the order they are read: a
// RangeError for a pair the part does not take.
function linkSettings(config, laterPart) {
  const addressWidth = numberOf(config, 'addressLength', 2, 5);
  if (addressWidth === 2) throw outOfRange('config.addressLength', '3, 4 or 5 (the part has no 2-byte address)', 2);
  const payloadLength = numberOf(config, 'payloadLength', 0, 255);
  if (payloadLength < 1 || payloadLength > MAX_PAYLOAD) throw outOfRange('config.payloadLength', 'from 1 to 32', payloadLength);
  const dataRate = numberOf(config, 'dataRate', 0, 2);
  if (dataRate === 2 && !laterPart) {
    throw outOfRange('config.dataRate', 'DataRate.Mbps1 or DataRate.Mbps2 (the older part has no 250 kbps)', dataRate);
  }
  const crcLength = numberOf(config, 'crcLength', 0, 2);
  const autoAck = numberOf(config, 'autoAck', 0, 255) & 0x3f;
  if (crcLength === 0 && autoAck !== 0) {
    throw outOfRange('config.crcLength', 'CrcLength.Bit8 or CrcLength.Bit16 while autoAck has a bit set ' +
      '(the part forces the CRC on)', crcLength);
  }
  const retryDelay = numberOf(config, 'autoRetryDelay', 0, 15);
  if (dataRate === 2 && retryDelay === 0 && autoAck !== 0) {
    throw outOfRange('config.autoRetryDelay', 'from 1 to 15 at DataRate.Kbps250 while autoAck has a bit set ' +
      '(the part needs a retry delay of at least 500 µs at 250 kbps)', retryDelay);
  }
  return { addressWidth, payloadLength, dataRate, crcLength, autoAck, retryDelay };
}

// The open receive pipes as a bit set; a RangeError for a pipe past the sixth.
function openPipesOf(config) {
  if (typeof config.isRxPipeEnabled !== 'function' || typeof config.getRxAddress !== 'function') {
    throw invalidType('config', 'an instance of RadioConfig', config);
  }
  let openPipes = 0;
  for (let pipe = 0; pipe < 8; pipe++) {
    if (!config.isRxPipeEnabled(pipe)) continue;
    if (pipe >= PIPES) throw outOfRange('config.isRxPipeEnabled(pipe)', 'true only for pipes 0 to 5 (the part has six)', `pipe ${pipe} open`);
    openPipes |= 1 << pipe;
  }
  return openPipes;
}

function flagsOf(config, FLAG) {
  return (flagOf(config, 'lnaEnable') ? FLAG.LNA : 0) |
    (flagOf(config, 'dynamicPayloads') ? FLAG.DYNAMIC_PAYLOADS : 0) |
    (flagOf(config, 'ackPayloads') ? FLAG.ACK_PAYLOADS : 0) |
    (flagOf(config, 'askNoAck') ? FLAG.ASK_NO_ACK : 0) |
    (flagOf(config, 'rxDr') ? FLAG.RX_DR : 0) |
    (flagOf(config, 'txDs') ? FLAG.TX_DS : 0) |
    (flagOf(config, 'txDf') ? FLAG.TX_DF : 0);
}

// The transmit address and the receive addresses into the record: 5 bytes
// for the transmit address and pipes 0 and 1, the first for pipes 2 to 5.
function writeAddresses(out, config, S) {
  const copy5 = (offset, bytes) => {
    for (let i = 0; i < Math.min(bytes.length, 5); i++) out[offset + i] = bytes[i];
  };
  copy5(S.TX_ADDRESS, addressOf('config.txAddress', config.txAddress));
  copy5(S.PIPE0_ADDRESS, addressOf('config.getRxAddress(0)', config.getRxAddress(0)));
  copy5(S.PIPE1_ADDRESS, addressOf('config.getRxAddress(1)', config.getRxAddress(1)));
  for (let pipe = 2; pipe < PIPES; pipe++) {
    out[S.PIPE2_ADDRESS + pipe - 2] = addressOf(`config.getRxAddress(${pipe})`, config.getRxAddress(pipe))[0];
  }
}

// What both ends of a link must share, as this end uses it: for the
// message of a send that was not acknowledged. `S` and `FLAG` the record's
// layout.
function linkOf(record, S, FLAG) {
  const width = record[S.ADDRESS_WIDTH];
  const fixed = (record[S.FLAGS] & FLAG.DYNAMIC_PAYLOADS) === 0;
  return Object.freeze({
    channel: record[S.CHANNEL],
    dataRate: record[S.DATA_RATE],
    address: Buffer.from(record.subarray(S.TX_ADDRESS, S.TX_ADDRESS + width)),
    crcLength: record[S.CRC_LENGTH],
    payloadLength: fixed ? record[S.PAYLOAD_LENGTH] : 0,
    configured: true,
  });
}

/**
 * Every setting of a RadioConfig, read through its own getters and checked
 * against what the part takes: { record, dynamicPayloads, ackPayloads,
 * askNoAck, ackOnPipe0, payloadLength, link }, or a RangeError before anything is
 * written. `layout` is the native module's settingsLayout: where each
 * setting goes in the record ({ offsets, flags }).
 */
function settingsOf(layout, config, laterPart) {
  const { offsets: S, flags: FLAG } = layout;
  objectArg('config', config);
  const link = linkSettings(config, laterPart);
  const openPipes = openPipesOf(config);
  const out = Buffer.alloc(S.SIZE);
  out[S.CHANNEL] = numberOf(config, 'channel', 0, 125);
  out[S.DATA_RATE] = link.dataRate;
  out[S.PA_LEVEL] = numberOf(config, 'paLevel', 0, 3);
  out[S.FLAGS] = flagsOf(config, FLAG);
  out[S.CRC_LENGTH] = link.crcLength;
  out[S.ADDRESS_WIDTH] = link.addressWidth;
  out[S.AUTO_ACK] = link.autoAck;
  out[S.RETRY_DELAY] = link.retryDelay;
  out[S.RETRY_COUNT] = numberOf(config, 'autoRetryCount', 0, 15);
  out[S.PAYLOAD_LENGTH] = link.payloadLength;
  out[S.OPEN_PIPES] = openPipes;
  writeAddresses(out, config, S);
  return {
    record: out,
    dynamicPayloads: (out[S.FLAGS] & FLAG.DYNAMIC_PAYLOADS) !== 0,
    ackPayloads: (out[S.FLAGS] & FLAG.ACK_PAYLOADS) !== 0,
    askNoAck: (out[S.FLAGS] & FLAG.ASK_NO_ACK) !== 0,
    ackOnPipe0: (link.autoAck & 1) !== 0,
    payloadLength: link.payloadLength,
    link: linkOf(out, S, FLAG),
  };
}

// What the part holds after open, before any configure: channel 2, 2 Mbps,
// the address e7e7e7e7e7, a 1-byte CRC, fixed widths (set by none).
const RESET_SETTINGS = Object.freeze({
  dynamicPayloads: false,
  ackPayloads: false,
  askNoAck: false,
  ackOnPipe0: true,
  payloadLength: 0,
  link: Object.freeze({
    channel: 2, dataRate: 1, address: Buffer.alloc(5, 0xe7), crcLength: 1, payloadLength: 0, configured: false,
  }),
});

module.exports = { settingsOf, RESET_SETTINGS, MAX_PAYLOAD, PIPES };
