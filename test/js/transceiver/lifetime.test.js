// What a transceiver leaves when its environment goes with it open: a
// terminated worker thread joins the transceiver's thread and closes its
// descriptors; a process that exits with one open exits cleanly.
'use strict';

const { it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { Worker } = require('node:worker_threads');
const { spawnSync } = require('node:child_process');
const { native, file } = require('./fixture');

const descriptors = () => fs.readdirSync('/proc/self/fd').length;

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

async function settle(condition) {
  for (let i = 0; i < 200 && !condition(); i++) await new Promise((resolve) => setTimeout(resolve, 5));
}

it('a terminated worker leaves no transceiver thread and no descriptor open', async () => {
  const before = descriptors();
  const live = native.liveTransceivers();
  const worker = new Worker(program(file), { eval: true });
  await new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  assert.equal(native.liveTransceivers(), live + 2);
  assert.ok(descriptors() > before);
  await worker.terminate();
  await settle(() => native.liveTransceivers() === live && descriptors() === before);
  assert.equal(native.liveTransceivers(), live);
  assert.equal(descriptors(), before);
});

it('a process that exits with transceivers open exits cleanly', () => {
  const child = spawnSync(process.execPath, ['-e', program(file)], { encoding: 'utf8', timeout: 10000 });
  assert.equal(child.signal, null);
  assert.equal(child.stderr, '');
  assert.equal(child.status, 0);
});

it('process.exit() with a transceiver receiving on the Linux backend closes every descriptor', (t) => {
  const path = require('node:path');
  const os = require('node:os');
  const preload = process.env.TEVRA_PRELOAD_LIBRARY
    ?? path.join(__dirname, '..', '..', '..', 'build', 'test', 'Release', 'libtevra_preload.so');
  if (!fs.existsSync(preload)) return t.skip('the preload library is not built');
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tevra-exit-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const report = path.join(folder, 'report.json');
  const program = `
    const { createTransceiver } = require(${JSON.stringify(require.resolve('../../../lib/transceiver'))});
    const { Transceiver } = createTransceiver(require(${JSON.stringify(file)}));
    (async () => {
      const radio = await Transceiver.open({ spi: '/dev/spidev0.0', ce: { chip: 'gpiochip0', line: 25 },
        irq: { chip: 'gpiochip0', line: 24 } });
      radio.receive();
      await radio.receivedPower();
      process.exit(0);
    })();`;
  const child = spawnSync(process.execPath, ['-e', program], {
    encoding: 'utf8',
    timeout: 10000,
    env: {
      ...process.env,
      LD_PRELOAD: [process.env.LD_PRELOAD, preload].filter(Boolean).join(':'),
      TEVRA_PRELOAD_PARTS: 'spi=/dev/spidev0.0,ce=gpiochip0:25,irq=gpiochip0:24',
      TEVRA_PRELOAD_REPORT: report,
    },
  });
  assert.equal(child.status, 0, child.stderr);
  const { devices, violations } = JSON.parse(fs.readFileSync(report, 'utf8'));
  const open = Object.entries(devices).filter(([, counts]) => counts.openNow !== 0).map(([name]) => name);
  assert.deepEqual(open, []);
  assert.deepEqual(violations, []);
});
