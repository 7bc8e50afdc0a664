// tevra beacon: builds an advertisement and prints the payload to send on
// each advertising channel. OPTIONS and beaconFields are the advertisement's
// options and their reading, for every command that builds one.
'use strict';

const {
  UsageError, parseOptions, quote, integerOption, json, spaced, colons, standardOutput,
} = require('./common');

// The options that make an advertisement, as its lines of the usage.
const OPTIONS_USAGE = `\
        --mac ADDR       advertiser address, c1:a2:a3:a4:a5:a6 or c1a2a3a4a5a6
                         (a random static address has its two top bits 11)
        --name N         Shortened Local Name
        --tx-power P     TX Power Level, -127 to 127 dBm
        --battery L      Battery Service level, 0 to 255 (percent)
        --temperature C  Health Thermometer temperature, 0 to 167772.15
                         degrees
        --url U          Eddystone-URL, at most 12 bytes once encoded
        --url-power P    the URL frame's transmit power at 0 m, -128 to
                         127 dBm (default -25)
`;

const usage = `\
  tevra beacon --mac ADDR [--name N] [--tx-power P] [--battery L]
               [--temperature C] [--url U] [--url-power P] [--json]
      Builds an advertisement and prints, for each advertising channel, the
      radio channel and the 32-byte payload to send with bleConfig().
${OPTIONS_USAGE}        --json           print JSON.stringify of what beacon() returns,
                         Buffers as lower-case hex
`;

const OPTIONS = Object.freeze({
  mac: { value: 'ADDR' },
  name: { value: 'N' },
  'tx-power': { value: 'P' },
  battery: { value: 'L' },
  temperature: { value: 'C' },
  url: { value: 'U' },
  'url-power': { value: 'P' },
});

// The advertising data that fits the radio's 32-byte payload with the PDU's
// header, the address and the CRC.
const MAX_AD = 21;
const FLAGS_SIZE = 3; // the flags structure beacon() puts first

function temperatureOption(text) {
  const degrees = Number(text);
  if (!/^(?:\d+(?:\.\d*)?|\.\d+)$/.test(text) || degrees > 167772.15) {
    throw new UsageError(`--temperature must be a number from 0 to 167772.15, not ${quote(text)}`);
  }
  return degrees;
}

function macOption(text) {
  if (text === undefined) throw new UsageError('--mac ADDR is required');
  if (!/^[0-9a-f]{2}(?::[0-9a-f]{2}){5}$|^[0-9a-f]{12}$/i.test(text)) {
    throw new UsageError(`--mac must be 6 bytes in hex, as c1:a2:a3:a4:a5:a6 or c1a2a3a4a5a6, not ${quote(text)}`);
  }
  return text;
}

// The services of the options, each with the option that made it.
function services(values) {
  const { BatteryService, TemperatureService, UrlService } = require('../index.js');
  const list = [];
  if (values.battery !== undefined) {
    const battery = new BatteryService();
    battery.data = integerOption('battery', values.battery, 0, 255);
    list.push({ option: '--battery', service: battery });
  }
  if (values.temperature !== undefined) {
    const temperature = new TemperatureService();
    temperature.data = temperatureOption(values.temperature);
    list.push({ option: '--temperature', service: temperature });
  }
  if (values.url !== undefined) {
    const url = new UrlService();
    url.data = values.url;
    if (url.data !== values.url) {
      throw new UsageError(`--url ${quote(values.url)} does not fit an Eddystone-URL frame: `
        + `it would read back as ${quote(url.data)}`);
    }
    if (values['url-power'] !== undefined) url.paLevel = integerOption('url-power', values['url-power'], -128, 127);
    list.push({ option: '--url', service: url });
  } else if (values['url-power'] !== undefined) throw new UsageError('--url-power needs --url');
  return list;
}

// Throws unless the advertising data of the options fits the radio.
function checkSize(name, txPower, list) {
  const parts = [['flags', FLAGS_SIZE]];
  if (name !== undefined) parts.push(['--name', 2 + Buffer.byteLength(name)]);
  if (txPower !== undefined) parts.push(['--tx-power', 3]);
  for (const { option, service } of list) parts.push([option, service.buffer.length]);
  const total = parts.reduce((sum, [, size]) => sum + size, 0);
  if (total > MAX_AD) {
    const options = parts.slice(1).map(([option]) => option);
    const named = options.length > 1 ? `${options.slice(0, -1).join(', ')} and ${options.at(-1)}` : options[0];
    const make = options.length === 1 ? 'makes' : 'make';
    throw new UsageError(`${named} ${make} ${total} bytes of advertising data with the flags `
      + `(${parts.map(([part, size]) => `${part} ${size}`).join(', ')}): at most ${MAX_AD} fit the `
      + "radio's 32-byte payload with the header, address and CRC");
  }
}

/**
 * The fields of beacon() and buildPdu() that the parsed OPTIONS ask for;
 * throws a UsageError naming the option for a value that cannot be sent.
 */
function beaconFields(values) {
  const macAddress = macOption(values.mac);
  const txPower = values['tx-power'] === undefined ? undefined
    : integerOption('tx-power', values['tx-power'], -127, 127);
  const list = services(values);
  checkSize(values.name, txPower, list);
  return { macAddress, shortName: values.name, txPower, services: list.map(({ service }) => service) };
}

function printBeacon(advertising, fields, frames) {
  const { bleConfig } = require('../index.js');
  const out = standardOutput();
  const pdu = advertising.buildPdu(fields);
  const { type, macAddress } = advertising.parsePdu(pdu);
  const radio = bleConfig();
  out.line(`Advertisement  ${type} from ${colons(macAddress)} (random address)`);
  out.line(`PDU            ${spaced(pdu)}  (${pdu.length - 8} of 21 bytes of advertising data)`);
  out.line(`CRC            ${spaced(advertising.crc(pdu))}`);
  out.line('\nRadio: bleConfig(), that is 1 Mbps, CRC off, no auto-ack, address '
    + `${spaced(radio.txAddress.subarray(0, radio.addressLength))} (${radio.addressLength} bytes), `
    + `payload length ${radio.payloadLength}; set channel to the radio channel:`);
  for (const { channel, radioChannel, payload } of frames) {
    const { frequency } = advertising.CHANNELS.find(({ index }) => index === channel);
    out.line(`  channel ${channel}  radio channel ${String(radioChannel).padEnd(2)}  `
      + `${frequency} MHz  ${spaced(payload)}`);
  }
}

async function main(argv) {
  const { values } = parseOptions(argv, { ...OPTIONS, json: {} });
  const fields = beaconFields(values);
  const advertising = require('../advertising.js');
  const frames = advertising.beacon(fields);
  if (values.json) standardOutput().line(json(frames));
  else printBeacon(advertising, fields, frames);
  return 0;
}

module.exports = { usage, OPTIONS, OPTIONS_USAGE, beaconFields, main };
