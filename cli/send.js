// tevra send: sends each payload given in hex as one packet, to a radio that
// runs `tevra receive` with the same link options, and says how each went.
'use strict';

const { UsageError, parseOptions, hexBytes, standardOutput } = require('./common');
const { DEVICE_OPTIONS, DEVICE_USAGE, TRANSCEIVER_FAILED, radioTarget, reported } = require('./on_air');
const {
  LINK_OPTIONS, LINK_USAGE, linkOptions, linkConfig, describeLink, simulatedReceiver,
} = require('./packets');

const usage = `\
  tevra send (--spi PATH --ce CHIP:LINE [--irq CHIP:LINE] | --simulate)
             [--channel N] [--address HEX] [--rate R] [--length N]
             [--ack | --no-ack] HEX...
      Sends each HEX payload (1 to 32 bytes) as one packet, in order, and
      prints for each whether it was acknowledged, after how many retries,
      and the acknowledgement payload if the receiver gave one.
${DEVICE_USAGE}        --simulate       a simulated transceiver instead, with a simulated
                         receiver on the same simulated air that listens with
                         the same options and acknowledges; prints what it got
${LINK_USAGE}        --ack            wait for each acknowledgement, retrying up to 15
                         times, 1500 µs apart (default)
        --no-ack         ask for no acknowledgement (with --length: plain
                         packets, for a receiver with --no-ack)
`;

const exitCodes = { 1: ['a packet was not acknowledged', TRANSCEIVER_FAILED] };

const OPTIONS = { ...DEVICE_OPTIONS, ...LINK_OPTIONS };

function parse(argv) {
  const { values, positionals } = parseOptions(argv, OPTIONS, { positionals: true });
  const target = radioTarget(values);
  const link = linkOptions(values);
  if (positionals.length === 0) throw new UsageError('give one or more payloads in hex, as 68656c6c6f');
  const payloads = positionals.map((text) => hexBytes('a payload', text, { min: 1, max: link.length || 32 }));
  return { target, link, payloads };
}

const hex = (bytes) => Buffer.from(bytes).toString('hex');

// Sends one payload; the line that says how it went, and whether it did.
async function sendOne(sender, payload, ack) {
  try {
    const { retries, ackPayload } = await sender.send(payload, { ack });
    if (!ack) return { ok: true, line: `${hex(payload)}  sent, no acknowledgement asked` };
    const extra = ackPayload ? `, acknowledgement payload ${hex(ackPayload)}` : '';
    return { ok: true, line: `${hex(payload)}  acknowledged after ${retries} retr${retries === 1 ? 'y' : 'ies'}${extra}` };
  } catch (error) {
    if (error.code !== 'ERR_TEVRA_NO_ACK') throw error;
    return { ok: false, line: `${hex(payload)}  ${error.message}` };
  }
}

// What the simulated receiver heard, once it has all it should (or a while passed).
async function printHeard(receiver, count) {
  await receiver.stop(count);
  const out = standardOutput();
  out.line(`The simulated receiver got ${receiver.heard.length} packet${receiver.heard.length === 1 ? '' : 's'}:`);
  for (const { pipe, payload } of receiver.heard) out.line(`  pipe ${pipe}  ${hex(payload)}`);
}

async function run({ target, link, payloads }) {
  const { Transceiver, SimulatedAir } = require('../transceiver');
  const air = target.simulate ? new SimulatedAir() : null;
  const opened = [];
  const out = standardOutput();
  try {
    const sender = await Transceiver.open(air ? { simulate: air } : target.open);
    opened.push(sender);
    await sender.configure(linkConfig(link, 'sender'));
    const receiver = air && await simulatedReceiver(Transceiver, air, link);
    if (receiver) opened.push(receiver);
    out.line(`Sending ${payloads.length} packet${payloads.length === 1 ? '' : 's'} from ${target.where} `
      + `on ${describeLink(link)}${link.ack ? ', each acknowledged' : ', asking for no acknowledgement'}`);
    if (receiver) {
      out.line('A simulated receiver on the same simulated air listens with the same options'
        + `${link.ack || link.length === 0 ? ' and acknowledges what asks for it' : ''}.`);
    }
    let failed = 0;
    for (const payload of payloads) {
      const { ok, line } = await sendOne(sender, payload, link.ack);
      if (!ok) failed += 1;
      out.line(line);
    }
    if (receiver) await printHeard(receiver, payloads.length);
    return failed === 0 ? 0 : 1;
  } finally {
    await Promise.all(opened.map((transceiver) => transceiver.close()));
  }
}

async function main(argv) {
  const plan = parse(argv);
  return reported('send', () => run(plan));
}

module.exports = { usage, exitCodes, main };
