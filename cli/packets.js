// What `tevra send`, `tevra receive` and `tevra ping` share: the options of
// the link (channel, address, data rate, payload width, acknowledgements),
// the RadioConfig both ends configure from them, the link in words, the
// simulated receiver of --simulate, and the sender opened with it.
'use strict';

const { setTimeout: sleep } = require('node:timers/promises');
const { UsageError, quote, quotedText, integerOption, hexBytes } = require('./common');
const { PA_LEVEL_OPTION, PA_LEVEL_USAGE, paLevelOption } = require('./on_air');

const LINK_OPTIONS = Object.freeze({
  channel: { value: 'N' },
  address: { value: 'HEX' },
  rate: { value: 'R' },
  length: { value: 'N' },
  ack: {},
  'no-ack': {},
  ...PA_LEVEL_OPTION,
});

const LINK_USAGE = `        --channel N      RF channel 0 to 125, 2400 + N MHz (default 76)
        --address HEX    3 to 5 address bytes, least significant first as the
                         part and RadioConfig take them (default e7e7e7e7e7,
                         the part's reset address)
        --rate R         1M (default), 2M or 250K bits per second
        --length N       a fixed payload width of N bytes (1 to 32) instead
                         of dynamic widths; both ends must give the same
${PA_LEVEL_USAGE}`;

// --text: payloads as UTF-8 text rather than hex, in and out.
const TEXT_OPTION = Object.freeze({ text: {} });

// A payload argument of at most `max` bytes: hex, or with `asText` its
// UTF-8 bytes.
function payloadOf(text, asText, max) {
  if (!asText) return hexBytes('a payload', text, { min: 1, max });
  const bytes = Buffer.from(text, 'utf8');
  if (bytes.length < 1 || bytes.length > max) {
    throw new UsageError(`a payload must be 1 to ${max} bytes of UTF-8 text, not ${quote(text)} (${bytes.length} bytes)`);
  }
  return bytes;
}

// A payload for a line of output: hex, or with `asText` its text in double
// quotes with what could drive the terminal escaped.
const payloadWords = (bytes, asText) => (asText
  ? quotedText(Buffer.from(bytes).toString('utf8'))
  : Buffer.from(bytes).toString('hex'));

const RATES = { '1M': 0, '2M': 1, '250K': 2 };

// The link the options describe: { channel, address, dataRate, length, ack,
// paLevel } (length 0 for dynamic widths, paLevel undefined for the default).
function linkOptions(values) {
  if (values.ack && values['no-ack']) throw new UsageError('--ack and --no-ack exclude each other');
  const rate = (values.rate ?? '1M').toUpperCase();
  if (!Object.hasOwn(RATES, rate)) throw new UsageError(`--rate must be 1M, 2M or 250K, not ${quote(values.rate)}`);
  return {
    channel: values.channel === undefined ? 76 : integerOption('channel', values.channel, 0, 125),
    address: values.address === undefined ? Buffer.alloc(5, 0xe7) : hexBytes('--address', values.address, { min: 3, max: 5 }),
    dataRate: RATES[rate],
    length: values.length === undefined ? 0 : integerOption('length', values.length, 1, 32),
    ack: !values['no-ack'],
    paLevel: paLevelOption(values['pa-level']),
  };
}

// The RadioConfig of one end. Both ends use the same packet format: with
// acknowledgements (or dynamic widths) the one with the control field, where
// a packet may ask for no acknowledgement; with --no-ack and a fixed width,
// plain packets. The receiver listens on pipe 1; the sender keeps pipe 0 at
// the address, where the part hears acknowledgements.
function linkConfig(link, role) {
  const { RadioConfig } = require('..');
  const config = new RadioConfig();
  config.channel = link.channel;
  config.dataRate = link.dataRate;
  config.addressLength = link.address.length;
  config.txAddress = link.address;
  if (link.paLevel !== undefined) config.paLevel = link.paLevel;
  if (link.length === 0) {
    config.dynamicPayloads = true;
  } else {
    config.payloadLength = link.length;
  }
  config.askNoAck = link.length === 0;
  if (link.ackPayloads) config.ackPayloads = true;
  if (link.length !== 0 && !link.ack) config.autoAck = 0;
  if (role === 'receiver') {
    config.setRxAddress(1, link.address);
  } else {
    config.closeRxPipe(1);
    config.setRxAddress(0, link.address);
  }
  return config;
}

// The link in words, for the first line of each command.
function describeLink(link) {
  const rate = ['1 Mbps', '2 Mbps', '250 kbps'][link.dataRate];
  const width = link.length === 0 ? 'dynamic payload widths' : `${link.length}-byte payloads`;
  const power = link.paLevel === undefined ? '' : `, ${[-18, -12, -6, 0][link.paLevel]} dBm`;
  return `channel ${link.channel}, address ${link.address.toString('hex')}, ${rate}, ${width}${power}`;
}

// The simulated receiver of --simulate: it listens with the options of
// `link` until stopped, acknowledges, and keeps what it heard.
async function simulatedReceiver(Transceiver, air, link) {
  const receiver = await Transceiver.open({ simulate: air });
  await receiver.configure(linkConfig(link, 'receiver')).catch(async (error) => {
    await receiver.close();
    throw error;
  });
  const heard = [];
  const controller = new AbortController();
  // Settles with the loop's failure, if any, so that a close meanwhile
  // leaves no rejection unhandled.
  const listening = (async () => {
    try {
      for await (const packet of receiver.receive({ signal: controller.signal })) heard.push(packet);
      return null;
    } catch (error) {
      return controller.signal.aborted ? null : error;
    }
  })();
  // Answered once the receive loop runs: the part listens before the first send.
  await receiver.receivedPower().catch(async (error) => {
    await receiver.close();
    throw error;
  });
  return {
    heard,
    async stop(count) {
      for (let waited = 0; heard.length < count && waited < 500; waited += 10) await sleep(10);
      controller.abort();
      const failed = await listening;
      if (failed) throw failed;
    },
    close: () => receiver.close(),
  };
}

// The sender on `target`, configured for `link`, and with --simulate the
// simulated receiver on the same air (null without): each goes into
// `opened` as it opens, for the caller to close.
async function openLink(target, link, opened) {
  const { Transceiver, SimulatedAir } = require('../transceiver');
  const air = target.simulate ? new SimulatedAir() : null;
  const sender = await Transceiver.open(air ? { simulate: air } : target.open);
  opened.push(sender);
  await sender.configure(linkConfig(link, 'sender'));
  const receiver = air && await simulatedReceiver(Transceiver, air, link);
  if (receiver) opened.push(receiver);
  return { sender, receiver };
}

module.exports = {
  LINK_OPTIONS,
  LINK_USAGE,
  TEXT_OPTION,
  payloadOf,
  payloadWords,
  linkOptions,
  linkConfig,
  describeLink,
  simulatedReceiver,
  openLink,
};
