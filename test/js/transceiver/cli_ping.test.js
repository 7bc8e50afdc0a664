// tevra ping, spawned as a user runs it: against the simulated receiver of
// --simulate, and through the preload library's served devices where
// nobody answers; and its summary of a run with losses and retries.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const {
  tevra, assertRefused, interruptAt, servedEnv, assertClean, otherBuild, noPreload,
} = require('./cli_fixture');
const { summaryOf } = require('../../../cli/ping');

describe('tevra ping --simulate', { skip: otherBuild }, () => {
  it('pings the simulated receiver: every packet acknowledged, then the statistics', async () => {
    const result = await tevra(['ping', '--simulate', '--count', '3', '--interval', '0', '--channel', '9']);
    assert.equal(result.status, 0, String(result));
    const lines = result.stdout.trim().split('\n');
    assert.match(lines[0], /^Pinging from a simulated transceiver on channel 9, address e7e7e7e7e7, 1 Mbps, dynamic payload widths: 3 packets, 0 ms apart$/);
    const packets = lines.filter((line) => line.startsWith('seq '));
    assert.equal(packets.length, 3, result.stdout);
    packets.forEach((line, i) => assert.match(line, new RegExp(`^seq ${i + 1}: acknowledged after 0 retries, \\d+\\.\\d{3} ms$`)));
    assert.deepEqual(lines.slice(-4, -1), [
      '--- ping statistics ---', '3 packets sent, 3 acknowledged, 0% packet loss', 'acknowledged after 0 retries: 3',
    ]);
    const [, min, mean, max] = /^round trip min\/mean\/max = ([\d.]+)\/([\d.]+)\/([\d.]+) ms$/.exec(lines.at(-1)).map(Number);
    assert.ok(min > 0 && min <= mean && mean <= max, lines.at(-1));
    assert.equal(result.stderr, '');
  });

  it('--json prints one object per packet, then the summary, the other lines on standard error', async () => {
    const result = await tevra(['ping', '--simulate', '--count', '2', '--interval', '0', '--length', '2', '--json']);
    assert.equal(result.status, 0, String(result));
    const objects = result.stdout.trim().split('\n').map((line) => JSON.parse(line));
    assert.equal(objects.length, 3, result.stdout);
    for (const [i, packet] of objects.slice(0, 2).entries()) {
      assert.deepEqual({ ...packet, rttMs: typeof packet.rttMs },
        { seq: i + 1, acknowledged: true, retries: 0, rttMs: 'number', ackPayload: null });
    }
    const { summary } = objects[2];
    assert.deepEqual({ ...summary, rttMs: Object.keys(summary.rttMs) },
      { sent: 2, acknowledged: 2, lossPercent: 0, retries: { 0: 2 }, rttMs: ['min', 'mean', 'max'] });
    assert.match(result.stderr, /^Pinging from .*2-byte payloads: 2 packets, 0 ms apart\n/);
  });

  it('with --count 0 pings until Ctrl-C, then prints the statistics and exits 0', async () => {
    const result = await tevra(['ping', '--simulate', '--count', '0', '--interval', '5'], {
      onStdout: interruptAt(/^seq 2: /m),
    });
    assert.equal(result.status, 0, String(result));
    assert.match(result.stdout, /: until Ctrl-C, 5 ms apart\n/);
    const sent = Number(/^(\d+) packets sent, \1 acknowledged, 0% packet loss$/m.exec(result.stdout)?.[1]);
    assert.ok(sent >= 2, result.stdout);
  });

  const bad = [
    [['--simulate', '--count', '-1'], /--count must be an integer from 0 to 1000000000, not '-1'/],
    [['--simulate', '--interval', 'soon'], /--interval must be a number of milliseconds from 0 to 3600000, not 'soon'/],
    [['--simulate', '--no-ack'], /Unknown option '--no-ack'/],
    [['--spi', '/dev/spidev0.0'], /--spi PATH --ce CHIP:LINE \(or TEVRA_SPI and TEVRA_CE in the environment\), or try --simulate/],
  ];
  for (const [args, message] of bad) {
    it(`ping ${args.join(' ')} exits 2 with a message`, () => assertRefused(['ping', ...args], message));
  }
});

describe('tevra ping on the Linux backend', { skip: otherBuild || noPreload }, () => {
  it('exits 1 when nobody acknowledges: every packet lost, the link named once, no round trip', async () => {
    const served = servedEnv();
    const result = await tevra(['ping', '--spi', '/dev/spidev0.0', '--ce', '25', '--irq', '24', '--count', '2', '--interval', '0'], served);
    assert.equal(result.status, 1, String(result));
    const lines = result.stdout.trim().split('\n');
    assert.deepEqual(lines.filter((line) => line.startsWith('seq ')),
      ['seq 1: not acknowledged after 15 retries', 'seq 2: not acknowledged after 15 retries']);
    const explained = lines.filter((line) => line.startsWith('No acknowledgement after 15 retries'));
    assert.equal(explained.length, 1, result.stdout);
    assert.match(explained[0], /this end sent on channel 76 at 1 Mbps to address e7e7e7e7e7 \(5 bytes\)/);
    assert.deepEqual(lines.slice(-3), ['2 packets sent, 0 acknowledged, 100% packet loss', 'acknowledged after none', 'round trip: none']);
    assertClean(served.report(), String(result));
  });
});

describe("ping's summary", () => {
  const packet = (retries, rttMs) => ({ acknowledged: rttMs !== null, retries, rttMs });
  const cases = [
    { name: 'losses and retries', results: [packet(0, 1), packet(2, 4), packet(15, null), packet(2, 7)],
      expect: { sent: 4, acknowledged: 3, lossPercent: 25, retries: { 0: 1, 2: 2 }, rttMs: { min: 1, mean: 4, max: 7 } } },
    { name: 'every packet lost', results: [packet(15, null)],
      expect: { sent: 1, acknowledged: 0, lossPercent: 100, retries: {}, rttMs: null } },
    { name: 'nothing sent (Ctrl-C at once)', results: [],
      expect: { sent: 0, acknowledged: 0, lossPercent: 0, retries: {}, rttMs: null } },
  ];
  for (const { name, results, expect } of cases) {
    it(name, () => assert.deepEqual(summaryOf(results), expect));
  }
});
