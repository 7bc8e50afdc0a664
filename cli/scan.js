// tevra scan: listens on the advertising channels in turn and prints every
// advertisement that passes the CRC, until Ctrl-C or --duration.
'use strict';

const { UsageError, parseOptions, quote, json } = require('./common');
const { OPTIONS: BEACON_OPTIONS } = require('./beacon');
const {
  DEVICE_OPTIONS, DEVICE_USAGE, DURATION_OPTION, DURATION_USAGE, TRANSCEIVER_FAILED,
  radioTarget, positiveNumber, simulatedAdvertiser, startRun, reported, describe, endOf,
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

function dwellOption(text) {
  if (text === undefined) return 100;
  const value = Number(text);
  if (text.trim() === '' || !Number.isInteger(value) || value < 1 || value > 60000) {
    throw new UsageError(`--dwell must be a whole number of milliseconds from 1 to 60000, not ${quote(text)}`);
  }
  return value;
}

function parse(argv) {
  const { values } = parseOptions(argv, OPTIONS);
  const target = radioTarget(values);
  return {
    target,
    options: {
      channels: channelsOption(values.channel),
      dwellMs: dwellOption(values.dwell),
      duplicates: !values['no-duplicates'],
    },
    json: Boolean(values.json),
    seconds: positiveNumber('duration', values.duration, 1e6),
    advertiser: simulatedAdvertiser(values, target),
  };
}

// The transceiver to scan with (the first of `opened`, where every
// transceiver opened goes), and the simulated advertiser's run, if any.
async function openAll(plan, signal, opened) {
  const { Transceiver, SimulatedAir } = require('../transceiver');
  const air = plan.target.simulate ? new SimulatedAir() : null;
  opened.push(await Transceiver.open(air ? { simulate: air } : plan.target.open));
  if (plan.advertiser === null) return { running: null };
  const advertiser = await Transceiver.open({ simulate: air });
  opened.push(advertiser);
  const { advertise } = require('../lib/ble_air');
  const { frames, intervalMs } = plan.advertiser;
  // Awaited after the scan; a failure meanwhile waits there.
  return { running: advertise(advertiser, frames, { intervalMs, signal }).then(() => null, (error) => endOf(error, signal)) };
}

async function run(plan) {
  const { scan } = require('../lib/ble_air');
  const { signal, line, info, done } = startRun(plan.seconds, { dataOnOutput: plan.json });
  const opened = [];
  let scanning;
  try {
    const { running } = await openAll(plan, signal, opened);
    const start = process.hrtime.bigint();
    scanning = scan(opened[0], { ...plan.options, signal });
    if (plan.advertiser) {
      const { advertisement, intervalMs } = plan.advertiser;
      info(`Simulated advertiser on the same simulated air: ${describe(advertisement)}, every ${intervalMs} ms`);
    } else if (plan.target.simulate) {
      info('Nothing advertises on this simulated air: give the options of tevra beacon (--mac ...) for an advertiser');
    }
    info(`Scanning channel${plan.options.channels.length > 1 ? 's' : ''} ${plan.options.channels.join(', ')} `
      + `on ${plan.target.where}, ${plan.options.dwellMs} ms on each`
      + `${plan.seconds === undefined ? '; Ctrl-C stops' : ` for ${plan.seconds} s`}`);
    try {
      for await (const { channel, time, pdu, advertisement } of scanning) {
        const seconds = Number(time - start) / 1e9;
        if (plan.json) line(json({ time: seconds, channel, pdu, advertisement }));
        else line(`${seconds.toFixed(3).padStart(8)}  ${channel}  ${describe(advertisement)}`);
      }
    } catch (error) {
      if (endOf(error, signal)) throw error;
    }
    const failed = await running;
    if (failed) throw failed;
  } finally {
    done();
    await Promise.all(opened.map((transceiver) => transceiver.close()));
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
