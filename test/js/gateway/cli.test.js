// tevra gateway as a user runs it: JSON lines without a broker (commands on
// the standard input), the Linux backend under the preload, two gateways on
// one Mosquitto with the last will of one killed, the clean stop of the
// other, the missing mqtt package, and the options it refuses.
'use strict';

const assert = require('node:assert/strict');
const host = require('../host');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { describe, it, before, after } = require('node:test');
const { skip: noBroker, startBroker } = require('./broker');
const { waitFor, subscriber } = require('./fixture');
const { assertRefused, servedEnv, assertClean, otherBuild, noPreload } = require('../transceiver/cli_fixture');

const cli = path.join(__dirname, '..', '..', '..', 'bin', 'tevra.js');

/**
 * Runs `tevra gateway ...args` with a pipe for its standard input:
 * { child, lines, next(match), send(object or text), exited }; `lines` are
 * the lines of its standard output (a JSON line parsed, another as { text }), `exited` resolves to { status,
 * signal, stderr, lines }. `preload` runs first in the process (host.fileArgs).
 */
function gateway(args, { env = {}, preload } = {}) {
  const child = spawn(process.execPath, [...host.fileArgs(cli, { preload }), 'gateway', ...args], {
    env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'],
  });
  const lines = [];
  const listeners = new Set();
  let stdout = '';
  let stderr = '';
  child.stdout.setEncoding('utf8').on('data', (text) => {
    stdout += text;
    const complete = stdout.split('\n');
    stdout = complete.pop();
    for (const line of complete) lines.push(line.startsWith('{') ? JSON.parse(line) : { text: line });
    for (const listener of listeners) listener();
  });
  child.stderr.setEncoding('utf8').on('data', (text) => {
    stderr += text;
    for (const listener of listeners) listener();
  });
  child.stdin.on('error', () => {});
  const exited = new Promise((resolve) => child.on('close', (status, signal) => resolve({
    status, signal, stderr, lines, toString: () => `exited ${status ?? signal}\n${stderr}`,
  })));
  after(() => { if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL'); });
  const onChange = (listener) => {
    listeners.add(listener);
    return () => listeners.delete(listener);
  };
  return {
    child,
    lines,
    next: (match, what) => waitFor(lines, match, onChange, what),
    // Resolves once the standard error matches `pattern`.
    said: (pattern) => waitFor([stderr], () => pattern.test(stderr) || undefined, onChange, `stderr ${pattern}`),
    send: (command) => child.stdin.write(`${typeof command === 'string' ? command : JSON.stringify(command)}\n`),
    exited,
  };
}

const BEACON = ['--mac', 'c1:b2:b3:b4:b5:b6', '--battery', '77', '--temperature', '21.5', '--interval', '20'];

describe('tevra gateway', { skip: otherBuild }, () => {
  it('writes packets, advertisements and results as JSON lines, reads commands from the standard input, and ends at SIGTERM with 0', async () => {
    const run = gateway(['--simulate', '--receive', '--scan', '--dwell', '20', '--topic', 'pi', ...BEACON]);
    const first = await run.next(() => true, 'a first line');
    assert.deepEqual(first, { topic: 'pi/status', message: 'online' });
    const packet = await run.next(({ topic }) => topic === 'pi/rx/1', 'a packet of the simulated node');
    assert.match(packet.message.text, /^hello \d+$/);
    assert.equal(packet.message.payload, Buffer.from(packet.message.text).toString('hex'));
    const heard = await run.next(({ topic }) => topic === 'pi/ble/c1b2b3b4b5b6', 'the simulated advertiser');
    assert.deepEqual([heard.message.battery, heard.message.temperature], [77, 21.5]);
    const commands = [
      [{ command: 'tx', id: 1, text: 'ping' }, 'pi/tx/result', { id: 1, ok: true, retries: 0, ackPayload: null }],
      ['{"command":"tx","id":2,', 'pi/tx/result', { id: null, ok: false, code: 'ERR_INVALID_ARG_VALUE' }],
      [{ command: 'reboot', id: 3 }, 'pi/tx/result', { id: 3, ok: false, code: 'ERR_INVALID_ARG_VALUE' }],
      [{ command: 'tx', id: 4, payload: '' }, 'pi/tx/result', { id: 4, ok: false, code: 'ERR_INVALID_ARG_VALUE' }],
      [{ command: 'advertise', id: 5, mac: 'c1:00:00:00:00:05', name: 'n5', intervalMs: 20 }, 'pi/advertise/result',
        { id: 5, ok: true, advertising: true, intervalMs: 20 }],
      [{ command: 'advertise', id: 6, mac: 'c1:00', intervalMs: 20 }, 'pi/advertise/result',
        { id: 6, ok: false, code: 'ERR_INVALID_ARG_VALUE' }],
    ];
    for (const [command] of commands) run.send(command);
    for (const [, topic, expected] of commands) {
      const { message } = await run.next((line) => line.topic === topic && line.message.id === expected.id
        && (expected.id !== null || line.message.ok === false), `the result of command ${expected.id}`);
      // A retry or two is the air's (the simulated node sends too), not the bridge's.
      const retried = expected.retries === undefined ? {} : { retries: expected.retries };
      assert.deepEqual({ ...message, ...retried, message: undefined }, { ...expected, message: undefined });
      if (expected.retries !== undefined) assert.ok(Number.isInteger(message.retries) && message.retries <= 15);
      if (!expected.ok) assert.match(message.message, /\S/);
    }
    // The scanner advertises between its hops, and goes on hearing.
    const resultAt = run.lines.findIndex(({ topic, message }) => topic === 'pi/advertise/result' && message.id === 5);
    await run.next((line) => line.topic === 'pi/ble/c1b2b3b4b5b6' && run.lines.indexOf(line) > resultAt,
      'an advertisement heard while the scanner advertises');
    host.kill(run.child, 'SIGTERM');
    const end = await run.exited;
    assert.equal(end.status, 0, String(end));
    assert.deepEqual(end.lines.at(-1), { topic: 'pi/status', message: 'offline' });
    assert.match(end.stderr, /^\d+ packets and \d+ advertisements bridged, 6 commands; the part is powered down\.$/m);
  });

  it('runs on the Linux backend: a tx command to nobody is answered with ERR_TEVRA_NO_ACK, and the part is left clean', { skip: noPreload }, async () => {
    const served = servedEnv();
    const run = gateway(['--spi', '/dev/spidev0.0', '--ce', 'gpiochip0:25', '--irq', 'gpiochip0:24', '--receive',
      '--channel', '40', '--topic', 'linux'], { env: served.env });
    await run.next(({ topic }) => topic === 'linux/status', 'the online status');
    run.send({ command: 'tx', id: 'x', payload: '0102' });
    const { message } = await run.next(({ topic }) => topic === 'linux/tx/result', 'the result');
    assert.deepEqual({ ...message, message: undefined }, { id: 'x', ok: false, code: 'ERR_TEVRA_NO_ACK', message: undefined });
    host.kill(run.child, 'SIGINT');
    const end = await run.exited;
    assert.equal(end.status, 0, String(end));
    assertClean(served.report(), String(end));
  });

  it('says to npm install mqtt when the package is missing', async () => {
    const hook = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'tevra-gateway-')), 'no_mqtt.js');
    fs.writeFileSync(hook, `const Module = require('node:module');
const resolve = Module._resolveFilename;
Module._resolveFilename = function (request, ...rest) {
  if (request === 'mqtt') { const error = new Error("Cannot find module 'mqtt'"); error.code = 'MODULE_NOT_FOUND'; throw error; }
  return resolve.call(this, request, ...rest);
};
`);
    const run = gateway(['--simulate', '--receive', '--mqtt', 'mqtt://127.0.0.1:1'], { preload: hook });
    const end = await run.exited;
    assert.equal(end.status, 1, String(end));
    assert.match(end.stderr, /^tevra gateway: .*mqtt package.*: npm install mqtt$/m);
  });

  const refused = [
    [['--simulate'], /say what to bridge: --receive, --scan or both/],
    [['--spi', '/dev/spidev0.0', '--ce', '25', '--receive', '--scan'], /--receive and --scan need two transceivers/],
    ...['localhost:1883', 'http://localhost', 'mqtt://localhost:99999'].map((url) => [['--simulate', '--receive', '--mqtt', url], /--mqtt must be a broker URL/]),
    [['--simulate', '--receive', '--client-id', 'a'], /--client-id needs --mqtt URL/],
    [['--simulate', '--receive', '--queue', '-1'], /--queue must be an integer from 0 to 1000000/],
    [['--simulate', '--receive', '--topic', 'a/#'], /--topic must be topic levels without \+ or #/],
    [['--simulate', '--scan', '--scan-channel', '36'], /--scan-channel must be 37, 38 or 39/],
    [['--simulate', '--scan', '--discovery-prefix', 'ha'], /--discovery-prefix needs --home-assistant/],
    [['--spi', '/dev/spidev0.0', '--ce', '25', '--scan', '--mac', 'c1:a2:a3:a4:a5:a6'], /need --simulate/],
  ];
  for (const [args, message] of refused) {
    it(`refuses ${args.join(' ')}`, () => assertRefused(['gateway', ...args], message));
  }
});

describe('tevra gateway with Mosquitto', { skip: otherBuild || noBroker }, () => {
  let broker;
  before(async () => { broker = await startBroker(); });
  after(() => broker?.close());

  it('two gateways share a broker under their prefixes; a killed one goes offline by its last will, the other stops cleanly', async () => {
    const sub = await subscriber(broker.url, '#');
    const online = (prefix) => sub.next(({ topic, text }) => topic === `${prefix}/status` && text === 'online', `${prefix} online`);
    const kitchen = gateway(['--simulate', '--receive', '--mqtt', broker.url, '--topic', 'house/kitchen']);
    const hall = gateway(['--simulate', '--receive', '--scan', '--mqtt', broker.url, '--topic', 'house/hall', ...BEACON]);
    await Promise.all([online('house/kitchen'), online('house/hall')]);
    for (const prefix of ['house/kitchen', 'house/hall']) {
      await sub.next(({ topic }) => topic === `${prefix}/rx/1`, `a packet on ${prefix}`);
      await sub.client.publishAsync(`${prefix}/tx`, JSON.stringify({ id: prefix, text: 'hi' }), { qos: 1 });
    }
    for (const prefix of ['house/kitchen', 'house/hall']) {
      const result = await sub.next(({ topic }) => topic === `${prefix}/tx/result`, `the result on ${prefix}`);
      const { retries, ...rest } = result.json;
      assert.deepEqual(rest, { id: prefix, ok: true, ackPayload: null });
      assert.ok(Number.isInteger(retries) && retries <= 15, String(retries));
    }
    await sub.next(({ topic }) => topic === 'house/hall/ble/c1b2b3b4b5b6', 'an advertisement on the hall');
    assert.deepEqual(sub.messages.filter(({ topic }) => topic.startsWith('house/kitchen/ble/')), []);
    kitchen.child.kill('SIGKILL');
    await sub.next(({ topic, text }) => topic === 'house/kitchen/status' && text === 'offline', 'the last will');
    assert.equal((await kitchen.exited).signal, 'SIGKILL');
    const seen = sub.on('house/hall/rx/1').length;
    await sub.next(() => sub.on('house/hall/rx/1').length > seen, 'the hall going on');
    host.kill(hall.child, 'SIGTERM');
    const end = await hall.exited;
    assert.equal(end.status, 0, String(end));
    await sub.next(({ topic, text }) => topic === 'house/hall/status' && text === 'offline', 'the hall offline');
    const late = await subscriber(broker.url, 'house/+/status');
    const statuses = await Promise.all(['house/kitchen/status', 'house/hall/status']
      .map((topic) => late.next((message) => message.topic === topic, `retained ${topic}`)));
    assert.deepEqual(statuses.map(({ text, retain }) => [text, retain]), [['offline', true], ['offline', true]]);
  });
  it('warns when a gateway finds its prefix online already, as two machines of one host name do', async () => {
    const sub = await subscriber(broker.url, 'same/status');
    const first = gateway(['--simulate', '--receive', '--mqtt', broker.url, '--topic', 'same']);
    await sub.next(({ text }) => text === 'online', 'the first online');
    const second = gateway(['--simulate', '--receive', '--mqtt', broker.url, '--topic', 'same']);
    await second.said(/\[TEVRA_GATEWAY_PREFIX_IN_USE\] Warning: same\/status was online already as the gateway connected: another gateway may have the prefix same/);
    for (const run of [first, second]) host.kill(run.child, 'SIGTERM');
    const ends = await Promise.all([first.exited, second.exited]);
    assert.deepEqual(ends.map(({ status }) => status), [0, 0], ends.join('\n'));
    assert.doesNotMatch(ends[0].stderr, /TEVRA_GATEWAY_PREFIX_IN_USE/);
  });

  it('says so when a gateway given the client id of another is put out by it, both ending with 0', async () => {
    const twins = ['house/left', 'house/right'].map((prefix) => gateway(['--simulate', '--receive', '--mqtt', broker.url,
      '--topic', prefix, '--client-id', 'tevra-twin']));
    await Promise.all(twins.map((run) => run.said(
      /^tevra gateway: the broker: it closed the connection \(it stopped, or another client took the client id\); trying again$/m)));
    for (const run of twins) host.kill(run.child, 'SIGTERM');
    for (const run of twins) {
      const end = await run.exited;
      assert.equal(end.status, 0, String(end));
    }
  });
});

describe('tevra gateway with a broker that goes away', { skip: otherBuild || noBroker }, () => {
  let broker;
  before(async () => { broker = await startBroker(); });
  after(() => broker?.close());

  it('says so on standard error each time, and once it is back; ends at SIGINT with 0, counting what was lost', async () => {
    const sub = await subscriber(broker.url, 'flaky/#');
    const run = gateway(['--simulate', '--receive', '--mqtt', broker.url, '--topic', 'flaky']);
    await sub.next(({ topic, text }) => topic === 'flaky/status' && text === 'online', 'online');
    // Each time it says why after the return before, then the return.
    const back = 'tevra gateway: the broker: connected again\\n';
    const why = 'tevra gateway: the broker: [^\\n]*; trying again\\n';
    const said = (returns, what = '') => run.said(new RegExp(`^(?:[\\s\\S]*?${back}){${returns}}[\\s\\S]*?${what}`));
    for (let away = 0; away < 2; away++) {
      await broker.stop();
      await said(away, why);
      await broker.start();
      await said(away + 1);
    }
    await broker.stop();
    await said(2, why);
    // The simulated node sends a packet every 100 ms; some wait for the broker.
    await new Promise((resolve) => setTimeout(resolve, 300));
    host.kill(run.child, 'SIGINT');
    const end = await run.exited;
    assert.equal(end.status, 0, String(end));
    const last = end.lines.at(-1).text ?? '';
    const [, dropped] = last.match(/; (\d+) dropped while the broker was away;/) ?? [];
    assert.ok(Number(dropped) > 0, last);
    await broker.start();
  });
});

describe('tevra gateway with a broker that asks for a password', { skip: otherBuild || noBroker }, () => {
  let broker;
  before(async () => { broker = await startBroker({ users: { pi: 'secret' } }); });
  after(() => broker?.close());

  it('logs in with TEVRA_MQTT_USERNAME and TEVRA_MQTT_PASSWORD and the client id given; says when refused', async () => {
    const { connectAsync } = require('mqtt');
    const watcher = await connectAsync(broker.url, { username: 'pi', password: 'secret' });
    after(() => watcher.endAsync(true));
    const statuses = [];
    watcher.on('message', (topic, payload) => statuses.push(`${topic} ${payload}`));
    await watcher.subscribeAsync('+/status', { qos: 1 });
    const credentials = [['pi', 'wrong', 'denied'], ['pi', 'secret', 'allowed']];
    for (const [username, password, prefix] of credentials) {
      const run = gateway(['--simulate', '--receive', '--mqtt', broker.url, '--topic', prefix, '--client-id', `tevra-${prefix}`],
        { env: { TEVRA_MQTT_USERNAME: username, TEVRA_MQTT_PASSWORD: password } });
      await run.next(({ text }) => /^Topics under /.test(text ?? ''), 'the gateway running');
      if (prefix === 'allowed') {
        await waitFor(statuses, (status) => status === 'allowed/status online', (check) => {
          watcher.on('message', check);
          return () => watcher.off('message', check);
        }, 'the gateway online');
        assert.match(broker.log(), /New client connected from 127\.0\.0\.1:\d+ as tevra-allowed .*u'pi'/);
      } else {
        await run.said(/^tevra gateway: the broker: Connection refused: Not authorized; trying again$/m);
      }
      host.kill(run.child, 'SIGTERM');
      const end = await run.exited;
      assert.equal(end.status, 0, String(end));
    }
    assert.ok(!statuses.some((status) => status.startsWith('denied/')), statuses.join('\n'));
  });

  it('logs in with the credentials of the URL and shows the URL without its password', async () => {
    const url = broker.url.replace('mqtt://', 'mqtt://pi:secret@');
    const run = gateway(['--simulate', '--receive', '--mqtt', url, '--topic', 'in-url', '--client-id', 'tevra-in-url']);
    const { text } = await run.next((line) => /^Bridging /.test(line.text ?? ''), 'the plan');
    assert.match(text, new RegExp(` to mqtt://pi:\\*\\*\\*@127\\.0\\.0\\.1:${broker.port}/?;`));
    await waitFor([broker], () => / as tevra-in-url .*u'pi'/.test(broker.log()) || undefined, (check) => {
      const timer = setInterval(check, 5);
      return () => clearInterval(timer);
    }, 'the login');
    host.kill(run.child, 'SIGTERM');
    const end = await run.exited;
    assert.equal(end.status, 0, String(end));
    assert.doesNotMatch(`${end.stderr}${end.lines.map((line) => line.text).join('\n')}`, /secret/);
  });
});
