// advertise, scan and their commands on the Linux backend: node runs with
// the preload library, which serves /dev/spidev0.0 and /dev/spidev0.1 and
// the GPIO chip from simulated parts on one air, so the real spidev and GPIO
// code drives them.
'use strict';

const { describe, it, before } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { buildPdu } = require('../../../advertising');
const { readmeFields } = require('./ble_air_fixture');

const root = path.join(__dirname, '..', '..', '..');
const preload = process.env.TEVRA_PRELOAD_LIBRARY ?? path.join(root, 'build', 'test', 'Release', 'libtevra_preload.so');
const cli = path.join(root, 'bin', 'tevra.js');
const PARTS = 'spi=/dev/spidev0.0,ce=gpiochip0:25,irq=gpiochip0:24 spi=/dev/spidev0.1,ce=gpiochip0:23';
const BEACON = ['--mac', 'c1:a2:a3:a4:a5:a6', '--name', 'tv', '--battery', '87'];

let folder;
before(() => { folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tevra-ble-linux-')); });

// Runs node with the preload library; `onStdout(text, child)` sees the output.
function preloaded(args, { onStdout = () => {} } = {}) {
  const report = path.join(folder, `report-${Math.random().toString(36).slice(2)}.json`);
  const env = { ...process.env, LD_PRELOAD: preload, TEVRA_PRELOAD_PARTS: PARTS, TEVRA_PRELOAD_REPORT: report };
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, args, { env });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (text) => {
      stdout += text;
      onStdout(stdout, child);
    });
    child.stderr.setEncoding('utf8').on('data', (text) => { stderr += text; });
    child.on('error', reject);
    child.on('close', (status) => resolve({
      status, stdout, stderr,
      report: fs.existsSync(report) ? JSON.parse(fs.readFileSync(report, 'utf8')) : null,
      toString() { return `node ${args.join(' ')} exited ${status}\n${stdout}\n${stderr}`; },
    }));
  });
}

// The SPI device was driven, nothing forbidden was done, nothing left open.
function assertCleanRun(result, spi = '/dev/spidev0.0') {
  assert.ok(result.report, `a report:\n${result}`);
  assert.deepEqual(result.report.violations, []);
  assert.ok(result.report.devices[spi].messages > 0, JSON.stringify(result.report.devices));
  for (const [device, counts] of Object.entries(result.report.devices)) assert.equal(counts.openNow, 0, device);
}

describe('on the Linux backend', { skip: !fs.existsSync(preload) && `no preload library at ${preload}` }, () => {
  it('one transceiver advertises, another (polled, no IRQ line) scans and hears it', async () => {
    const result = await preloaded([path.join(__dirname, 'ble_linux_child.js'), '600']);
    assert.equal(result.status, 0, String(result));
    const { heard, stats } = JSON.parse(result.stdout);
    assert.ok(heard.length >= 5, `heard ${heard.length} in 600 ms at 20 ms`);
    const pdu = buildPdu(readmeFields()[0]).toString('hex');
    for (const frame of heard) assert.equal(frame.pdu, pdu);
    assert.deepEqual(new Set(heard.map(({ channel }) => channel)), new Set([37, 38, 39]));
    assert.equal(stats.frames, heard.length);
    assertCleanRun(result);
    assertCleanRun(result, '/dev/spidev0.1');
  });

  it('tevra advertise runs for its duration and powers the part down', async () => {
    const result = await preloaded([cli, 'advertise', '--spi', '/dev/spidev0.0', '--ce', 'gpiochip0:25',
      '--irq', 'gpiochip0:24', '--duration', '0.3', ...BEACON]);
    assert.equal(result.status, 0, String(result));
    assert.match(result.stdout, /on \/dev\/spidev0\.0 \(CE gpiochip0:25, IRQ gpiochip0:24\), channels 37, 38, 39 every 100 ms/);
    assert.match(result.stdout, /^Sent \d+ advertising events \(\d+ packets\)/m);
    assertCleanRun(result);
  });

  it('tevra scan ends at Ctrl-C with its summary and exit 0', async () => {
    const result = await preloaded([cli, 'scan', '--spi', '/dev/spidev0.1', '--ce', 'gpiochip0:23'], {
      onStdout: (stdout, child) => {
        if (/Ctrl-C stops/.test(stdout) && !child.interrupting) {
          child.interrupting = setTimeout(() => child.kill('SIGINT'), 200);
        }
      },
    });
    assert.equal(result.status, 0, String(result));
    assert.match(result.stdout, /^0 frames passed the CRC, \d+ noise, \d+ CRC failures?$/m);
    assertCleanRun(result, '/dev/spidev0.1');
  });

  it('tevra advertise exits 1 with the cause when the SPI device is missing', async () => {
    const result = await preloaded([cli, 'advertise', '--spi', '/dev/spidev7.7', '--ce', 'gpiochip0:25', ...BEACON]);
    assert.equal(result.status, 1, String(result));
    assert.match(result.stderr, /^tevra advertise: ENOENT: .*\/dev\/spidev7\.7.*SPI is not enabled/m);
  });
});
