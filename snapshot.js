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

// The members of each class as the add-on defined them, taken once: a script
// that replaces a prototype's member, or hands in an object whose prototype
// chain says one class while its record is another's, does not change what
// is read. Every read applies the class's own accessor or method to the value.
function membersOf(Class) {
  const members = {};
  for (const [name, d] of Object.entries(Object.getOwnPropertyDescriptors(Class.prototype))) {
    if (d.get) members[name] = d.get;
    else if (typeof d.value === 'function' && name !== 'constructor') members[name] = d.value;
  }
  return members;
}

const RADIO = membersOf(tevra.RadioConfig);
const BATTERY = membersOf(tevra.BatteryService);
const TEMPERATURE = membersOf(tevra.TemperatureService);
const URL_SERVICE = membersOf(tevra.UrlService);

function radioConfigSnapshot(rc) {
  const read = (name) => RADIO[name].call(rc);
  return {
    kind: 'RadioConfig',
    channel: read('channel'),
    dataRate: DATA_RATE[read('dataRate')],
    paLevel: PA_LEVEL[read('paLevel')],
    lnaEnable: read('lnaEnable'),
    crcLength: CRC_LENGTH[read('crcLength')],
    addressLength: read('addressLength'),
    payloadLength: read('payloadLength'),
    autoAck: read('autoAck'),
    autoRetryDelay: read('autoRetryDelay'),
    autoRetryCount: read('autoRetryCount'),
    dynamicPayloads: read('dynamicPayloads'),
    ackPayloads: read('ackPayloads'),
    askNoAck: read('askNoAck'),
    rxDr: read('rxDr'),
    txDs: read('txDs'),
    txDf: read('txDf'),
    txAddress: read('txAddress').toString('hex'),
    rxAddresses: PIPES.map((pipe) => RADIO.getRxAddress.call(rc, pipe).toString('hex')),
    openPipes: PIPES.filter((pipe) => RADIO.isRxPipeEnabled.call(rc, pipe)),
  };
}

function serviceSnapshot(kind, members, service) {
  return { kind, data: members.data.call(service), buffer: members.buffer.call(service).toString('hex') };
}

// Whether `value` carries a record of the class whose getter `probe` is: the
// getter refuses anything else with the add-on's unwrap error, whatever the
// value's prototype chain (an object made with Object.create, another
// class's record under this class's prototype, a Proxy).
function carries(probe, value, className) {
  if (value === null || (typeof value !== 'object' && typeof value !== 'function')) return false;
  try {
    probe.call(value);
    return true;
  } catch (error) {
    const unwrap = `Failed to unwrap exclusive reference of \`${className}\` type from napi value`;
    if (error?.code === 'InvalidArg' && error.message === unwrap) return false;
    throw error;
  }
}

/**
 * A plain object of the settings of a RadioConfig, or of the value and the
 * bytes (in hex) of a BatteryService, TemperatureService or UrlService. The
 * kind is the record's the value carries, not what its prototype chain says.
 */
function snapshot(value) {
  if (carries(RADIO.channel, value, 'RadioConfig')) return radioConfigSnapshot(value);
  if (carries(BATTERY.data, value, 'BatteryService')) {
    return serviceSnapshot('BatteryService', BATTERY, value);
  }
  if (carries(TEMPERATURE.data, value, 'TemperatureService')) {
    return serviceSnapshot('TemperatureService', TEMPERATURE, value);
  }
  if (carries(URL_SERVICE.data, value, 'UrlService')) {
    const { kind, data, buffer } = serviceSnapshot('UrlService', URL_SERVICE, value);
    return { kind, data, paLevel: URL_SERVICE.paLevel.call(value), buffer };
  }
  throw new TypeError(
    'snapshot() takes a RadioConfig, BatteryService, TemperatureService or UrlService');
}

module.exports = { snapshot };
