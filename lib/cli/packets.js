// What `tevra send` and `tevra receive` share: the options of the link
// (channel, address, data rate, payload width, acknowledgements), the
// RadioConfig both ends configure from them, and hex payloads.
'use strict';

const { UsageError } = require('./beacon_options');

const LINK_OPTIONS = Object.freeze({
  channel: { type: 'string' },
  address: { type: 'string' },
  rate: { type: 'string' },
  length: { type: 'string' },
  ack: { type: 'boolean' },
  'no-ack': { type: 'boolean' },
});

const DEVICE_OPTIONS = Object.freeze({
  spi: { type: 'string' },
  ce: { type: 'string' },
  irq: { type: 'string' },
  simulate: { type: 'boolean' },
});

const DEVICE_USAGE = `        --spi PATH       the transceiver's SPI device, e.g. /dev/spidev0.0
        --ce CHIP:LINE   the GPIO line wired to CE, e.g. gpiochip0:25, or LINE
                         alone on the board's header chip
        --irq CHIP:LINE  the GPIO line wired to IRQ (optional; without it the
                         part's status is polled)
`;

const LINK_USAGE = `        --channel N      RF channel 0 to 125, 2400 + N MHz (default 76)
        --address HEX    3 to 5 address bytes, least significant first as the
                         part and RadioConfig take them (default e7e7e7e7e7,
                         the part's reset address)
        --rate R         1M (default), 2M or 250K bits per second
        --length N       a fixed payload width of N bytes (1 to 32) instead
                         of dynamic widths; both ends must give the same
`;

const RATES = { '1M': 0, '2M': 1, '250K': 2 };

// Bytes as pairs of hex digits, with optional spaces, colons or 0x.
function hexBytes(what, text, min, max) {
  const digits = text.replace(/[\s:]/g, '').replace(/^0x/i, '');
  if (!/^([0-9a-f]{2})+$/i.test(digits) || digits.length / 2 < min || digits.length / 2 > max) {
    throw new UsageError(`${what} must be ${min} to ${max} bytes as pairs of hex digits, not '${text}'`);
  }
  return Buffer.from(digits, 'hex');
}

function integer(option, text, min, max) {
  if (!/^\d+$/.test(text) || Number(text) < min || Number(text) > max) {
    throw new UsageError(`--${option} must be an integer from ${min} to ${max}, not '${text}'`);
  }
  return Number(text);
}

// The link the options describe: { channel, address, dataRate, length, ack }
// (length 0 for dynamic widths).
function linkOptions(values) {
  if (values.ack && values['no-ack']) throw new UsageError('--ack and --no-ack exclude each other');
  const rate = (values.rate ?? '1M').toUpperCase();
  if (!Object.hasOwn(RATES, rate)) throw new UsageError(`--rate must be 1M, 2M or 250K, not '${values.rate}'`);
  return {
    channel: values.channel === undefined ? 76 : integer('channel', values.channel, 0, 125),
    address: values.address === undefined ? Buffer.alloc(5, 0xe7) : hexBytes('--address', values.address, 3, 5),
    dataRate: RATES[rate],
    length: values.length === undefined ? 0 : integer('length', values.length, 1, 32),
    ack: !values['no-ack'],
  };
}

// The RadioConfig of one end. Both ends use the same packet format: with
// acknowledgements (or dynamic widths) the one with the control field, where
// a packet may ask for no acknowledgement; with --no-ack and a fixed width,
// plain packets. The receiver listens on pipe 1; the sender keeps pipe 0 at
// the address, where the part hears acknowledgements.
function linkConfig(link, role) {
  const { RadioConfig } = require('../..');
  const config = new RadioConfig();
  config.channel = link.channel;
  config.dataRate = link.dataRate;
  config.addressLength = link.address.length;
  config.txAddress = link.address;
  if (link.length === 0) {
    config.dynamicPayloads = true;
  } else {
    config.payloadLength = link.length;
  }
  config.askNoAck = link.length === 0;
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
  return `channel ${link.channel}, address ${link.address.toString('hex')}, ${rate}, ${width}`;
}

module.exports = {
  DEVICE_OPTIONS,
  DEVICE_USAGE,
  LINK_OPTIONS,
  LINK_USAGE,
  hexBytes,
  linkOptions,
  linkConfig,
  describeLink,
};
