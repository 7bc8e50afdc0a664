// The gateway against a real Mosquitto on this machine, on the simulated air:
// the latency from a packet leaving the simulated sender to an MQTT
// subscriber (median and p99) at 100 and 1,000 packets per second; the CPU
// per second of an idle gateway listening with the interrupt line; and the
// gateway's memory over a run at 100 packets per second.
//
//   node bench/gateway.js [--seconds S] [--minutes M]
//
// S: each latency and idle run (default 10); M: the memory run (default 10;
// 0 skips it; memory is sampled after a full collection every 10 s). The
// gateway and its sender run in a child process (the simulated air is
// in-process); the subscriber is this process, on the same monotonic clock.
// CPU is the child's whole process, the simulated air's timing thread
// included, so it bounds what the gateway costs on a real radio from above.
'use strict';

const { fork } = require('node:child_process');
const { parseArgs } = require('node:util');
const { setTimeout: sleep } = require('node:timers/promises');

const PREFIX = 'bench/gateway';

// ---------------------------------------------------------------------------
// The child: a gateway on a simulated transceiver with an interrupt line,
// and a sender on the same air whose payload is its send time.

async function child(url) {
  const { RadioConfig } = require('..');
  const { Transceiver, SimulatedAir } = require('../transceiver');
  const { startGateway } = require('../gateway');
  const air = new SimulatedAir();
  const radio = await Transceiver.open({ simulate: air, irq: true });
  const sender = await Transceiver.open({ simulate: air });
  const config = new RadioConfig();
  config.dynamicPayloads = true;
  config.setRxAddress(1, config.txAddress);
  await radio.configure(config);
  await sender.configure(config);
  const gateway = startGateway(radio, { mqtt: url, prefix: PREFIX, receive: true, queue: 100000 });
  const payload = Buffer.alloc(8);

  // Sends `rate` packets a second for `seconds`, each stamped with its send time.
  async function send(rate, seconds) {
    const start = process.hrtime.bigint();
    const total = Math.round(rate * seconds);
    const stepNs = 1e9 / rate;
    for (let i = 0; i < total; i++) {
      const due = start + BigInt(Math.round(i * stepNs));
      const wait = Number(due - process.hrtime.bigint()) / 1e6;
      if (wait >= 1) await sleep(Math.floor(wait));
      payload.writeBigUInt64BE(process.hrtime.bigint());
      await sender.send(payload);
    }
    return total;
  }

  // RSS, and the heap that a full collection leaves (what is kept).
  const memory = () => {
    globalThis.gc();
    const { rss, heapUsed } = process.memoryUsage();
    return { at: Date.now(), rss, heapUsed };
  };
  process.on('message', async ({ run, rate, seconds }) => {
    if (run === 'send') process.send({ sent: await send(rate, seconds) });
    if (run === 'idle') {
      const before = process.cpuUsage();
      await sleep(seconds * 1000);
      const { user, system } = process.cpuUsage(before);
      process.send({ cpuUs: user + system });
    }
    if (run === 'memory') {
      const samples = [memory()];
      const end = Date.now() + seconds * 1000;
      while (Date.now() < end) {
        await send(rate, Math.min(10, (end - Date.now()) / 1000));
        samples.push(memory());
      }
      process.send({ samples, queue: gateway.queue });
    }
    if (run === 'stop') {
      await gateway.stop();
      await Promise.all([radio.close(), sender.close()]);
      process.disconnect();
    }
  });
  await new Promise((resolve) => setTimeout(resolve, 200));
  process.send({ ready: true });
}

// ---------------------------------------------------------------------------
// The parent: the broker, the subscriber, the runs.

const ask = (gateway, message) => new Promise((resolve) => {
  gateway.once('message', resolve);
  gateway.send(message);
});

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
const ms = (ns) => (ns / 1e6).toFixed(3);
const mb = (bytes) => (bytes / 1048576).toFixed(1);

async function main() {
  const { values } = parseArgs({ options: { seconds: { type: 'string', default: '10' }, minutes: { type: 'string', default: '10' } } });
  const seconds = Number(values.seconds);
  const minutes = Number(values.minutes);
  const { skip, startBroker } = require('../test/js/gateway/broker');
  if (skip) throw new Error(skip);
  const broker = await startBroker();
  const { connectAsync } = require('mqtt');
  const subscriber = await connectAsync(broker.url);
  let latencies = [];
  subscriber.on('message', (topic, message) => {
    const now = process.hrtime.bigint();
    const sent = Buffer.from(JSON.parse(message).payload, 'hex').readBigUInt64BE();
    latencies.push(Number(now - sent));
  });
  await subscriber.subscribeAsync(`${PREFIX}/rx/+`, { qos: 1 });
  const gateway = fork(__filename, ['--child', broker.url], { execArgv: ['--expose-gc'] });
  await new Promise((resolve) => gateway.once('message', resolve));
  console.log(`Mosquitto on 127.0.0.1:${broker.port}, QoS 1 both ways; ${seconds} s a run`);

  for (const rate of [100, 1000]) {
    latencies = [];
    const { sent } = await ask(gateway, { run: 'send', rate, seconds });
    await sleep(500);
    const sorted = latencies.slice().sort((a, b) => a - b);
    console.log(`${String(rate).padStart(5)} packets/s: ${sorted.length} of ${sent} arrived; sender to subscriber `
      + `median ${ms(percentile(sorted, 0.5))} ms, p99 ${ms(percentile(sorted, 0.99))} ms, max ${ms(sorted.at(-1))} ms`);
  }
  const { cpuUs } = await ask(gateway, { run: 'idle', seconds });
  console.log(`idle gateway (interrupt line, nothing on the air): ${(cpuUs / seconds / 1000).toFixed(2)} ms of CPU per second`);
  if (minutes > 0) {
    latencies = [];
    const { samples, queue } = await ask(gateway, { run: 'memory', rate: 100, seconds: minutes * 60 });
    const rss = samples.map(({ rss: bytes }) => bytes);
    const heap = samples.map(({ heapUsed }) => heapUsed);
    // The first minute warms up (code, buffers); what grows after it is kept.
    const warm = samples.find(({ at }) => at - samples[0].at >= 60000) ?? samples.at(-1);
    console.log(`memory over ${minutes} min at 100 packets/s (${latencies.length} delivered, ${queue.dropped} dropped), `
      + `after a full collection each 10 s: RSS ${mb(rss[0])} MB at the start, ${mb(warm.rss)} MB after a minute, `
      + `${mb(Math.max(...rss))} MB at most, ${mb(rss.at(-1))} MB at the end; heap used ${mb(heap[0])}, `
      + `${mb(warm.heapUsed)} after a minute, ${mb(heap.at(-1))} MB at the end (at most ${mb(Math.max(...heap))} MB)`);
  }
  gateway.send({ run: 'stop' });
  await new Promise((resolve) => gateway.once('exit', resolve));
  await subscriber.endAsync();
  await broker.close();
}

if (process.argv[2] === '--child') child(process.argv[3]);
else main().catch((error) => { console.error(error); process.exitCode = 1; });
