// Runs the tevra command as a user does, for the probe, send and receive
// suites: spawned with node, optionally under the preload library that
// serves spidev devices and GPIO chips from simulated parts.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const host = require('../host');

const root = path.join(__dirname, '..', '..', '..');
const cli = path.join(root, 'bin', 'tevra.js');
const preload = process.env.TEVRA_PRELOAD_LIBRARY
  ?? path.join(root, 'build', 'test', 'Release', 'libtevra_preload.so');
// The command loads the package's own build (build/Release), whichever
// module the suites are run against; it is tested once, with the product.
const product = path.join(root, 'build', 'Release', 'tevra_transceiver.node');
const otherBuild = process.env.TEVRA_TRANSCEIVER_ADDON !== undefined
  && path.resolve(process.env.TEVRA_TRANSCEIVER_ADDON) !== product
  && 'the command runs on build/Release; tested with the product build';
const noPreload = !fs.existsSync(preload) && `no preload library at ${preload} (built by the test variant)`;

// The devices the preload serves: a part with an IRQ line, a dead one, an
// older one without IRQ.
const SERVED = {
  TEVRA_PRELOAD_PARTS: [
    'spi=/dev/spidev0.0,ce=gpiochip0:25,irq=gpiochip0:24',
    'spi=/dev/spidev1.0,ce=gpiochip0:5,kind=dead-low',
    'spi=/dev/spidev1.1,ce=gpiochip0:6,kind=older',
  ].join(' '),
  TEVRA_PRELOAD_CHIPS: 'path=gpiochip0,label=pinctrl-rp1,lines=54',
};

// The environment of a run under the preload, with a report file.
function servedEnv(faults = '') {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tevra-cli-'));
  const report = path.join(folder, 'report.json');
  return {
    env: {
      ...SERVED,
      LD_PRELOAD: [process.env.LD_PRELOAD, preload].filter(Boolean).join(':'),
      TEVRA_PRELOAD_FAULTS: faults,
      TEVRA_PRELOAD_REPORT: report,
    },
    report: () => JSON.parse(fs.readFileSync(report, 'utf8')),
  };
}

// Runs `tevra ...args`; `onStdout(text, child)` sees the output as it grows.
// `output` is 'closed' for a reader that went away at once, or a descriptor
// to write the standard output to; `preload` a module that runs first in the
// process (host.fileArgs).
function tevra(args, { env = {}, onStdout = () => {}, output = 'pipe', preload } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [...host.fileArgs(cli, { preload }), ...args], {
      env: { ...process.env, ...env }, stdio: ['ignore', output === 'closed' ? 'pipe' : output, 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    if (output === 'closed') child.stdout.destroy();
    child.stdout?.setEncoding('utf8').on('data', (text) => {
      stdout += text;
      onStdout(stdout, child);
    });
    child.stderr.setEncoding('utf8').on('data', (text) => { stderr += text; });
    child.on('error', reject);
    child.on('close', (status, signal) => resolve({
      status,
      signal,
      stdout,
      stderr,
      toString() { return `tevra ${args.join(' ')} exited ${status ?? signal}\n${stdout}\n${stderr}`; },
    }));
  });
}

// `tevra ...args` (with `env` added to the environment) refuses its
// arguments: exit 2, the message (matching `message`) with the command's
// name, the pointer to the help, no output.
async function assertRefused(args, message, env = {}) {
  const assert = require('node:assert/strict');
  const result = await tevra(args, { env });
  assert.equal(result.status, 2, String(result));
  assert.match(result.stderr, message);
  assert.match(result.stderr, new RegExp(`^tevra ${args[0]}: .*\\nRun tevra --help for the options\\.\\n$`));
  assert.equal(result.stdout, '');
}

// Sends SIGINT once, when the output matches `pattern`.
const interruptAt = (pattern) => (stdout, child) => {
  if (pattern.test(stdout) && !child.interrupted) {
    child.interrupted = true;
    host.kill(child, 'SIGINT');
  }
};

// No datasheet violation, nothing the preload noted (an ioctl it does not
// serve, chip select left asserted) and no descriptor left open.
function assertClean(report, context) {
  const assert = require('node:assert/strict');
  assert.deepEqual(report.violations, [], context);
  assert.deepEqual(report.notes, [], context);
  for (const [device, counts] of Object.entries(report.devices)) {
    assert.equal(counts.openNow, 0, `${device} left open: ${context}`);
  }
}

module.exports = { tevra, assertRefused, interruptAt, servedEnv, assertClean, otherBuild, noPreload };
