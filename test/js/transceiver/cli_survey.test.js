// tevra survey, spawned as a user runs it on the simulated air of
// --simulate (noise everywhere, transmitters on channels 12, 37 and 62), and
// its summary of sweeps, a cut one among them.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { tevra, assertRefused, otherBuild } = require('./cli_fixture');
const { summaryOf } = require('../../../cli/survey');

const TRANSMITTING = [12, 37, 62];

describe('tevra survey --simulate', { skip: otherBuild }, () => {
  it('--json: the transmitters\' channels stand out of the noise in every sweep line and the summary', async () => {
    const result = await tevra(['survey', '--simulate', '--sweeps', '6', '--json']);
    assert.equal(result.status, 0, String(result));
    const objects = result.stdout.trim().split('\n').map((line) => JSON.parse(line));
    assert.equal(objects.length, 7, result.stdout);
    objects.slice(0, 6).forEach(({ sweep, power }, i) => {
      assert.equal(sweep, i + 1);
      assert.equal(power.length, 126);
      assert.ok(power.every((bit) => bit === 0 || bit === 1));
    });
    const { summary } = objects[6];
    assert.equal(summary.sweeps, 6);
    assert.deepEqual(summary.channels.map(({ channel }) => channel), Array.from({ length: 126 }, (_, channel) => channel));
    for (const { channel, megahertz, samples, set, percent } of summary.channels) {
      assert.equal(megahertz, 2400 + channel);
      assert.equal(samples, 6);
      assert.equal(set, objects.slice(0, 6).filter(({ power }) => power[channel] === 1).length);
      assert.equal(percent, (100 * set) / 6);
    }
    const others = summary.channels.filter(({ channel }) => !TRANSMITTING.includes(channel));
    for (const channel of TRANSMITTING) {
      assert.ok(summary.channels[channel].set >= 3, `channel ${channel}: ${summary.channels[channel].set} of 6`);
    }
    const noise = others.reduce((sum, { set }) => sum + set, 0);
    assert.ok(noise > 0, 'the noise shows on some channel');
    assert.ok(noise < others.length * 6 / 2, `mostly quiet elsewhere: ${noise} of ${others.length * 6}`);
    assert.match(result.stderr, /^Surveying channels 0 to 125 on a simulated transceiver, 1 ms each, for 6 sweeps\n/);
  });

  it('draws a bar per channel and names the quietest; --duration ends it', async () => {
    const result = await tevra(['survey', '--simulate', '--duration', '0.5']);
    assert.equal(result.status, 0, String(result));
    const bars = result.stdout.split('\n').filter((line) => /^ *\d+ {2}24\d\d MHz {2}/.test(line));
    assert.ok(bars.length >= 1 && bars.length <= 126, result.stdout);
    for (const line of bars) assert.match(line, /^ *\d+ {2}\d{4} MHz {2}[#.]{50} +\d+%$/);
    assert.match(result.stdout, /\n\d+ sweeps?; each bar: how often the received-power bit was set\n/);
    assert.match(result.stdout, /\nChannels the quietest \([\d.]+%\): \d+/);
  });

  const bad = [
    [['--simulate', '--sweeps', 'many'], /--sweeps must be an integer from 0 to 1000000, not 'many'/],
    [['--simulate', '--duration', '0'], /--duration must be a number above 0/],
    [['--simulate', '--channel', '4'], /Unknown option '--channel'/],
  ];
  for (const [args, message] of bad) {
    it(`survey ${args.join(' ')} exits 2 with a message`, () => assertRefused(['survey', ...args], message));
  }
});

describe("survey's summary", () => {
  it('counts each channel over the sweeps that reached it', () => {
    const full = Array.from({ length: 126 }, (_, channel) => (channel === 5 ? 1 : 0));
    const cut = [1, 1, 0, 0, 0, 0]; // Ctrl-C on channel 6
    const { sweeps, channels } = summaryOf([full, cut]);
    assert.equal(sweeps, 2);
    assert.deepEqual(channels[0], { channel: 0, megahertz: 2400, samples: 2, set: 1, percent: 50 });
    assert.deepEqual(channels[5], { channel: 5, megahertz: 2405, samples: 2, set: 1, percent: 50 });
    assert.deepEqual(channels[6], { channel: 6, megahertz: 2406, samples: 1, set: 0, percent: 0 });
  });
});
