// tevra send: sends each payload given in hex as one packet, to a radio that
// runs `tevra receive` with the same link options, and says how each went.
'use strict';

const { UsageError, parseOptions, standardOutput } = require('./common');
const { DEVICE_OPTIONS, DEVICE_USAGE, TRANSCEIVER_FAILED, radioTarget, reported } = require('./on_air');
const {
  LINK_OPTIONS, LINK_USAGE, TEXT_OPTION, payloadOf, payloadWords, linkOptions, describeLink, openLink,
} = require('./packets');

const usage = `\
  tevra send (--spi PATH --ce CHIP:LINE [--irq CHIP:LINE] | --simulate)
             [--channel N] [--address HEX] [--rate R] [--length N]
             [--pa-level L] [--ack | --no-ack] [--text] HEX...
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
        --text           each payload is UTF-8 text, not hex; the payloads
                         printed are text too, control characters escaped
`;

const exitCodes = { 1: ['a packet was not acknowledged', TRANSCEIVER_FAILED] };

const OPTIONS = { ...DEVICE_OPTIONS, ...LINK_OPTIONS, ...TEXT_OPTION };

function parse(argv) {
  const { values, positionals } = parseOptions(argv, OPTIONS, { positionals: true });
  const target = radioTarget(values);
  const link = linkOptions(values);
  const asText = values.text === true;
  if (positionals.length === 0) {
    throw new UsageError(`give one or more payloads ${asText ? 'as text, as hello' : 'in hex, as 68656c6c6f'}`);
  }
  const payloads = positionals.map((text) => payloadOf(text, asText, link.length || 32));
  return { target, link, payloads, asText };
}

// Sends one payload; the line that says how it went, and whether it did.
async function sendOne(sender, payload, ack, asText) {
  const shown = payloadWords(payload, asText);
  try {
    const { retries, ackPayload } = await sender.send(payload, { ack });
    if (!ack) return { ok: true, line: `${shown}  sent, no acknowledgement asked` };
    const extra = ackPayload ? `, acknowledgement payload ${payloadWords(ackPayload, asText)}` : '';
    return { ok: true, line: `${shown}  acknowledged after ${retries} retr${retries === 1 ? 'y' : 'ies'}${extra}` };
  } catch (error) {
    if (error.code !== 'ERR_TEVRA_NO_ACK') throw error;
    return { ok: false, line: `${shown}  ${error.message}` };
  }
}

// What the simulated receiver heard, once it has all it should (or a while passed).
async function printHeard(receiver, count, asText) {
  await receiver.stop(count);
  const out = standardOutput();
  out.line(`The simulated receiver got ${receiver.heard.length} packet${receiver.heard.length === 1 ? '' : 's'}:`);
  for (const { pipe, payload } of receiver.heard) out.line(`  pipe ${pipe}  ${payloadWords(payload, asText)}`);
}

async function run({ target, link, payloads, asText }) {
  const opened = [];
  const out = standardOutput();
  try {
    const { sender, receiver } = await openLink(target, link, opened);
    out.line(`Sending ${payloads.length} packet${payloads.length === 1 ? '' : 's'} from ${target.where} `
      + `on ${describeLink(link)}${link.ack ? ', each acknowledged' : ', asking for no acknowledgement'}`);
    if (receiver) {
      out.line('A simulated receiver on the same simulated air listens with the same options'
        + `${link.ack || link.length === 0 ? ' and acknowledges what asks for it' : ''}.`);
    }
    let failed = 0;
    for (const payload of payloads) {
      const { ok, line } = await sendOne(sender, payload, link.ack, asText);
      if (!ok) failed += 1;
      out.line(line);
    }
    if (receiver) await printHeard(receiver, payloads.length, asText);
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
