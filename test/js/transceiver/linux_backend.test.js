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
// (and `chips` in place of CHIPS, `spidev` as the kernel's spidev: its DMA
// alignment and bufsiz); its printed result and the preload's report.
function scenario(name, argument = {}, faults = '', chips = CHIPS, spidev = '') {
  const report = path.join(folder, `report-${Math.random().toString(36).slice(2)}.json`);
  const env = {
    ...process.env,
    LD_PRELOAD: [process.env.LD_PRELOAD, preload].filter(Boolean).join(':'),
    TEVRA_PRELOAD_PARTS: PARTS,
    TEVRA_PRELOAD_CHIPS: chips,
    TEVRA_PRELOAD_FAULTS: faults,
    TEVRA_PRELOAD_SPIDEV: spidev,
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

  // Each: the lines as { line } and as bare numbers, which stand for the same.
  for (const [ce, irq] of [[{ line: 25 }, { line: 24 }], [25, 24]]) {
    it(`takes gpiochip0 for ce: ${JSON.stringify(ce)} without a chip when no chip has a header controller's label`, async () => {
      const run = await scenario('open', { options: { spi: SPI, ce, irq } }, '', '');
      assert.deepEqual(run.result, { leaked: 0 }, run.context);
      assert.equal(run.report.devices['/dev/gpiochip0:25'].opens, 1);
      assert.equal(run.report.devices['/dev/gpiochip0:24'].opens, 1);
      assertClean(run);
    });
  }

  it('rejects open with ERR_TEVRA_NO_TRANSCEIVER when every byte reads 0x00 or 0xFF', { skip: host.fsPastInterposers && 'the preload report cannot be refreshed from script on this host' }, async () => {
    for (const [spi, reset] of [['/dev/spidev1.0', true], ['/dev/spidev1.1', true], ['/dev/spidev1.0', false], ['/dev/spidev1.1', false]]) {
      const line = spi.endsWith('0') ? 5 : 6;
      const run = await scenario('open', { options: { spi, ce: { chip: 'gpiochip0', line }, reset } });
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
    { why: 'a CE chip that is no GPIO chip', options: { spi: SPI, ce: { chip: '/dev/null', line: 25 } },
      code: 'ENODEV', syscall: 'open', path: '/dev/null', hint: /not a GPIO chip: a character device of the mem subsystem/ },
    { why: 'CE held by another program', options: { spi: SPI, ce: CE }, faults: 'ebusy=gpiochip0:25',
      code: 'EBUSY', syscall: 'ioctl', path: '/dev/gpiochip0', hint: /held by another program/ },
    { why: 'a CE line past the last of the chip', options: { spi: SPI, ce: 60 },
      code: 'EINVAL', syscall: 'ioctl', path: '/dev/gpiochip0',
      hint: /no such line: the chip has 54 lines, 0 to 53, ioctl .*\. give a line the chip has \(gpioinfo \/dev\/gpiochip0 lists them\)$/ },
    { why: 'IRQ held by another program', options: { spi: SPI, ce: CE, irq: { line: 24 } }, faults: 'ebusy=gpiochip0:24',
      code: 'EBUSY', syscall: 'ioctl', path: '/dev/gpiochip0', hint: /held by another program/ },
    { why: 'the first transfer fails', options: { spi: SPI, ce: CE }, faults: `eio=${SPI}:1`,
      code: 'EIO', syscall: 'ioctl', path: SPI, hint: /wiring/ },
    { why: 'a device buffer smaller than one command', options: { spi: SPI, ce: CE }, faults: `bufsiz=${SPI}:4`,
      code: 'EMSGSIZE', syscall: 'ioctl', path: SPI,
      hint: /^EMSGSIZE: .*bufsiz \(\/sys\/module\/spidev\/parameters\/bufsiz reads 4096\)/ },
    { why: 'a device that keeps its clock', options: { spi: SPI, ce: CE }, faults: `keep=${SPI}:speed:125000000`,
      code: 'EINVAL', syscall: 'ioctl', path: SPI, hint: /did not take max speed Hz = 8000000 \(it reads back 125000000\)/ },
    { why: 'a device that keeps SPI mode 3', options: { spi: SPI, ce: CE }, faults: `keep=${SPI}:mode:3`,
      code: 'EINVAL', syscall: 'ioctl', path: SPI, hint: /did not take SPI mode = 0 \(it reads back 3\)/ },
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

  // The kernels the package runs on, as the preload's spidev: the alignment
  // each transfer is charged at, bufsiz, and the messages configure takes.
  const kernels = [
    { why: 'arm64', spidev: 'align=128,bufsiz=4096', configure: 2 },
    { why: '32-bit ARM', spidev: 'align=64,bufsiz=4096', configure: 2 },
    { why: 'x86-64', spidev: 'align=8,bufsiz=4096', configure: 2 },
    { why: 'bufsiz 512', spidev: 'align=128,bufsiz=512', configure: 11 },
    { why: 'no bufsiz parameter to read', spidev: 'align=128,bufsiz=4096,hidden', configure: 2 },
  ];

  it('configures, sends and receives on every kernel, within its message limit', async () => {
    const runs = await Promise.all(kernels.map(({ spidev }) => scenario('talk', {}, '', CHIPS, spidev)));
    for (const [i, { why }] of kernels.entries()) {
      const run = runs[i];
      const { retries, ...rest } = run.result;
      assert.deepEqual(rest, { laterPart: true, ackPayload: 'ack!', pipe: 1, payload: 'hello' }, `${why}: ${run.context}`);
      assert.ok(Number.isInteger(retries) && retries >= 0 && retries <= 3, `${why}: ${run.context}`);
      for (const spi of ['/dev/spidev0.0', '/dev/spidev0.1']) {
        assert.equal(run.report.devices[spi].failures, 0, `${why}: ${spi} had messages refused`);
      }
      assertClean(run);
    }
  });

  it('configure takes 2 messages at the default bufsiz, more at a smaller one', async () => {
    const options = { spi: SPI, ce: CE };
    const runs = await Promise.all(kernels.flatMap(({ spidev }) => [false, true].map(
      (configure) => scenario('open', { options, configure }, '', CHIPS, spidev))));
    for (const [i, { why, configure }] of kernels.entries()) {
      const [opened, configured] = [runs[2 * i], runs[2 * i + 1]];
      assert.equal(configured.result.error, undefined, `${why}: ${configured.context}`);
      const messages = configured.report.devices[SPI].messages - opened.report.devices[SPI].messages;
      assert.equal(messages, configure, why);
      assert.equal(configured.report.devices[SPI].failures, 0, why);
    }
  });

  it('a kernel that refuses a message under its bufsiz gets it again in halves', async () => {
    // The parameter reads 4096; the devices take 1024 (8 commands).
    const faults = 'bufsiz=/dev/spidev0.0:1024 bufsiz=/dev/spidev0.1:1024';
    const run = await scenario('talk', {}, faults, CHIPS, 'align=128,bufsiz=4096');
    const { retries, ...rest } = run.result;
    assert.deepEqual(rest, { laterPart: true, ackPayload: 'ack!', pipe: 1, payload: 'hello' }, run.context);
    assert.ok(Number.isInteger(retries) && retries >= 0 && retries <= 3, run.context);
    // Refused on each device's first batch over 8 commands (open's reset),
    // at most twice (a message holds at most 32: halved to 16, then 8), and
    // never after, since the bus keeps the lower limit.
    for (const spi of ['/dev/spidev0.0', '/dev/spidev0.1']) {
      const { failures } = run.report.devices[spi];
      assert.ok(failures >= 1 && failures <= 2, `${spi}: ${failures} messages refused`);
    }
    assertClean(run);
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

  it('a line this process holds is busy, says so, and is free once its transceiver was dropped and collected', async () => {
    const irq = { chip: 'gpiochip0', line: 24 };
    // [the second open (the first holds CE gpiochip0:25 and IRQ gpiochip0:24), the line it finds busy]
    const rows = [
      [{ spi: SPI, ce: CE }, 'CE'],
      [{ spi: '/dev/spidev0.1', ce: { line: 22 }, irq: { line: 24 } }, 'IRQ'],
    ];
    const runs = await Promise.all(rows.map(([second]) => scenario('reopen', { options: { spi: SPI, ce: CE, irq }, second })));
    for (const [i, [, line]] of rows.entries()) {
      const { result: { held, again }, context } = runs[i];
      assert.equal(held?.code, 'EBUSY', context);
      assert.match(held.message, new RegExp(`held by this process: the transceiver it opened on ${SPI} holds it as its ${line} line`), context);
      assert.doesNotMatch(held.message, /another program/, context);
      assert.equal(again, 'opened', context);
      assertClean(runs[i]);
    }
  });

  it('a configure that failed leaves the settings before it in force', async () => {
    const options = { spi: SPI, ce: CE, irq: { chip: 'gpiochip0', line: 24 } };
    const opened = await scenario('open', { options });
    const configureMessage = opened.report.devices[SPI].messages;
    // [the fault, configure's error, what a send without acknowledgement gives]
    const rows = [
      ['', undefined, 'sent'],
      [`eio=${SPI}:${configureMessage}`, 'EIO', 'ERR_INVALID_STATE'],
    ];
    const runs = await Promise.all(rows.map(([faults]) => scenario('open', { options, configure: true, sendNoAck: true }, faults)));
    for (const [i, [faults, code, sent]] of rows.entries()) {
      assert.deepEqual({ code: runs[i].result.error?.code, sent: runs[i].result.sent }, { code, sent }, `[${faults}] ${runs[i].context}`);
    }
  });

  const HEARD = ['one', 'two', 'three'];
  it('a receive loop on an IRQ line that is not the part\'s still yields every packet', { skip: host.fsPastInterposers && 'the preload report cannot be refreshed from script on this host' }, async () => {
    const run = await scenario('hear', { irq: { chip: 'gpiochip0', line: 30 } });
    assert.deepEqual(run.result.heard, HEARD, run.context);
    assertClean(run);
  });

  it('a receive loop whose status read failed reads again, and yields every packet', { skip: host.fsPastInterposers && 'the preload report cannot be refreshed from script on this host' }, async () => {
    const irq = { chip: 'pinctrl-rp1', line: 23 };
    const dry = await scenario('hear', { irq });
    assert.deepEqual(dry.result.heard, HEARD, dry.context);
    // The first message once the receiver listens: its read at the first packet's edge.
    const run = await scenario('hear', { irq }, `eio=/dev/spidev0.1:${dry.result.listening + 1}`);
    assert.deepEqual(run.result.heard, HEARD, run.context);
    assert.equal(run.report.devices['/dev/spidev0.1'].failures, 1, run.context);
    assertClean(run);
  });

  it('an open with reset: false finds the registers as the last close left them, and its close leaves the part powered', async () => {
    const run = await scenario('keep', { options: { spi: SPI, ce: CE } });
    const { first, kept, leftPowered, reset } = run.result;
    const powered = (config) => (config & 0x02) !== 0;
    assert.deepEqual(first, { config: 0x08, channel: 2 }, run.context);
    // The configure before it set channel 76; its close powered the part down.
    assert.equal(kept.channel, 76, run.context);
    assert.equal(powered(kept.config), false, run.context);
    // The configure of the open without reset powered it up, and its close left it so.
    assert.equal(leftPowered.channel, 76, run.context);
    assert.equal(powered(leftPowered.config), true, run.context);
    assert.deepEqual(reset, first, run.context);
    assertClean(run);
  });

  it('rejects close with the system error when its power-down write failed, and releases everything', async () => {
    const options = { spi: SPI, ce: CE, irq: { chip: 'gpiochip0', line: 24 } };
    const opened = await scenario('open', { options });
    assert.equal(opened.result.closeError, undefined, opened.context);
    const powerDown = opened.report.devices[SPI].messages;
    const run = await scenario('open', { options }, `eio=${SPI}:${powerDown}`);
    assert.equal(run.result.error, undefined, run.context);
    const { closeError } = run.result;
    assert.deepEqual({ code: closeError?.code, syscall: closeError?.syscall, path: closeError?.path },
      { code: 'EIO', syscall: 'ioctl', path: SPI }, run.context);
    assert.equal(run.result.leaked, 0);
    assert.equal(run.report.devices[SPI].failures, 1);
    assertClean(run);
  });

  it('a bus that stops answering after a good open: send, fifo() and receivedPower() reject with ERR_TEVRA_NO_TRANSCEIVER', async () => {
    const options = { spi: SPI, ce: CE, irq: { chip: 'gpiochip0', line: 24 } };
    // open, configure and close: the next run's message of that number is
    // the first after its configure, and the part goes from there.
    const configured = await scenario('open', { options, configure: true });
    const after = configured.report.devices[SPI].messages;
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
