#!/usr/bin/env node
// tevra: build BLE advertisements for the 2.4 GHz radio, and decode what it
// received. Exit codes: 0 done, 1 no valid advertisement (CRC), 2 bad arguments.
'use strict';

const { parseArgs } = require('node:util');
const { bleConfig } = require('tevra');
const advertising = require('tevra/advertising');
const {
  UsageError, BEACON_OPTIONS, beaconFields, joinNegativeNumbers, isUsageError,
} = require('../lib/cli/beacon_options');

const USAGE = `Usage: tevra <command> [options]

  tevra beacon --mac ADDR [--name N] [--tx-power P] [--battery L]
               [--temperature C] [--url U] [--url-power P] [--json]
      Builds an advertisement and prints, for each advertising channel, the
      radio channel and the 32-byte payload to send with bleConfig().
        --mac ADDR       advertiser address, c1:a2:a3:a4:a5:a6 or c1a2a3a4a5a6
                         (a random static address has its two top bits 11)
        --name N         Shortened Local Name
        --tx-power P     TX Power Level, -127 to 127 dBm
        --battery L      Battery Service level, 0 to 255 (percent)
        --temperature C  Health Thermometer temperature, 0 to 167772.15 degrees
        --url U          Eddystone-URL, at most 12 bytes once encoded
        --url-power P    the URL frame's transmit power at 0 m, -128 to 127 dBm
                         (default -25)

  tevra decode --channel 37|38|39 HEX
  tevra decode --pdu HEX
      Decodes a payload that the radio received on an advertising channel,
      or a de-whitened PDU (a CRC after it is checked too).

  Options of both:
        --json           print JSON.stringify of what beacon() or parsePdu()
                         returns, Buffers as lower-case hex
    -h, --help           print this help

Exit codes: 0 done, 1 the CRC check failed, 2 bad arguments.
`;

const spaced = (bytes) => Buffer.from(bytes).toString('hex').replace(/(..)(?!$)/g, '$1 ');
const colons = (bytes) => Buffer.from(bytes).toString('hex').replace(/(..)(?!$)/g, '$1:');

// JSON.stringify of a result, with every Buffer as lower-case hex.
function json(value) {
  return JSON.stringify(value, function hexBuffers(key, converted) {
    return Buffer.isBuffer(this[key]) ? this[key].toString('hex') : converted;
  });
}

function printBeacon(fields, frames) {
  const pdu = advertising.buildPdu(fields);
  const { type, macAddress } = advertising.parsePdu(pdu);
  const radio = bleConfig();
  console.log(`Advertisement  ${type} from ${colons(macAddress)} (random address)`);
  console.log(`PDU            ${spaced(pdu)}  (${pdu.length - 8} of 21 bytes of advertising data)`);
  console.log(`CRC            ${spaced(advertising.crc(pdu))}`);
  console.log('\nRadio: bleConfig(), that is 1 Mbps, CRC off, no auto-ack, address '
    + `${spaced(radio.txAddress.subarray(0, radio.addressLength))} (${radio.addressLength} bytes), `
    + `payload length ${radio.payloadLength}; set channel to the radio channel:`);
  for (const { channel, radioChannel, payload } of frames) {
    const { frequency } = advertising.CHANNELS.find(({ index }) => index === channel);
    console.log(`  channel ${channel}  radio channel ${String(radioChannel).padEnd(2)}  `
      + `${frequency} MHz  ${spaced(payload)}`);
  }
}

function beaconCommand(args) {
  const { values } = parseArgs({
    args: joinNegativeNumbers(args),
    options: { ...BEACON_OPTIONS, json: { type: 'boolean' } },
  });
  const fields = beaconFields(values);
  const frames = advertising.beacon(fields);
  if (values.json) console.log(json(frames));
  else printBeacon(fields, frames);
  return 0;
}

function hexBytes(text) {
  const digits = text.replace(/[\s:]/g, '').replace(/^0x/i, '');
  if (digits === '' || !/^([0-9a-f]{2})+$/i.test(digits)) {
    throw new UsageError(`HEX must be bytes as pairs of hex digits, not '${text}'`);
  }
  return Buffer.from(digits, 'hex');
}

// The PDU to parse and what was checked of its CRC, or null when it fails.
function receivedPdu(values, positionals) {
  if ((values.channel === undefined) === (values.pdu === undefined)) {
    throw new UsageError('decode takes --channel 37|38|39 HEX or --pdu HEX');
  }
  if (values.pdu !== undefined) {
    const bytes = hexBytes([values.pdu, ...positionals].join(''));
    const end = bytes.length >= 2 ? 2 + bytes[1] : Infinity;
    if (bytes.length < end + 3) return { pdu: bytes, crc: 'none given' };
    const pdu = bytes.subarray(0, end);
    const ok = advertising.crc(pdu).equals(bytes.subarray(end, end + 3));
    return ok ? { pdu, crc: `${spaced(bytes.subarray(end, end + 3))} ok` } : null;
  }
  if (!['37', '38', '39'].includes(values.channel)) {
    throw new UsageError(`--channel must be 37, 38 or 39, not '${values.channel}'`);
  }
  if (positionals.length === 0) throw new UsageError('decode --channel needs the payload HEX');
  const pdu = advertising.fromRadioPayload(hexBytes(positionals.join('')), Number(values.channel));
  return pdu && { pdu, crc: 'ok' };
}

// A single-precision value in the fewest digits that read back as the same
// float (23.45 rather than 23.450000762939453); NaN and the infinities as is.
function float32Text(value) {
  if (!Number.isFinite(value)) return String(value);
  for (let digits = 1; digits < 9; digits++) {
    const text = value.toPrecision(digits);
    if (Math.fround(Number(text)) === value) return String(Number(text));
  }
  return String(value);
}

function printAdvertisement(pdu, crc, ad) {
  const line = (label, value) => console.log(`${label.padEnd(12)}${value ?? '-'}`);
  line('PDU', `${spaced(pdu.subarray(0, 2 + pdu[1]))}`);
  line('CRC', crc);
  line('type', ad.type);
  line('address', `${colons(ad.macAddress)} (${ad.randomAddress ? 'random' : 'public'})`);
  line('flags', ad.flags === null ? null : `0x${ad.flags.toString(16).padStart(2, '0')}`);
  line('name', ad.shortName === null ? null : JSON.stringify(ad.shortName));
  line('TX power', ad.txPower === null ? null : `${ad.txPower} dBm`);
  line('battery', ad.batteryCharge && `${ad.batteryCharge.data} %`);
  line('temperature', ad.temperature && `${float32Text(ad.temperature.data)} °C`);
  line('URL', ad.url && `${ad.url.data} (${ad.url.paLevel} dBm)`);
  console.log('AD structures');
  for (const { type, data } of ad.structures) {
    console.log(`  0x${type.toString(16).padStart(2, '0')}  ${spaced(data)}`);
  }
  if (ad.truncated) console.log('  (then a structure runs past the end of the PDU)');
}

function decodeCommand(args) {
  const { values, positionals } = parseArgs({
    args,
    allowPositionals: true,
    options: { channel: { type: 'string' }, pdu: { type: 'string' }, json: { type: 'boolean' } },
  });
  const received = receivedPdu(values, positionals);
  if (received === null) {
    if (values.json) console.log(json(null));
    const where = values.channel ? ` on channel ${values.channel}` : '';
    console.error(`tevra decode: CRC check failed: no valid advertisement${where} `
      + '(noise, a cut payload, or another channel)');
    return 1;
  }
  const ad = advertising.parsePdu(received.pdu);
  if (values.json) console.log(json(ad));
  else printAdvertisement(received.pdu, received.crc, ad);
  return 0;
}

const COMMANDS = { beacon: beaconCommand, decode: decodeCommand };
// Commands in modules of their own, lib/cli/<command>.js, loaded when run:
// each exports { usage, main(args) -> Promise<exit code> }.
const MODULE_COMMANDS = ['advertise', 'scan', 'probe', 'send', 'receive'];
const commandModule = (command) => require(`../lib/cli/${command}`);

function main(args) {
  const [command, ...rest] = args;
  if (args.includes('--help') || args.includes('-h') || command === 'help') {
    process.stdout.write([USAGE, ...MODULE_COMMANDS.map((name) => commandModule(name).usage)].join('\n'));
    return 0;
  }
  try {
    if (!Object.hasOwn(COMMANDS, command ?? '')) {
      throw new UsageError(command === undefined ? 'no command given' : `unknown command '${command}'`);
    }
    return COMMANDS[command](rest);
  } catch (error) {
    if (!isUsageError(error)) throw error;
    console.error(`tevra${Object.hasOwn(COMMANDS, command ?? '') ? ` ${command}` : ''}: ${error.message}`);
    console.error('Run tevra --help for the options.');
    return 2;
  }
}

const args = process.argv.slice(2);
if (MODULE_COMMANDS.includes(args[0])) {
  commandModule(args[0]).main(args.slice(1)).then((code) => { process.exitCode = code; });
} else process.exitCode = main(args);
