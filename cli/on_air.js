// What the commands that drive a transceiver share: the options that say
// which one to use, the end of a run (a duration, Ctrl-C, or an output that
// cannot be written), the report of a failed run, and an advertisement as
// one line of text.
'use strict';

const {
  UsageError, quote, quotedText, float32Text, colons, standardOutput, say,
} = require('./common');
const { beaconFields, OPTIONS: BEACON_OPTIONS } = require('./beacon');

// The options that name the transceiver; each command says what its
// --simulate adds.
const DEVICE_OPTIONS = Object.freeze({
  spi: { value: 'PATH' },
  ce: { value: 'CHIP:LINE' },
  irq: { value: 'CHIP:LINE' },
  simulate: {},
});

const DEVICE_USAGE = `\
        --spi PATH       the transceiver's SPI device, e.g. /dev/spidev0.0
        --ce CHIP:LINE   the GPIO line wired to CE, e.g. gpiochip0:25, or LINE
                         alone on the board's header chip
        --irq CHIP:LINE  the GPIO line wired to IRQ (optional; without it the
                         part's status is polled); TEVRA_SPI, TEVRA_CE
                         and TEVRA_IRQ in the environment stand for these
                         three when they are not given
`;

// --pa-level: a PaLevel by name, in any case, or by number.
const PA_LEVEL_OPTION = Object.freeze({ 'pa-level': { value: 'L' } });
const PA_LEVEL_USAGE = `\
        --pa-level L     the transmit power, a PaLevel: min (-18 dBm), low
                         (-12), high (-6) or max (0 dBm, default), or 0 to 3
`;
const PA_LEVELS = { MIN: 0, LOW: 1, HIGH: 2, MAX: 3 };

// The PaLevel number that --pa-level `text` names, or undefined for none.
function paLevelOption(text) {
  if (text === undefined) return undefined;
  const name = text.toUpperCase();
  if (Object.hasOwn(PA_LEVELS, name)) return PA_LEVELS[name];
  if (/^[0-3]$/.test(text)) return Number(text);
  throw new UsageError(`--pa-level must be min, low, high or max (or 0 to 3), not ${quote(text)}`);
}

const DURATION_OPTION = Object.freeze({ duration: { value: 'S' } });
const DURATION_USAGE = '        --duration S     stop after S seconds (default: at Ctrl-C)\n';

// The exit code of a run that failed.
const TRANSCEIVER_FAILED = 'the transceiver failed';

// The environment variable that stands for each device option.
const DEVICE_VARIABLES = Object.freeze({ spi: 'TEVRA_SPI', ce: 'TEVRA_CE', irq: 'TEVRA_IRQ' });

// "gpiochip0:25", "pinctrl-rp1:25" or "25" of `given` (the option or the
// variable it came from): { chip, line }, chip left out for the header's chip.
function lineOption(given, text) {
  const match = /^(?:(.+):)?(\d+)$/.exec(text);
  if (match === null || Number(match[2]) > 0xffff) {
    throw new UsageError(`${given} must be CHIP:LINE or LINE, as gpiochip0:25 or 25, not ${quote(text)}`);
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
  const { given, texts } = deviceTexts(values);
  if (texts.spi === undefined || texts.ce === undefined) {
    throw new UsageError('name the transceiver with --spi PATH --ce CHIP:LINE (or TEVRA_SPI and TEVRA_CE in '
      + 'the environment), or try --simulate');
  }
  const ce = lineOption(given.ce, texts.ce);
  const irq = texts.irq === undefined ? undefined : lineOption(given.irq, texts.irq);
  const lines = `CE ${texts.ce}${irq ? `, IRQ ${texts.irq}` : ', no IRQ line'}`;
  const fromEnvironment = Object.values(given).filter((name) => !name.startsWith('--'));
  const from = fromEnvironment.length === 0 ? '' : `; from ${fromEnvironment.join(', ')}`;
  return { open: { spi: texts.spi, ce, ...(irq && { irq }) }, where: `${texts.spi} (${lines}${from})` };
}

// The text of each device option, given or else from its environment
// variable (an empty one counts as unset), and where each came from.
function deviceTexts(values) {
  const given = {};
  const texts = {};
  for (const [option, variable] of Object.entries(DEVICE_VARIABLES)) {
    const fromEnvironment = process.env[variable] || undefined;
    texts[option] = values[option] ?? fromEnvironment;
    if (values[option] !== undefined) given[option] = `--${option}`;
    else if (fromEnvironment !== undefined) given[option] = variable;
  }
  return { given, texts };
}

function positiveNumber(option, text, max) {
  const value = Number(text);
  if (text === undefined) return undefined;
  if (text.trim() === '' || !Number.isFinite(value) || value <= 0 || value > max) {
    throw new UsageError(`--${option} must be a number above 0 and at most ${max}, not ${quote(text)}`);
  }
  return value;
}

// The frames of the advertisement that the options of tevra beacon make,
// and that advertisement as parsePdu() reads it.
function advertisementOf(values) {
  const { beacon, buildPdu, parsePdu } = require('../advertising');
  const fields = beaconFields(values);
  return { frames: beacon(fields), advertisement: parsePdu(buildPdu(fields)) };
}

// The milliseconds between advertising events: 20 to 10240 (default 100).
function intervalOption(text) {
  if (text === undefined) return 100;
  const value = Number(text);
  if (text.trim() === '' || !(value >= 20 && value <= 10240)) {
    throw new UsageError(`--interval must be a number of milliseconds from 20 to 10240, not ${quote(text)}`);
  }
  return value;
}

// The simulated advertiser that --simulate with the options of tevra beacon
// adds (scan, gateway), or null when none of them is given.
function simulatedAdvertiser(values, target) {
  if (!Object.keys(BEACON_OPTIONS).some((name) => values[name] !== undefined)) {
    if (values.interval !== undefined) throw new UsageError('--interval needs --simulate and the options of an advertisement');
    return null;
  }
  if (!target.simulate) throw new UsageError('the options of an advertisement (--mac ...) need --simulate');
  return { ...advertisementOf(values), intervalMs: intervalOption(values.interval) };
}

/**
 * The run of a command that goes on until `seconds` pass (if given), Ctrl-C,
 * or a line of its output cannot be written: nobody reads on, so the run
 * stops there (bin/tevra.js then says why, or exits quietly for a closed
 * pipe). `line(text)` prints on the standard output; `info(text)` prints
 * there too, or on standard error when the standard output carries data.
 */
function startRun(seconds, { dataOnOutput = false } = {}) {
  const controller = new AbortController();
  const stop = () => controller.abort();
  process.once('SIGINT', stop);
  process.once('SIGTERM', stop);
  const timer = seconds === undefined ? undefined : setTimeout(stop, seconds * 1000);
  const out = standardOutput();
  const line = (text) => {
    out.line(text);
    if (out.failure !== null) stop();
  };
  return {
    signal: controller.signal,
    line,
    info: dataOnOutput ? say : line,
    done() {
      clearTimeout(timer);
      process.off('SIGINT', stop);
      process.off('SIGTERM', stop);
    },
  };
}

// The exit code of `run()`, which drives the transceiver: 1, said in one
// line, when it fails.
async function reported(command, run) {
  try {
    return await run();
  } catch (error) {
    say(`tevra ${command}: ${error.message}`);
    return 1;
  }
}

// AD types that the line shows by name: Flags, the names, TX Power Level.
const SHOWN_TYPES = new Set([0x01, 0x08, 0x09, 0x0a]);

// parsePdu()'s result in one line: address, then the values it carries.
function describe(ad) {
  const parts = [`${colons(ad.macAddress)} (${ad.randomAddress ? 'random' : 'public'})`];
  if (ad.type !== 'ADV_NONCONN_IND') parts.push(String(ad.type));
  if (ad.shortName !== null) parts.push(`name ${quotedText(ad.shortName)}`);
  if (ad.txPower !== null) parts.push(`tx power ${ad.txPower} dBm`);
  if (ad.batteryCharge) parts.push(`battery ${ad.batteryCharge.data} %`);
  if (ad.temperature) parts.push(`temperature ${float32Text(ad.temperature.data)} °C`);
  if (ad.url) parts.push(`URL ${quotedText(ad.url.data)} (${ad.url.paLevel} dBm)`);
  const services = [ad.batteryCharge, ad.temperature, ad.url].filter(Boolean).length;
  const others = ad.structures.filter(({ type }) => !SHOWN_TYPES.has(type)).length - services;
  if (others > 0) parts.push(`${others} other AD structure${others === 1 ? '' : 's'}`);
  if (ad.truncated) parts.push('(cut)');
  return parts.join('  ');
}

// A long call's end: null when the run's own signal (Ctrl-C, --duration)
// aborted it, which rejects with an AbortError; else the error.
function endOf(error, signal) {
  return signal.aborted && error?.name === 'AbortError' ? null : error;
}

module.exports = {
  endOf,
  DEVICE_OPTIONS,
  DEVICE_USAGE,
  DURATION_OPTION,
  DURATION_USAGE,
  PA_LEVEL_OPTION,
  PA_LEVEL_USAGE,
  paLevelOption,
  TRANSCEIVER_FAILED,
  radioTarget,
  positiveNumber,
  intervalOption,
  advertisementOf,
  simulatedAdvertiser,
  startRun,
  reported,
  describe,
};
