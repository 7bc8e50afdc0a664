// What `tevra advertise` and `tevra scan` share: the options that say which
// transceiver to use, opening it, the end of a run (a duration or Ctrl-C),
// and an advertisement as one line of text.
'use strict';

const { UsageError } = require('./beacon_options');

const RADIO_OPTIONS = Object.freeze({
  spi: { type: 'string' },
  ce: { type: 'string' },
  irq: { type: 'string' },
  simulate: { type: 'boolean' },
  duration: { type: 'string' },
});

const RADIO_USAGE = `        --spi PATH       the transceiver's SPI device, e.g. /dev/spidev0.0
        --ce CHIP:LINE   the GPIO line wired to CE, e.g. gpiochip0:25, or LINE
                         alone on the board's header chip
        --irq CHIP:LINE  the GPIO line wired to IRQ (optional; without it the
                         part's status is polled)
        --simulate       a simulated transceiver on a simulated air instead
        --duration S     stop after S seconds (default: at Ctrl-C)
`;

// "gpiochip0:25", "pinctrl-rp1:25" or "25": { chip, line }, chip left out
// for the header's chip.
function lineOption(option, text) {
  const match = /^(?:(.+):)?(\d+)$/.exec(text);
  if (match === null || Number(match[2]) > 0xffff) {
    throw new UsageError(`--${option} must be CHIP:LINE or LINE, as gpiochip0:25 or 25, not '${text}'`);
  }
  return match[1] === undefined ? { line: Number(match[2]) } : { chip: match[1], line: Number(match[2]) };
}

// The options of Transceiver.open() that the options name, without the
// simulated air (the caller adds it), and how to say where it is.
function radioTarget(values) {
  if (values.simulate) {
    for (const option of ['spi', 'ce', 'irq']) {
      if (values[option] !== undefined) throw new UsageError(`--${option} and --simulate exclude each other`);
    }
    return { simulate: true, where: 'a simulated transceiver' };
  }
  if (values.spi === undefined || values.ce === undefined) {
    throw new UsageError('name the transceiver with --spi PATH --ce CHIP:LINE, or try --simulate');
  }
  const ce = lineOption('ce', values.ce);
  const irq = values.irq === undefined ? undefined : lineOption('irq', values.irq);
  const lines = `CE ${values.ce}${irq ? `, IRQ ${values.irq}` : ', no IRQ line'}`;
  return { open: { spi: values.spi, ce, ...(irq && { irq }) }, where: `${values.spi} (${lines})` };
}

function positiveNumber(option, text, max) {
  const value = Number(text);
  if (text === undefined) return undefined;
  if (text.trim() === '' || !Number.isFinite(value) || value <= 0 || value > max) {
    throw new UsageError(`--${option} must be a number above 0 and at most ${max}, not '${text}'`);
  }
  return value;
}

// An AbortSignal that aborts after `seconds` (if given) or at Ctrl-C, and
// its cleanup; the process then exits 0 once the command has shut down.
function runSignal(seconds) {
  const controller = new AbortController();
  const stop = () => controller.abort();
  process.once('SIGINT', stop);
  process.once('SIGTERM', stop);
  const timer = seconds === undefined ? undefined : setTimeout(stop, seconds * 1000);
  return {
    signal: controller.signal,
    done() {
      clearTimeout(timer);
      process.off('SIGINT', stop);
      process.off('SIGTERM', stop);
    },
  };
}

const colons = (bytes) => Buffer.from(bytes).toString('hex').replace(/(..)(?!$)/g, '$1:');

// Text from the air, quoted, with quotes, backslashes and every control,
// format or unassigned character escaped, so it cannot drive the terminal.
function quoted(text) {
  const escaped = text.replace(/["\\]/g, '\\$&').replace(/\p{C}/gu, (character) => {
    const code = character.codePointAt(0).toString(16).padStart(4, '0');
    return code.length > 4 ? `\\u{${code}}` : `\\u${code}`;
  });
  return `"${escaped}"`;
}

// A single-precision value in the fewest digits that read back as the same float.
function float32Text(value) {
  if (!Number.isFinite(value)) return String(value);
  for (let digits = 1; digits < 9; digits++) {
    const text = value.toPrecision(digits);
    if (Math.fround(Number(text)) === value) return String(Number(text));
  }
  return String(value);
}

// AD types that the line shows by name: Flags, the names, TX Power Level.
const SHOWN_TYPES = new Set([0x01, 0x08, 0x09, 0x0a]);
const SERVICE_DATA = 0x16;

// parsePdu()'s result in one line: address, then the values it carries.
function describe(ad) {
  const parts = [`${colons(ad.macAddress)} (${ad.randomAddress ? 'random' : 'public'})`];
  if (ad.type !== 'ADV_NONCONN_IND') parts.push(String(ad.type));
  if (ad.shortName !== null) parts.push(`name ${quoted(ad.shortName)}`);
  if (ad.txPower !== null) parts.push(`tx power ${ad.txPower} dBm`);
  if (ad.batteryCharge) parts.push(`battery ${ad.batteryCharge.data} %`);
  if (ad.temperature) parts.push(`temperature ${float32Text(ad.temperature.data)} °C`);
  if (ad.url) parts.push(`URL ${quoted(ad.url.data)} (${ad.url.paLevel} dBm)`);
  const services = [ad.batteryCharge, ad.temperature, ad.url].filter(Boolean).length;
  const others = ad.structures.filter(({ type }) => !SHOWN_TYPES.has(type)).length - services;
  if (others > 0) parts.push(`${others} other AD structure${others === 1 ? '' : 's'}`);
  if (ad.truncated) parts.push('(cut)');
  return parts.join('  ');
}

// A message for a failure to open or drive the transceiver.
const failure = (command, error) => `tevra ${command}: ${error.message}`;

module.exports = {
  RADIO_OPTIONS,
  RADIO_USAGE,
  radioTarget,
  positiveNumber,
  runSignal,
  describe,
  quoted,
  failure,
};
