// npm run bench:transceiver (node bench/transceiver.js [--seconds S]):
// what receiving costs and delivers, on the simulated air.
//
// - CPU while waiting for packets: process CPU time (user + system, all
//   threads, the simulated air's timing thread included) per second of an
//   idle receive loop, with the part's interrupt line and without it (the
//   driver then polls the status register every 1 ms).
// - Delivery: packets per second from the air into a receive loop, the
//   sender sending 32-byte packets without acknowledgement as fast as it
//   can (eight calls queued at a time: the worker streams them with CE
//   held high), and from packets put on the air at set rates, against the
//   part's own ceiling at 2 Mbps; the process CPU per packet delivered.
// - Latency, on the simulated backend: from the moment the packet has fully
//   arrived (the falling edge of the receiver's interrupt pin: the air's
//   departure time plus the air time) to the body of a for-await loop, and
//   the part of it after the worker thread read the packet (its `time`).
//   The same interval on the Linux backend, from the edge event's own
//   timestamp, beside the minimal C driver's: bench/transceiver_syscalls.js.
//
// - SPI system calls per operation on the Linux backend: the product's
//   spidev and GPIO code in a child node process under the test build's
//   preload library (TEVRA_PRELOAD_LIBRARY, default
//   build/test/Release/libtevra_preload.so), whose report counts the ioctls
//   of each served device. Left out when the library is not built.
//
// TEVRA_TRANSCEIVER_ADDON names the module to measure (default: the
// product build).
'use strict';

const path = require('node:path');
const { parseArgs } = require('node:util');
const { createTransceiver } = require('../lib/transceiver');
const { RadioConfig, DataRate } = require('..');

const file = process.env.TEVRA_TRANSCEIVER_ADDON
  ?? path.join(__dirname, '..', 'build', 'Release', 'tevra_transceiver.node');
const { Transceiver, SimulatedAir } = createTransceiver(require(file));
const { values } = parseArgs({
  options: { seconds: { type: 'string', default: '2' }, 'ioctl-child': { type: 'boolean' } },
});
const SECONDS = Number(values.seconds);

const ADDRESS = Buffer.from([0xa1, 0xb2, 0xc3, 0xd4, 0xe5]);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function config() {
  const c = new RadioConfig();
  c.channel = 40;
  c.dataRate = DataRate.Mbps2;
  c.txAddress = ADDRESS;
  c.setRxAddress(1, ADDRESS);
  c.dynamicPayloads = true;
  c.askNoAck = true;
  return c;
}

// On air at 2 Mbps: preamble, 5-byte address, 9-bit control field, 32 bytes,
// 2-byte CRC.
const AIR_BITS = 8 * (1 + 5 + 32 + 2) + 9;
const AIR_US = AIR_BITS / 2;
const SETTLING_US = 130;

async function pair(irq = true) {
  const air = new SimulatedAir();
  const sender = await Transceiver.open({ simulate: air });
  const receiver = await Transceiver.open({ simulate: air, irq });
  await sender.configure(config());
  await receiver.configure(config());
  return { air, sender, receiver };
}

async function idleCpu(irq) {
  const { sender, receiver } = await pair(irq);
  const controller = new AbortController();
  const loop = (async () => {
    try {
      for await (const packet of receiver.receive({ signal: controller.signal })) void packet;
    } catch (error) {
      if (error.name !== 'AbortError') throw error;
    }
  })();
  await receiver.receivedPower();
  await sleep(100);
  const start = process.cpuUsage();
  const began = process.hrtime.bigint();
  await sleep(SECONDS * 1000);
  const used = process.cpuUsage(start);
  const seconds = Number(process.hrtime.bigint() - began) / 1e9;
  controller.abort();
  await loop;
  await sender.close();
  await receiver.close();
  return (used.user + used.system) / 1000 / seconds;
}

async function delivery() {
  const { sender, receiver } = await pair();
  let received = 0;
  let stop = false;
  const loop = (async () => {
    for await (const packet of receiver.receive()) {
      void packet;
      received += 1;
      if (stop) break;
    }
  })();
  await receiver.receivedPower();
  const payload = Buffer.alloc(32, 0x55);
  let sent = 0;
  const cpu = process.cpuUsage();
  const began = process.hrtime.bigint();
  const until = began + BigInt(SECONDS * 1e9);
  // Eight sends queued at a time: the worker runs them back to back.
  while (process.hrtime.bigint() < until) {
    await Promise.all(Array.from({ length: 8 }, () => sender.send(payload, { ack: false })));
    sent += 8;
  }
  const seconds = Number(process.hrtime.bigint() - began) / 1e9;
  await sleep(20);
  const used = process.cpuUsage(cpu);
  const cpuUsPerPacket = (used.user + used.system) / Math.max(1, received);
  stop = true;
  await sender.send(payload, { ack: false });
  await loop;
  await sender.close();
  await receiver.close();
  return { sent: sent / seconds, received: received / seconds, cpuUsPerPacket };
}

// Packets put on the air from outside at `rate` per second for the time
// of one figure, into a receive loop: what arrived per second.
async function paced(rate) {
  const air = new SimulatedAir();
  const receiver = await Transceiver.open({ simulate: air });
  await receiver.configure(config());
  let received = 0;
  const controller = new AbortController();
  const loop = (async () => {
    try {
      for await (const packet of receiver.receive({ signal: controller.signal })) {
        void packet;
        received += 1;
      }
    } catch (error) {
      if (error.name !== 'AbortError') throw error;
    }
  })();
  await receiver.receivedPower();
  const payload = Buffer.alloc(32, 0x33);
  const gap = BigInt(Math.round(1e9 / rate));
  const began = process.hrtime.bigint();
  const until = began + BigInt(SECONDS * 1e9);
  let sent = 0;
  for (let due = began; due < until; due += gap) {
    while (process.hrtime.bigint() < due) await new Promise(setImmediate);
    air.transmit({ channel: 40, dataRate: 1, address: ADDRESS, payload, enhanced: true, pid: sent % 4, noAck: true, crcLength: 2 });
    sent += 1;
  }
  await sleep(20);
  controller.abort();
  await loop;
  await receiver.close();
  return { sent, received };
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];

// One packet at a time, each timed in the body of a for-await loop (not
// after the send's own promise, which may settle later than the packet).
async function latency() {
  const { air, sender, receiver } = await pair();
  const departures = new Map();
  const controller = new AbortController();
  const recording = (async () => {
    try {
      for await (const packet of air.packets({ signal: controller.signal })) {
        departures.set(packet.payload.readUInt32LE(0), packet.time);
      }
    } catch (error) {
      if (error.name !== 'AbortError') throw error;
    }
  })();
  const ROUNDS = 300;
  const bodies = [];
  let arrived = () => {};
  const loop = (async () => {
    for await (const packet of receiver.receive()) {
      bodies.push({ at: process.hrtime.bigint(), n: packet.payload.readUInt32LE(0), read: packet.time });
      arrived();
      if (bodies.length === ROUNDS) break;
    }
  })();
  await receiver.receivedPower();
  for (let n = 0; n < ROUNDS; n++) {
    const payload = Buffer.alloc(32);
    payload.writeUInt32LE(n, 0);
    const got = new Promise((resolve) => { arrived = resolve; });
    await sender.send(payload, { ack: false });
    await got;
  }
  await loop;
  await new Promise(setImmediate);
  controller.abort();
  await recording;
  await sender.close();
  await receiver.close();
  const fromEdge = [];
  const fromRead = [];
  for (const { at, n, read } of bodies) {
    const left = departures.get(n);
    if (left !== undefined) fromEdge.push(Number(at - left) / 1000 - AIR_US);
    fromRead.push(Number(at - read) / 1000);
  }
  fromEdge.sort((a, b) => a - b);
  fromRead.sort((a, b) => a - b);
  return { fromEdge, fromRead };
}

// The child under the preload: the SPI ioctls of each operation.
async function ioctlCounts() {
  const fs = require('node:fs');
  const report = process.env.TEVRA_PRELOAD_REPORT;
  const ioctls = (device) => JSON.parse(fs.readFileSync(report, 'utf8')).devices[device].ioctls;
  const A = '/dev/spidev0.0';
  const B = '/dev/spidev0.1';
  const a = await Transceiver.open({ spi: A, ce: { chip: 'gpiochip0', line: 25 }, irq: { chip: 'gpiochip0', line: 24 } });
  const b = await Transceiver.open({ spi: B, ce: { chip: 'gpiochip0', line: 22 }, irq: { chip: 'gpiochip0', line: 23 } });
  const counted = async (device, step) => {
    const before = ioctls(device);
    await step();
    return ioctls(device) - before;
  };
  const figures = {};
  for (const [name, change] of [['fixed widths', () => {}], ['dynamic payloads', (c) => { c.dynamicPayloads = true; }]]) {
    const c = config();
    c.dynamicPayloads = false;
    c.askNoAck = false;
    change(c);
    figures[`configure (${name})`] = await counted(A, () => a.configure(c));
    await b.configure(c);
    const iterator = b.receive()[Symbol.asyncIterator]();
    await b.receivedPower();
    const next = iterator.next();
    let received = 0;
    figures[`send with ack (${name})`] = await counted(A, async () => {
      received = await counted(B, async () => {
        await a.send(Buffer.alloc(8, 1));
        await next;
      });
    });
    figures[`one received packet (${name})`] = received;
    await iterator.return();
  }
  await a.close();
  await b.close();
  console.log(JSON.stringify(figures));
}

function ioctlFigures() {
  const fs = require('node:fs');
  const os = require('node:os');
  const { spawnSync } = require('node:child_process');
  const preload = process.env.TEVRA_PRELOAD_LIBRARY
    ?? path.join(__dirname, '..', 'build', 'test', 'Release', 'libtevra_preload.so');
  if (!fs.existsSync(preload)) {
    console.log(`SPI ioctls per operation: left out (no preload library at ${preload})`);
    return;
  }
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tevra-bench-'));
  const child = spawnSync(process.execPath, [__filename, '--ioctl-child'], {
    encoding: 'utf8',
    env: {
      ...process.env,
      LD_PRELOAD: preload,
      TEVRA_PRELOAD_PARTS: 'spi=/dev/spidev0.0,ce=gpiochip0:25,irq=gpiochip0:24 ' +
        'spi=/dev/spidev0.1,ce=gpiochip0:22,irq=gpiochip0:23',
      TEVRA_PRELOAD_REPORT: path.join(folder, 'report.json'),
    },
  });
  fs.rmSync(folder, { recursive: true, force: true });
  const line = child.stdout.trim().split('\n').at(-1);
  if (child.status !== 0 || !line?.startsWith('{')) {
    console.log(`SPI ioctls per operation: the child failed\n${child.stdout}${child.stderr}`);
    return;
  }
  console.log('SPI ioctls per operation (Linux backend under the preload library, with an IRQ line):');
  for (const [name, count] of Object.entries(JSON.parse(line))) console.log(`  ${name}: ${count}`);
}

if (values['ioctl-child']) {
  ioctlCounts().catch((error) => {
    console.error(error);
    process.exit(1);
  });
} else (async () => {
  ioctlFigures();
  console.log(`tevra/transceiver on the simulated air (${path.basename(file)}), ${SECONDS} s per figure`);
  const withIrq = await idleCpu(true);
  const polling = await idleCpu(false);
  console.log(`CPU while waiting for packets: ${withIrq.toFixed(3)} ms/s with the interrupt line, ` +
    `${polling.toFixed(2)} ms/s polling the status every 1 ms`);
  const rate = await delivery();
  console.log(`delivery: ${rate.received.toFixed(0)} packets/s into the receive loop ` +
    `from a transceiver sending as fast as it can (${rate.sent.toFixed(0)} sends/s); ceiling at 2 Mbps: ` +
    `${(1e6 / AIR_US).toFixed(0)} packets/s of air time alone, ` +
    `${(1e6 / (AIR_US + SETTLING_US)).toFixed(0)} with the 130 us settling of each packet ` +
    `(${(rate.received / (1e6 / (AIR_US + SETTLING_US))).toFixed(2)} of it); ` +
    `${rate.cpuUsPerPacket.toFixed(1)} us of process CPU per packet (both transceivers and the air)`);
  for (const perSecond of [1000, 2000, 3000, 5000]) {
    const { sent, received } = await paced(perSecond);
    console.log(`  put on the air at ${perSecond}/s: ${received} of ${sent} packets reached the loop ` +
      `(${(100 * received / sent).toFixed(1)} %)`);
  }
  const { fromEdge, fromRead } = await latency();
  const show = (sorted) => `median ${percentile(sorted, 0.5).toFixed(0)} us, ` +
    `p90 ${percentile(sorted, 0.9).toFixed(0)} us, p99 ${percentile(sorted, 0.99).toFixed(0)} us`;
  console.log(`interrupt edge to the loop's body (simulated backend): ${show(fromEdge)} ` +
    `(of which from the worker's read: ${show(fromRead)})`);
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
