// tevra/transceiver on the Linux backend: node runs with the preload library,
// which serves spidev devices and GPIO chips from simulated parts on one air,
// so the product's real spidev and GPIO v2 code drives them, its errors
// included.
'use strict';

const { describe, it, before } = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const host = require('../host');

const root = path.join(__dirname, '..', '..', '..');
const preload = process.env.TEVRA_PRELOAD_LIBRARY
  ?? path.join(root, 'build', 'test', 'Release', 'libtevra_preload.so');
const child = path.join(__dirname, 'linux_backend_child.js');

const PARTS = [
  'spi=/dev/spidev0.0,ce=gpiochip0:25,irq=gpiochip0:24',
  'spi=/dev/spidev0.1,ce=gpiochip0:22,irq=gpiochip0:23',
  'spi=/dev/spidev1.0,ce=gpiochip0:5,kind=dead-low',
  'spi=/dev/spidev1.1,ce=gpiochip0:6,kind=dead-high',
].join(' ');
const CHIPS = 'path=gpiochip0,label=pinctrl-rp1,lines=54';
const SPI = '/dev/spidev0.0';
const CE = { chip: 'gpiochip0', line: 25 };

let folder;
before(() => { folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tevra-linux-backend-')); });

// Runs a scenario of linux_backend_child.js under the preload with `faults`
// (and `chips` in place of CHIPS); its printed result and the preload's report.
function scenario(name, argument = {}, faults = '', chips = CHIPS) {
  const report = path.join(folder, `report-${Math.random().toString(36).slice(2)}.json`);
  const env = {
    ...process.env,
    LD_PRELOAD: [process.env.LD_PRELOAD, preload].filter(Boolean).join(':'),
    TEVRA_PRELOAD_PARTS: PARTS,
    TEVRA_PRELOAD_CHIPS: chips,
    TEVRA_PRELOAD_FAULTS: faults,
    TEVRA_PRELOAD_REPORT: report,
  };
  return new Promise((resolve) => {
    const args = [...host.fileArgs(child), name, JSON.stringify(argument)];
    execFile(process.execPath, args, { env }, (error, stdout, stderr) => {
      const context = `${name} ${JSON.stringify(argument)} [${faults}]: ${stdout}\n${stderr}`;
      assert.equal(error, null, context);
      resolve({
        result: JSON.parse(stdout.trim().split('\n').at(-1)),
        // No report when nothing was served (the preload starts at the first open of a served path).
        report: fs.existsSync(report) ? JSON.parse(fs.readFileSync(report, 'utf8')) : null,
        context,
      });
    });
  });
}

// Nothing forbidden was done to any part, and no descriptor was left open.
function assertClean({ report, context }) {
  if (report === null) return;
  assert.deepEqual(report.violations, [], context);
  assert.deepEqual(report.notes, [], context);
  for (const [device, counts] of Object.entries(report.devices)) assert.equal(counts.openNow, 0, `${device}: ${context}`);
}

describe('the Linux backend', { skip: !fs.existsSync(preload) && `no preload library at ${preload}` }, () => {
  it('two transceivers talk: an acknowledged send with an acknowledgement payload, one packet received', async () => {
    const run = await scenario('talk');
    const { retries, ...rest } = run.result;
    assert.deepEqual(rest, { laterPart: true, ackPayload: 'ack!', pipe: 1, payload: 'hello' }, run.context);
    // The send may start before the receiver listens: within the reset's 3 retries.
    assert.ok(Number.isInteger(retries) && retries >= 0 && retries <= 3, run.context);
    assertClean(run);
    assert.ok(run.report.devices['/dev/spidev0.1'].messages > 0, 'the receiver was driven');
    assert.ok(run.report.devices['/dev/gpiochip0:22'].ioctls > 0, "the receiver's CE was driven");
  });

  it("takes gpiochip0 for a line without a chip when no chip has a header controller's label", async () => {
    const run = await scenario('open', { options: { spi: SPI, ce: { line: 25 }, irq: { line: 24 } } }, '', '');
    assert.deepEqual(run.result, { leaked: 0 }, run.context);
    assert.equal(run.report.devices['/dev/gpiochip0:25'].opens, 1);
    assert.equal(run.report.devices['/dev/gpiochip0:24'].opens, 1);
    assertClean(run);
  });

  it('rejects open with ERR_TEVRA_NO_TRANSCEIVER when every byte reads 0x00 or 0xFF', { skip: host.fsPastInterposers && 'the preload report cannot be refreshed from script on this host' }, async () => {
    for (const spi of ['/dev/spidev1.0', '/dev/spidev1.1']) {
      const line = spi.endsWith('0') ? 5 : 6;
      const run = await scenario('open', { options: { spi, ce: { chip: 'gpiochip0', line } } });
      assert.equal(run.result.error?.code, 'ERR_TEVRA_NO_TRANSCEIVER', run.context);
      assert.ok(run.result.error.message.includes(spi), run.result.error.message);
      assert.equal(run.result.devicesOpen, 0);
      assert.equal(run.result.leaked, 0);
      assertClean(run);
    }
  });

  // Each: the open options, the preload's faults, the error expected.
  const systemErrors = [
    { why: 'SPI not enabled', options: { spi: '/dev/spidev7.0', ce: CE },
      code: 'ENOENT', syscall: 'open', path: '/dev/spidev7.0', hint: /dtparam=spi=on/ },
    { why: 'not in the spi group', options: { spi: SPI, ce: CE }, faults: `eacces=${SPI}`,
      code: 'EACCES', syscall: 'open', path: SPI, hint: /spi group/ },
    { why: 'not in the gpio group', options: { spi: SPI, ce: CE }, faults: 'eacces=/dev/gpiochip0',
      code: 'EACCES', syscall: 'open', path: '/dev/gpiochip0', hint: /gpio group/ },
    { why: 'no such chip', options: { spi: SPI, ce: { chip: 'gpiochip9', line: 25 } },
      code: 'ENOENT', syscall: 'open', path: '/dev/gpiochip9', hint: /GPIO chip/ },
    { why: 'CE held by another program', options: { spi: SPI, ce: CE }, faults: 'ebusy=gpiochip0:25',
      code: 'EBUSY', syscall: 'ioctl', path: '/dev/gpiochip0', hint: /held by another program/ },
    { why: 'IRQ held by another program', options: { spi: SPI, ce: CE, irq: { line: 24 } }, faults: 'ebusy=gpiochip0:24',
      code: 'EBUSY', syscall: 'ioctl', path: '/dev/gpiochip0', hint: /held by another program/ },
    { why: 'the first transfer fails', options: { spi: SPI, ce: CE }, faults: `eio=${SPI}:1`,
      code: 'EIO', syscall: 'ioctl', path: SPI, hint: /wiring/ },
    { why: 'a message over the device buffer', options: { spi: SPI, ce: CE }, faults: `bufsiz=${SPI}:4`,
      code: 'EMSGSIZE', syscall: 'ioctl', path: SPI, hint: /^EMSGSIZE: / },
  ];

  it("rejects open with the system error's code, syscall, path and cause, and releases what it took", { skip: host.fsPastInterposers && 'the preload report cannot be refreshed from script on this host' }, async () => {
    const runs = await Promise.all(systemErrors.map(({ options, faults }) => scenario('open', { options }, faults)));
    for (const [i, { why, code, syscall, path: where, hint }] of systemErrors.entries()) {
      const { result: { error, devicesOpen, leaked }, context } = runs[i];
      assert.ok(error, `${why}: ${context}`);
      assert.deepEqual({ code: error.code, syscall: error.syscall, path: error.path }, { code, syscall, path: where }, why);
      assert.equal(error.errno, -os.constants.errno[code], why);
      assert.match(error.message, hint, why);
      assert.ok(error.message.includes(where), why);
      assert.equal(devicesOpen, 0, `${why}: devices still open when open rejected`);
      assert.equal(leaked, 0, `${why}: descriptors left open`);
      assertClean(runs[i]);
    }
  });

  it('an I/O error in the middle of a session rejects that call; close still releases everything', async () => {
    const options = { spi: SPI, ce: CE, irq: { chip: 'gpiochip0', line: 24 } };
    const opened = await scenario('open', { options });
    assert.equal(opened.result.error, undefined, opened.context);
    // Open and close sent `openAndClose` messages, of which close's power-down
    // is the last: message `openAndClose` of the next run is configure's.
    const openAndClose = opened.report.devices[SPI].messages;
    const run = await scenario('open', { options, configure: true }, `eio=${SPI}:${openAndClose}`);
    assert.deepEqual(
      { code: run.result.error?.code, syscall: run.result.error?.syscall, path: run.result.error?.path },
      { code: 'EIO', syscall: 'ioctl', path: SPI }, run.context);
    assert.equal(run.result.leaked, 0);
    assert.equal(run.report.devices[SPI].failures, 1);
    assertClean(run);
  });

  it('a bus that stops answering after a good open: send, fifo() and receivedPower() reject with ERR_TEVRA_NO_TRANSCEIVER', async () => {
    const options = { spi: SPI, ce: CE, irq: { chip: 'gpiochip0', line: 24 } };
    const opened = await scenario('open', { options });
    // Message `openAndClose` of the next run is configure's: the part goes after it.
    const after = opened.report.devices[SPI].messages + 1;
    for (const [fault, status] of [['gone-high', '0xFF'], ['gone-low', '0x00']]) {
      const run = await scenario('gone', { options }, `${fault}=${SPI}:${after}`);
      const expected = status === '0xFF' ? ['send', 'fifo', 'power'] : ['send'];
      for (const call of expected) {
        const { error, value } = run.result[call];
        assert.equal(error?.code, 'ERR_TEVRA_NO_TRANSCEIVER', `${fault} ${call}: ${JSON.stringify(value)} ${run.context}`);
        assert.ok(error.message.includes(SPI), error.message);
        assert.ok(error.message.includes(`the part stopped answering (the status read ${status})`), error.message);
      }
    }
  });
});
