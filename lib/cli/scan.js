// tevra scan: listens on the advertising channels in turn and prints every
// advertisement that passes the CRC, until Ctrl-C or --duration.
'use strict';

const { UsageError, parseOptions, quote, json } = require('./common');
const { OPTIONS: BEACON_OPTIONS } = require('./beacon');
const {
  DEVICE_OPTIONS, DEVICE_USAGE, DURATION_OPTION, DURATION_USAGE, TRANSCEIVER_FAILED,
  radioTarget, positiveNumber, intervalOption, advertisementOf, startRun, reported, describe,
} = require('./on_air');

const usage = `\
  tevra scan [--channel 37|38|39 ...] [--dwell MS] [--no-duplicates]
             [--json] (--spi PATH --ce CHIP:LINE [--irq CHIP:LINE] |
             --simulate) [--duration S]
      Listens on each channel in turn for MS milliseconds and prints one line
      per advertisement: seconds since the start, channel, address, name and
      values; at the end, the count of frames, noise and CRC failures.
        --channel C      listen on channel C (37, 38 or 39; repeat for
                         several; default all three)
        --dwell MS       milliseconds on each channel, 1 to 60000
                         (default 100)
        --no-duplicates  print an address with given advertising data once
        --json           one JSON object per advertisement and line (Buffers
                         as hex; the other lines go to standard error)
${DEVICE_USAGE}\
        --simulate       a simulated transceiver on a simulated air instead
${DURATION_USAGE}\
      With --simulate, the options of tevra beacon (--mac ...) and
      --interval MS add a simulated advertiser on the same simulated air.
`;

const exitCodes = { 1: TRANSCEIVER_FAILED };

const OPTIONS = {
  ...BEACON_OPTIONS,
  ...DEVICE_OPTIONS,
  ...DURATION_OPTION,
  channel: { value: 'C', multiple: true },
  dwell: { value: 'MS' },
  'no-duplicates': {},
  json: {},
  interval: { value: 'MS' },
};

function channelsOption(texts = ['37', '38', '39']) {
  return texts.map((text) => {
    if (!['37', '38', '39'].includes(text)) throw new UsageError(`--channel must be 37, 38 or 39, not ${quote(text)}`);
    return Number(text);
  });
}

// The simulated advertiser of --simulate with beacon options, or null.
function simulatedAdvertiser(values, target) {
  if (!Object.keys(BEACON_OPTIONS).some((name) => values[name] !== undefined)) {
    if (values.interval !== undefined) throw new UsageError('--interval needs --simulate and the options of an advertisement');
    return null;
  }
  if (!target.simulate) throw new UsageError('the options of an advertisement (--mac ...) need --simulate');
  return { ...advertisementOf(values), intervalMs: intervalOption(values.interval) };
}

function parse(argv) {
  const { values } = parseOptions(argv, OPTIONS);
  const target = radioTarget(values);
  return {
    target,
    options: {
      channels: channelsOption(values.channel),
      dwellMs: values.dwell === undefined ? 100 : positiveNumber('dwell', values.dwell, 60000),
      duplicates: !values['no-duplicates'],
    },
    json: Boolean(values.json),
    seconds: positiveNumber('duration', values.duration, 1e6),
    advertiser: simulatedAdvertiser(values, target),
  };
}

// The transceiver to scan with, and the simulated advertiser's run, if any.
async function openAll(plan, signal) {
  const { Transceiver, SimulatedAir } = require('../../transceiver');
  if (!plan.target.simulate) return { scanner: await Transceiver.open(plan.target.open), others: [] };
  const air = new SimulatedAir();
  const scanner = await Transceiver.open({ simulate: air });
  if (plan.advertiser === null) return { scanner, others: [] };
  const advertiser = await Transceiver.open({ simulate: air });
  const { advertise } = require('../ble_air');
  const { frames, intervalMs } = plan.advertiser;
  // Awaited after the scan; a failure meanwhile waits there.
  const running = advertise(advertiser, frames, { intervalMs, signal }).then(() => null, (error) => error);
  return { scanner, others: [advertiser], running };
}

async function run(plan) {
  const { scan } = require('../ble_air');
  const { signal, line, info, done } = startRun(plan.seconds, { dataOnOutput: plan.json });
  let opened;
  try {
    opened = await openAll(plan, signal);
  } finally {
    if (opened === undefined) done();
  }
  const { scanner, others, running } = opened;
  const start = process.hrtime.bigint();
  const scanning = scan(scanner, { ...plan.options, signal });
  try {
    if (plan.advertiser) {
      const { advertisement, intervalMs } = plan.advertiser;
      info(`Simulated advertiser on the same simulated air: ${describe(advertisement)}, every ${intervalMs} ms`);
    } else if (plan.target.simulate) {
      info('Nothing advertises on this simulated air: give the options of tevra beacon (--mac ...) for an advertiser');
    }
    info(`Scanning channel${plan.options.channels.length > 1 ? 's' : ''} ${plan.options.channels.join(', ')} `
      + `on ${plan.target.where}, ${plan.options.dwellMs} ms on each`
      + `${plan.seconds === undefined ? '; Ctrl-C stops' : ` for ${plan.seconds} s`}`);
    for await (const { channel, time, pdu, advertisement } of scanning) {
      const seconds = Number(time - start) / 1e9;
      if (plan.json) line(json({ time: seconds, channel, pdu, advertisement }));
      else line(`${seconds.toFixed(3).padStart(8)}  ${channel}  ${describe(advertisement)}`);
    }
    const failed = await running;
    if (failed) throw failed;
  } finally {
    done();
    await Promise.all([scanner, ...others].map((transceiver) => transceiver.close()));
  }
  const { frames, duplicates, noise, crcFailures } = scanning.stats;
  info(`${frames} frame${frames === 1 ? '' : 's'} passed the CRC${plan.options.duplicates ? '' : ` (${duplicates} duplicates not printed)`}, `
    + `${noise} noise, ${crcFailures} CRC failure${crcFailures === 1 ? '' : 's'}`);
  return 0;
}

async function main(argv) {
  const plan = parse(argv);
  return reported('scan', () => run(plan));
}

module.exports = { usage, exitCodes, main };
