// tevra send and tevra receive, spawned as a user runs them: each with its
// simulated partner on a simulated air, Ctrl-C, bad options, and the Linux
// backend through the preload library.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { tevra, assertRefused, interruptAt, servedEnv, assertClean, otherBuild, noPreload } = require('./cli_fixture');

const RECEIVED = /^ +(\d+\.\d{3}) {2}pipe (\d) {2}([0-9a-f]+)$/;
const hello = (count) => Buffer.from(`hello ${count}`).toString('hex');

describe('tevra send --simulate', { skip: otherBuild }, () => {
  const cases = [
    [[], 'channel 76, address e7e7e7e7e7, 1 Mbps, dynamic payload widths, each acknowledged',
      ['68656c6c6f', '01', 'de:ad:be:ef'], 'acknowledged after 0 retries', ['68656c6c6f', '01', 'deadbeef']],
    [['--no-ack', '--channel', '125', '--address', 'c0ffee', '--rate', '2M'],
      'channel 125, address c0ffee, 2 Mbps, dynamic payload widths, asking for no acknowledgement',
      ['0102'], 'sent, no acknowledgement asked', ['0102']],
    [['--length', '4', '--rate', '250k'], 'channel 76, address e7e7e7e7e7, 250 kbps, 4-byte payloads, each acknowledged',
      ['0102', 'a1a2a3a4'], 'acknowledged after 0 retries', ['01020000', 'a1a2a3a4']],
    [['--length', '3', '--no-ack', '--address', '0x123456789a'],
      'channel 76, address 123456789a, 1 Mbps, 3-byte payloads, asking for no acknowledgement',
      ['ff'], 'sent, no acknowledgement asked', ['ff0000']],
  ];
  for (const [options, link, payloads, outcome, heard] of cases) {
    it(`sends ${payloads.length} packet(s) with ${options.join(' ') || 'the defaults'}, and the simulated receiver hears them`, async () => {
      const result = await tevra(['send', '--simulate', ...options, ...payloads]);
      assert.equal(result.status, 0, String(result));
      const lines = result.stdout.trim().split('\n');
      assert.equal(lines[0], `Sending ${payloads.length} packet${payloads.length > 1 ? 's' : ''} from a simulated transceiver on ${link}`);
      assert.match(lines[1], /^A simulated receiver on the same simulated air listens with the same options/);
      const sent = lines.slice(2, 2 + payloads.length);
      assert.deepEqual(sent, payloads.map((payload) => `${payload.replace(/^0x|:/g, '')}  ${outcome}`));
      assert.equal(lines[2 + payloads.length], `The simulated receiver got ${heard.length} packet${heard.length > 1 ? 's' : ''}:`);
      assert.deepEqual(lines.slice(3 + payloads.length), heard.map((payload) => `  pipe 1  ${payload}`));
      assert.equal(result.stderr, '');
    });
  }
});

describe('payloads as text and the transmit power', { skip: otherBuild }, () => {
  it('send --text sends the UTF-8 bytes and prints them as text, escaping what could drive the terminal', async () => {
    const result = await tevra(['send', '--simulate', '--text', '--pa-level', 'low', 'h\u00e9llo', 'a\x1bb\u202e']);
    assert.equal(result.status, 0, String(result));
    const lines = result.stdout.trim().split('\n');
    assert.equal(lines[0], 'Sending 2 packets from a simulated transceiver on channel 76, address e7e7e7e7e7, 1 Mbps, '
      + 'dynamic payload widths, -12 dBm, each acknowledged');
    assert.deepEqual(lines.slice(2), [
      '"h\u00e9llo"  acknowledged after 0 retries',
      '"a\\x1bb\\u202e"  acknowledged after 0 retries',
      'The simulated receiver got 2 packets:',
      '  pipe 1  "h\u00e9llo"',
      '  pipe 1  "a\\x1bb\\u202e"',
    ]);
  });

  // Each: the options, how the first line says the payload, the JSON's payload.
  const received = [
    [['--text'], /^ +\d+\.\d{3} {2}pipe 1 {2}"hello 1"$/m, null],
    [['--text', '--json'], null, 'hello 1'],
    [['--json'], null, hello(1)],
  ];
  for (const [options, line, payload] of received) {
    it(`receive ${options.join(' ')} prints each payload ${options.includes('--text') ? 'as text' : 'in hex'}`, async () => {
      const result = await tevra(['receive', '--simulate', '--duration', '0.25', ...options]);
      assert.equal(result.status, 0, String(result));
      if (line) assert.match(result.stdout, line);
      else assert.equal(JSON.parse(result.stdout.split('\n')[0]).payload, payload);
    });
  }

  // Each: the --pa-level given, the PaLevel number the RadioConfig of both ends gets.
  const levels = [[undefined, 3], ['min', 0], ['LOW', 1], ['High', 2], ['max', 3], ['0', 0], ['2', 2]];
  for (const [given, level] of levels) {
    it(`--pa-level ${given ?? '(none)'} configures PaLevel ${level} at both ends`, () => {
      const { linkOptions, linkConfig } = require('../../../cli/packets');
      const link = linkOptions(given === undefined ? {} : { 'pa-level': given });
      assert.equal(linkConfig(link, 'sender').paLevel, level);
      assert.equal(linkConfig(link, 'receiver').paLevel, level);
    });
  }
});

describe('tevra receive --simulate', { skip: otherBuild }, () => {
  it('prints one line per packet from the simulated sender: seconds, pipe, payload; then the count', async () => {
    const result = await tevra(['receive', '--simulate', '--duration', '0.45']);
    assert.equal(result.status, 0, String(result));
    const lines = result.stdout.trim().split('\n');
    assert.equal(lines[0], 'Receiving on a simulated transceiver, channel 76, address e7e7e7e7e7, 1 Mbps, '
      + 'dynamic payload widths, acknowledging for 0.45 s');
    assert.match(lines[1], /^A simulated sender on the same simulated air sends a packet every 100 ms/);
    const packets = lines.slice(2, -1).map((line) => RECEIVED.exec(line));
    assert.ok(packets.length >= 2 && packets.every(Boolean), result.stdout);
    packets.forEach(([, seconds, pipe, payload], i) => {
      assert.equal(pipe, '1');
      assert.equal(payload, hello(i + 1));
      assert.ok(Number(seconds) > 0 && Number(seconds) < 0.6, seconds);
    });
    assert.ok(Number(packets[0][1]) < Number(packets.at(-1)[1]), 'times grow');
    assert.equal(lines.at(-1), `${packets.length} packets received; the part is powered down.`);
  });

  it('--json prints one parsable object per packet and line, and the rest on standard error', async () => {
    const result = await tevra(['receive', '--simulate', '--json', '--duration', '0.35', '--no-ack', '--length', '5']);
    assert.equal(result.status, 0, String(result));
    const objects = result.stdout.trim().split('\n').map((line) => JSON.parse(line));
    assert.ok(objects.length >= 2, result.stdout);
    for (const object of objects) {
      assert.deepEqual(Object.keys(object), ['time', 'pipe', 'payload']);
      assert.equal(object.pipe, 1);
      assert.equal(object.payload, hello(1).slice(0, 10), 'the first 5 bytes, plain packets of a fixed width');
      assert.ok(object.time > 0 && object.time < 0.5, String(object.time));
    }
    assert.match(result.stderr, /^Receiving on .*, 5-byte payloads, acknowledging nothing for 0\.35 s$/m);
    assert.match(result.stderr, new RegExp(`^${objects.length} packets received; the part is powered down\\.$`, 'm'));
  });

  for (const json of [false, true]) {
    it(`--ack-payload answers every packet with it, and ${json ? 'each object' : 'each line'} shows it went back`, async () => {
      const result = await tevra(['receive', '--simulate', '--ack-payload', 'c0:ff:ee', '--duration', '0.35',
        ...(json ? ['--json'] : [])]);
      assert.equal(result.status, 0, String(result));
      const lines = result.stdout.trim().split('\n');
      const packets = json
        ? lines.map((line) => JSON.parse(line))
        : lines.slice(2, -1).map((line) => /^ +[\d.]+ {2}pipe 1 {2}([0-9a-f]+) {2}ack (\S+)$/.exec(line))
          .map((match) => match && { payload: match[1], ackPayload: match[2] });
      assert.ok(packets.length >= 2, result.stdout);
      packets.forEach((packet, i) => {
        assert.deepEqual({ payload: packet.payload, ackPayload: packet.ackPayload },
          { payload: hello(i + 1), ackPayload: 'c0ffee' }, result.stdout);
      });
    });
  }

  it('ends at Ctrl-C with the count and exit 0', async () => {
    const result = await tevra(['receive', '--simulate'], { onStdout: interruptAt(/pipe 1 {2}[0-9a-f]+\n/) });
    assert.equal(result.status, 0, String(result));
    assert.match(result.stdout, /Ctrl-C stops\n/);
    assert.match(result.stdout, /^[1-9]\d* packets? received; the part is powered down\.$/m);
    assert.equal(result.stderr, '');
  });
});

describe('bad options of send and receive', { skip: otherBuild }, () => {
  const cases = [
    [['send', '--simulate'], /give one or more payloads in hex/],
    [['send', '--simulate', '0g'], /a payload must be 1 to 32 bytes as pairs of hex digits, not '0g'/],
    [['send', '--simulate', '00'.repeat(33)], /a payload must be 1 to 32 bytes/],
    [['send', '--simulate', '--length', '2', '010203'], /a payload must be 1 to 2 bytes/],
    [['send', '--simulate', '--channel', '126', '01'], /--channel must be an integer from 0 to 125, not '126'/],
    [['send', '--simulate', '--address', 'e7e7', '01'], /--address must be 3 to 5 bytes/],
    [['send', '--simulate', '--rate', '3M', '01'], /--rate must be 1M, 2M or 250K, not '3M'/],
    [['send', '--simulate', '--ack', '--no-ack', '01'], /--ack and --no-ack exclude each other/],
    [['send', '--spi', '/dev/spidev0.0', '01'], /--spi PATH --ce CHIP:LINE \(or TEVRA_SPI and TEVRA_CE in the environment\), or try --simulate/],
    [['send', '--simulate', '--duration', '1', '01'], /Unknown option '--duration'/],
    [['receive', '--simulate', '--no-ack'], /--no-ack needs --length N/],
    [['receive', '--simulate', '--length', '0'], /--length must be an integer from 1 to 32, not '0'/],
    [['receive', '--simulate', '--duration', '0'], /--duration must be a number above 0/],
    [['receive', '--simulate', 'ab'], /Unexpected argument 'ab'/],
    [['send', '--simulate', '--text', '\u00e9'.repeat(17)], /a payload must be 1 to 32 bytes of UTF-8 text, not '.*' \(34 bytes\)/],
    [['send', '--simulate', '--text', '--length', '2', 'abc'], /a payload must be 1 to 2 bytes of UTF-8 text/],
    [['send', '--simulate', '--text'], /give one or more payloads as text, as hello/],
    [['send', '--simulate', '--pa-level', '4', '01'], /--pa-level must be min, low, high or max \(or 0 to 3\), not '4'/],
    [['receive', '--simulate', '--pa-level', 'loud'], /--pa-level must be min, low, high or max \(or 0 to 3\), not 'loud'/],
    [['receive', '--simulate', '--ack-payload', 'xyz'], /--ack-payload must be 1 to 32 bytes as pairs of hex digits/],
    [['receive', '--simulate', '--ack-payload', '01', '--length', '4'], /--ack-payload needs acknowledgements with dynamic payload widths/],
    [['receive', '--simulate', '--ack-payload', '01', '--no-ack', '--length', '4'], /--ack-payload needs acknowledgements/],
  ];
  for (const [args, message] of cases) {
    it(`${args.join(' ')} exits 2 with a message`, () => assertRefused(args, message));
  }
});

describe('tevra send and receive on the Linux backend', { skip: otherBuild || noPreload }, () => {
  it('send exits 1 when nobody acknowledges, after the retries', async () => {
    const served = servedEnv();
    const result = await tevra(['send', '--spi', '/dev/spidev0.0', '--ce', '25', '--irq', '24', '0102', '03'], served);
    assert.equal(result.status, 1, String(result));
    const lines = result.stdout.trim().split('\n');
    assert.match(lines[1], /^0102 {2}No acknowledgement after 15 retries \(the payload was flushed\)\. Both ends must share /);
    assert.match(lines[1], /this end sent on channel 76 at 1 Mbps to address e7e7e7e7e7 \(5 bytes\), with a 2-byte CRC and dynamic payload widths\. The receiver must be in receive mode/);
    assert.match(lines[2], /^03 {2}No acknowledgement after /, 'the next packet is still sent');
    assertClean(served.report(), String(result));
  });

  for (const [what, lines] of [['with an IRQ line', ['--irq', '24']], ['polling, without one', []]]) {
    it(`receive ends at Ctrl-C ${what}, with exit 0 and every descriptor closed`, async () => {
      const served = servedEnv();
      const result = await tevra(['receive', '--spi', '/dev/spidev0.0', '--ce', '25', ...lines], {
        ...served, onStdout: interruptAt(/Ctrl-C stops\n/),
      });
      assert.equal(result.status, 0, String(result));
      assert.match(result.stdout, /^0 packets received; the part is powered down\.$/m);
      const report = served.report();
      assertClean(report, String(result));
      assert.equal(report.devices['/dev/spidev0.0'].opens, 1);
    });
  }
});
