// tevra probe, spawned as a user runs it: on a simulated part, through the
// preload library's served devices (the Linux backend), and its verdict on
// registers that a copy of the part may read.
'use strict';

const path = require('node:path');
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { tevra, assertRefused, servedEnv, assertClean, otherBuild, noPreload } = require('./cli_fixture');
const { report } = require('../../../cli/probe');
const { native } = require('./fixture');

// The register lines of the output, by address: { value, marked, meaning }
// (columns: address, name, value, the mark of a value other than the reset
// value, meaning).
function registerLines(text) {
  const lines = new Map();
  // The columns as the header line places them.
  const header = text.split('\n').find((line) => line.startsWith('addr  register')) ?? '';
  const value = header.indexOf('value');
  const meaning = header.indexOf('meaning');
  for (const line of text.split('\n')) {
    if (!/^0x[0-9a-f]{2} {2}/.test(line)) continue;
    lines.set(parseInt(line.slice(2, 4), 16), {
      value: line.slice(value, value + 14).trim(), marked: line[value + 14] === '*', meaning: line.slice(meaning),
    });
  }
  return lines;
}

// Registers 0x00 to 0x1d as the driver reads them, from the reset values.
function resetRegisters(changes = {}) {
  const values = {
    0x00: '08', 0x01: '3f', 0x02: '03', 0x03: '03', 0x04: '03', 0x05: '02', 0x06: '0e', 0x07: '0e',
    0x0a: 'e7e7e7e7e7', 0x0b: 'c2c2c2c2c2', 0x0c: 'c3', 0x0d: 'c4', 0x0e: 'c5', 0x0f: 'c6',
    0x10: 'e7e7e7e7e7', 0x17: '11', ...changes,
  };
  return Array.from({ length: 0x1e }, (_, address) => ({
    address, name: native.registerNames[address], bytes: Buffer.from(values[address] ?? '00', 'hex'),
  }));
}

describe('tevra probe --simulate', { skip: otherBuild }, () => {
  const cases = [
    ['later', /^The later part answered on a simulated transceiver: it keeps the 250 kbps data rate bits\.$/m,
      { value: '0e', meaning: '2 Mbps, power 0 dBm' }],
    ['older', /^The older part answered on a simulated transceiver: it has no 250 kbps data rate\.$/m,
      { value: '0f', meaning: '2 Mbps, power 0 dBm, LNA gain on' }],
  ];
  for (const [part, generation, rfSetup] of cases) {
    it(`prints the ${part} part's generation, every register with its meaning and the verdict`, async () => {
      const result = await tevra(['probe', '--simulate', '--part', part]);
      assert.equal(result.status, 0, String(result));
      assert.match(result.stdout, generation);
      const lines = registerLines(result.stdout);
      assert.deepEqual([...lines.keys()], Array.from({ length: 0x1e }, (_, address) => address), result.stdout);
      assert.deepEqual(lines.get(0x00), { value: '08', marked: false, meaning: 'powered down, transmitter, CRC on, 1 byte, every event drives IRQ' });
      assert.deepEqual(lines.get(0x06), { marked: false, ...rfSetup });
      assert.deepEqual(lines.get(0x07), { value: '0e', marked: false, meaning: 'no event pending, receive FIFO empty, transmit FIFO not full' });
      assert.deepEqual(lines.get(0x0d), { value: 'c4', marked: false, meaning: 'pipe 3 listens at c4 c2 c2 c2 c2 (bytes after the first from pipe 1)' });
      assert.deepEqual(lines.get(0x10), { value: 'e7 e7 e7 e7 e7', marked: false, meaning: 'sends to e7 e7 e7 e7 e7' });
      assert.match(result.stdout, /^Verdict: the transceiver answers, and every register reads its reset value/m);
      assert.equal(result.stderr, '');
    });
  }

  it('--json prints the dump as one object: every register decoded, the IRQ check and the verdict', async () => {
    const result = await tevra(['probe', '--simulate', '--part', 'older', '--json']);
    assert.equal(result.status, 0, String(result));
    const lines = result.stdout.trim().split('\n');
    assert.equal(lines.length, 1, result.stdout);
    const dump = JSON.parse(lines[0]);
    assert.equal(dump.part, 'older');
    assert.equal(dump.resetValues, true);
    assert.equal(dump.irqLine, 'follows');
    assert.match(dump.verdict, /^Verdict: the transceiver answers, and every register reads its reset value/);
    assert.deepEqual(dump.registers.map(({ address }) => address), Array.from({ length: 0x1e }, (_, address) => address));
    assert.deepEqual(dump.registers[0x06], {
      address: 6, name: 'RF setup', bytes: '0f', differs: false, meaning: '2 Mbps, power 0 dBm, LNA gain on',
      fields: { dataRate: 1, paLevel: 3, paDbm: 0, lnaGain: true, continuousCarrier: false, pllLock: false },
    });
    assert.deepEqual(dump.registers[0x10].fields, { address: 'e7e7e7e7e7' });
    assert.equal(result.stderr, '');
  });

  // The parts by the names open() takes, and by the older spellings.
  for (const [part, byte] of [['deadLow', '0x00'], ['deadHigh', '0xFF'], ['dead-low', '0x00'], ['dead-high', '0xFF']]) {
    it(`--part ${part} exits 1 with what to check when every byte reads ${byte}, without pointing to probe`, async () => {
      const result = await tevra(['probe', '--simulate', '--part', part]);
      assert.equal(result.status, 1, String(result));
      assert.equal(result.stdout, '');
      assert.match(result.stderr, new RegExp(`^tevra probe: No transceiver answered on .*: every byte read ${byte}\\. Check the wiring and the power.*SPI is enabled`));
      assert.equal(result.stderr.trim().split('\n').length, 1, result.stderr);
      assert.doesNotMatch(result.stderr, /tevra probe' shows/);
    });
  }

  it('--simulate leaves the devices of the environment alone', async () => {
    const result = await tevra(['probe', '--simulate'], { env: { TEVRA_SPI: '/dev/spidev9.9', TEVRA_CE: 'x' } });
    assert.equal(result.status, 0, String(result));
    assert.match(result.stdout, /^The later part answered on a simulated transceiver: /);
  });

  const bad = [
    [[], /name the transceiver with --spi PATH --ce CHIP:LINE \(or TEVRA_SPI and TEVRA_CE in the environment\), or try --simulate/],
    [['--spi', '/dev/spidev0.0'], /name the transceiver with --spi PATH --ce CHIP:LINE/],
    [['--spi', '/dev/spidev0.0', '--ce', 'gpiochip0:x'], /--ce must be CHIP:LINE or LINE/],
    [['--simulate', '--irq', '24'], /--irq and --simulate exclude each other/],
    [['--spi', '/dev/spidev0.0', '--ce', '25', '--part', 'older'], /--part needs --simulate/],
    [['--simulate', '--part', 'newer'], /--part must be later, older, deadLow or deadHigh, not 'newer'/],
    [['--simulate', '--verbose'], /Unknown option '--verbose'/],
  ];
  for (const [args, message] of bad) {
    it(`probe ${args.join(' ')} exits 2 with a message`, () => assertRefused(['probe', ...args], message));
  }

  // Each: the environment, the options, the message: a variable's value is
  // checked as its option's is, and named.
  const badEnvironment = [
    [{ TEVRA_SPI: '/dev/spidev0.0', TEVRA_CE: 'gpiochip0:x' }, [], /TEVRA_CE must be CHIP:LINE or LINE, as gpiochip0:25 or 25, not 'gpiochip0:x'/],
    [{ TEVRA_CE: '25', TEVRA_IRQ: 'irq' }, ['--spi', '/dev/spidev0.0'], /TEVRA_IRQ must be CHIP:LINE or LINE/],
    [{ TEVRA_CE: '25' }, [], /name the transceiver with --spi PATH --ce CHIP:LINE \(or TEVRA_SPI and TEVRA_CE/],
    [{ TEVRA_SPI: '', TEVRA_CE: '25' }, [], /name the transceiver with --spi PATH/],
  ];
  for (const [env, args, message] of badEnvironment) {
    it(`probe ${args.join(' ')} with ${JSON.stringify(env)} exits 2 with a message`, () => assertRefused(['probe', ...args], message, env));
  }
});

describe('the verdict on what a part reads', () => {
  it('marks every register that reads other than its reset value and lists them', () => {
    const lines = report(resetRegisters({ 0x06: '0f', 0x1d: '07' }), { laterPart: true, where: 'x', irq: true });
    const text = lines.join('\n');
    assert.match(text, /^0x06 {2}RF setup +0f {12}\* 2 Mbps, power 0 dBm$/m);
    assert.match(text, /^0x1d {2}feature +07 {12}\* dynamic payload widths, acknowledgement payloads, dynamic acknowledgement$/m);
    assert.match(text, /^Verdict: the transceiver answers \(a written register reads back\), but 2 registers read other than/m);
    assert.match(text, /^ {2}0x06 RF setup reads 0f, not 0e$/m);
    assert.match(text, /^ {2}0x1d feature reads 07, not 00$/m);
    assert.equal(lines.filter((line) => /^0x.. .*\* /.test(line)).length, 2, text);
    assert.ok(!text.includes('No IRQ line given'), text);
  });

  it('counts a single odd register in the singular', () => {
    const text = report(resetRegisters({ 0x05: '4c' }), { laterPart: true, where: 'x', irq: true }).join('\n');
    assert.match(text, /but 1 register reads other than the reset value \(marked \*\):\n {2}0x05 RF channel reads 4c, not 02\n/);
  });

  it('says what to check when the part raised no event for the IRQ check', () => {
    const lines = report(resetRegisters(), { laterPart: true, where: 'x', irq: true, irqLine: 'noEvent' });
    assert.match(lines.join('\n'), /^Verdict: .*: SPI works, but a line does not \(below\)\./m);
    assert.match(lines.at(-1), /^The part raised no event after a CE pulse, .*check that --ce names the line wired/);
  });

  it('says when receiving will poll for want of an IRQ line', () => {
    assert.equal(report(resetRegisters(), { laterPart: true, where: 'x', irq: false }).at(-1),
      'No IRQ line given: receiving polls the status register instead of waiting for the interrupt.');
  });

  // What each register's bits mean, for values other than the reset values.
  const meanings = [
    [0x00, '7b', 'powered up, receiver, CRC on, 1 byte, no event drives IRQ'],
    [0x00, '26', 'powered up, transmitter, CRC off, IRQ ignores data sent'],
    [0x00, '0c', 'powered down, transmitter, CRC on, 2 bytes, every event drives IRQ'],
    [0x01, '00', 'automatic acknowledgement on no pipe'],
    [0x01, '01', 'automatic acknowledgement on pipe 0'],
    [0x03, '00', 'illegal code 00'],
    [0x03, '01', '3-byte addresses'],
    [0x04, 'f0', 'no retransmits (delay 4000 µs)'],
    [0x04, '5f', 'up to 15 retransmits, 1500 µs apart'],
    [0x05, '4c', 'channel 76, 2476 MHz'],
    [0x05, '7f', 'channel 127, 2527 MHz (above 125: out of the band)'],
    [0x06, '26', '250 kbps, power 0 dBm'],
    [0x06, '28', 'reserved data rate, power -18 dBm'],
    [0x06, '90', '1 Mbps, power -18 dBm, continuous carrier (test) on, PLL lock (test) on'],
    [0x07, '74', 'pending: data received, data sent, maximum retries, oldest payload from pipe 2, transmit FIFO not full'],
    [0x07, '0f', 'no event pending, receive FIFO empty, transmit FIFO full'],
    [0x08, 'f3', '15 packets lost, 3 retransmissions of the last'],
    [0x09, '01', 'a signal above -64 dBm'],
    [0x12, '20', '32 bytes per payload'],
    [0x12, '21', '33 (above 32: illegal)'],
    [0x17, '62', 'transmit full, receive full, reuse of the transmit payload on'],
    [0x17, '00', 'transmit holds 1 or 2, receive holds 1 or 2'],
    [0x1c, '21', 'dynamic payload widths on pipes 0, 5'],
  ];
  it('decodes the bits of each register', () => {
    for (const [address, value, meaning] of meanings) {
      const lines = report(resetRegisters({ [address]: value }), { laterPart: true, where: 'x', irq: true });
      assert.equal(registerLines(lines.join('\n')).get(address).meaning, meaning, `0x${address.toString(16)} ${value}`);
    }
  });

  it('reads the carrier-detect bit of the older part and its addresses at the configured width', () => {
    const lines = report(resetRegisters({ 0x03: '01', 0x06: '0f', 0x09: '01' }), { laterPart: false, where: 'x', irq: true });
    const text = lines.join('\n');
    assert.match(text, /^0x09 .* carrier detected$/m);
    assert.match(text, /^0x0a .* pipe 0 listens at e7 e7 e7$/m);
    assert.match(text, /^0x0c .* pipe 2 listens at c3 c2 c2 \(bytes after the first from pipe 1\)$/m);
    assert.doesNotMatch(text, /^0x06 .*\*/m);
  });
});

describe('tevra probe on the Linux backend', { skip: otherBuild || noPreload }, () => {
  it('prints what the served part reads, and leaves no descriptor open', async () => {
    const served = servedEnv();
    const result = await tevra(['probe', '--spi', '/dev/spidev0.0', '--ce', 'gpiochip0:25', '--irq', 'pinctrl-rp1:24'], served);
    assert.equal(result.status, 0, String(result));
    assert.match(result.stdout, /^The later part answered on \/dev\/spidev0\.0 \(CE gpiochip0:25, IRQ pinctrl-rp1:24\): /);
    assert.equal(registerLines(result.stdout).size, 0x1e, result.stdout);
    assert.match(result.stdout, /^Verdict: the transceiver answers, and every register reads its reset value/m);
    const report = served.report();
    assertClean(report, String(result));
    assert.equal(report.devices['/dev/spidev0.0'].opens, 1);
  });

  // Each: the options after --keep, how the RF channel line is picked out.
  const kept = [
    [[], (stdout) => registerLines(stdout).get(0x05)],
    [['--json'], (stdout) => {
      const found = JSON.parse(stdout);
      assert.equal(found.part, 'unknown');
      assert.equal(found.reset, false);
      assert.equal(found.verdict, undefined);
      const { bytes, differs } = found.registers.find(({ address }) => address === 0x05);
      return { bytes, differs, note: found.note };
    }],
  ];
  for (const [args, channelLine] of kept) {
    it(`${['--keep', ...args].join(' ')} prints the registers as another program left them, not a verdict`, async () => {
      const served = servedEnv();
      const preload = path.join(__dirname, 'configure_first.mjs');
      const result = await tevra(['probe', '--spi', '/dev/spidev0.0', '--ce', 'gpiochip0:25', '--irq', '24', '--keep', ...args],
        { ...served, preload });
      assert.equal(result.status, 0, String(result));
      const channel = channelLine(result.stdout);
      if (args.length === 0) {
        assert.deepEqual(channel, { value: '4c', marked: true, meaning: 'channel 76, 2476 MHz' }, result.stdout);
        assert.match(result.stdout, /^A part answered on \/dev\/spidev0\.0 .*: its registers as left, without a reset\./);
        assert.match(result.stdout, /^As left, not a fault: \d+ registers hold other than the reset value \(marked \*\):$/m);
        assert.match(result.stdout, /^ {2}0x05 RF channel reads 4c, not 02$/m);
        assert.doesNotMatch(result.stdout, /Verdict|IRQ line/);
      } else {
        assert.deepEqual(channel.bytes, '4c', result.stdout);
        assert.equal(channel.differs, true);
        assert.match(channel.note, /^ {2}0x05 RF channel reads 4c, not 02$/m);
      }
      const report = served.report();
      assertClean(report, String(result));
      assert.equal(report.devices['/dev/spidev0.0'].opens, 2, 'the setup and the probe');
    });
  }

  // The served part's IRQ is gpiochip0:24; no part drives line 30.
  const irqLines = [
    ['24', /^Verdict: .*: the wiring and SPI work\./m, /^The IRQ line fell when the part raised an event: it is wired to the part\.$/m],
    ['30', /^Verdict: .*: SPI works, but a line does not \(below\)\./m, /^The IRQ line did not fall when the part raised an event: check that --irq names the line wired/m],
  ];
  for (const [line, verdictLine, irqLine] of irqLines) {
    it(`checks that IRQ line ${line} falls when the part raises an event`, async () => {
      const served = servedEnv();
      const result = await tevra(['probe', '--spi', '/dev/spidev0.0', '--ce', 'gpiochip0:25', '--irq', `gpiochip0:${line}`], served);
      assert.equal(result.status, 0, String(result));
      assert.match(result.stdout, verdictLine);
      assert.match(result.stdout, irqLine);
      assertClean(served.report(), String(result));
    });
  }

  // Each: the environment, the options, how the part is named, whether the IRQ line is checked.
  const fromEnvironment = [
    [{ TEVRA_SPI: '/dev/spidev0.0', TEVRA_CE: 'gpiochip0:25', TEVRA_IRQ: '24' }, [],
      '/dev/spidev0.0 (CE gpiochip0:25, IRQ 24; from TEVRA_SPI, TEVRA_CE, TEVRA_IRQ)', true],
    [{ TEVRA_SPI: '/dev/spidev0.0' }, ['--ce', '25'], '/dev/spidev0.0 (CE 25, no IRQ line; from TEVRA_SPI)', false],
    // The options win: the dead part of the environment is never opened.
    [{ TEVRA_SPI: '/dev/spidev1.0', TEVRA_CE: '5', TEVRA_IRQ: '' }, ['--spi', '/dev/spidev0.0', '--ce', '25'],
      '/dev/spidev0.0 (CE 25, no IRQ line)', false],
  ];
  for (const [env, args, where, irq] of fromEnvironment) {
    it(`takes the devices from ${Object.keys(env).join(', ')} where ${args.join(' ') || 'no option'} names them`, async () => {
      const served = servedEnv();
      const result = await tevra(['probe', ...args], { env: { ...served.env, ...env } });
      assert.equal(result.status, 0, String(result));
      assert.ok(result.stdout.startsWith(`The later part answered on ${where}: `), result.stdout);
      assert.equal(/^The IRQ line fell when the part raised an event/m.test(result.stdout), irq, result.stdout);
      const report = served.report();
      assertClean(report, String(result));
      assert.equal(report.devices['/dev/spidev1.0'].opens, 0, 'the part the options overrode is left alone');
    });
  }

  it('exits 1 with the message when the part is dead, naming the SPI path', async () => {
    const result = await tevra(['probe', '--spi', '/dev/spidev1.0', '--ce', '5'], servedEnv());
    assert.equal(result.status, 1, String(result));
    assert.match(result.stderr, /^tevra probe: No transceiver answered on \/dev\/spidev1\.0: every byte read 0x00\. Check the wiring/);
  });

  const systemErrors = [
    ['ENOENT', ['--spi', '/dev/spidev9.9', '--ce', '25'], '', /^tevra probe: ENOENT: .*'\/dev\/spidev9\.9'.*SPI is not enabled/],
    ['EACCES', ['--spi', '/dev/spidev0.0', '--ce', '25'], 'eacces=/dev/spidev0.0', /^tevra probe: EACCES: .*spi group/],
    ['EBUSY', ['--spi', '/dev/spidev0.0', '--ce', '25'], 'ebusy=gpiochip0:25', /^tevra probe: EBUSY: .*held by another program/],
    ['EINVAL', ['--spi', '/dev/spidev0.0', '--ce', '60'], '',
      /^tevra probe: EINVAL: .*no such line: the chip has 54 lines, 0 to 53, ioctl '\/dev\/gpiochip0' .*gpioinfo \/dev\/gpiochip0 lists them/],
  ];
  for (const [code, args, faults, message] of systemErrors) {
    it(`prints ${code} as one line with its cause and exits 1`, async () => {
      const result = await tevra(['probe', ...args], servedEnv(faults));
      assert.equal(result.status, 1, String(result));
      assert.match(result.stderr, message);
      assert.equal(result.stderr.trim().split('\n').length, 1, result.stderr);
      assert.equal(result.stdout, '');
    });
  }
});
