// The options of `tevra beacon` that describe an advertisement, shared by the
// commands that build one (beacon, advertise, scan --simulate).
'use strict';

const { BatteryService, TemperatureService, UrlService } = require('../..');

// A wrong option: the command prints the message and exits 2.
class UsageError extends Error {}

// parseArgs options of an advertisement.
const BEACON_OPTIONS = Object.freeze({
  mac: { type: 'string' },
  name: { type: 'string' },
  'tx-power': { type: 'string' },
  battery: { type: 'string' },
  temperature: { type: 'string' },
  url: { type: 'string' },
  'url-power': { type: 'string' },
});

const BEACON_USAGE = `        --mac ADDR       advertiser address, c1:a2:a3:a4:a5:a6 or c1a2a3a4a5a6
                         (a random static address has its two top bits 11)
        --name N         Shortened Local Name
        --tx-power P     TX Power Level, -127 to 127 dBm
        --battery L      Battery Service level, 0 to 255 (percent)
        --temperature C  Health Thermometer temperature, 0 to 167772.15 degrees
        --url U          Eddystone-URL, at most 12 bytes once encoded
        --url-power P    the URL frame's transmit power at 0 m, -128 to 127 dBm
                         (default -25)
`;

function integerOption(option, text, min, max) {
  if (!/^[+-]?\d+$/.test(text) || Number(text) < min || Number(text) > max) {
    throw new UsageError(`--${option} must be an integer from ${min} to ${max}, not '${text}'`);
  }
  return Number(text);
}

function temperatureOption(text) {
  const degrees = Number(text);
  if (text.trim() === '' || !Number.isFinite(degrees) || degrees < 0 || degrees > 167772.15) {
    throw new UsageError(`--temperature must be a number from 0 to 167772.15, not '${text}'`);
  }
  return degrees;
}

function macOption(text) {
  if (text === undefined) throw new UsageError('--mac ADDR is required');
  if (!/^[0-9a-f]{2}(?::[0-9a-f]{2}){5}$|^[0-9a-f]{12}$/i.test(text)) {
    throw new UsageError(`--mac must be 6 bytes in hex, as c1:a2:a3:a4:a5:a6 or c1a2a3a4a5a6, not '${text}'`);
  }
  return text;
}

function urlService(text, power) {
  const url = new UrlService();
  url.data = text;
  if (url.data !== text) {
    throw new UsageError(`--url '${text}' does not fit an Eddystone-URL frame: it would read back as '${url.data}'`);
  }
  if (power !== undefined) url.paLevel = integerOption('url-power', power, -128, 127);
  return url;
}

function services(values) {
  const list = [];
  if (values.battery !== undefined) {
    const battery = new BatteryService();
    battery.data = integerOption('battery', values.battery, 0, 255);
    list.push(battery);
  }
  if (values.temperature !== undefined) {
    const temperature = new TemperatureService();
    temperature.data = temperatureOption(values.temperature);
    list.push(temperature);
  }
  if (values.url !== undefined) list.push(urlService(values.url, values['url-power']));
  else if (values['url-power'] !== undefined) throw new UsageError('--url-power needs --url');
  return list;
}

// The fields of beacon() that the options describe.
function beaconFields(values) {
  return {
    macAddress: macOption(values.mac),
    shortName: values.name,
    txPower: values['tx-power'] === undefined ? undefined
      : integerOption('tx-power', values['tx-power'], -127, 127),
    services: services(values),
  };
}

// True when any option of an advertisement was given.
const hasBeaconOptions = (values) => Object.keys(BEACON_OPTIONS).some((name) => values[name] !== undefined);

// "--tx-power -8": parseArgs would take -8 for an option; joined as
// "--tx-power=-8", a negative number reads as the value it is.
const NUMBER_OPTIONS = new Set(['--tx-power', '--url-power', '--temperature']);
function joinNegativeNumbers(args) {
  const joined = [];
  for (let i = 0; i < args.length; i += 1) {
    if (NUMBER_OPTIONS.has(args[i]) && /^-\d/.test(args[i + 1] ?? '')) {
      joined.push(`${args[i]}=${args[i + 1]}`);
      i += 1;
    } else joined.push(args[i]);
  }
  return joined;
}

// True for an error whose message is for the user of a command: a wrong
// option, or an argument the library refused.
const isUsageError = (error) => error instanceof UsageError
  || /^ERR_(PARSE_ARGS|INVALID_ARG|OUT_OF_RANGE)/.test(error?.code);

module.exports = {
  UsageError,
  BEACON_OPTIONS,
  BEACON_USAGE,
  integerOption,
  beaconFields,
  hasBeaconOptions,
  joinNegativeNumbers,
  isUsageError,
};
