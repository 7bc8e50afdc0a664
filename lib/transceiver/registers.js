// The part's registers decoded: for each of 0x00 to 0x1d its name, its
// bytes, its fields (what its bits hold, as values) and its meaning (those
// fields as a phrase, as `tevra probe` prints them).
'use strict';

const bit = (value, n) => ((value >> n) & 1) === 1;
const plural = (count, word) => `${count} ${word}${count === 1 ? '' : 's'}`;
const spaced = (bytes) => Buffer.from(bytes).toString('hex').replace(/(..)(?!$)/g, '$1 ');

// The pipes whose bit is set in bits 5 to 0.
const pipesOf = (value) => [0, 1, 2, 3, 4, 5].filter((pipe) => bit(value, pipe));

function pipesText(pipes) {
  if (pipes.length === 0) return 'no pipe';
  return `pipe${pipes.length > 1 ? 's' : ''} ${pipes.join(', ')}`;
}

const EVENTS = [['dataReceived', 6, 'data received'], ['dataSent', 5, 'data sent'], ['maxRetries', 4, 'maximum retries']];

const MASKS = [['maskDataReceived', 'data received'], ['maskDataSent', 'data sent'], ['maskMaxRetries', 'maximum retries']];

const config = {
  fields: ([v]) => ({
    maskDataReceived: bit(v, 6), maskDataSent: bit(v, 5), maskMaxRetries: bit(v, 4),
    crc: bit(v, 3) ? (bit(v, 2) ? 2 : 1) : 0, powerUp: bit(v, 1), receiver: bit(v, 0),
  }),
  meaning(f) {
    const crc = f.crc === 0 ? 'CRC off' : `CRC on, ${plural(f.crc, 'byte')}`;
    const masked = MASKS.filter(([key]) => f[key]).map(([, name]) => name);
    const irq = masked.length === 3 ? 'no event drives IRQ' : masked.length === 0
      ? 'every event drives IRQ' : `IRQ ignores ${masked.join(', ')}`;
    return `${f.powerUp ? 'powered up' : 'powered down'}, ${f.receiver ? 'receiver' : 'transmitter'}, ${crc}, ${irq}`;
  },
};

const pipeSet = (what) => ({ fields: ([v]) => ({ pipes: pipesOf(v) }), meaning: (f) => `${what} ${pipesText(f.pipes)}` });

const addressWidth = {
  fields: ([v]) => ({ width: (v & 3) === 0 ? null : (v & 3) + 2 }),
  meaning: (f) => (f.width === null ? 'illegal code 00' : `${f.width}-byte addresses`),
};

const retry = {
  fields: ([v]) => ({ delayMicroseconds: 250 * ((v >> 4) + 1), count: v & 0x0f }),
  meaning: (f) => (f.count === 0 ? `no retransmits (delay ${f.delayMicroseconds} µs)`
    : `up to ${plural(f.count, 'retransmit')}, ${f.delayMicroseconds} µs apart`),
};

const rfChannel = {
  fields: ([v]) => ({ channel: v & 0x7f, megahertz: 2400 + (v & 0x7f) }),
  meaning: (f) => `channel ${f.channel}, ${f.megahertz} MHz${f.channel > 125 ? ' (above 125: out of the band)' : ''}`,
};

const RATES = ['1 Mbps', '2 Mbps', '250 kbps'];
const POWERS = [-18, -12, -6, 0];

// dataRate as DataRate numbers it (null for the reserved code), paLevel as
// PaLevel does; lnaGain only on the older part.
const rfSetup = {
  fields([v], laterPart) {
    const code = laterPart ? (bit(v, 5) ? 2 : 0) | (bit(v, 3) ? 1 : 0) : (bit(v, 3) ? 1 : 0);
    return {
      dataRate: code === 3 ? null : code,
      paLevel: (v >> 1) & 3,
      paDbm: POWERS[(v >> 1) & 3],
      ...(!laterPart && { lnaGain: bit(v, 0) }),
      continuousCarrier: bit(v, 7),
      pllLock: bit(v, 4),
    };
  },
  meaning(f) {
    const parts = [f.dataRate === null ? 'reserved data rate' : RATES[f.dataRate], `power ${f.paDbm} dBm`];
    if (f.lnaGain !== undefined) parts.push(`LNA gain ${f.lnaGain ? 'on' : 'off'}`);
    if (f.continuousCarrier) parts.push('continuous carrier (test) on');
    if (f.pllLock) parts.push('PLL lock (test) on');
    return parts.join(', ');
  },
};

// receivePipe: the pipe of the oldest payload, null when the FIFO is empty
// (or for the unused code 110, with `unusedPipeCode`).
const status = {
  fields([v]) {
    const pipe = (v >> 1) & 7;
    return {
      dataReceived: bit(v, 6), dataSent: bit(v, 5), maxRetries: bit(v, 4),
      receivePipe: pipe >= 6 ? null : pipe, ...(pipe === 6 && { unusedPipeCode: true }), transmitFull: bit(v, 0),
    };
  },
  meaning(f) {
    const events = EVENTS.filter(([key]) => f[key]).map(([, , name]) => name);
    return [
      events.length === 0 ? 'no event pending' : `pending: ${events.join(', ')}`,
      f.unusedPipeCode ? 'pipe field 110 (unused code)'
        : f.receivePipe === null ? 'receive FIFO empty' : `oldest payload from pipe ${f.receivePipe}`,
      f.transmitFull ? 'transmit FIFO full' : 'transmit FIFO not full',
    ].join(', ');
  },
};

const observeTransmit = {
  fields: ([v]) => ({ lostPackets: v >> 4, retransmits: v & 0x0f }),
  meaning: (f) => `${f.lostPackets} packets lost, ${plural(f.retransmits, 'retransmission')} of the last`,
};

const receivedPower = {
  fields: ([v]) => ({ signal: bit(v, 0) }),
  meaning: (f, laterPart) => (laterPart
    ? (f.signal ? 'a signal above -64 dBm' : 'no signal above -64 dBm')
    : (f.signal ? 'carrier detected' : 'no carrier')),
};

// Addresses as the part holds them, least significant byte first, cut to
// the address width in force.
const fullAddress = (pipe) => ({
  fields: (bytes, laterPart, { width }) => ({ address: Buffer.from(bytes.subarray(0, width)) }),
  meaning: (f) => `pipe ${pipe} listens at ${spaced(f.address)}`,
});

const shortAddress = (pipe) => ({
  fields: ([v], laterPart, { width, pipe1 }) => ({ address: Buffer.from([v, ...pipe1.subarray(1, width)]) }),
  meaning: (f) => `pipe ${pipe} listens at ${spaced(f.address)} (bytes after the first from pipe 1)`,
});

const transmitAddress = {
  fields: (bytes, laterPart, { width }) => ({ address: Buffer.from(bytes.subarray(0, width)) }),
  meaning: (f) => `sends to ${spaced(f.address)}`,
};

const payloadWidth = {
  fields: ([v]) => ({ width: v & 0x3f }),
  meaning: (f) => (f.width === 0 ? 'pipe not used' : f.width > 32 ? `${f.width} (above 32: illegal)`
    : `${plural(f.width, 'byte')} per payload`),
};

// transmit and receive as FifoState names them: 0 Full, 1 Empty, 2 Occupied.
const fifoState = (full, empty) => (full ? 0 : empty ? 1 : 2);
const FIFO_WORDS = ['full', 'empty', 'holds 1 or 2'];

const fifoStatus = {
  fields: ([v]) => ({ transmit: fifoState(bit(v, 5), bit(v, 4)), receive: fifoState(bit(v, 1), bit(v, 0)), reuse: bit(v, 6) }),
  meaning(f) {
    const parts = [`transmit ${FIFO_WORDS[f.transmit]}`, `receive ${FIFO_WORDS[f.receive]}`];
    if (f.reuse) parts.push('reuse of the transmit payload on');
    return parts.join(', ');
  },
};

const test = { fields: () => ({}), meaning: () => 'test register (never written)' };

const FEATURES = [['dynamicPayloads', 2, 'dynamic payload widths'], ['ackPayloads', 1, 'acknowledgement payloads'],
  ['dynamicAck', 0, 'dynamic acknowledgement']];

const feature = {
  fields: ([v]) => Object.fromEntries(FEATURES.map(([key, n]) => [key, bit(v, n)])),
  meaning(f) {
    const on = FEATURES.filter(([key]) => f[key]).map(([, , name]) => name);
    return on.length === 0 ? 'no feature on' : on.join(', ');
  },
};

// The decoder of each register address; the names come with the registers
// read (the native module's registerNames).
const DECODERS = new Map([
  [0x00, config],
  [0x01, pipeSet('automatic acknowledgement on')],
  [0x02, pipeSet('receiving on')],
  [0x03, addressWidth],
  [0x04, retry],
  [0x05, rfChannel],
  [0x06, rfSetup],
  [0x07, status],
  [0x08, observeTransmit],
  [0x09, receivedPower],
  [0x0a, fullAddress(0)],
  [0x0b, fullAddress(1)],
  ...[2, 3, 4, 5].map((pipe) => [0x0a + pipe, shortAddress(pipe)]),
  [0x10, transmitAddress],
  ...[0, 1, 2, 3, 4, 5].map((pipe) => [0x11 + pipe, payloadWidth]),
  [0x17, fifoStatus],
  ...[0x18, 0x19, 0x1a, 0x1b].map((address) => [address, test]),
  [0x1c, pipeSet('dynamic payload widths on')],
  [0x1d, feature],
]);

const UNKNOWN = { fields: () => ({}), meaning: () => '' };

/**
 * Registers as read and named ([{ address, name, bytes }]) decoded:
 * [{ address, name, bytes, fields, meaning }], the addresses cut to the
 * width register 0x03 sets.
 */
function decodeRegisters(registers, laterPart) {
  const byAddress = new Map(registers.map(({ address, bytes }) => [address, Buffer.from(bytes)]));
  const code = (byAddress.get(0x03)?.[0] ?? 3) & 3;
  const context = { width: code === 0 ? 5 : code + 2, pipe1: byAddress.get(0x0b) ?? Buffer.alloc(5) };
  return registers.map(({ address, name }) => {
    const bytes = byAddress.get(address);
    const decoder = DECODERS.get(address) ?? UNKNOWN;
    const fields = decoder.fields(bytes, laterPart, context);
    return { address, name, bytes, fields, meaning: decoder.meaning(fields, laterPart) };
  });
}

module.exports = { decodeRegisters };
