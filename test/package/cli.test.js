// The tevra command line, spawned as users run it: beacon and decode, their
// --json output (JSON.stringify of what the functions return, Buffers as
// hex), decoding from standard input, and the exit codes 1 for a failed CRC,
// 2 for bad arguments and 74 for output that could not be written.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Writable } = require('node:stream');
const { root, runNode, childEnv } = require('./helpers');
const { BatteryService, TemperatureService } = require('tevra');
const advertising = require('tevra/advertising');

const cli = path.join(root, 'bin', 'tevra.js');
const tevra = (...args) => runNode([cli, ...args], { cwd: os.tmpdir() });
// A command line as a test's name: long arguments cut, control characters shown.
const named = (args) => ['tevra', ...args].map((arg) => (arg.length > 24 ? `${arg.slice(0, 21)}...` : arg))
  .join(' ').replace(/\p{Cc}/gu, '?');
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
  for (const args of [['--help'], ['-h'], ['help']]) {
    it(`${args.join(' ')} prints the usage of every command and exits 0`, () => {
      const result = tevra(...args);
      assert.equal(result.status, 0, String(result));
      assert.match(result.stdout, /^Usage: tevra <command>/);
      assert.match(result.stdout, /tevra beacon --mac ADDR/);
      assert.match(result.stdout, /tevra decode --channel 37\|38\|39 HEX/);
      assert.match(result.stdout, /Exit codes: 0 done, 1 the CRC check failed;\s+no transceiver answered;\s+the\s+transceiver failed;\s+a packet was not acknowledged;\s+no\s+packet\s+was\s+acknowledged, 2 bad arguments, 74\s+the\s+output\s+could not be written\./);
      assert.equal(result.stderr, '');
    });
  }

  // Each: the command line, its command, what its usage says and its exit codes.
  const commandHelp = [
    [['beacon', '--help'], 'beacon', /--url-power P/, /Exit codes: 0 done, 2 bad arguments, 74 the output could not be written\./],
    [['decode', '-h'], 'decode', /--pdu HEX/, /Exit codes: 0 done, 1 the CRC check failed, 2 bad arguments/],
    [['beacon', '--colour', '--help'], 'beacon', /--mac ADDR/, /Exit codes: 0 done, 2 bad/],
    [['scan', '--help'], 'scan', /--dwell MS/, /Exit codes: 0 done, 1 the transceiver failed, 2 bad/],
    [['receive', '--rate', '9M', '-h'], 'receive', /--text/, /Exit codes: 0 done, 1 the transceiver failed, 2 bad/],
    [['send', '--help'], 'send', /--pa-level L/, /Exit codes: 0 done, 1 a packet was not acknowledged; the\s+transceiver failed, 2/],
  ];
  for (const [args, name, option, codes] of commandHelp) {
    it(`${args.join(' ')} prints the usage of ${name} alone, with its exit codes, and exits 0`, () => {
      const result = tevra(...args);
      assert.equal(result.status, 0, String(result));
      assert.equal(result.stderr, '');
      assert.match(result.stdout, new RegExp(`^Usage:\n  tevra ${name} `));
      assert.deepEqual([...new Set([...result.stdout.matchAll(/^ {2}tevra (\w+) /gm)].map(([, command]) => command))], [name]);
      assert.match(result.stdout, option);
      assert.match(result.stdout, /-h, --help/);
      assert.match(result.stdout, codes);
    });
  }

  it('lists each command once, in lines of at most 78 characters, without loading a native module', () => {
    // Reports each native module that the process loads.
    const hook = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'tevra-cli-')), 'dlopen.js');
    fs.writeFileSync(hook, `const dlopen = process.dlopen;
process.dlopen = (module, file, ...rest) => { process.stderr.write('dlopen ' + file + '\\n'); return dlopen(module, file, ...rest); };
`);
    const result = runNode(['--require', hook, cli, '--help'], { cwd: os.tmpdir() });
    assert.equal(result.status, 0, String(result));
    assert.equal(result.stderr, '');
    const commands = [...result.stdout.matchAll(/^ {2}tevra (\w+) /gm)].map(([, name]) => name);
    assert.deepEqual([...new Set(commands)], ['beacon', 'decode', 'probe', 'survey', 'send', 'ping', 'receive', 'advertise', 'scan', 'gateway']);
    assert.deepEqual(result.stdout.split('\n').filter((line) => line.length > 78), []);
    const probe = runNode(['--require', hook, cli, 'probe', '--simulate'], { cwd: os.tmpdir() });
    assert.match(probe.stderr, /^dlopen .*tevra_transceiver.*\.node$/m, 'the hook sees a native module load');
  });

  it('is an option only where an option may stand: as a value or after -- it is taken as given', () => {
    const withName = tevra('beacon', '--mac', MAC, '--name', '--help', '--json');
    assert.equal(withName.status, 0, String(withName));
    const [frame] = JSON.parse(withName.stdout);
    const parsed = advertising.parsePdu(advertising.fromRadioPayload(Buffer.from(frame.payload, 'hex'), 37));
    assert.equal(parsed.shortName, '--help');
    // [args, message]
    for (const [args, message] of [
      [['beacon', '--mac', MAC, '--', '--help'], /Unexpected argument '--help'/],
      [['decode', '--pdu', '-h'], /--pdu HEX must be bytes as pairs of hex digits, not '-h'/],
      [['decode', '--channel', '38', '--', '-h'], /HEX must be bytes as pairs of hex digits, not '-h'/],
    ]) {
      const result = tevra(...args);
      assert.equal(result.status, 2, String(result));
      assert.match(result.stderr, message);
      assert.equal(result.stdout, '');
    }
  });

  it('--version prints the version of the package', () => {
    const result = tevra('--version');
    assert.equal(result.status, 0, String(result));
    assert.equal(result.stdout, `${require('../../package.json').version}\n`);
  });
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

  it('--pdu decodes a de-whitened capture and checks the CRC after it, or fails for a cut one', () => {
    const good = tevra('decode', '--pdu', CAPTURE);
    assert.equal(good.status, 0, String(good));
    assert.match(good.stdout, /^CRC +bf 2c f6 ok$/m);
    assert.match(good.stdout, /^address +59:d7:6f:35:0d:ea \(random\)$/m);
    assert.match(good.stdout, /^flags +0x1a$/m);
    const bad = tevra('decode', '--pdu', CAPTURE.replace('42 21', '40 21'));
    assert.equal(bad.status, 1, String(bad));
    assert.match(bad.stderr, /CRC check failed/);
    for (const [cut, bytes] of [[3, '2 bytes'], [6, '1 byte']]) {
      for (const json of [[], ['--json']]) {
        const result = tevra('decode', ...json, '--pdu', CAPTURE.slice(0, -cut));
        assert.equal(result.status, 1, String(result));
        assert.equal(result.stdout, json.length ? 'null\n' : '');
        assert.match(result.stderr, new RegExp(`CRC check failed: the capture ends ${bytes} into the 3-byte CRC`));
      }
    }
    const bare = tevra('decode', '--json', '--pdu', CAPTURE.slice(0, -9));
    assert.equal(bare.status, 0, String(bare));
    const pdu = Buffer.from(CAPTURE.replace(/ /g, '').slice(0, -6), 'hex');
    assert.equal(bare.stdout, `${JSON.stringify(hexJson(advertising.parsePdu(pdu)))}\n`);
  });
});

describe('bad arguments exit 2 with a clear message', () => {
  // [args, message on standard error]
  const rows = [
    [[], /^tevra: no command given: the commands are beacon, decode, probe, survey, send, ping, receive, advertise, scan, gateway$/m],
    [['transmit'], /^tevra: unknown command 'transmit': the commands are beacon, decode, probe, survey, send, ping, receive, advertise, scan, gateway$/m],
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
      /--name and --url make 25 bytes of advertising data with the flags \(flags 3, --name 7, --url 15\): at most 21 fit/],
    [['decode', '29334'], /decode takes --channel 37\|38\|39 HEX or --pdu HEX/],
    [['decode', '--channel', '38', '--pdu', '4209'], /decode takes --channel 37\|38\|39 HEX or --pdu HEX/],
    [['decode', '--channel', '40', '2933'], /--channel must be 37, 38 or 39, not '40'/],
    [['decode', '--channel', '38'], /decode --channel needs the payload HEX/],
    [['decode', '--channel', '38', '29g3'], /HEX must be bytes as pairs of hex digits, not '29g3'/],
    [['decode', '--pdu', '420'], /HEX must be bytes as pairs of hex digits/],
    [['decode', '--pdu', '4205a6a5a4a3a2'], /--pdu HEX is no advertisement: .*\(length byte 0x05\), fewer than the 6 of/],
    [['decode', '--pdu', '42'], /--pdu HEX must start with the 2-byte PDU header, but has 1 byte$/m],
    [['decode', '--pdu', '4221ea0d'], /--pdu HEX is cut: its header declares 33 bytes after it \(length byte 0x21\) and 2 follow/],
    [['decode', '--channel', '38', '-', '29'], /- reads HEX from standard input: no HEX after it, not '29'/],
    [['decode', '-'], /decode - reads payloads of one channel, --channel 37\|38\|39 -, or PDUs, --pdu -/],
    [['beacon', '--mac', MAC, '--name', 'n'.repeat(20)], /--name makes 25 bytes of advertising data with the flags \(flags 3, --name 22\)/],
    [['beacon', '--mac', MAC, '--temperature', '0x10'], /--temperature must be a number from 0 to 167772.15, not '0x10'/],
    [['beacon', '--mac', MAC, '--temperature', '1e2'], /--temperature must be a number/],
    [['beacon', '--mac', MAC, '--mac', 'c1a2a3a4a5a7'], /--mac is given twice \('c1:a2:a3:a4:a5:a6' and 'c1a2a3a4a5a7'\): give it once/],
    [['beacon', '--mac', MAC, '--url', 'http://a.com', '--url-power', '-9', '--url-power', '-9'], /--url-power is given twice/],
    [['beacon', '--mac', MAC, '--tx-power', '1'.repeat(120000)],
      /--tx-power must be an integer from -127 to 127, not '1{32}\.\.\.' \(120000 characters\)$/m],
    [['beacon', '--mac', `\x1b]0;${'a'.repeat(50)}`], /not '\\x1b\]0;a{28}\.\.\.' \(54 characters\)$/m],
    [['beacon', '--mac'], /--mac needs a value: --mac ADDR$/m],
    [['beacon', '--mac', MAC, '--json=yes'], /--json takes no value, not 'yes'/],
    [['--version', 'beacon'], /--version takes no arguments, not 'beacon'/],
  ];
  for (const [args, message] of rows) {
    it(named(args), () => {
      const result = tevra(...args);
      assert.equal(result.status, 2, String(result));
      assert.equal(result.stdout, '');
      assert.match(result.stderr, message);
      assert.match(result.stderr, /Run tevra --help for the options\.\n$/);
      assert.doesNotMatch(result.stderr, /fields|pdu\.|pdu\[|shortName|services/, 'names what the user typed');
      assert.doesNotMatch(result.stderr, /[^\P{Cc}\n]/u, 'escapes what it quotes');
    });
  }
});

describe('tevra decode - reads one HEX per line of standard input', () => {
  const frames = JSON.parse(tevra(...BEACON_ARGS, '--json').stdout);
  const noisy = Buffer.from(frames[0].payload, 'hex');
  noisy[5] ^= 0x10;
  const decodeInput = (input, ...args) => runNode([cli, 'decode', ...args], { cwd: os.tmpdir(), input });
  const expected = hexJson(advertising.parsePdu(advertising.buildPdu(readmeFields())));
  const SUMMARY = 'ADV_NONCONN_IND from c1:a2:a3:a4:a5:a6 (random), flags 0x06, TX power -8 dBm, battery 87 %, temperature 23.45 °C';
  const input = [frames[0].payload, '', 'zz', noisy.toString('hex'), frames[0].payload.replace(/(..)/g, '$1 '), frames[1].payload].join('\n');

  it('prints one line per line: the advertisement in short, or why it is none', () => {
    const result = decodeInput(input, '--channel', '37', '-');
    assert.equal(result.status, 2, String(result));
    assert.deepEqual(result.stdout.split('\n'),
      [SUMMARY, 'not decoded', 'CRC check failed', SUMMARY, 'CRC check failed', '']);
    assert.equal(result.stderr, "tevra decode: line 3: HEX must be bytes as pairs of hex digits, not 'zz'\n");
  });

  it('with --json prints one JSON per line, null for a line that decodes to nothing', () => {
    const result = decodeInput(input, '--json', '--channel', '37', '-');
    assert.equal(result.status, 2, String(result));
    assert.deepEqual(result.stdout.trimEnd().split('\n').map((line) => JSON.parse(line)),
      [expected, null, null, expected, null]);
  });

  it('exits 1 when a line fails its CRC and 0 when every line decodes; --pdu - reads PDUs', () => {
    const crcFailed = decodeInput(`${frames[2].payload}\n${noisy.toString('hex')}\n`, '--channel', '39', '-');
    assert.equal(crcFailed.status, 1, String(crcFailed));
    assert.deepEqual(crcFailed.stdout.split('\n'), [SUMMARY, 'CRC check failed', '']);
    assert.equal(crcFailed.stderr, '');
    const pdus = decodeInput(`${CAPTURE}\r\n${CAPTURE.slice(0, -9)}\r\n`, '--pdu', '-');
    assert.equal(pdus.status, 0, String(pdus));
    assert.deepEqual(pdus.stdout.split('\n'),
      ['ADV_NONCONN_IND from 59:d7:6f:35:0d:ea (random), flags 0x1a', 'ADV_NONCONN_IND from 59:d7:6f:35:0d:ea (random), flags 0x1a', '']);
  });

  it('refuses a standard input that cannot be read, rather than read it as empty', () => {
    const directory = fs.openSync(os.tmpdir(), 'r');
    try {
      const result = runNode([cli, 'decode', '--pdu', '-'], { cwd: os.tmpdir(), stdio: [directory, 'pipe', 'pipe'] });
      assert.equal(result.status, 2, String(result));
      assert.match(result.stderr, /^tevra decode: - cannot read standard input: it is a directory$/m);
    } finally {
      fs.closeSync(directory);
    }
  });
});

describe('text from the air reaches the terminal with its control characters escaped', () => {
  // An Eddystone-URL frame whose body sets the window title (OSC) and bold
  // (SGR), and a name with a clear-screen (C0 and C1 introducers), a
  // right-to-left override and the characters that escape.
  const BODY = '\x1b]0;t\x1b\\\x1b[1m';
  const body = Buffer.from(BODY, 'latin1');
  const urlFrame = Buffer.concat([Buffer.from([0x16, 0xaa, 0xfe, 0x10, 0xeb, 0x00]), body]);
  const NAME = '\x1b[2J\u009b\u202e"\\';
  const payloads = [
    { services: [Buffer.concat([Buffer.from([urlFrame.length]), urlFrame])] },
    { shortName: NAME },
  ].map((fields) => advertising.toRadioPayload(advertising.buildPdu({ macAddress: MAC, flags: null, ...fields }), 37)
    .toString('hex'));
  const UNSAFE = /[^\P{Cc}\n]|\u202e/u; // a control character but the line feed
  const URL_TEXT = /URL[ :].*http:\/\/www\.\\x1b\]0;t\\x1b\\\\\\x1b\[1m \(-21 dBm\)/;
  const NAME_TEXT = /name[ :].*"\\x1b\[2J\\x9b\\u202e\\"\\\\"/;

  it('decode HEX', () => {
    for (const [payload, text] of [[payloads[0], URL_TEXT], [payloads[1], NAME_TEXT]]) {
      const result = tevra('decode', '--channel', '37', payload);
      assert.equal(result.status, 0, String(result));
      assert.doesNotMatch(result.stdout, UNSAFE);
      assert.match(result.stdout, text);
    }
  });

  it('decode -', () => {
    const result = runNode([cli, 'decode', '--channel', '37', '-'], { cwd: os.tmpdir(), input: payloads.join('\n') });
    assert.equal(result.status, 0, String(result));
    assert.doesNotMatch(result.stdout, UNSAFE);
    assert.match(result.stdout, URL_TEXT);
    assert.match(result.stdout, NAME_TEXT);
  });

  it('--json gives the text as decoded', () => {
    const [url, name] = payloads.map((payload) => JSON.parse(tevra('decode', '--json', '--channel', '37', payload).stdout));
    assert.deepEqual([url.url.data, name.shortName], [`http://www.${BODY}`, NAME]);
  });
});

describe('output that cannot be written', () => {
  const CASES = [['--help'], ['--version'], BEACON_ARGS, [...BEACON_ARGS, '--json'], ['decode', '--pdu', CAPTURE]];

  for (const args of CASES) {
    it(`${named(args)} > /dev/full says so and exits 74`, () => {
      const full = fs.openSync('/dev/full', 'w');
      try {
        const result = runNode([cli, ...args], { cwd: os.tmpdir(), stdio: ['ignore', full, 'pipe'] });
        assert.equal(result.status, 74, String(result));
        assert.match(result.stderr, /^tevra( \w+)?: cannot write the output: ENOSPC: no space left on device, write\n$/);
      } finally {
        fs.closeSync(full);
      }
    });
  }

  // A reader that went away (| head -c1) is no failure: exit 0, nothing said,
  // and decoding from standard input stops although the input goes on.
  const closedPipe = (args, input) => new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [cli, ...args], { cwd: os.tmpdir(), env: childEnv() });
    child.stdout.destroy();
    let stderr = '';
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    if (input !== undefined) child.stdin.write(input);
    else child.stdin.end();
    child.on('error', reject);
    child.on('close', (status) => resolve({ status, stderr }));
  });

  for (const [args, input] of [[['--help']], [BEACON_ARGS], [['decode', '--pdu', '-'], `${CAPTURE}\n`]]) {
    it(`${named(args)} into a closed pipe exits 0 quietly`, async () => {
      const { status, stderr } = await closedPipe(args, input);
      assert.deepEqual({ status, stderr }, { status: 0, stderr: '' });
    });
  }
});

describe('an output whose descriptor would block', () => {
  // A process that spawns tevra may leave its standard output non-blocking: a
  // FIFO opened so, with nobody reading, fills and then refuses with EAGAIN.
  it('goes on through the stream from the byte it stopped at', { skip: process.platform !== 'linux' }, async () => {
    const { createOutput } = require('../../cli/common.js');
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tevra-cli-'));
    const fifo = path.join(dir, 'out');
    assert.equal(spawnSync('mkfifo', [fifo]).status, 0);
    const reader = fs.openSync(fifo, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
    let writer = fs.openSync(fifo, fs.constants.O_WRONLY | fs.constants.O_NONBLOCK);
    try {
      const streamed = [];
      const stream = new Writable({ write(chunk, encoding, done) { streamed.push(chunk); done(); } });
      const output = createOutput(writer, () => stream);
      // The first write fills the FIFO part way through: the rest of it goes on.
      const lines = [`${'y'.repeat(100000)}\n`, ...Array.from({ length: 3000 }, (_, i) => `line ${i} ${'x'.repeat(i % 97)}\n`)];
      for (const line of lines) output.write(line);
      assert.equal(await output.finished(), null);
      fs.closeSync(writer); // the reader then sees the end after the bytes
      writer = null;
      const read = [];
      const buffer = Buffer.alloc(1 << 16);
      for (let n; (n = fs.readSync(reader, buffer)) > 0;) read.push(Buffer.from(buffer.subarray(0, n)));
      assert.ok(streamed.length > 0, 'the FIFO filled');
      assert.equal(Buffer.concat([...read, ...streamed]).toString(), lines.join(''));
    } finally {
      if (writer !== null) fs.closeSync(writer);
      fs.closeSync(reader);
      fs.rmSync(dir, { recursive: true });
    }
  });
});
