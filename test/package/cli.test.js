// The tevra command line, spawned as users run it: beacon and decode, their
// --json output (JSON.stringify of what the functions return, Buffers as
// hex), and the exit codes 1 for a failed CRC and 2 for bad arguments.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const os = require('node:os');
const path = require('node:path');
const { root, runNode } = require('./helpers');
const { BatteryService, TemperatureService } = require('tevra');
const advertising = require('tevra/advertising');

const cli = path.join(root, 'bin', 'tevra.js');
const tevra = (...args) => runNode([cli, ...args], { cwd: os.tmpdir() });
const MAC = 'c1:a2:a3:a4:a5:a6';
const CAPTURE = '42 21 EA 0D 35 6F D7 59 02 01 1A 17 FF 4C 00 09 08 13 0C C0 A8 56 FA 1B 58 16 08 00 59 87 4F FD 15 61 60 BF 2C F6';

// What the functions return, as --json prints it.
const hexJson = (value) => JSON.parse(JSON.stringify(value, function hex(key, converted) {
  return Buffer.isBuffer(this[key]) ? this[key].toString('hex') : converted;
}));

function readmeFields() {
  const battery = new BatteryService();
  battery.data = 87;
  const temperature = new TemperatureService();
  temperature.data = 23.45;
  return { macAddress: MAC, txPower: -8, services: [battery, temperature] };
}

// 19 of the 21 bytes of advertising data that fit the radio.
const BEACON_ARGS = ['beacon', '--mac', MAC, '--tx-power', '-8', '--battery', '87', '--temperature', '23.45'];

describe('tevra --help', () => {
  for (const args of [['--help'], ['-h'], ['help'], ['beacon', '--help'], ['decode', '-h']]) {
    it(`${args.join(' ')} prints the usage of both commands and exits 0`, () => {
      const result = tevra(...args);
      assert.equal(result.status, 0, String(result));
      assert.match(result.stdout, /^Usage: tevra <command>/);
      assert.match(result.stdout, /tevra beacon --mac ADDR/);
      assert.match(result.stdout, /tevra decode --channel 37\|38\|39 HEX/);
      assert.equal(result.stderr, '');
    });
  }
});

describe('tevra beacon', () => {
  it('prints the payload of each channel with its radio channel and the radio settings', () => {
    const result = tevra(...BEACON_ARGS);
    assert.equal(result.status, 0, String(result));
    const pdu = advertising.buildPdu(readmeFields());
    assert.match(result.stdout, /^Advertisement +ADV_NONCONN_IND from c1:a2:a3:a4:a5:a6 \(random address\)$/m);
    const crc = advertising.crc(pdu).toString('hex').replace(/(..)(?!$)/g, '$1 ');
    assert.match(result.stdout, new RegExp(`^CRC +${crc}$`, 'm'));
    assert.match(result.stdout, new RegExp(`^PDU +${pdu.toString('hex').replace(/(..)(?!$)/g, '$1 ')} `, 'm'));
    assert.match(result.stdout, /bleConfig\(\).*address 71 91 7d 6b \(4 bytes\).*payload length 32/s);
    for (const { channel, radioChannel, payload } of advertising.beacon(readmeFields())) {
      const spaced = payload.toString('hex').replace(/(..)(?!$)/g, '$1 ');
      assert.match(result.stdout, new RegExp(`channel ${channel} +radio channel ${radioChannel} .* ${spaced}$`, 'm'));
    }
  });

  it('--json prints exactly what beacon() returns, Buffers as hex', () => {
    const result = tevra(...BEACON_ARGS, '--json');
    assert.equal(result.status, 0, String(result));
    assert.equal(result.stdout, `${JSON.stringify(hexJson(advertising.beacon(readmeFields())))}\n`);
  });

  it('puts a name, a URL and its power in the advertisement', () => {
    const result = tevra('beacon', '--mac', 'c1a2a3a4a5a6', '--name', 'tv', '--url', 'http://a.com',
      '--url-power=-20', '--json');
    assert.equal(result.status, 0, String(result));
    const [frame] = JSON.parse(result.stdout);
    const parsed = advertising.parsePdu(advertising.fromRadioPayload(Buffer.from(frame.payload, 'hex'), 37));
    assert.deepEqual([parsed.shortName, parsed.url.data, parsed.url.paLevel], ['tv', 'http://a.com', -20]);
  });
});

describe('tevra decode', () => {
  const frames = JSON.parse(tevra(...BEACON_ARGS, '--json').stdout);

  it('decodes the payload of every channel back to the advertisement', () => {
    const expected = hexJson(advertising.parsePdu(advertising.buildPdu(readmeFields())));
    for (const { channel, payload } of frames) {
      const result = tevra('decode', '--channel', String(channel), payload, '--json');
      assert.equal(result.status, 0, String(result));
      assert.deepEqual(JSON.parse(result.stdout), expected);
      assert.equal(result.stdout, `${JSON.stringify(expected)}\n`);
    }
  });

  it('prints the fields plainly', () => {
    const result = tevra('decode', '--channel', '38', frames[1].payload);
    assert.equal(result.status, 0, String(result));
    for (const line of [/^CRC +ok$/m, /^type +ADV_NONCONN_IND$/m, /^address +c1:a2:a3:a4:a5:a6 \(random\)$/m,
      /^name +-$/m, /^TX power +-8 dBm$/m, /^battery +87 %$/m, /^temperature +23\.45 °C$/m, /^URL +-$/m]) {
      assert.match(result.stdout, line);
    }
  });

  it('says plainly when the CRC fails, and exits 1', () => {
    const noisy = Buffer.from(frames[0].payload, 'hex');
    noisy[5] ^= 0x10;
    for (const args of [['--channel', '37', noisy.toString('hex')], ['--channel', '38', frames[0].payload]]) {
      const result = tevra('decode', ...args);
      assert.equal(result.status, 1, String(result));
      assert.equal(result.stdout, '');
      assert.match(result.stderr, /CRC check failed/);
    }
    const json = tevra('decode', '--json', '--channel', '38', frames[0].payload);
    assert.equal(json.status, 1, String(json));
    assert.equal(json.stdout, 'null\n', 'what fromRadioPayload returned');
  });

  it('--pdu decodes a de-whitened capture and checks the CRC after it', () => {
    const good = tevra('decode', '--pdu', CAPTURE);
    assert.equal(good.status, 0, String(good));
    assert.match(good.stdout, /^CRC +bf 2c f6 ok$/m);
    assert.match(good.stdout, /^address +59:d7:6f:35:0d:ea \(random\)$/m);
    assert.match(good.stdout, /^flags +0x1a$/m);
    const bad = tevra('decode', '--pdu', CAPTURE.replace('42 21', '40 21'));
    assert.equal(bad.status, 1, String(bad));
    assert.match(bad.stderr, /CRC check failed/);
    const bare = tevra('decode', '--json', '--pdu', CAPTURE.slice(0, -9));
    assert.equal(bare.status, 0, String(bare));
    const pdu = Buffer.from(CAPTURE.replace(/ /g, '').slice(0, -6), 'hex');
    assert.equal(bare.stdout, `${JSON.stringify(hexJson(advertising.parsePdu(pdu)))}\n`);
  });
});

describe('bad arguments exit 2 with a clear message', () => {
  // [args, message on standard error]
  const rows = [
    [[], /^tevra: no command given$/m],
    [['send'], /^tevra: unknown command 'send'$/m],
    [['beacon'], /^tevra beacon: --mac ADDR is required$/m],
    [['beacon', '--mac', 'c1:a2'], /--mac must be 6 bytes in hex, as c1:a2:a3:a4:a5:a6 or c1a2a3a4a5a6, not 'c1:a2'/],
    [['beacon', '--mac', MAC, '--colour', 'red'], /Unknown option '--colour'/],
    [['beacon', '--mac', MAC, '--tx-power', '200'], /--tx-power must be an integer from -127 to 127, not '200'/],
    [['beacon', '--mac', MAC, '--tx-power', '4.5'], /--tx-power must be an integer from -127 to 127, not '4.5'/],
    [['beacon', '--mac', MAC, '--battery', '256'], /--battery must be an integer from 0 to 255, not '256'/],
    [['beacon', '--mac', MAC, '--temperature', '-3'], /--temperature must be a number from 0 to 167772.15, not '-3'/],
    [['beacon', '--mac', MAC, '--temperature', 'warm'], /--temperature must be a number/],
    [['beacon', '--mac', MAC, '--url', 'https://www.example.com/a/long/path'],
      /--url 'https:\/\/www.example.com\/a\/long\/path' does not fit an Eddystone-URL frame: it would read back as 'https:\/\/www.example.com\/a\/l'$/m],
    [['beacon', '--mac', MAC, '--url-power', '-20'], /--url-power needs --url/],
    [['beacon', '--mac', MAC, '--url', 'http://a.com', '--url-power', '128'], /--url-power must be an integer from -128 to 127/],
    [['beacon', '--mac', MAC, '--name', 'tevra', '--url', 'https://www.example.com/'],
      /at most 21 bytes of advertising data .*Received 25 bytes \(flags 3, shortName 7, services 15\)/],
    [['decode', '29334'], /decode takes --channel 37\|38\|39 HEX or --pdu HEX/],
    [['decode', '--channel', '38', '--pdu', '4209'], /decode takes --channel 37\|38\|39 HEX or --pdu HEX/],
    [['decode', '--channel', '40', '2933'], /--channel must be 37, 38 or 39, not '40'/],
    [['decode', '--channel', '38'], /decode --channel needs the payload HEX/],
    [['decode', '--channel', '38', '29g3'], /HEX must be bytes as pairs of hex digits, not '29g3'/],
    [['decode', '--pdu', '420'], /HEX must be bytes as pairs of hex digits/],
    [['decode', '--pdu', '4205a6a5a4a3a2'], /"pdu\[1\]" is out of range\. It must be at least 6/],
  ];
  for (const [args, message] of rows) {
    it(`tevra ${args.join(' ')}`, () => {
      const result = tevra(...args);
      assert.equal(result.status, 2, String(result));
      assert.equal(result.stdout, '');
      assert.match(result.stderr, message);
      assert.match(result.stderr, /Run tevra --help for the options\.\n$/);
    });
  }
});
