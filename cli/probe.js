// tevra probe: opens the transceiver, reads every register and says what
// answered: the part's generation, each register in hex with its meaning,
// and a verdict. The first thing to run with a new module. With --keep: the
// registers as another program left them, without the reset.
'use strict';

const { UsageError, parseOptions, quote, spaced, json, standardOutput } = require('./common');
const { DEVICE_OPTIONS, DEVICE_USAGE, TRANSCEIVER_FAILED, radioTarget, reported } = require('./on_air');

const usage = `\
  tevra probe (--spi PATH --ce CHIP:LINE [--irq CHIP:LINE] |
               --simulate [--part KIND]) [--keep] [--json]
      Opens the transceiver (which resets it), prints its generation, every
      register in hex with what its bits mean, and a verdict; exits 1 when
      nothing answered. With an IRQ line it checks that the line falls when
      the part raises an event (the part sends one packet for it).
${DEVICE_USAGE}\
        --keep           open without the reset and print the registers as
                         another program left them; the registers other than
                         their reset values are listed as information. No
                         register is written, so neither the generation (shown
                         as the later part's) nor the IRQ line is checked
        --simulate       probe a simulated transceiver instead
        --part KIND      with --simulate: later (default), older, deadLow
                         (every byte reads 0x00) or deadHigh (0xFF), as
                         Transceiver.open() names them
        --json           the dump as one JSON object: the part, every register
                         (bytes in hex, decoded fields, meaning, whether it
                         differs from its reset value), the IRQ check, the
                         verdict (with --keep: "reset": false, "part":
                         "unknown" and a note in place of the verdict)
`;

const exitCodes = { 1: ['no transceiver answered', TRANSCEIVER_FAILED] };

const OPTIONS = { ...DEVICE_OPTIONS, part: { value: 'KIND' }, keep: {}, json: {} };

// The simulated parts by the names open() takes, and the older spellings.
const PARTS = { later: 'later', older: 'older', deadLow: 'deadLow', deadHigh: 'deadHigh' };
const PART_ALIASES = { 'dead-low': 'deadLow', 'dead-high': 'deadHigh' };

const hex = (byte) => byte.toString(16).padStart(2, '0');
const plural = (count, word) => `${count} ${word}${count === 1 ? '' : 's'}`;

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
function registerTable(decoded, laterPart) {
  const expected = expectedAfterOpen(laterPart);
  const width = Math.max(...decoded.map(({ name }) => name.length));
  const lines = [`addr  ${'register'.padEnd(width)}  value           meaning`];
  const differing = [];
  for (const { address, name, bytes, meaning } of decoded) {
    const want = expected.get(address);
    const differs = want !== undefined && !want.equals(bytes);
    if (differs) differing.push(`0x${hex(address)} ${name} reads ${spaced(bytes)}, not ${spaced(want)}`);
    lines.push(`0x${hex(address)}  ${name.padEnd(width)}  ${spaced(bytes).padEnd(14)}${differs ? '*' : ' '} ${meaning}`);
  }
  return { lines, differing };
}

// The dump as one object, for --json: `registers` as registers() gives them,
// each with `differs` (from its reset value), and the verdict's lines.
function reportObject(registers, { laterPart, where, irq, irqLine, keep }) {
  const { decodeRegisters } = require('../lib/transceiver/registers');
  const decoded = decodeRegisters(registers, laterPart);
  const expected = expectedAfterOpen(laterPart);
  const { differing } = registerTable(decoded, laterPart);
  const found = {
    part: keep ? 'unknown' : laterPart ? 'later' : 'older',
    where,
    reset: !keep,
    registers: decoded.map((register) => {
      const want = expected.get(register.address);
      return { ...register, differs: want !== undefined && !want.equals(register.bytes) };
    }),
    resetValues: differing.length === 0,
    irqLine: irqLine ?? null,
  };
  if (keep) return { ...found, note: keptNote(differing).join('\n') };
  return { ...found, verdict: verdict(differing, irq, irqLine).join('\n') };
}

// What --keep says of the registers other than their reset values: that
// another program set them, not that the part is at fault.
function keptNote(differing) {
  if (differing.length === 0) return ['Every register holds its reset value.'];
  return [
    `As left, not a fault: ${plural(differing.length, 'register')} hold${differing.length === 1 ? 's' : ''} `
      + 'other than the reset value (marked *):',
    ...differing.map((text) => `  ${text}`),
  ];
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

// What probe prints for the registers read (as read, or as registers()
// gives them), as lines of text. `irqLine`:
// what the IRQ check found (a key of IRQ_LINES), undefined when not run.
function report(registers, { laterPart, where, irq, irqLine, keep }) {
  const { decodeRegisters } = require('../lib/transceiver/registers');
  const { lines, differing } = registerTable(decodeRegisters(registers, laterPart), laterPart);
  if (keep) {
    return [
      `A part answered on ${where}: its registers as left, without a reset. Its generation is not `
        + "told without writing a register: they are decoded as the later part's.",
      '',
      ...lines,
      '',
      ...keptNote(differing),
    ];
  }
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
  const { part, keep, json: asJson, ...radio } = values;
  const target = radioTarget(radio);
  if (part !== undefined) {
    if (!target.simulate) throw new UsageError('--part needs --simulate');
    if (!Object.hasOwn(PARTS, part) && !Object.hasOwn(PART_ALIASES, part)) {
      throw new UsageError(`--part must be later, older, deadLow or deadHigh, not ${quote(part)}`);
    }
  }
  return {
    target,
    part: PARTS[part ?? 'later'] ?? PART_ALIASES[part],
    irq: target.simulate || target.open.irq !== undefined,
    keep: keep === true,
    asJson: asJson === true,
  };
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

async function run({ target, part, irq, keep, asJson }) {
  const { Transceiver, SimulatedAir } = require('../transceiver');
  const options = target.simulate ? { simulate: new SimulatedAir(), part } : target.open;
  const transceiver = await Transceiver.open({ ...options, reset: !keep });
  try {
    // The registers first: they are compared with the reset values.
    const registers = await transceiver.registers();
    // The check writes registers and sends a packet: not with --keep.
    const irqLine = irq && !keep ? await checkLine(transceiver) : undefined;
    const where = target.simulate ? 'a simulated transceiver' : target.where;
    const out = standardOutput();
    const found = { laterPart: transceiver.laterPart, where, irq, irqLine, keep };
    if (asJson) out.line(json(reportObject(registers, found)));
    else for (const line of report(registers, found)) out.line(line);
  } finally {
    await transceiver.close();
  }
  return 0;
}

// run(), with the pointer to tevra probe left out of a dead bus's message.
async function probed(plan) {
  try {
    return await run(plan);
  } catch (error) {
    if (error.code !== 'ERR_TEVRA_NO_TRANSCEIVER') throw error;
    const { PROBE_HINT } = require('../lib/transceiver/errors');
    error.message = error.message.replace(PROBE_HINT, '');
    throw error;
  }
}

async function main(argv) {
  const plan = parse(argv);
  return reported('probe', () => probed(plan));
}

module.exports = { usage, exitCodes, main, report };
