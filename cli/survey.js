// tevra survey: the part's received-power bit sampled on every channel, sweep
// after sweep, and drawn as a bar per channel: where Wi-Fi and other radios
// sit, and which channels are quiet.
'use strict';

const { setTimeout: sleep } = require('node:timers/promises');
const { parseOptions, integerOption, json: toJson } = require('./common');
const {
  DEVICE_OPTIONS, DEVICE_USAGE, DURATION_OPTION, TRANSCEIVER_FAILED,
  radioTarget, positiveNumber, startRun, reported,
} = require('./on_air');

const CHANNELS = 126;
const DEFAULT_SWEEPS = 20;
// How long each channel is listened to before the bit is read.
const LISTEN_MS = 1;
const BAR_WIDTH = 50;
// The simulated air of --simulate: noise on every channel, and a transmitter
// that sends without pause on each of these channels (where Wi-Fi channels 1,
// 6 and 11 are centred).
const SIMULATED_NOISE_PER_SECOND = 50;
const SIMULATED_CHANNELS = [12, 37, 62];

const usage = `\
  tevra survey (--spi PATH --ce CHIP:LINE [--irq CHIP:LINE] | --simulate)
               [--sweeps N] [--duration S] [--json]
      Listens on each channel from 0 to 125 in turn, ${LISTEN_MS} ms each, reads the
      part's received-power bit (a signal above -64 dBm) and draws, per
      channel, a bar of how often it was set: the busy channels and the
      quiet ones. Ends after the sweeps, the duration or Ctrl-C, whichever
      comes first.
${DEVICE_USAGE}        --simulate       a simulated transceiver instead, on a simulated air
                         with noise on every channel and transmitters that
                         send without pause on channels ${SIMULATED_CHANNELS.join(', ')}
        --sweeps N       sweep N times (default ${DEFAULT_SWEEPS}; 0: until the duration
                         or Ctrl-C)
        --duration S     stop after S seconds
        --json           one JSON object per sweep and line, { sweep, power }
                         (126 bits, 1 where the bit was set), then one for
                         the summary (the other lines go to standard error)
`;

const exitCodes = { 1: TRANSCEIVER_FAILED };

const OPTIONS = { ...DEVICE_OPTIONS, ...DURATION_OPTION, sweeps: { value: 'N' }, json: {} };

function parse(argv) {
  const { values } = parseOptions(argv, OPTIONS);
  const seconds = positiveNumber('duration', values.duration, 1e6);
  const sweeps = values.sweeps === undefined ? (seconds === undefined ? DEFAULT_SWEEPS : 0)
    : integerOption('sweeps', values.sweeps, 0, 1e6);
  return { target: radioTarget(values), sweeps, seconds, json: values.json === true };
}

// The listener's settings on `channel`: plain packets without CRC or
// acknowledgements, so that it answers nothing it hears.
function listenerConfig(channel) {
  const { RadioConfig, CrcLength } = require('..');
  const config = new RadioConfig();
  config.channel = channel;
  config.autoAck = 0;
  config.crcLength = CrcLength.Disabled;
  config.payloadLength = 32;
  return config;
}

// The received-power bit on `channel`, after listening there LISTEN_MS.
async function sample(radio, channel) {
  await radio.configure(listenerConfig(channel));
  const reception = radio.receive();
  // What it hears meanwhile is dropped: only the bit counts.
  const draining = (async () => {
    for await (const packet of reception) void packet;
  })();
  await sleep(LISTEN_MS);
  const power = await radio.receivedPower();
  await reception.return();
  await draining;
  return power;
}

// One sweep of every channel: 1 where the bit was set; shorter when the
// signal aborted during it.
async function sweep(radio, signal) {
  const power = [];
  for (let channel = 0; channel < CHANNELS && !signal.aborted; channel += 1) {
    power.push((await sample(radio, channel)) ? 1 : 0);
  }
  return power;
}

/**
 * The sweeps' results per channel: { sweeps, channels: [{ channel,
 * megahertz, samples, set, percent }] } (a channel that a cut sweep did not
 * reach has a sample fewer).
 */
function summaryOf(sweeps) {
  const channels = Array.from({ length: CHANNELS }, (_, channel) => {
    const seen = sweeps.filter((power) => channel < power.length);
    const set = seen.filter((power) => power[channel] === 1).length;
    return {
      channel, megahertz: 2400 + channel, samples: seen.length, set,
      percent: seen.length === 0 ? 0 : (100 * set) / seen.length,
    };
  });
  return { sweeps: sweeps.length, channels };
}

// The quietest channels, lowest first, as a phrase.
function quietest(channels) {
  const sampled = channels.filter(({ samples }) => samples > 0);
  const lowest = Math.min(...sampled.map(({ percent }) => percent));
  const quiet = sampled.filter(({ percent }) => percent === lowest).map(({ channel }) => channel);
  const shown = quiet.length > 12 ? `${quiet.slice(0, 12).join(', ')} and ${quiet.length - 12} more` : quiet.join(', ');
  return `the quietest (${Number(lowest.toFixed(1))}%): ${shown}`;
}

// A line per channel: its number, its frequency and a bar of how often the
// bit was set.
function drawing(summary) {
  const lines = [`${summary.sweeps} sweep${summary.sweeps === 1 ? '' : 's'}; each bar: how often the received-power bit was set`];
  for (const { channel, megahertz, samples, percent } of summary.channels) {
    if (samples === 0) continue;
    const bar = '#'.repeat(Math.round((percent / 100) * BAR_WIDTH)).padEnd(BAR_WIDTH, '.');
    lines.push(`${String(channel).padStart(3)}  ${megahertz} MHz  ${bar} ${percent.toFixed(0).padStart(3)}%`);
  }
  if (summary.channels.some(({ samples }) => samples > 0)) lines.push(`Channels ${quietest(summary.channels)}`);
  return lines;
}

// The transmitters of --simulate: each sends plain packets back to back on
// its channel until the signal aborts; settles with a failure, if any.
async function simulatedTransmitter(transmitter, channel, signal) {
  const { RadioConfig, DataRate } = require('..');
  const config = new RadioConfig();
  config.channel = channel;
  config.dataRate = DataRate.Mbps2;
  config.payloadLength = 1;
  config.setAutoRetries(0, 15);
  try {
    await transmitter.configure(config);
    while (!signal.aborted) {
      // Nobody acknowledges: the part sends it 16 times, 250 µs apart, on its own.
      await transmitter.send(Buffer.of(0x55)).catch((error) => {
        if (error.code !== 'ERR_TEVRA_NO_ACK') throw error;
      });
    }
    return null;
  } catch (error) {
    return signal.aborted ? null : error;
  }
}

async function openAll(target, stopSending) {
  const { Transceiver, SimulatedAir } = require('../transceiver');
  if (!target.simulate) return { radio: await Transceiver.open(target.open), others: [], sending: [] };
  const air = new SimulatedAir({ noisePerSecond: SIMULATED_NOISE_PER_SECOND });
  const opened = [];
  try {
    for (let i = 0; i <= SIMULATED_CHANNELS.length; i += 1) opened.push(await Transceiver.open({ simulate: air }));
  } catch (error) {
    await Promise.all(opened.map((transceiver) => transceiver.close()));
    throw error;
  }
  const [radio, ...others] = opened;
  const sending = others.map((transmitter, i) => simulatedTransmitter(transmitter, SIMULATED_CHANNELS[i], stopSending.signal));
  return { radio, others, sending };
}

async function run({ target, sweeps, seconds, json }) {
  const running = startRun(seconds, { dataOnOutput: json });
  const { signal, line, info } = running;
  const stopSending = new AbortController();
  let opened;
  try {
    opened = await openAll(target, stopSending);
  } finally {
    if (opened === undefined) running.done();
  }
  const { radio, others, sending } = opened;
  const results = [];
  try {
    const until = sweeps === 0 ? (seconds === undefined ? 'Ctrl-C' : `${seconds} s`) : `${sweeps} sweeps`;
    info(`Surveying channels 0 to 125 on ${target.where}, ${LISTEN_MS} ms each, for ${until}`);
    if (target.simulate) {
      info(`The simulated air has noise on every channel and transmitters on channels ${SIMULATED_CHANNELS.join(', ')}.`);
    }
    while ((sweeps === 0 || results.length < sweeps) && !signal.aborted) {
      const power = await sweep(radio, signal);
      if (power.length === 0) break;
      results.push(power);
      if (json) line(toJson({ sweep: results.length, power }));
    }
  } finally {
    running.done();
    // A close ends the transmitters' send under way.
    stopSending.abort();
    await Promise.all([radio, ...others].map((transceiver) => transceiver.close()));
  }
  const failed = (await Promise.all(sending)).find(Boolean);
  if (failed) throw failed;
  const summary = summaryOf(results);
  if (json) line(toJson({ summary }));
  else for (const text of drawing(summary)) line(text);
  return 0;
}

async function main(argv) {
  const plan = parse(argv);
  return reported('survey', () => run(plan));
}

module.exports = { usage, exitCodes, main, summaryOf };
