// advertise, scan and their commands on the Linux backend: node runs with
// the preload library, which serves spidev devices and the GPIO chip from
// simulated parts on one air, so the real spidev and GPIO code drives them.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const path = require('node:path');
const host = require('../host');
const { buildPdu } = require('../../../advertising');
const { readmeFields } = require('./ble_air_fixture');
const { tevra, interruptAt, servedEnv, assertClean, otherBuild, noPreload } = require('./cli_fixture');

const BEACON = ['--mac', 'c1:a2:a3:a4:a5:a6', '--name', 'tv', '--battery', '87'];

// The SPI device was driven and the run left nothing behind.
function assertDriven(report, devices, context) {
  assertClean(report, context);
  for (const spi of devices) assert.ok(report.devices[spi].messages > 0, `${spi} driven: ${context}`);
}

describe('on the Linux backend', { skip: noPreload }, () => {
  it('one transceiver advertises, another (the older part, polled: no IRQ line) scans and hears it', async () => {
    const served = servedEnv();
    const child = path.join(__dirname, 'ble_linux_child.js');
    const { stdout } = await new Promise((resolve, reject) => {
      execFile(process.execPath, [...host.fileArgs(child), '600'], { env: { ...process.env, ...served.env } },
        (error, out, err) => (error ? reject(new Error(`${error.message}\n${out}\n${err}`)) : resolve({ stdout: out })));
    });
    const { heard, stats } = JSON.parse(stdout);
    assert.ok(heard.length >= 5, `heard ${heard.length} in 600 ms at 20 ms`);
    const pdu = buildPdu(readmeFields()[0]).toString('hex');
    for (const frame of heard) assert.equal(frame.pdu, pdu);
    assert.deepEqual(new Set(heard.map(({ channel }) => channel)), new Set([37, 38, 39]));
    assert.equal(stats.frames, heard.length);
    assertDriven(served.report(), ['/dev/spidev0.0', '/dev/spidev1.1'], stdout);
  });
});

// The commands run on build/Release.
describe('the commands on the Linux backend', { skip: otherBuild || noPreload }, () => {
  it('tevra advertise runs for its duration and leaves the devices closed', async () => {
    const served = servedEnv();
    const result = await tevra(['advertise', '--spi', '/dev/spidev0.0', '--ce', 'gpiochip0:25',
      '--irq', 'gpiochip0:24', '--duration', '0.3', ...BEACON], { env: served.env });
    assert.equal(result.status, 0, String(result));
    assert.match(result.stdout, / on \/dev\/spidev0\.0 \(CE gpiochip0:25, IRQ gpiochip0:24\): channels 37, 38, 39 every 100 ms/);
    assert.match(result.stdout, /^Sent \d+ advertising events \(\d+ packets\)/m);
    assertDriven(served.report(), ['/dev/spidev0.0'], String(result));
  });

  it('tevra scan ends at Ctrl-C with its summary and exit 0', async () => {
    const served = servedEnv();
    const result = await tevra(['scan', '--spi', '/dev/spidev1.1', '--ce', 'gpiochip0:6', '--dwell', '20'],
      { env: served.env, onStdout: interruptAt(/Ctrl-C stops\n/) });
    assert.equal(result.status, 0, String(result));
    assert.match(result.stdout, /^0 frames passed the CRC, \d+ noise, \d+ CRC failures?$/m);
    assertDriven(served.report(), ['/dev/spidev1.1'], String(result));
  });

  it('tevra advertise exits 1 when a transfer fails, with the devices released', async () => {
    const served = servedEnv('eio=/dev/spidev0.0:40');
    const result = await tevra(['advertise', '--spi', '/dev/spidev0.0', '--ce', 'gpiochip0:25', '--interval', '20',
      ...BEACON], { env: served.env });
    assert.equal(result.status, 1, String(result));
    assert.match(result.stderr, /^tevra advertise: EIO: .*\/dev\/spidev0\.0/m);
    assertClean(served.report(), String(result));
  });

  it('tevra advertise exits 1 with the cause when the SPI device is missing', async () => {
    const result = await tevra(['advertise', '--spi', '/dev/spidev7.7', '--ce', 'gpiochip0:25', ...BEACON],
      { env: servedEnv().env });
    assert.equal(result.status, 1, String(result));
    assert.match(result.stderr, /^tevra advertise: ENOENT: .*\/dev\/spidev7\.7.*SPI is not enabled/m);
  });
});
