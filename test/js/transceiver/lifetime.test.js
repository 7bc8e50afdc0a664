// What a transceiver leaves when its environment goes with it open: a
// terminated worker thread joins the transceiver's thread and closes its
// descriptors; a process that exits with one open exits cleanly; one that
// the script drops without close() is collected, and its thread ends.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { setImmediate: tick } = require('node:timers/promises');
const { file, native, Transceiver, SimulatedAir, talking } = require('./fixture');
const host = require('../host');

// Opens two transceivers on an air, one receiving, and says 'open'.
const program = (addon) => `
  const { createTransceiver } = require(${JSON.stringify(require.resolve('../../../lib/transceiver'))});
  const { Transceiver, SimulatedAir } = createTransceiver(require(${JSON.stringify(addon)}));
  (async () => {
    const air = new SimulatedAir();
    const a = await Transceiver.open({ simulate: air });
    const b = await Transceiver.open({ simulate: air });
    a.receive();
    b.send(Buffer.from('in flight')).catch(() => {});
    if (require('node:worker_threads').parentPort) require('node:worker_threads').parentPort.postMessage('open');
    else process.exit(0);
  })();`;

// The environments that go here skip their finalizers (process.exit) or
// are torn down mid-flight (a terminated worker) by design: the children
// that host them run without LeakSanitizer's exit report, when it is on.
const childEnv = (extra = {}) => ({
  ...process.env,
  ...(process.env.ASAN_OPTIONS ? { ASAN_OPTIONS: `${process.env.ASAN_OPTIONS}:detect_leaks=0` } : {}),
  ...extra,
});

// The Linux backend in a child, on one part the preload library serves.
const preload = process.env.TEVRA_PRELOAD_LIBRARY
  ?? path.join(__dirname, '..', '..', '..', 'build', 'test', 'Release', 'libtevra_preload.so');

// A program that opens a transceiver on that part, receives (CE high) and
// then runs `then`.
const receivingProgram = (then) => `
  const { createTransceiver } = require(${JSON.stringify(require.resolve('../../../lib/transceiver'))});
  const { Transceiver } = createTransceiver(require(${JSON.stringify(file)}));
  (async () => {
    const radio = await Transceiver.open({ spi: '/dev/spidev0.0', ce: { chip: 'gpiochip0', line: 25 },
      irq: { chip: 'gpiochip0', line: 24 } });
    radio.receive();
    await radio.receivedPower();
    ${then}
  })();`;

// The environment of such a child, and the path of the preload's report, in
// a folder of its own (named from `prefix`) that goes after `t`.
function underPreload(t, prefix) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const report = path.join(folder, 'report.json');
  const env = childEnv({
    LD_PRELOAD: [process.env.LD_PRELOAD, preload].filter(Boolean).join(':'),
    TEVRA_PRELOAD_PARTS: 'spi=/dev/spidev0.0,ce=gpiochip0:25,irq=gpiochip0:24',
    TEVRA_PRELOAD_REPORT: report,
  });
  return { env, report };
}

// The devices of a report still open.
const stillOpen = (devices) => Object.entries(devices).filter(([, counts]) => counts.openNow !== 0).map(([name]) => name);

// In a child: a worker opens transceivers and is terminated; the
// transceiver threads and descriptors of the process before, while open and
// after, as JSON.
const workerProgram = `
  const fs = require('node:fs');
  const { Worker } = require('node:worker_threads');
  const native = require(${JSON.stringify(file)});
  // The eventfd and epoll descriptors, of which each transceiver holds two
  // (its thread's wake-up and its interrupt line): Node.js and a sanitizer
  // runtime open other kinds lazily (/dev/null, pipes).
  const descriptors = () => fs.readdirSync('/proc/self/fd').filter((fd) => {
    try { return fs.readlinkSync('/proc/self/fd/' + fd).startsWith('anon_inode:'); } catch { return false; }
  }).length;
  (async () => {
    const before = { live: native.liveTransceivers(), fds: descriptors() };
    const worker = new Worker(${JSON.stringify(program(file))}, { eval: true });
    await new Promise((resolve, reject) => { worker.once('message', resolve); worker.once('error', reject); });
    const open = { live: native.liveTransceivers(), fds: descriptors() };
    await worker.terminate();
    for (let i = 0; i < 1000 && (native.liveTransceivers() !== before.live || descriptors() !== before.fds); i++) {
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
    console.log(JSON.stringify({ before, open, after: { live: native.liveTransceivers(), fds: descriptors() } }));
  })();`;

const selfless = { skip: !host.startsItself && 'this host cannot start itself as a child process' };

it('a terminated worker leaves no transceiver thread and no descriptor open', selfless, () => {
  const child = spawnSync(process.execPath, host.evalArgs(workerProgram), { encoding: 'utf8', timeout: 20000, env: childEnv() });
  assert.equal(child.status, 0, child.stderr);
  const { before, open, after } = JSON.parse(child.stdout.trim().split('\n').at(-1));
  assert.equal(open.live, before.live + 2);
  assert.ok(open.fds > before.fds);
  assert.deepEqual(after, before);
});

it('a process that exits with transceivers open exits cleanly', selfless, () => {
  const child = spawnSync(process.execPath, host.evalArgs(program(file)), { encoding: 'utf8', timeout: 10000, env: childEnv() });
  assert.equal(child.signal, null);
  assert.equal(child.stderr, '');
  assert.equal(child.status, 0);
});

it('process.exit() with a transceiver receiving on the Linux backend closes every descriptor', { skip: host.fsPastInterposers && 'the preload report cannot be refreshed from script on this host' }, (t) => {
  if (!fs.existsSync(preload)) return t.skip('the preload library is not built');
  const { env, report } = underPreload(t, 'tevra-exit-');
  const child = spawnSync(process.execPath, host.evalArgs(receivingProgram('process.exit(0);')), {
    encoding: 'utf8',
    timeout: 10000,
    env,
  });
  assert.equal(child.status, 0, child.stderr);
  const { devices, violations } = JSON.parse(fs.readFileSync(report, 'utf8'));
  assert.deepEqual(stillOpen(devices), []);
  assert.deepEqual(violations, []);
});

// Collects garbage until `done()` or a few rounds have gone by.
async function collectUntil(done) {
  for (let round = 0; round < 20 && !done(); round++) {
    host.gc();
    await tick();
  }
}

const collects = { skip: !host.gc && 'needs --expose-gc' };

it('transceivers dropped without close() are collected, and their threads end', collects, async () => {
  const before = native.liveTransceivers();
  const air = new SimulatedAir();
  // In a function of their own, whose frame is gone once it returned.
  const openAndDrop = async () => {
    for (let i = 0; i < 10; i++) await (await Transceiver.open({ simulate: air })).configure(talking());
  };
  await openAndDrop();
  assert.equal(native.liveTransceivers(), before + 10);
  await collectUntil(() => native.liveTransceivers() === before);
  assert.equal(native.liveTransceivers(), before);
});

it('a transceiver dropped with a call in flight lives until the call settles', collects, async () => {
  const air = new SimulatedAir();
  const sending = (async () => {
    const dropped = await Transceiver.open({ simulate: air });
    // A send to nobody: its 15 retries take tens of milliseconds.
    await dropped.configure(talking((c) => c.setAutoRetries(15, 15)));
    return dropped.send(Buffer.from('anyone?'));
  })();
  let settled = false;
  const outcome = sending.then(() => 'sent', (error) => error.code).finally(() => { settled = true; });
  await collectUntil(() => settled);
  assert.equal(await outcome, 'ERR_TEVRA_NO_ACK');
});

describe('a signal that ends the process', { skip: host.fsPastInterposers && 'the preload report cannot be refreshed from script on this host' }, () => {
  const { spawn } = require('node:child_process');
  const skip = !fs.existsSync(preload) && 'the preload library is not built';

  // Receives, runs `setup`, refreshes the report and says 'receiving'; then
  // waits.
  const program = (setup) => receivingProgram(`
    ${setup}
    require('node:fs').readFileSync(process.env.TEVRA_PRELOAD_REPORT);
    console.log('receiving');
    setInterval(() => {}, 1000);`);

  // Runs `program(setup)`, sends it `signal` once it receives; its exit and
  // the preload's report as the process left it.
  async function killed(setup, signal, t) {
    const { env, report } = underPreload(t, 'tevra-signal-');
    const child = spawn(process.execPath, host.evalArgs(program(setup)), { env });
    let stdout = '';
    let stderr = '';
    child.stderr.on('data', (data) => { stderr += data; });
    child.stdout.on('data', (data) => {
      stdout += data;
      if (stdout.startsWith('receiving\n') && !child.signalled) child.signalled = host.kill(child, signal);
    });
    const [status, ended] = await new Promise((resolve) => child.on('close', (...args) => resolve(args)));
    const { parts: [part], devices } = JSON.parse(fs.readFileSync(report, 'utf8'));
    return { status, signal: ended, stdout, stderr, ceHigh: part.ceHigh, open: stillOpen(devices) };
  }

  const released = { ceHigh: false, open: [] };
  // [what, the script's setup, the signal, the exit and what the part was left with]
  const rows = [
    ...['SIGINT', 'SIGTERM', 'SIGHUP'].map((signal) => [`${signal} without a listener`, '', signal,
      { status: null, signal, ...released }]),
    ['SIGINT after the script removed its listener', "const noop = () => {}; process.on('SIGINT', noop); process.removeListener('SIGINT', noop);",
      'SIGINT', { status: null, signal: 'SIGINT', ...released }],
    ["SIGTERM to the script's own listener, which closes and exits",
      "process.on('SIGTERM', async () => { await radio.close(); console.log('closed by the script'); process.exit(3); });",
      'SIGTERM', { status: 3, signal: null, ...released }],
  ];
  for (const [what, setup, signal, expected] of rows) {
    it(`${what}: CE low and the devices released`, { skip }, async (t) => {
      const { stdout, stderr, ...outcome } = await killed(setup, signal, t);
      assert.deepEqual(outcome, expected, `${stdout}\n${stderr}`);
      assert.equal(stdout.includes('closed by the script'), expected.status === 3, stdout);
    });
  }
});

// A process whose only work is a next() waiting on SimulatedAir#packets
// lives until the packets arrive; an idle subscription keeps nothing alive.
it('a next() waiting on SimulatedAir#packets keeps the process alive until the packets come', selfless, () => {
  const program = `
    const { createTransceiver } = require(${JSON.stringify(require.resolve('../../../lib/transceiver'))});
    const { SimulatedAir } = createTransceiver(require(${JSON.stringify(file)}));
    (async () => {
      const air = new SimulatedAir();
      air.packets();
      const packets = air.packets()[Symbol.asyncIterator]();
      const calls = [packets.next(), packets.next()];
      for (const text of ['one', 'two']) {
        air.transmit({ channel: 40, address: Buffer.from('c0ffee0001', 'hex'), payload: Buffer.from(text) });
      }
      const heard = await Promise.all(calls);
      console.log(heard.map(({ value }) => value.payload.toString()).join(' '));
    })();`;
  const child = spawnSync(process.execPath, host.evalArgs(program), { encoding: 'utf8', timeout: 10000, env: childEnv() });
  assert.equal(child.status, 0, child.stderr);
  assert.equal(child.stdout, 'one two\n');
});
