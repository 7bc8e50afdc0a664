// tevra ping: acknowledged packets to an address, one per interval, each
// with its retries and round-trip time, and at the end, as ping does, the
// loss, how many retries the packets took and the round trips' spread.
'use strict';

const { setTimeout: sleep } = require('node:timers/promises');
const { parseOptions, integerOption, quote, UsageError, json: toJson } = require('./common');
const { DEVICE_OPTIONS, DEVICE_USAGE, TRANSCEIVER_FAILED, radioTarget, startRun, reported } = require('./on_air');
const {
  LINK_OPTIONS, LINK_USAGE, linkOptions, describeLink, openLink,
} = require('./packets');

const usage = `\
  tevra ping (--spi PATH --ce CHIP:LINE [--irq CHIP:LINE] | --simulate)
             [--channel N] [--address HEX] [--rate R] [--length N]
             [--count N] [--interval MS] [--json]
      Sends acknowledged packets (a sequence number) to a radio that runs
      tevra receive with the same link options, one per interval, and prints
      for each the retries it took and the round trip (from the send to its
      acknowledgement, through this process); at the end (the count, or
      Ctrl-C) the loss, the packets by retries and the round trips'
      min/mean/max.
${DEVICE_USAGE}        --simulate       a simulated transceiver instead, with a simulated
                         receiver on the same simulated air that listens with
                         the same options and acknowledges
${LINK_USAGE}        --count N        send N packets (default 4; 0: until Ctrl-C)
        --interval MS    milliseconds between one send's end and the next
                         (0 to 3600000, default 1000)
        --json           one JSON object per packet and line, { seq,
                         acknowledged, retries, rttMs, ackPayload }, then one
                         for the summary (the other lines go to standard
                         error)
`;

const exitCodes = { 1: ['no packet was acknowledged', TRANSCEIVER_FAILED] };

const { ack, 'no-ack': noAck, ...PING_LINK_OPTIONS } = LINK_OPTIONS;
const OPTIONS = {
  ...DEVICE_OPTIONS, ...PING_LINK_OPTIONS, count: { value: 'N' }, interval: { value: 'MS' }, json: {},
};

function intervalOf(text) {
  if (text === undefined) return 1000;
  const value = Number(text);
  if (text.trim() === '' || !(value >= 0 && value <= 3600000)) {
    throw new UsageError(`--interval must be a number of milliseconds from 0 to 3600000, not ${quote(text)}`);
  }
  return value;
}

function parse(argv) {
  const { values } = parseOptions(argv, OPTIONS);
  return {
    target: radioTarget(values),
    link: linkOptions(values),
    count: values.count === undefined ? 4 : integerOption('count', values.count, 0, 1e9),
    interval: intervalOf(values.interval),
    json: values.json === true,
  };
}

// The payload of packet `seq`: its number, big-endian, in the payload width
// (4 bytes with dynamic widths; the low bytes in a narrower fixed width).
function payloadOf(seq, length) {
  const width = length || 4;
  const bytes = Buffer.alloc(width);
  const shown = Math.min(width, 4);
  bytes.writeUIntBE(seq % 2 ** (8 * shown), 0, shown);
  return bytes;
}

const ms = (value) => value.toFixed(3);
const retriesWord = (count) => `${count} retr${count === 1 ? 'y' : 'ies'}`;

// One send: { seq, acknowledged, retries, rttMs, ackPayload }, and the
// error of a packet that was not acknowledged.
async function pingOnce(sender, seq, length) {
  const started = process.hrtime.bigint();
  try {
    const { retries, ackPayload } = await sender.send(payloadOf(seq, length));
    const rttMs = Number(process.hrtime.bigint() - started) / 1e6;
    return { result: { seq, acknowledged: true, retries, rttMs, ackPayload } };
  } catch (error) {
    if (error.code !== 'ERR_TEVRA_NO_ACK') throw error;
    return { result: { seq, acknowledged: false, retries: error.retries, rttMs: null, ackPayload: null }, error };
  }
}

function packetLine({ seq, acknowledged, retries, rttMs, ackPayload }) {
  if (!acknowledged) return `seq ${seq}: not acknowledged after ${retriesWord(retries)}`;
  const extra = ackPayload ? `, acknowledgement payload ${ackPayload.toString('hex')}` : '';
  return `seq ${seq}: acknowledged after ${retriesWord(retries)}, ${ms(rttMs)} ms${extra}`;
}

/**
 * The summary of the results: { sent, acknowledged, lossPercent, retries
 * (the acknowledged packets by their retries: { "0": 3, "2": 1 }), rttMs
 * ({ min, mean, max } of the acknowledged, or null) }.
 */
function summaryOf(results) {
  const acknowledged = results.filter((result) => result.acknowledged);
  const retries = {};
  for (const result of acknowledged) retries[result.retries] = (retries[result.retries] ?? 0) + 1;
  const times = acknowledged.map(({ rttMs }) => rttMs);
  return {
    sent: results.length,
    acknowledged: acknowledged.length,
    lossPercent: results.length === 0 ? 0 : (100 * (results.length - acknowledged.length)) / results.length,
    retries,
    rttMs: times.length === 0 ? null : {
      min: Math.min(...times), mean: times.reduce((sum, time) => sum + time, 0) / times.length, max: Math.max(...times),
    },
  };
}

function summaryLines(summary) {
  const histogram = Object.entries(summary.retries).map(([count, packets]) => `${retriesWord(Number(count))}: ${packets}`);
  return [
    '--- ping statistics ---',
    `${summary.sent} packet${summary.sent === 1 ? '' : 's'} sent, ${summary.acknowledged} acknowledged, `
      + `${Number(summary.lossPercent.toFixed(1))}% packet loss`,
    `acknowledged after ${histogram.length === 0 ? 'none' : histogram.join(', ')}`,
    summary.rttMs === null ? 'round trip: none'
      : `round trip min/mean/max = ${ms(summary.rttMs.min)}/${ms(summary.rttMs.mean)}/${ms(summary.rttMs.max)} ms`,
  ];
}

// Sends until the count or the signal; the results.
async function pingAll(sender, { count, interval, link, json }, { signal, line, info }) {
  const results = [];
  let firstLoss = null;
  for (let seq = 1; (count === 0 || seq <= count) && !signal.aborted; seq += 1) {
    if (seq > 1) {
      try {
        await sleep(interval, undefined, { signal });
      } catch {
        break; // Ctrl-C
      }
    }
    const { result, error } = await pingOnce(sender, seq, link.length);
    results.push(result);
    line(json ? toJson(result) : packetLine(result));
    if (error && firstLoss === null) {
      firstLoss = error;
      info(error.message);
    }
  }
  return results;
}

async function run(plan) {
  const { target, link, count, interval, json } = plan;
  const opened = [];
  const running = startRun(undefined, { dataOnOutput: json });
  try {
    const { sender, receiver } = await openLink(target, link, opened);
    running.info(`Pinging from ${target.where} on ${describeLink(link)}: `
      + `${count === 0 ? 'until Ctrl-C' : `${count} packet${count === 1 ? '' : 's'}`}, ${interval} ms apart`);
    if (receiver) running.info('A simulated receiver on the same simulated air listens with the same options and acknowledges.');
    const results = await pingAll(sender, plan, running);
    if (receiver) await receiver.stop(0);
    const summary = summaryOf(results);
    if (json) running.line(toJson({ summary }));
    else for (const text of summaryLines(summary)) running.line(text);
    return summary.acknowledged > 0 ? 0 : 1;
  } finally {
    running.done();
    await Promise.all(opened.map((transceiver) => transceiver.close()));
  }
}

async function main(argv) {
  const plan = parse(argv);
  return reported('ping', () => run(plan));
}

module.exports = { usage, exitCodes, main, summaryOf };
