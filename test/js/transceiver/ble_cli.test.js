// tevra advertise and tevra scan, spawned as users run them, on the
// simulated air: what they print, Ctrl-C, an output that cannot be written
// (receive too), and the exit code 2 for bad options.
// The command runs on build/Release: with another build under test, only the
// line of an advertisement is tested here.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { parsePdu } = require('../../../advertising');
const { tevra, assertRefused, interruptAt, otherBuild } = require('./cli_fixture');

const BEACON = ['--mac', 'c1:a2:a3:a4:a5:a6', '--name', 'tv', '--battery', '87', '--temperature', '23.45'];

describe('tevra advertise', { skip: otherBuild }, () => {
  it('says what it sends where and how often, then counts the events', async () => {
    const result = await tevra(['advertise', '--simulate', '--duration', '1', '--interval', '50',
      '--mac', 'c1:a2:a3:a4:a5:a6', '--tx-power', '-8', '--battery', '87', '--temperature', '23.45']);
    assert.equal(result.status, 0, String(result));
    const [start, end] = result.stdout.trim().split('\n');
    assert.equal(start, 'Advertising c1:a2:a3:a4:a5:a6 (random)  tx power -8 dBm  battery 87 %  temperature 23.45 °C '
      + 'on a simulated transceiver: channels 37, 38, 39 every 50 ms (+0 to 10 ms) for 1 s');
    const [, events, packets] = /^Sent (\d+) advertising events \((\d+) packets\) in 1\.\d s; the part is powered down\.$/.exec(end) ?? [];
    assert.ok(events, end);
    assert.ok(Number(events) >= 5 && Number(events) <= 21, `${events} events in 1 s at 50 ms`);
    assert.equal(Number(packets), 3 * Number(events));
    assert.equal(result.stderr, '');
  });
});

describe('tevra advertise --json', { skip: otherBuild }, () => {
  it('prints one object per advertising event and line, the rest on standard error', async () => {
    const result = await tevra(['advertise', '--simulate', '--duration', '0.4', '--interval', '50', '--json',
      '--pa-level', 'min', ...BEACON]);
    assert.equal(result.status, 0, String(result));
    const objects = result.stdout.trim().split('\n').map((line) => JSON.parse(line));
    assert.ok(objects.length >= 2, result.stdout);
    objects.forEach((object, i) => {
      assert.deepEqual(Object.keys(object), ['time', 'event', 'channels']);
      assert.equal(object.event, i);
      assert.deepEqual(object.channels, [37, 38, 39]);
      assert.ok(object.time > 0 && object.time < 1, String(object.time));
      if (i > 0) assert.ok(object.time > objects[i - 1].time, 'times grow');
    });
    const said = result.stderr.trim().split('\n');
    assert.match(said[0], /^Advertising c1:a2:a3:a4:a5:a6 .* every 50 ms \(\+0 to 10 ms\) at -18 dBm for 0\.4 s$/);
    assert.match(said[1], new RegExp(`^Sent ${objects.length} advertising events \\(${3 * objects.length} packets\\)`));
  });
});

describe('tevra scan', { skip: otherBuild }, () => {
  it('--json prints one parsable object per advertisement of the channels given, the rest on standard error', async () => {
    const result = await tevra(['scan', '--simulate', '--duration', '1', '--json', '--channel', '37', '--channel', '39', ...BEACON]);
    assert.equal(result.status, 0, String(result));
    const lines = result.stdout.trim().split('\n');
    assert.ok(lines.length >= 3, `advertisements heard in 1 s:\n${result.stdout}`);
    for (const line of lines) {
      const { time, channel, pdu, advertisement } = JSON.parse(line);
      assert.ok(time >= 0 && time < 2, line);
      assert.ok([37, 39].includes(channel), line);
      assert.equal(parsePdu(Buffer.from(pdu, 'hex')).shortName, 'tv');
      assert.equal(advertisement.macAddress, 'c1a2a3a4a5a6');
      assert.equal(advertisement.shortName, 'tv');
      assert.equal(advertisement.batteryCharge.data, 87);
      assert.equal(advertisement.temperature.buffer, '0716091829 0900fe'.replace(' ', ''));
    }
    assert.match(result.stderr, /^Simulated advertiser on the same simulated air: c1:a2:a3:a4:a5:a6 \(random\)/m);
    assert.match(result.stderr, /^Scanning channels 37, 39 on a simulated transceiver, 100 ms on each for 1 s$/m);
    const [, frames] = /^(\d+) frames passed the CRC, \d+ noise, \d+ CRC failures?$/m.exec(result.stderr) ?? [];
    assert.equal(Number(frames), lines.length, result.stderr);
  });

  it('prints one line per advertisement: seconds, channel, address, values', async () => {
    const result = await tevra(['scan', '--simulate', '--duration', '0.5', '--channel', '38', ...BEACON]);
    assert.equal(result.status, 0, String(result));
    const heard = result.stdout.split('\n').filter((line) => /^ +\d+\.\d{3} {2}/.test(line));
    assert.ok(heard.length >= 1, result.stdout);
    for (const line of heard) {
      assert.match(line, /^ +\d\.\d{3} {2}38 {2}c1:a2:a3:a4:a5:a6 \(random\) {2}name "tv" {2}battery 87 % {2}temperature 23\.45 °C$/);
    }
  });
});

describe('tevra scan --simulate without an advertisement', { skip: otherBuild }, () => {
  it('says that nothing advertises, and hears nothing', async () => {
    const result = await tevra(['scan', '--simulate', '--duration', '0.2']);
    assert.equal(result.status, 0, String(result));
    assert.match(result.stdout, /^Nothing advertises on this simulated air: give the options of tevra beacon/);
    assert.match(result.stdout, /^0 frames passed the CRC, 0 noise, 0 CRC failures$/m);
  });
});

describe('an advertisement as a line', () => {
  const { describe: line } = require('../../../cli/on_air');
  const { buildPdu } = require('../../../advertising');
  const { addon } = require('../addon');

  it('escapes what could drive the terminal in a name or URL from the air', () => {
    const ad = parsePdu(buildPdu({ macAddress: '00:00:00:00:00:01', randomAddress: false, shortName: 'a\u001b[2J"\\\u202e\u0085' }));
    assert.equal(line(ad), '00:00:00:00:00:01 (public)  name "a\\x1b[2J\\"\\\\\\u202e\\x85"');
  });

  it('names the type when not ADV_NONCONN_IND, and counts the structures it does not show', () => {
    const battery = new addon.BatteryService();
    battery.data = 5;
    const ad = parsePdu(buildPdu({
      macAddress: 'c1:a2:a3:a4:a5:a6', type: 'ADV_IND', txPower: -8,
      services: [battery, Buffer.from([0x03, 0xff, 0x01, 0x02]), Buffer.from([0x03, 0x16, 0x0a, 0x18])],
    }));
    assert.equal(line(ad), 'c1:a2:a3:a4:a5:a6 (random)  ADV_IND  tx power -8 dBm  battery 5 %  2 other AD structures');
  });
});

describe('Ctrl-C', { skip: otherBuild }, () => {
  for (const [command, args, started] of [
    ['advertise', ['advertise', '--simulate', ...BEACON], /Ctrl-C stops\n/],
    ['scan', ['scan', '--simulate', ...BEACON], /c1:a2:a3:a4:a5:a6 \(random\) {2}name/],
  ]) {
    it(`ends ${command} with its summary and exit 0`, async () => {
      const result = await tevra(args, { onStdout: interruptAt(started) });
      assert.equal(result.status, 0, String(result));
      assert.match(result.stdout, command === 'advertise' ? /^Sent \d+ advertising events? \(\d+ packets\) in \d+\.\d s; the part is powered down\.$/m : /^\d+ frames? passed the CRC/m);
    });
  }
});

// Nobody reads on: the run stops by itself, without Ctrl-C or a duration.
describe('an output that cannot be written', { skip: otherBuild }, () => {
  const runs = [
    ['advertise', '--simulate', ...BEACON],
    ['scan', '--simulate', ...BEACON],
    ['scan', '--simulate', '--json', ...BEACON],
    ['receive', '--simulate'],
  ];
  for (const args of runs) {
    it(`ends tevra ${args.join(' ')} with exit 74 and one line for a full device`, async () => {
      const full = fs.openSync('/dev/full', 'w');
      try {
        const result = await tevra(args, { output: full });
        assert.equal(result.status, 74, String(result));
        const said = result.stderr.trim().split('\n');
        assert.match(said.at(-1), new RegExp(`^tevra ${args[0]}: cannot write the output: ENOSPC: `));
        if (!args.includes('--json')) assert.equal(said.length, 1, result.stderr);
      } finally {
        fs.closeSync(full);
      }
    });

    it(`ends tevra ${args.join(' ')} quietly with exit 0 for a closed pipe`, async () => {
      const result = await tevra(args, { output: 'closed' });
      assert.equal(result.status, 0, String(result));
      if (!args.includes('--json')) assert.equal(result.stderr, '');
    });
  }
});

describe('bad options', { skip: otherBuild }, () => {
  const cases = [
    [['advertise', '--simulate'], /--mac ADDR is required/],
    [['advertise', '--simulate', '--mac', 'c1:a2:a3:a4:a5:a6', '--interval', '19'], /--interval must be .* from 20 to 10240, not '19'/],
    [['advertise', '--mac', 'c1:a2:a3:a4:a5:a6'], /--spi PATH --ce CHIP:LINE \(or TEVRA_SPI and TEVRA_CE in the environment\), or try --simulate/],
    [['advertise', '--spi', '/dev/spidev0.0', '--ce', 'x', '--mac', 'c1:a2:a3:a4:a5:a6'], /--ce must be CHIP:LINE or LINE/],
    [['advertise', '--simulate', '--spi', '/dev/spidev0.0', '--mac', 'c1:a2:a3:a4:a5:a6'], /--spi and --simulate exclude each other/],
    [['advertise', '--simulate', '--mac', 'c1:a2:a3:a4:a5:a6', '--duration', '0'], /--duration must be a number above 0/],
    [['advertise', '--simulate', '--mac', 'c1:a2:a3:a4:a5:a6', '--url', 'https://www.example.com/', '--name', 'abcdefgh'], /--name and --url make 28 bytes of advertising data .*: at most 21 fit/],
    [['scan', '--simulate', '--channel', '36'], /--channel must be 37, 38 or 39, not '36'/],
    [['scan', '--simulate', '--dwell', 'x'], /--dwell must be a whole number of milliseconds from 1 to 60000, not 'x'/],
    [['scan', '--simulate', '--dwell', '1.5'], /--dwell must be a whole number .*, not '1\.5'/],
    [['scan', '--simulate', '--dwell', '0.5'], /--dwell must be a whole number .*, not '0\.5'/],
    [['scan', '--simulate', '--dwell', '60001'], /--dwell must be a whole number .*, not '60001'/],
    [['scan', '--spi', '/dev/spidev0.0', '--ce', '25', '--mac', 'c1:a2:a3:a4:a5:a6'], /need --simulate/],
    [['scan', '--simulate', '--interval', '100'], /--interval needs --simulate and the options of an advertisement/],
    [['scan', '--simulate', '--loud'], /Unknown option '--loud'/],
    [['advertise', '--simulate', '--mac', 'c1:a2:a3:a4:a5:a6', '--pa-level', '-1'], /--pa-level must be min, low, high or max \(or 0 to 3\), not '-1'/],
  ];
  for (const [args, message] of cases) {
    it(`${args.join(' ')} exits 2 with a message`, () => assertRefused(args, message));
  }
});
