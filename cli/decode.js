// tevra decode: decodes an advertisement the radio received, given as its
// payload on an advertising channel or as a de-whitened PDU; with - in place
// of the hex, one per line of standard input, one result per line.
'use strict';

const {
  UsageError, parseOptions, quote, escapeText, quotedText, hexBytes, float32Text, json, spaced, colons,
  standardOutput, say,
} = require('./common');

const usage = `\
  tevra decode --channel 37|38|39 HEX|-
  tevra decode --pdu HEX|-
      Decodes a payload that the radio received on an advertising channel,
      or a de-whitened PDU (a CRC after it is checked too). With - for HEX,
      decodes each line of standard input and prints a line for each: the
      advertisement in short (with --json, as JSON), "CRC check failed"
      (null), or "not decoded" (null) for a line that holds no PDU, which
      standard error explains; the exit code is the worst line's.
        --json           print JSON.stringify of what parsePdu() returns,
                         Buffers as lower-case hex
`;

const exitCodes = { 1: 'the CRC check failed' };

const OPTIONS = { channel: { value: '37|38|39' }, pdu: { value: 'HEX' }, json: {} };
const CRC_SIZE = 3;
const ADDRESS_SIZE = 6;

const bytesText = (count) => `${count} byte${count === 1 ? '' : 's'}`;

// Throws unless `bytes` start with a PDU parsePdu() reads: its header, the
// bytes its length byte declares, and those at least an address.
function checkPdu(what, bytes) {
  if (bytes.length < 2) {
    throw new UsageError(`${what} must start with the 2-byte PDU header, but has ${bytesText(bytes.length)}`);
  }
  const length = bytes[1];
  const hex = `0x${length.toString(16).padStart(2, '0')}`;
  const declared = `its header declares ${length} bytes after it (length byte ${hex})`;
  if (bytes.length < 2 + length) throw new UsageError(`${what} is cut: ${declared} and ${bytes.length - 2} follow`);
  if (length < ADDRESS_SIZE) {
    throw new UsageError(`${what} is no advertisement: ${declared}, fewer than the ${ADDRESS_SIZE} of the `
      + 'advertiser address');
  }
}

/**
 * Decodes one HEX as the options say: { pdu, crc, advertisement }, with
 * `crc` the text of what was checked, or { failed } with the reason a CRC
 * check failed. Throws a UsageError for a HEX that holds no PDU.
 */
function decodeOne(advertising, values, text) {
  if (values.pdu !== undefined) {
    const bytes = hexBytes('--pdu HEX', text);
    checkPdu('--pdu HEX', bytes);
    const end = 2 + bytes[1];
    const pdu = bytes.subarray(0, end);
    const crc = bytes.subarray(end, end + CRC_SIZE);
    if (crc.length === 0) return { pdu, crc: 'none given', advertisement: advertising.parsePdu(pdu) };
    if (crc.length < CRC_SIZE) {
      return { failed: `the capture ends ${bytesText(crc.length)} into the ${CRC_SIZE}-byte CRC after the PDU` };
    }
    if (!advertising.crc(pdu).equals(crc)) return { failed: 'the CRC after the PDU does not match it' };
    return { pdu, crc: `${spaced(crc)} ok`, advertisement: advertising.parsePdu(pdu) };
  }
  const pdu = advertising.fromRadioPayload(hexBytes('HEX', text), Number(values.channel));
  if (pdu === null) {
    return {
      failed: `no valid advertisement on channel ${values.channel} (noise, a cut payload, or another channel)`,
    };
  }
  checkPdu(`the PDU in HEX on channel ${values.channel}`, pdu);
  return { pdu, crc: 'ok', advertisement: advertising.parsePdu(pdu) };
}

// What an advertisement says, each value as a human reads it or null; every
// text that came from the air escaped.
function described(ad) {
  return {
    address: `${colons(ad.macAddress)} (${ad.randomAddress ? 'random' : 'public'})`,
    flags: ad.flags === null ? null : `0x${ad.flags.toString(16).padStart(2, '0')}`,
    name: ad.shortName === null ? null : quotedText(ad.shortName),
    'TX power': ad.txPower === null ? null : `${ad.txPower} dBm`,
    battery: ad.batteryCharge && `${ad.batteryCharge.data} %`,
    temperature: ad.temperature && `${float32Text(ad.temperature.data)} °C`,
    URL: ad.url && `${escapeText(ad.url.data)} (${ad.url.paLevel} dBm)`,
  };
}

function printAdvertisement({ pdu, crc, advertisement: ad }) {
  const out = standardOutput();
  const line = (label, value) => out.line(`${label.padEnd(12)}${value ?? '-'}`);
  line('PDU', spaced(pdu.subarray(0, 2 + pdu[1])));
  line('CRC', crc);
  line('type', String(ad.type));
  for (const [label, value] of Object.entries(described(ad))) line(label, value);
  out.line('AD structures');
  for (const { type, data } of ad.structures) {
    out.line(`  0x${type.toString(16).padStart(2, '0')}  ${spaced(data)}`);
  }
  if (ad.truncated) out.line('  (then a structure runs past the end of the PDU)');
}

// The advertisement on one line.
function summary(ad) {
  const { address, ...rest } = described(ad);
  const parts = [`${ad.type} from ${address}`];
  for (const [label, value] of Object.entries(rest)) if (value !== null) parts.push(`${label} ${value}`);
  if (ad.truncated) parts.push('then a structure runs past the end of the PDU');
  return parts.join(', ');
}

function decodeArgument(advertising, values, positionals) {
  const text = values.pdu !== undefined ? [values.pdu, ...positionals].join('') : positionals.join('');
  if (values.pdu === undefined && positionals.length === 0) {
    throw new UsageError('decode --channel needs the payload HEX');
  }
  const result = decodeOne(advertising, values, text);
  const out = standardOutput();
  if (result.failed !== undefined) {
    if (values.json) out.line(json(null));
    say(`tevra decode: CRC check failed: ${result.failed}`);
    return 1;
  }
  if (values.json) out.line(json(result.advertisement));
  else printAdvertisement(result);
  return 0;
}

// The line to print for one line of input, and its exit code.
function lineResult(advertising, values, line, number) {
  let result;
  try {
    result = decodeOne(advertising, values, line);
  } catch (error) {
    if (!(error instanceof UsageError)) throw error;
    say(`tevra decode: line ${number}: ${error.message}`);
    return [values.json ? json(null) : 'not decoded', 2];
  }
  if (result.failed !== undefined) return [values.json ? json(null) : 'CRC check failed', 1];
  return [values.json ? json(result.advertisement) : summary(result.advertisement), 0];
}

// One line of output per line of standard input that holds anything; the
// exit code is the worst of the lines' (2 for a line that is no PDU, 1 for
// a failed CRC). Stops reading when the output fails.
async function decodeLines(advertising, values) {
  // Node reads a directory as an empty input.
  if (require('node:fs').fstatSync(0).isDirectory()) {
    throw new UsageError('- cannot read standard input: it is a directory');
  }
  const { createInterface } = require('node:readline');
  const out = standardOutput();
  const lines = createInterface({ input: process.stdin, crlfDelay: Infinity });
  let unreadable = null; // readline ends quietly when its input fails
  process.stdin.once('error', (error) => {
    unreadable = error;
    lines.close();
  });
  let code = 0;
  let number = 0;
  for await (const line of lines) {
    number += 1;
    if (line.trim() === '') continue;
    const [text, lineCode] = lineResult(advertising, values, line, number);
    out.line(text);
    code = Math.max(code, lineCode);
    // Waits for the line to go out: no reading on for a reader that is gone.
    if ((await out.finished()) !== null) break;
  }
  lines.close();
  process.stdin.destroy();
  if (unreadable !== null) throw new UsageError(`- cannot read standard input: ${unreadable.message}`);
  return code;
}

async function main(argv) {
  const { values, positionals } = parseOptions(argv, OPTIONS, { positionals: true });
  if (values.channel === undefined && values.pdu === undefined && positionals[0] === '-') {
    throw new UsageError('decode - reads payloads of one channel, --channel 37|38|39 -, or PDUs, --pdu -');
  }
  if ((values.channel === undefined) === (values.pdu === undefined)) {
    throw new UsageError('decode takes --channel 37|38|39 HEX or --pdu HEX');
  }
  if (values.channel !== undefined && !['37', '38', '39'].includes(values.channel)) {
    throw new UsageError(`--channel must be 37, 38 or 39, not ${quote(values.channel)}`);
  }
  const fromInput = (values.pdu ?? positionals[0]) === '-';
  if (fromInput && positionals.length > (values.pdu === undefined ? 1 : 0)) {
    throw new UsageError(`- reads HEX from standard input: no HEX after it, not ${quote(positionals.at(-1))}`);
  }
  const advertising = require('../advertising.js');
  return fromInput ? decodeLines(advertising, values) : decodeArgument(advertising, values, positionals);
}

module.exports = { usage, exitCodes, main };
