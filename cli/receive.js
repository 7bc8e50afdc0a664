// tevra receive: listens at an address and prints one line per packet, until
// Ctrl-C or --duration; then lowers CE and powers the part down.
'use strict';

const { setTimeout: sleep } = require('node:timers/promises');
const { UsageError, parseOptions, json: toJson, hexBytes } = require('./common');
const {
  DEVICE_OPTIONS, DEVICE_USAGE, DURATION_OPTION, DURATION_USAGE, TRANSCEIVER_FAILED,
  radioTarget, positiveNumber, startRun, reported,
} = require('./on_air');
const {
  LINK_OPTIONS, LINK_USAGE, TEXT_OPTION, payloadWords, linkOptions, linkConfig, describeLink,
} = require('./packets');

const SIMULATED_INTERVAL_MS = 100;

const usage = `\
  tevra receive (--spi PATH --ce CHIP:LINE [--irq CHIP:LINE] | --simulate)
                [--channel N] [--address HEX] [--rate R] [--length N]
                [--pa-level L] [--ack | --no-ack] [--ack-payload HEX] [--text]
                [--json] [--duration S]
      Listens on pipe 1 at the address and prints one line per packet:
      seconds since the start, the pipe and the payload in hex; at the end
      (Ctrl-C or --duration) the count, with the part powered down.
${DEVICE_USAGE}        --simulate       a simulated transceiver instead, with a simulated
                         sender on the same simulated air that sends a packet
                         every ${SIMULATED_INTERVAL_MS} ms with the same options
${LINK_USAGE}        --ack            acknowledge each packet that asks for it (default)
        --no-ack         acknowledge nothing: plain packets, which needs
                         --length (the sender gives --no-ack and it too)
        --ack-payload HEX  answer every packet with these bytes (1 to 32) on
                         its acknowledgement (dynamic payload widths, so not
                         with --length or --no-ack); each line then ends with
                         what went back, "ack HEX" or "ack -"
        --json           one JSON object per packet and line, { time, pipe,
                         payload, ackPayload } with the bytes in hex (the
                         other lines go to standard error)
        --text           print each payload as UTF-8 text in double quotes,
                         control characters escaped (in JSON, as a string)
${DURATION_USAGE}`;

const exitCodes = { 1: TRANSCEIVER_FAILED };

const OPTIONS = {
  ...DEVICE_OPTIONS, ...LINK_OPTIONS, ...DURATION_OPTION, ...TEXT_OPTION, json: {}, 'ack-payload': { value: 'HEX' },
};

function parse(argv) {
  const { values } = parseOptions(argv, OPTIONS);
  const target = radioTarget(values);
  const link = linkOptions(values);
  if (!link.ack && link.length === 0) {
    throw new UsageError('--no-ack needs --length N: dynamic payload widths need acknowledgements');
  }
  const answer = values['ack-payload'] === undefined ? null : hexBytes('--ack-payload', values['ack-payload'], { max: 32 });
  if (answer !== null && (link.length !== 0 || !link.ack)) {
    throw new UsageError('--ack-payload needs acknowledgements with dynamic payload widths: not with --length or --no-ack');
  }
  link.ackPayloads = answer !== null;
  return {
    target,
    link,
    answer,
    json: Boolean(values.json),
    asText: Boolean(values.text),
    seconds: positiveNumber('duration', values.duration, 1e6),
  };
}

// The simulated sender of --simulate: a packet every interval until the
// signal aborts; settles with its failure, if any.
async function simulatedSender(sender, link, signal) {
  try {
    for (let count = 1; ; count += 1) {
      await sleep(SIMULATED_INTERVAL_MS, undefined, { signal });
      const payload = Buffer.from(`hello ${count}`).subarray(0, link.length || 32);
      await sender.send(payload, { ack: link.ack });
    }
  } catch (error) {
    return signal.aborted ? null : error;
  }
}

async function openAll(target, link, signal) {
  const { Transceiver, SimulatedAir } = require('../transceiver');
  const air = target.simulate ? new SimulatedAir() : null;
  const receiver = await Transceiver.open(air ? { simulate: air } : target.open);
  if (!air) return { receiver, others: [] };
  const sender = await Transceiver.open({ simulate: air });
  const others = [sender];
  try {
    await sender.configure(linkConfig(link, 'sender'));
  } catch (error) {
    await Promise.all([receiver.close(), sender.close()]);
    throw error;
  }
  return { receiver, others, sending: simulatedSender(sender, link, signal) };
}

// Prints each packet until the signal aborts; the count. With `answer`,
// one copy waits in the part for the next acknowledgement: it is written
// again after each packet that carried it back.
async function printPackets(receiver, { signal, line }, json, asText, answer) {
  const start = process.hrtime.bigint();
  let count = 0;
  try {
    const packets = receiver.receive({ signal });
    if (answer !== null) await receiver.writeAckPayload(1, answer);
    for await (const { pipe, payload, time, ackPayload } of packets) {
      count += 1;
      const elapsed = Number(time - start) / 1e9;
      const ack = ackPayload === null ? null : ackPayload.toString('hex');
      if (json) {
        const object = { time: elapsed, pipe, payload: payload.toString(asText ? 'utf8' : 'hex') };
        line(toJson(answer === null ? object : { ...object, ackPayload: ack }));
      } else {
        const acked = answer === null ? '' : `  ack ${ack ?? '-'}`;
        line(`${elapsed.toFixed(3).padStart(8)}  pipe ${pipe}  ${payloadWords(payload, asText)}${acked}`);
      }
      if (answer !== null && ackPayload !== null) await receiver.writeAckPayload(1, answer);
    }
  } catch (error) {
    if (!signal.aborted) throw error;
  }
  return count;
}

async function run({ target, link, answer, json, asText, seconds }) {
  const running = startRun(seconds, { dataOnOutput: json });
  const { signal, info, done } = running;
  let opened;
  try {
    opened = await openAll(target, link, signal);
  } finally {
    if (opened === undefined) done();
  }
  const { receiver, others, sending } = opened;
  let count;
  try {
    await receiver.configure(linkConfig(link, 'receiver'));
    info(`Receiving on ${target.where}, ${describeLink(link)}, `
      + `${link.ack ? 'acknowledging' : 'acknowledging nothing'}${seconds === undefined ? '; Ctrl-C stops' : ` for ${seconds} s`}`);
    if (sending) {
      info(`A simulated sender on the same simulated air sends a packet every ${SIMULATED_INTERVAL_MS} ms with the same options.`);
    }
    count = await printPackets(receiver, running, json, asText, answer);
    const failed = await sending;
    if (failed) throw failed;
  } finally {
    done();
    await Promise.all([receiver, ...others].map((transceiver) => transceiver.close()));
  }
  info(`${count} packet${count === 1 ? '' : 's'} received; the part is powered down.`);
  return 0;
}

async function main(argv) {
  const plan = parse(argv);
  return reported('receive', () => run(plan));
}

module.exports = { usage, exitCodes, main };
