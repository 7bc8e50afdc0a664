// tevra probe: opens the transceiver, reads every register and says what
// answered: the part's generation, each register in hex with its meaning,
// and a verdict. The first thing to run with a new module.
'use strict';

const { UsageError, parseOptions, quote, spaced, standardOutput } = require('./common');
const { DEVICE_OPTIONS, DEVICE_USAGE, TRANSCEIVER_FAILED, radioTarget, reported } = require('./on_air');

const usage = `\
  tevra probe (--spi PATH --ce CHIP:LINE [--irq CHIP:LINE] |
               --simulate [--part KIND])
      Opens the transceiver (which resets it), prints its generation, every
      register in hex with what its bits mean, and a verdict; exits 1 when
      nothing answered. With an IRQ line it checks that the line falls when
      the part raises an event (the part sends one packet for it).
${DEVICE_USAGE}\
        --simulate       probe a simulated transceiver instead
        --part KIND      with --simulate: later (default), older, dead-low
                         (every byte reads 0x00) or dead-high (0xFF)
`;

const exitCodes = { 1: ['no transceiver answered', TRANSCEIVER_FAILED] };

const OPTIONS = { ...DEVICE_OPTIONS, part: { value: 'KIND' } };

const PARTS = { later: 'later', older: 'older', 'dead-low': 'deadLow', 'dead-high': 'deadHigh' };

const hex = (byte) => byte.toString(16).padStart(2, '0');
const bit = (value, n) => ((value >> n) & 1) === 1;
const plural = (count, word) => `${count} ${word}${count === 1 ? '' : 's'}`;

// The pipes whose bit is set in bits 5 to 0, as a phrase.
function pipes(value) {
  const set = [0, 1, 2, 3, 4, 5].filter((pipe) => bit(value, pipe));
  if (set.length === 0) return 'no pipe';
  return `pipe${set.length > 1 ? 's' : ''} ${set.join(', ')}`;
}

const EVENTS = [[6, 'data received'], [5, 'data sent'], [4, 'maximum retries']];

function config(value) {
  const crc = bit(value, 3) ? `CRC on, ${bit(value, 2) ? 2 : 1} byte${bit(value, 2) ? 's' : ''}` : 'CRC off';
  const masked = EVENTS.filter(([n]) => bit(value, n)).map(([, name]) => name);
  const irq = masked.length === 3 ? 'no event drives IRQ' : masked.length === 0
    ? 'every event drives IRQ' : `IRQ ignores ${masked.join(', ')}`;
  return `${bit(value, 1) ? 'powered up' : 'powered down'}, ${bit(value, 0) ? 'receiver' : 'transmitter'}, ${crc}, ${irq}`;
}

function addressWidth(value) {
  const code = value & 3;
  return code === 0 ? 'illegal code 00' : `${code + 2}-byte addresses`;
}

function retry(value) {
  const delay = 250 * ((value >> 4) + 1);
  const count = value & 0x0f;
  return count === 0 ? `no retransmits (delay ${delay} µs)` : `up to ${plural(count, 'retransmit')}, ${delay} µs apart`;
}

function rfChannel(value) {
  const channel = value & 0x7f;
  return `channel ${channel}, ${2400 + channel} MHz${channel > 125 ? ' (above 125: out of the band)' : ''}`;
}

const POWERS = ['-18 dBm', '-12 dBm', '-6 dBm', '0 dBm'];

function rfSetup(value, laterPart) {
  const rate = laterPart
    ? ['1 Mbps', '2 Mbps', '250 kbps', 'reserved data rate'][(bit(value, 5) ? 2 : 0) | (bit(value, 3) ? 1 : 0)]
    : (bit(value, 3) ? '2 Mbps' : '1 Mbps');
  const parts = [rate, `power ${POWERS[(value >> 1) & 3]}`];
  if (!laterPart) parts.push(`LNA gain ${bit(value, 0) ? 'on' : 'off'}`);
  if (bit(value, 7)) parts.push('continuous carrier (test) on');
  if (bit(value, 4)) parts.push('PLL lock (test) on');
  return parts.join(', ');
}

function status(value) {
  const events = EVENTS.filter(([n]) => bit(value, n)).map(([, name]) => name);
  const pipe = (value >> 1) & 7;
  return [
    events.length === 0 ? 'no event pending' : `pending: ${events.join(', ')}`,
    pipe === 7 ? 'receive FIFO empty' : pipe === 6 ? 'pipe field 110 (unused code)' : `oldest payload from pipe ${pipe}`,
    bit(value, 0) ? 'transmit FIFO full' : 'transmit FIFO not full',
  ].join(', ');
}

function fifoStatus(value) {
  const state = (full, empty) => (full ? 'full' : empty ? 'empty' : 'holds 1 or 2');
  const parts = [`transmit ${state(bit(value, 5), bit(value, 4))}`, `receive ${state(bit(value, 1), bit(value, 0))}`];
  if (bit(value, 6)) parts.push('reuse of the transmit payload on');
  return parts.join(', ');
}

function feature(value) {
  const on = [[2, 'dynamic payload widths'], [1, 'acknowledgement payloads'], [0, 'dynamic acknowledgement']]
    .filter(([n]) => bit(value, n)).map(([, name]) => name);
  return on.length === 0 ? 'no feature on' : on.join(', ');
}

// Name and meaning of each register, from its bytes and the whole read.
const REGISTERS = new Map([
  [0x00, ['config', ([v]) => config(v)]],
  [0x01, ['auto-ack', ([v]) => `automatic acknowledgement on ${pipes(v)}`]],
  [0x02, ['pipes enabled', ([v]) => `receiving on ${pipes(v)}`]],
  [0x03, ['address width', ([v]) => addressWidth(v)]],
  [0x04, ['retry', ([v]) => retry(v)]],
  [0x05, ['RF channel', ([v]) => rfChannel(v)]],
  [0x06, ['RF setup', ([v], { laterPart }) => rfSetup(v, laterPart)]],
  [0x07, ['status', ([v]) => status(v)]],
  [0x08, ['observe transmit', ([v]) => `${v >> 4} packets lost, ${plural(v & 0x0f, 'retransmission')} of the last`]],
  [0x09, ['received power', ([v], { laterPart }) => (laterPart
    ? (bit(v, 0) ? 'a signal above -64 dBm' : 'no signal above -64 dBm')
    : (bit(v, 0) ? 'carrier detected' : 'no carrier'))]],
  [0x0a, ['pipe 0 address', (bytes, { width }) => `pipe 0 listens at ${spaced(bytes.subarray(0, width))}`]],
  [0x0b, ['pipe 1 address', (bytes, { width }) => `pipe 1 listens at ${spaced(bytes.subarray(0, width))}`]],
  ...[2, 3, 4, 5].map((pipe) => [0x0a + pipe, [`pipe ${pipe} address`, ([v], { width, pipe1 }) =>
    `pipe ${pipe} listens at ${spaced([v, ...pipe1.subarray(1, width)])} (bytes after the first from pipe 1)`]]),
  [0x10, ['transmit address', (bytes, { width }) => `sends to ${spaced(bytes.subarray(0, width))}`]],
  ...[0, 1, 2, 3, 4, 5].map((pipe) => [0x11 + pipe, [`pipe ${pipe} width`, ([v]) =>
    ((v & 0x3f) === 0 ? 'pipe not used' : (v & 0x3f) > 32 ? `${v & 0x3f} (above 32: illegal)` : `${plural(v & 0x3f, 'byte')} per payload`)]]),
  [0x17, ['FIFO status', ([v]) => fifoStatus(v)]],
  ...[0x18, 0x19, 0x1a, 0x1b].map((address) => [address, ['test', () => 'test register (never written)']]),
  [0x1c, ['dynamic payloads', ([v]) => `dynamic payload widths on ${pipes(v)}`]],
  [0x1d, ['feature', ([v]) => feature(v)]],
]);

// What the part holds right after open's reset: the datasheet's reset values.
// The received power (0x09) and the test registers vary and are not compared.
function expectedAfterOpen(laterPart) {
  const one = {
    0x00: 0x08, 0x01: 0x3f, 0x02: 0x03, 0x03: 0x03, 0x04: 0x03, 0x05: 0x02, 0x06: laterPart ? 0x0e : 0x0f,
    0x07: 0x0e, 0x08: 0x00, 0x0c: 0xc3, 0x0d: 0xc4, 0x0e: 0xc5, 0x0f: 0xc6, 0x17: 0x11, 0x1c: 0x00, 0x1d: 0x00,
  };
  for (let address = 0x11; address <= 0x16; address++) one[address] = 0x00;
  const expected = new Map(Object.entries(one).map(([address, value]) => [Number(address), Buffer.of(value)]));
  expected.set(0x0a, Buffer.alloc(5, 0xe7));
  expected.set(0x0b, Buffer.alloc(5, 0xc2));
  expected.set(0x10, Buffer.alloc(5, 0xe7));
  return expected;
}

// The register lines ("0x06  RF setup  0e   2 Mbps, ..."), each value other
// than its reset value marked with *, and those values as phrases.
function registerTable(byAddress, laterPart) {
  const width = (byAddress.get(0x03)?.[0] ?? 3) & 3;
  const context = { laterPart, width: width === 0 ? 5 : width + 2, pipe1: byAddress.get(0x0b) ?? Buffer.alloc(5) };
  const expected = expectedAfterOpen(laterPart);
  const lines = ['addr  register          value           meaning'];
  const differing = [];
  for (const [address, bytes] of byAddress) {
    const [name, meaning] = REGISTERS.get(address) ?? ['unknown', () => ''];
    const want = expected.get(address);
    const differs = want !== undefined && !want.equals(bytes);
    if (differs) differing.push(`0x${hex(address)} ${name} reads ${spaced(bytes)}, not ${spaced(want)}`);
    lines.push(`0x${hex(address)}  ${name.padEnd(16)}  ${spaced(bytes).padEnd(14)}${differs ? '*' : ' '} ${meaning(bytes, context)}`);
  }
  return { lines, differing };
}

// What the IRQ check found: the line fell, it did not, or the part raised
// no event to check it with.
const IRQ_LINES = {
  follows: 'The IRQ line fell when the part raised an event: it is wired to the part.',
  silent: 'The IRQ line did not fall when the part raised an event: check that --irq names the line '
    + "wired to the part's IRQ pin. Until then a receive loop notices packets only every 100 ms, and "
    + 'each send waits 10 ms for the line.',
  noEvent: 'The part raised no event after a CE pulse, so the IRQ line could not be checked: check '
    + "that --ce names the line wired to the part's CE pin.",
};

function verdict(differing, irq, irqLine) {
  const next = 'Next: tevra receive on one radio, tevra send on another (tevra send --help).';
  const lines = [];
  const linesWork = irqLine === undefined || irqLine === 'follows';
  if (differing.length === 0) {
    lines.push('Verdict: the transceiver answers, and every register reads its reset value after the reset: '
      + `${linesWork ? 'the wiring and SPI work' : 'SPI works, but a line does not (below)'}. ${next}`);
  } else {
    lines.push(`Verdict: the transceiver answers (a written register reads back), but ${plural(differing.length, 'register')} `
      + `read${differing.length === 1 ? 's' : ''} other than the reset value (marked *):`);
    for (const text of differing) lines.push(`  ${text}`);
    lines.push(`Some copies of the part read odd reset values and still work: try a send/receive pair. ${next}`);
  }
  if (!irq) lines.push('No IRQ line given: receiving polls the status register instead of waiting for the interrupt.');
  if (irqLine !== undefined) lines.push(IRQ_LINES[irqLine]);
  return lines;
}

// What probe prints for the registers read, as lines of text. `irqLine`:
// what the IRQ check found (a key of IRQ_LINES), undefined when not run.
function report(registers, { laterPart, where, irq, irqLine }) {
  const byAddress = new Map(registers.map(({ address, bytes }) => [address, Buffer.from(bytes)]));
  const { lines, differing } = registerTable(byAddress, laterPart);
  return [
    `${laterPart ? 'The later part' : 'The older part'} answered on ${where}: `
      + `${laterPart ? 'it keeps the 250 kbps data rate bits' : 'it has no 250 kbps data rate'}.`,
    '',
    ...lines,
    '',
    ...verdict(differing, irq, irqLine),
  ];
}

function parse(argv) {
  const { values } = parseOptions(argv, OPTIONS);
  const { part, ...radio } = values;
  const target = radioTarget(radio);
  if (part !== undefined) {
    if (!target.simulate) throw new UsageError('--part needs --simulate');
    if (!Object.hasOwn(PARTS, part)) throw new UsageError(`--part must be later, older, dead-low or dead-high, not ${quote(part)}`);
  }
  return { target, part: PARTS[part ?? 'later'], irq: target.simulate || radio.irq !== undefined };
}

// Whether the IRQ line follows the part, as a key of IRQ_LINES.
async function checkLine(transceiver) {
  const { checkIrq } = require('../lib/transceiver');
  try {
    return (await checkIrq(transceiver)) ? 'follows' : 'silent';
  } catch (error) {
    if (error.code === 'ERR_TEVRA_TRANSCEIVER') return 'noEvent';
    throw error;
  }
}

async function run({ target, part, irq }) {
  const { Transceiver, SimulatedAir } = require('../transceiver');
  const { readRegisters } = require('../lib/transceiver');
  const options = target.simulate ? { simulate: new SimulatedAir(), part } : target.open;
  const transceiver = await Transceiver.open(options);
  try {
    // The registers first: they are compared with the reset values.
    const registers = await readRegisters(transceiver);
    const irqLine = irq ? await checkLine(transceiver) : undefined;
    const where = target.simulate ? 'a simulated transceiver' : target.where;
    const out = standardOutput();
    for (const line of report(registers, { laterPart: transceiver.laterPart, where, irq, irqLine })) out.line(line);
  } finally {
    await transceiver.close();
  }
  return 0;
}

async function main(argv) {
  const plan = parse(argv);
  return reported('probe', () => run(plan));
}

module.exports = { usage, exitCodes, main, report };
