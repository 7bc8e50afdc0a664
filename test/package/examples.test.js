// The examples run and print what they say, from any working directory.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');
const { root, run, runNode } = require('./helpers');
const { servedEnv, assertClean, noPreload, otherBuild } = require('../js/transceiver/cli_fixture');

function runExample(name) {
  const result = runNode([path.join(root, 'examples', name)], { cwd: os.tmpdir() });
  assert.equal(result.status, 0, String(result));
  assert.equal(result.stderr, '', 'nothing on standard error');
  return result.stdout;
}

// The value printed after a label, on the line that starts with it.
function field(output, label) {
  const line = output.split('\n').find((text) => text.trimStart().startsWith(label));
  assert.ok(line, `no line for ${label} in\n${output}`);
  return line.trimStart().slice(label.length).trim();
}

describe('examples/ble_beacon.js', () => {
  const output = runExample('ble_beacon.js');

  it('prints the BLE preset', () => {
    assert.equal(field(output, 'channel'), '2');
    assert.equal(field(output, 'data rate'), 'Mbps1');
    assert.equal(field(output, 'PA level'), 'Max');
    assert.equal(field(output, 'CRC'), 'Disabled');
    assert.equal(field(output, 'address width'), '4 bytes');
    assert.equal(field(output, 'TX address'), '71 91 7d 6b');
    assert.equal(field(output, 'auto-ack mask'), '0x00');
    assert.equal(field(output, 'retries'), '0');
    assert.equal(field(output, 'payload length'), '32 bytes');
  });

  it('prints the value and the bytes of each service', () => {
    const lines = output.split('\n').map((line) => line.trim());
    const after = (label) => lines[lines.findIndex((line) => line.startsWith(label)) + 1];
    assert.equal(field(output, 'battery'), '87 %');
    assert.equal(after('battery'), '04 16 0f 18 57');
    assert.equal(field(output, 'temperature'), '23.45 °C');
    assert.equal(after('temperature'), '07 16 09 18 29 09 00 fe');
    assert.equal(field(output, 'URL'), 'https://www.example.com/ (-20 dBm)');
    assert.equal(after('URL'), '0e 16 aa fe 10 ec 01 65 78 61 6d 70 6c 65 00');
  });

  it('prints each advertisement with its PDU and the payload of every channel', () => {
    const { BatteryService, TemperatureService, UrlService } = require('tevra');
    const { beacon, buildPdu } = require('tevra/advertising');
    const battery = new BatteryService();
    battery.data = 87;
    const temperature = new TemperatureService();
    temperature.data = 23.45;
    const url = new UrlService();
    url.data = 'https://www.example.com/';
    url.paLevel = -20;
    const macAddress = 'c1:a2:a3:a4:a5:a6';
    const sections = output.split('\nAdvertisement ').slice(1);
    assert.equal(sections.length, 2);
    const fields = [
      { macAddress, shortName: 'tv', services: [battery, temperature] },
      { macAddress, services: [url] },
    ];
    fields.forEach((advertisement, index) => {
      const section = sections[index];
      const spaced = (bytes) => bytes.toString('hex').match(/../g).join(' ');
      assert.equal(field(section, 'PDU'), spaced(buildPdu(advertisement)));
      for (const { channel, radioChannel, payload } of beacon(advertisement)) {
        assert.equal(field(section, `channel ${channel}`), `radio channel ${String(radioChannel).padEnd(2)}  ${spaced(payload)}`);
      }
    });
    assert.match(sections[0], /^1: name, battery and temperature \(20 of 21 bytes\)/);
    assert.match(sections[1], /^2: Eddystone-URL \(18 of 21 bytes\)/);
  });
});

describe('examples/ble_receive.js', () => {
  const output = runExample('ble_receive.js');
  const sent = runExample('ble_beacon.js');
  const blocks = output.split('\nChannel ').slice(1).map((block) => block.split('\n').map((line) => line.trim()));

  it('receives payloads that ble_beacon.js sends', () => {
    const [first, second, noisy, elsewhere] = blocks.map(([head]) => head);
    const sentOn = (advertisement, channel) => field(sent.split('\nAdvertisement ')[advertisement], `channel ${channel}`)
      .replace(/^radio channel \d+ +/, '');
    assert.equal(first, `38: ${sentOn(1, 38)}`);
    assert.equal(second, `39: ${sentOn(2, 39)}`);
    assert.notEqual(noisy, second, 'a changed payload');
    assert.equal(elsewhere, `38: ${sentOn(1, 37)}`);
  });

  it('decodes the advertisements back to the values sent', () => {
    assert.deepEqual(blocks[0].slice(1, 5), [
      'ADV_NONCONN_IND from c1:a2:a3:a4:a5:a6 (random)',
      'name         tv',
      'battery      87 %',
      'temperature  23.45 °C',
    ]);
    assert.deepEqual(blocks[1].slice(1, 3), [
      'ADV_NONCONN_IND from c1:a2:a3:a4:a5:a6 (random)',
      'URL          https://www.example.com/ (-20 dBm)',
    ]);
  });

  it('drops a payload with a flipped bit and one listened for on the wrong channel', () => {
    assert.equal(blocks[2][1], 'CRC check failed: dropped');
    assert.equal(blocks[3][1], 'CRC check failed: dropped');
  });
});

// The payloads of the two advertisements that npm start and the examples
// send, by radio channel.
function readmePayloads() {
  const { BatteryService, TemperatureService, UrlService } = require('tevra');
  const { beacon } = require('tevra/advertising');
  const battery = new BatteryService();
  battery.data = 87;
  const temperature = new TemperatureService();
  temperature.data = 23.45;
  const url = new UrlService();
  url.data = 'https://www.example.com/';
  url.paLevel = -20;
  const macAddress = 'c1:a2:a3:a4:a5:a6';
  const payloads = new Set();
  for (const fields of [{ macAddress, shortName: 'tv', services: [battery, temperature] }, { macAddress, services: [url] }]) {
    for (const { radioChannel, payload } of beacon(fields)) payloads.add(`${radioChannel} ${payload.toString('hex')}`);
  }
  return payloads;
}

describe('npm start', () => {
  const result = run('npm', ['start', '--silent', '--', '1']);
  const lines = result.stdout.split('\n');

  it('runs examples/on_air/demo.js to its end by itself', () => {
    assert.equal(result.status, 0, String(result));
    assert.equal(result.stderr, '');
    assert.match(result.stdout, /^Two simulated transceivers on one simulated air, for 1 s:/);
  });

  it('shows what went on air: both advertisements, on radio channels 2, 26 and 80', () => {
    const onAir = lines.filter((line) => /^ *\d+\.\d{3} s {2}sent /.test(line))
      .map((line) => /^ *\d+\.\d{3} s {2}sent {3}(3[789]) \(radio (\d+) *\) {2}([0-9a-f]{64})$/.exec(line));
    assert.ok(onAir.length >= 6, result.stdout);
    assert.ok(onAir.every(Boolean), result.stdout);
    const payloads = readmePayloads();
    const channels = { 37: '2', 38: '26', 39: '80' };
    for (const [line, channel, radioChannel, payload] of onAir) {
      assert.equal(radioChannel, channels[channel], line);
      assert.ok(payloads.has(`${radioChannel} ${payload}`), line);
    }
    assert.equal(new Set(onAir.map(([, , radioChannel, payload]) => `${radioChannel} ${payload}`)).size, 6);
  });

  it('shows what the scanner decoded, and the counts', () => {
    const heard = lines.filter((line) => /^ *\d+\.\d{3} s {2}heard /.test(line)).map((line) => line.replace(/^.* heard +/, ''));
    assert.ok(heard.some((line) => /^3[789] +c1:a2:a3:a4:a5:a6 {2}name "tv", battery 87 %, temperature 23\.45 °C$/.test(line)), heard.join('\n'));
    assert.ok(heard.some((line) => /^3[789] +c1:a2:a3:a4:a5:a6 {2}URL https:\/\/www\.example\.com\/$/.test(line)), heard.join('\n'));
    const sent = lines.filter((line) => /^ *\d+\.\d{3} s {2}sent /.test(line)).length;
    assert.equal(sent % 3, 0, 'whole events');
    assert.match(result.stdout, new RegExp(`^${sent} packets went on air: ${sent / 3} advertising events, each on the three channels\\.\n`
      + `The scanner, on one channel at a time, decoded ${heard.length} of them; it dropped\n\\d+ noise payloads and \\d+ that failed the CRC\\.$`, 'm'));
  });

  it('ends with the commands that do the same with a radio', () => {
    assert.match(result.stdout, /^ {2}npx tevra advertise --spi \/dev\/spidev0\.0 --ce 25 --irq 24 --mac c1:a2:a3:a4:a5:a6 /m);
    assert.match(result.stdout, /^ {2}npx tevra scan --spi \/dev\/spidev0\.0 --ce 25 --irq 24$/m);
  });
});

describe('examples/on_air/advertiser.js and scanner.js --simulate', () => {
  it('the advertiser puts its advertisements on the simulated air', () => {
    const output = runNode([path.join(root, 'examples', 'on_air', 'advertiser.js'), '--simulate'], { cwd: os.tmpdir() });
    assert.equal(output.status, 0, String(output));
    const payloads = readmePayloads();
    const onAir = output.stdout.split('\n').filter((line) => line.startsWith('on air:'));
    assert.equal(onAir.length, 6);
    for (const line of onAir) {
      const [, radioChannel, payload] = /^on air: radio channel (\d+) +([0-9a-f]{64})$/.exec(line) ?? [];
      assert.ok(payloads.has(`${radioChannel} ${payload}`), line);
    }
    assert.match(output.stdout, /^(\d+) packets went on air$/m);
  });

  it('the scanner hears the simulated advertiser once', () => {
    const output = runNode([path.join(root, 'examples', 'on_air', 'scanner.js'), '--simulate'], { cwd: os.tmpdir() });
    assert.equal(output.status, 0, String(output));
    const heard = output.stdout.split('\n').filter((line) => line.startsWith('channel '));
    assert.deepEqual(heard.map((line) => line.replace(/^channel 3[789] +/, '')), ['c1:00:00:00:00:01  name "sim", battery 64 %']);
    assert.match(output.stdout, /^\d+ frames passed the CRC; \d+ noise, \d+ CRC failures dropped$/m);
  });
});

describe('examples/radio_pipes.js', () => {
  const output = runExample('radio_pipes.js');

  it('prints the TX address and every pipe with its state and address', () => {
    assert.equal(field(output, 'TX address'), 'a1 b2 c3 d4 e5');
    const pipes = [
      'open    a1 b2 c3 d4 e5',
      'open    01 02 03 04 05',
      'open    22 02 03 04 05',
      'open    33 02 03 04 05',
      'closed  c5 02 03 04 05',
      'closed  c6 02 03 04 05',
      'closed  c7 02 03 04 05',
      'closed  c8 02 03 04 05',
    ];
    pipes.forEach((expected, pipe) => assert.equal(field(output, `pipe ${pipe} `), expected));
  });

  it('prints the open pipes after closing one, and its kept address', () => {
    assert.equal(field(output, 'After closing pipe 3, open pipes:'), '0, 1, 2');
    assert.equal(field(output, 'Pipe 3 address is still'), '33 02 03 04 05');
  });
});

describe('examples/on_air requester.js and responder.js', () => {
  const pings = [1, 2, 3, 4, 5];
  const cases = [
    ['requester.js', (n) => `ping ${n} (N retries) -> pong ${n}`],
    ['responder.js', (n) => `ping ${n} -> pong ${n}`],
  ];
  for (const [script, line] of cases) {
    it(`${script} --simulate exchanges five pings with the other end on one air`, () => {
      const result = runNode([path.join(root, 'examples', 'on_air', script), '--simulate'], { cwd: os.tmpdir() });
      assert.equal(result.status, 0, String(result));
      assert.equal(result.stderr, '');
      const lines = result.stdout.trimEnd().split('\n');
      assert.deepEqual(lines.map((text) => text.replace(/\(\d+ retries\)/, '(N retries)')), pings.map(line));
    });
  }
});

describe('examples/on_air requester.js and responder.js on the header\'s radio', { skip: noPreload || otherBuild }, () => {
  // Runs an example under the preload's served parts, with SIGINT once its
  // output matches `interruptAt`.
  function runServed(script, env, interruptAt = null) {
    const served = servedEnv();
    return new Promise((resolve, reject) => {
      const child = spawn(process.execPath, [path.join(root, 'examples', 'on_air', script)], {
        cwd: os.tmpdir(), env: { ...process.env, ...served.env, ...env },
      });
      let stdout = '';
      let stderr = '';
      child.stdout.setEncoding('utf8').on('data', (text) => {
        stdout += text;
        if (interruptAt?.test(stdout) && !child.killed) child.kill('SIGINT');
      });
      child.stderr.setEncoding('utf8').on('data', (text) => { stderr += text; });
      child.on('error', reject);
      child.on('close', (status) => resolve({ status, stdout, stderr, report: served.report() }));
    });
  }

  it('requester.js opens SPI0 CE0 with CE 25 and says why a ping with nobody answering fails', async () => {
    const result = await runServed('requester.js', {});
    assert.equal(result.status, 1, result.stderr);
    assert.match(result.stderr, /^ERR_TEVRA_NO_ACK .*channel 90/);
    assert.equal(result.report.devices['/dev/spidev0.0'].opens, 1);
    assertClean(result.report, result.stderr);
  });

  it('responder.js opens the radio TEVRA_SPI, TEVRA_CE and TEVRA_IRQ name, and ends on Ctrl-C', async () => {
    const env = { TEVRA_SPI: '/dev/spidev1.1', TEVRA_CE: '6', TEVRA_IRQ: '' };
    const result = await runServed('responder.js', env, /Ctrl-C stops/);
    assert.equal(result.status, 0, result.stderr);
    assert.equal(result.stderr, '');
    assert.equal(result.report.devices['/dev/spidev1.1'].opens, 1);
    assertClean(result.report, result.stdout);
  });
});
