// What Transceiver.open(options) opens: a simulated part on an air, or the
// part on an SPI device with its CE line and, when given, its IRQ line.
'use strict';

const { invalidType, outOfRange } = require('../errors');
const { integerIn, booleanArg, objectArg } = require('../arguments');

function stringArg(name, value) {
  if (typeof value !== 'string') throw invalidType(name, 'of type string', value);
  if (value.length === 0 || value.includes('\0')) throw outOfRange(name, 'a non-empty text without NUL', JSON.stringify(value));
  return value;
}

// { chip, line }: chip a path, a name or a label, or left out; a bare line
// number stands for { line } on the default chip.
function lineArg(name, value) {
  if (typeof value === 'number') return { chip: '', line: integerIn(name, value, 0, 0xffff) };
  if (value === null || typeof value !== 'object') throw invalidType(name, 'of type object ({ chip, line }) or number', value);
  objectArg(name, value);
  const chip = value.chip === undefined ? '' : stringArg(`${name}.chip`, value.chip);
  return { chip, line: integerIn(`${name}.line`, value.line, 0, 0xffff) };
}

// options.reset: false opens the part as another program left it.
function resetArg(options) {
  return booleanArg('options.reset', options.reset, true);
}

// { simulate, part, irq, reset, path } with `partKinds` the native module's numbers
// of the simulated parts and `airHandle(air)` the air's native handle.
function simulatedTarget(options, partKinds, airHandle) {
  const air = airHandle(options.simulate);
  for (const name of ['spi', 'ce', 'speedHz']) {
    if (options[name] !== undefined) {
      throw invalidType(`options.${name}`, 'left out with options.simulate', options[name]);
    }
  }
  const part = options.part ?? 'later';
  if (typeof part !== 'string' || !Object.hasOwn(partKinds, part)) {
    throw outOfRange('options.part', `one of ${Object.keys(partKinds).join(', ')}`, JSON.stringify(part));
  }
  const irq = booleanArg('options.irq', options.irq, true);
  return { simulate: air, part: partKinds[part], irq, reset: resetArg(options), path: '' };
}

/**
 * The checked options of open: a simulated target or { spi, speedHz, ce,
 * irq, reset, path }; `partKinds` and `airHandle` as simulatedTarget takes them.
 */
function openTarget(options, partKinds, airHandle) {
  objectArg('options', options);
  if (options.simulate !== undefined) return simulatedTarget(options, partKinds, airHandle);
  if (options.part !== undefined) throw invalidType('options.part', 'left out without options.simulate', options.part);
  const spi = stringArg('options.spi', options.spi);
  const speedHz = options.speedHz === undefined ? 8_000_000 : integerIn('options.speedHz', options.speedHz, 1, 10_000_000);
  const ce = lineArg('options.ce', options.ce);
  const irq = options.irq === undefined ? null : lineArg('options.irq', options.irq);
  return { spi, speedHz, ce, irq, reset: resetArg(options), path: spi };
}

module.exports = { openTarget };
