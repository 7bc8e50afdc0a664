// tevra advertise: sends an advertisement on channels 37, 38 and 39 from a
// transceiver, as a BLE advertiser does, until Ctrl-C or --duration.
'use strict';

const { parseOptions, json } = require('./common');
const { OPTIONS: BEACON_OPTIONS, OPTIONS_USAGE: BEACON_USAGE } = require('./beacon');
const {
  DEVICE_OPTIONS, DEVICE_USAGE, DURATION_OPTION, DURATION_USAGE, PA_LEVEL_OPTION, PA_LEVEL_USAGE, TRANSCEIVER_FAILED,
  paLevelOption, radioTarget, positiveNumber, intervalOption, advertisementOf, startRun, reported, describe,
} = require('./on_air');

const usage = `\
  tevra advertise --mac ADDR [--name N] [--tx-power P] [--battery L]
                  [--temperature C] [--url U] [--url-power P]
                  (--spi PATH --ce CHIP:LINE [--irq CHIP:LINE] | --simulate)
                  [--interval MS] [--pa-level L] [--json] [--duration S]
      Sends the advertisement that tevra beacon builds on channels 37, 38
      and 39, every MS milliseconds plus a random 0 to 10, until Ctrl-C;
      then powers the part down and prints the count of events.
${BEACON_USAGE}${DEVICE_USAGE}\
        --simulate       a simulated transceiver on a simulated air instead
${DURATION_USAGE}\
        --interval MS    20 to 10240 (default 100)
${PA_LEVEL_USAGE}\
        --json           one JSON object per advertising event and line,
                         { time, event, channels }: seconds since the start,
                         the count from 0, the channels sent on (the other
                         lines go to standard error)
`;

const exitCodes = { 1: TRANSCEIVER_FAILED };

const OPTIONS = {
  ...BEACON_OPTIONS, ...DEVICE_OPTIONS, ...DURATION_OPTION, ...PA_LEVEL_OPTION, interval: { value: 'MS' }, json: {},
};

// What to run, from the arguments; throws a UsageError.
function parse(argv) {
  const { values } = parseOptions(argv, OPTIONS);
  return {
    ...advertisementOf(values),
    target: radioTarget(values),
    intervalMs: intervalOption(values.interval),
    paLevel: paLevelOption(values['pa-level']),
    json: values.json === true,
    seconds: positiveNumber('duration', values.duration, 1e6),
  };
}

async function open(target) {
  const { Transceiver, SimulatedAir } = require('../transceiver');
  if (target.simulate) return Transceiver.open({ simulate: new SimulatedAir() });
  return Transceiver.open(target.open);
}

async function run({ frames, advertisement, target, intervalMs, paLevel, json: asJson, seconds }) {
  const { runAdvertising } = require('../lib/ble_air');
  const { signal, line, info, done } = startRun(seconds, { dataOnOutput: asJson });
  const channels = frames.map(({ channel }) => channel);
  let transceiver;
  let events = 0;
  const started = performance.now();
  try {
    transceiver = await open(target);
    const power = paLevel === undefined ? '' : ` at ${[-18, -12, -6, 0][paLevel]} dBm`;
    info(`Advertising ${describe(advertisement)} on ${target.where}: channels 37, 38, 39 `
      + `every ${intervalMs} ms (+0 to 10 ms)${power}${seconds === undefined ? '; Ctrl-C stops' : ` for ${seconds} s`}`);
    await runAdvertising(transceiver, frames, { intervalMs, paLevel, signal }, (event) => {
      events += 1;
      if (asJson) line(json({ time: (performance.now() - started) / 1000, event, channels }));
    });
  } catch (error) {
    if (!signal.aborted || error.name !== 'AbortError') throw error; // Ctrl-C or --duration: done
  } finally {
    done();
    await transceiver?.close();
  }
  const elapsed = (performance.now() - started) / 1000;
  info(`Sent ${events} advertising event${events === 1 ? '' : 's'} (${events * frames.length} packets) `
    + `in ${elapsed.toFixed(1)} s; the part is powered down.`);
  return 0;
}

async function main(argv) {
  const plan = parse(argv);
  return reported('advertise', () => run(plan));
}

module.exports = { usage, exitCodes, main };
