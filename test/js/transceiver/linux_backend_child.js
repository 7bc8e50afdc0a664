// Run by linux_backend.test.js in a node with the preload library:
// `node linux_backend_child.js SCENARIO JSON`.
// Prints one JSON line with what happened. Scenarios:
//   talk  {}                    two transceivers, acknowledged send with an
//                               acknowledgement payload, one packet received
//   open  { options, configure, sendNoAck }
//                               Transceiver.open(options) (then configure a
//                               RadioConfig when `configure`, with askNoAck
//                               and a send without acknowledgement after it
//                               when `sendNoAck`), the error, what the send
//                               gave, the served devices still open when open
//                               failed, close's error, and the descriptors left
//                               open after close
//   reopen { options, second }  `second` opened while `options` is open, the
//                               error; then again once the first was dropped
//                               and collected
//   hear  { irq }               three packets to a receiver whose IRQ line is
//                               `irq`: what its loop yielded, and the
//                               messages on its bus once it listened
//   gone  { options }           open and configure, then a send, fifo() and
//                               receivedPower(): what each gave
//   keep  { options }           open, configure channel 76 and close; then
//                               open with reset: false, configure and close
//                               twice: the config and RF channel registers
//                               each open found, and those after an open
//                               with the reset again
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { createTransceiver } = require('../../../lib/transceiver');
const { addon } = require('../addon');

const file = process.env.TEVRA_TRANSCEIVER_ADDON
  ?? path.join(__dirname, '..', '..', '..', 'build', 'Release', 'tevra_transceiver.node');
const { Transceiver } = createTransceiver(require(file));

const A = { spi: '/dev/spidev0.0', ce: { chip: 'gpiochip0', line: 25 }, irq: { chip: 'gpiochip0', line: 24 } };
// Found by label, and by the default chip (the preload labels gpiochip0 as
// the Pi 5's header controller).
const B = { spi: '/dev/spidev0.1', ce: { line: 22 }, irq: { chip: 'pinctrl-rp1', line: 23 } };
const ADDRESS = Buffer.from('c2c3c4c5c6', 'hex');

// Deno opens two descriptors for its signal handling at the first signal
// listener of a process, which the first open adds (signals.js), and keeps
// them for the life of the process: listened to once here, before any
// count, they are not counted as an open's.
const noop = () => {};
process.on('SIGINT', noop).removeListener('SIGINT', noop);

// The descriptors open now, by number. The one that lists them is closed by
// the time each is looked at, so it is left out.
const openDescriptors = () => new Set(fs.readdirSync('/proc/self/fd').filter((fd) => {
  try {
    fs.readlinkSync(`/proc/self/fd/${fd}`);
    return true;
  } catch {
    return false;
  }
}));

// The served devices' descriptors open now, from the preload's report (which
// it writes when its path is opened; there is none before a device was).
function devicesOpen() {
  let report;
  try {
    report = JSON.parse(fs.readFileSync(process.env.TEVRA_PRELOAD_REPORT, 'utf8'));
  } catch (error) {
    if (error.code === 'ENOENT') return 0;
    throw error;
  }
  return Object.values(report.devices).reduce((sum, { openNow }) => sum + openNow, 0);
}

// How many descriptors are open that were not open `before`, once the worker
// thread of a failed open had time to end (it closes its own wake-up
// descriptor last). One that Node.js closed meanwhile counts for nothing.
async function leakedSince(before) {
  const added = () => [...openDescriptors()].filter((fd) => !before.has(fd)).length;
  for (let waited = 0; added() > 0 && waited < 200; waited += 5) {
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  return added();
}

function radioConfig(askNoAck = false) {
  const config = new addon.RadioConfig();
  config.askNoAck = askNoAck;
  config.channel = 76;
  config.dataRate = addon.DataRate.Mbps2;
  config.dynamicPayloads = true;
  config.ackPayloads = true;
  config.txAddress = ADDRESS;
  config.setRxAddress(1, ADDRESS);
  return config;
}

function errorShape(error) {
  const { name, code, errno, syscall, path: where, message } = error;
  return { name, code, errno, syscall, path: where, message };
}

async function talk() {
  const [sender, receiver] = await Promise.all([Transceiver.open(A), Transceiver.open(B)]);
  await Promise.all([sender.configure(radioConfig()), receiver.configure(radioConfig())]);
  await receiver.writeAckPayload(1, Buffer.from('ack!'));
  const reception = receiver.receive()[Symbol.asyncIterator]();
  const next = reception.next();
  // Calls run in order: this one ends once the receiver has listened 130 us,
  // so that a loaded machine does not send before it listens.
  await receiver.receivedPower();
  const sent = await sender.send(Buffer.from('hello'));
  const { value } = await next;
  await reception.return();
  await Promise.all([sender.close(), receiver.close()]);
  return {
    laterPart: sender.laterPart,
    retries: sent.retries,
    ackPayload: sent.ackPayload?.toString(),
    pipe: value.pipe,
    payload: value.payload.toString(),
  };
}

async function open({ options, configure, sendNoAck }) {
  const before = openDescriptors();
  let transceiver;
  let error;
  try {
    transceiver = await Transceiver.open(options);
    if (configure) await transceiver.configure(radioConfig(sendNoAck));
  } catch (caught) {
    error = errorShape(caught);
  }
  // What a send without acknowledgement gives after that configure.
  const sent = transceiver && sendNoAck
    ? await transceiver.send(Buffer.from('x'), { ack: false }).then(() => 'sent', (failure) => failure.code)
    : undefined;
  // A failed open has released the devices by the time it rejects.
  const devices = transceiver ? undefined : devicesOpen();
  let closeError;
  if (transceiver) await transceiver.close().catch((caught) => { closeError = errorShape(caught); });
  return { error, sent, closeError, devicesOpen: devices, leaked: await leakedSince(before) };
}

// A full garbage collection, with or without --expose-gc.
const gc = global.gc ?? (require('node:v8').setFlagsFromString('--expose-gc'), require('node:vm').runInNewContext('gc'));

// The first transceiver of reopen while its second open runs: as a local
// that is not read again it may be collected at once (Bun), and its lines
// released under the second open.
const holding = new Set();

// Opens `options`, then `second` while the first is open: that error; then
// drops the first without close(), collects garbage and opens `second` again.
async function reopen({ options, second }) {
  holding.add(await Transceiver.open(options));
  const held = await Transceiver.open(second).then(() => undefined, errorShape);
  holding.clear();
  for (let round = 0; round < 8; round++) {
    gc();
    await new Promise(setImmediate);
  }
  const again = await Transceiver.open(second).then(async (transceiver) => {
    await transceiver.close();
    return 'opened';
  }, (error) => error.code);
  return { held, again };
}

// The messages sent on `spi` so far, from the preload's report.
function messagesOn(spi) {
  return JSON.parse(fs.readFileSync(process.env.TEVRA_PRELOAD_REPORT, 'utf8')).devices[spi].messages;
}

// B listens with `irq` as its interrupt line; A sends it three packets.
// What B's loop yielded within 2 s, and the messages on B's bus when it
// listened.
async function hear({ irq }) {
  const [sender, receiver] = await Promise.all([Transceiver.open(A), Transceiver.open({ ...B, irq })]);
  await Promise.all([sender.configure(radioConfig()), receiver.configure(radioConfig())]);
  const reception = receiver.receive()[Symbol.asyncIterator]();
  await receiver.receivedPower();
  const listening = messagesOn(B.spi);
  for (const text of ['one', 'two', 'three']) await sender.send(Buffer.from(text));
  const heard = [];
  let timer;
  const late = new Promise((resolve) => { timer = setTimeout(resolve, 2000, { done: true }); });
  while (heard.length < 3) {
    const { value, done } = await Promise.race([reception.next(), late]);
    if (done) break;
    heard.push(value.payload.toString());
  }
  clearTimeout(timer);
  await reception.return();
  await Promise.all([sender.close(), receiver.close()]);
  return { heard, listening };
}

// After a good open and configure: a send, fifo() and receivedPower(),
// each one's error (the test makes the bus go away after configure).
async function gone({ options }) {
  const transceiver = await Transceiver.open(options);
  await transceiver.configure(radioConfig());
  const outcome = async (call) => {
    try {
      return { value: await call() };
    } catch (caught) {
      return { error: errorShape(caught) };
    }
  };
  const send = await outcome(() => transceiver.send(Buffer.from('anyone?')));
  const fifo = await outcome(() => transceiver.fifo());
  const power = await outcome(() => transceiver.receivedPower());
  await transceiver.close();
  return { send, fifo, power };
}

// The config and RF channel registers of one open of `options`, which runs
// `then` before it closes.
async function found(options, then = async () => {}) {
  const transceiver = await Transceiver.open(options);
  const registers = await transceiver.registers();
  await then(transceiver);
  await transceiver.close();
  const byte = (address) => registers.find((register) => register.address === address).bytes[0];
  return { config: byte(0x00), channel: byte(0x05) };
}

// The part survives each close in this process: what each open finds of it.
async function keep({ options }) {
  const configure = (transceiver) => transceiver.configure(radioConfig());
  const first = await found(options, configure);
  const kept = await found({ ...options, reset: false }, configure);
  const leftPowered = await found({ ...options, reset: false });
  const reset = await found(options);
  return { first, kept, leftPowered, reset };
}

const scenarios = { talk, open, reopen, hear, gone, keep };
scenarios[process.argv[2]](JSON.parse(process.argv[3] ?? '{}')).then(
  (result) => console.log(JSON.stringify(result)),
  (error) => {
    console.log(JSON.stringify({ thrown: errorShape(error) }));
    process.exitCode = 1;
  });
