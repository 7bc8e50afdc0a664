// tevra/snapshot: plain-data copies of tevra objects, for logging, JSON and
// diffing. Reads only the public members of the objects it is given.
'use strict';

const tevra = require('./index.js');

// Member names by value; fixed here so that a script that reassigns a member
// of the exported enumeration objects cannot change what snapshots say.
const PA_LEVEL = ['Min', 'Low', 'High', 'Max'];
const DATA_RATE = ['Mbps1', 'Mbps2', 'Kbps250'];
const CRC_LENGTH = ['Disabled', 'Bit8', 'Bit16'];
const PIPES = [0, 1, 2, 3, 4, 5, 6, 7];

function radioConfigSnapshot(rc) {
  return {
    kind: 'RadioConfig',
    channel: rc.channel,
    dataRate: DATA_RATE[rc.dataRate],
    paLevel: PA_LEVEL[rc.paLevel],
    lnaEnable: rc.lnaEnable,
    crcLength: CRC_LENGTH[rc.crcLength],
    addressLength: rc.addressLength,
    payloadLength: rc.payloadLength,
    autoAck: rc.autoAck,
    autoRetryDelay: rc.autoRetryDelay,
    autoRetryCount: rc.autoRetryCount,
    dynamicPayloads: rc.dynamicPayloads,
    ackPayloads: rc.ackPayloads,
    askNoAck: rc.askNoAck,
    rxDr: rc.rxDr,
    txDs: rc.txDs,
    txDf: rc.txDf,
    txAddress: rc.txAddress.toString('hex'),
    rxAddresses: PIPES.map((pipe) => rc.getRxAddress(pipe).toString('hex')),
    openPipes: PIPES.filter((pipe) => rc.isRxPipeEnabled(pipe)),
  };
}

function serviceSnapshot(kind, service) {
  return { kind, data: service.data, buffer: service.buffer.toString('hex') };
}

/**
 * A plain object of the settings of a RadioConfig, or of the value and the
 * bytes (in hex) of a BatteryService, TemperatureService or UrlService.
 */
function snapshot(value) {
  if (value instanceof tevra.RadioConfig) return radioConfigSnapshot(value);
  if (value instanceof tevra.BatteryService) return serviceSnapshot('BatteryService', value);
  if (value instanceof tevra.TemperatureService) {
    return serviceSnapshot('TemperatureService', value);
  }
  if (value instanceof tevra.UrlService) {
    const { kind, data, buffer } = serviceSnapshot('UrlService', value);
    return { kind, data, paLevel: value.paLevel, buffer };
  }
  throw new TypeError(
    'snapshot() takes a RadioConfig, BatteryService, TemperatureService or UrlService');
}

module.exports = { snapshot };
