// tevra advertise: sends an advertisement on channels 37, 38 and 39 from a
// transceiver, as a BLE advertiser does, until Ctrl-C or --duration.
'use strict';

const { parseArgs } = require('node:util');
const {
  BEACON_OPTIONS, BEACON_USAGE, UsageError, beaconFields, joinNegativeNumbers, isUsageError,
} = require('./beacon_options');
const {
  RADIO_OPTIONS, RADIO_USAGE, radioTarget, positiveNumber, runSignal, describe, failure,
} = require('./on_air');

const usage = `  tevra advertise --mac ADDR [--name N] [--tx-power P] [--battery L]
                  [--temperature C] [--url U] [--url-power P]
                  (--spi PATH --ce CHIP:LINE [--irq CHIP:LINE] | --simulate)
                  [--interval MS] [--duration S]
      Sends the advertisement that tevra beacon builds on channels 37, 38
      and 39, every MS milliseconds plus a random 0 to 10, until Ctrl-C;
      then powers the part down and prints the count of events.
${BEACON_USAGE}${RADIO_USAGE}        --interval MS    20 to 10240 (default 100)
  Exit codes: 0 done, 1 the transceiver failed, 2 bad arguments.
`;

const OPTIONS = { ...BEACON_OPTIONS, ...RADIO_OPTIONS, interval: { type: 'string' }, help: { type: 'boolean', short: 'h' } };

// The interval option: 20 to 10240 ms.
function intervalOption(text) {
  if (text === undefined) return 100;
  const value = Number(text);
  if (text.trim() === '' || !(value >= 20 && value <= 10240)) {
    throw new UsageError(`--interval must be a number of milliseconds from 20 to 10240, not '${text}'`);
  }
  return value;
}

// What to run, from the arguments; throws a usage error.
function parse(argv) {
  const { values } = parseArgs({ args: joinNegativeNumbers(argv), options: OPTIONS, strict: true });
  if (values.help) return { help: true };
  const { beacon, buildPdu, parsePdu } = require('../../advertising');
  const fields = beaconFields(values);
  return {
    frames: beacon(fields),
    advertisement: parsePdu(buildPdu(fields)),
    target: radioTarget(values),
    intervalMs: intervalOption(values.interval),
    seconds: positiveNumber('duration', values.duration, 1e6),
  };
}

async function open(target) {
  const { Transceiver, SimulatedAir } = require('../../transceiver');
  if (target.simulate) return Transceiver.open({ simulate: new SimulatedAir() });
  return Transceiver.open(target.open);
}

async function run({ frames, advertisement, target, intervalMs, seconds }) {
  const { runAdvertising } = require('../ble_air');
  const transceiver = await open(target);
  const run = runSignal(seconds);
  let events = 0;
  const started = performance.now();
  try {
    console.log(`Advertising ${describe(advertisement)} on ${target.where}: channels 37, 38, 39 `
      + `every ${intervalMs} ms (+0 to 10 ms)${seconds === undefined ? '; Ctrl-C stops' : ` for ${seconds} s`}`);
    await runAdvertising(transceiver, frames, { intervalMs, signal: run.signal }, () => { events += 1; });
  } finally {
    run.done();
    await transceiver.close();
  }
  const elapsed = (performance.now() - started) / 1000;
  console.log(`Sent ${events} advertising event${events === 1 ? '' : 's'} (${events * frames.length} packets) `
    + `in ${elapsed.toFixed(1)} s; the part is powered down.`);
  return 0;
}

async function main(argv) {
  let plan;
  try {
    plan = parse(argv);
  } catch (error) {
    if (!isUsageError(error)) throw error;
    console.error(`tevra advertise: ${error.message}\nRun tevra advertise --help for the options.`);
    return 2;
  }
  if (plan.help) {
    process.stdout.write(`Usage:\n${usage}`);
    return 0;
  }
  try {
    return await run(plan);
  } catch (error) {
    console.error(failure('advertise', error));
    return 1;
  }
}

module.exports = { usage, main };
