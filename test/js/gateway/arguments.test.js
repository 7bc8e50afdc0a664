// startGateway's arguments, checked the Node way before anything starts, and
// the default prefix that keeps gateways on one broker apart.
'use strict';

const assert = require('node:assert/strict');
const { PassThrough } = require('node:stream');
const { describe, it } = require('node:test');
const { openOnAir } = require('./fixture');
const { startGateway, defaultPrefix } = require('../../../gateway');

describe('startGateway arguments', () => {
  const output = () => {};
  const refused = [
    ['a transceiver that is none', () => [{}, { output }], TypeError, 'ERR_INVALID_ARG_TYPE', /"transceiver" argument must be an open Transceiver/],
    ['options that are no object', (radio) => [radio, 'x'], TypeError, 'ERR_INVALID_ARG_TYPE', /"options"/],
    ['neither mqtt nor output', (radio) => [radio, {}], TypeError, 'ERR_INVALID_ARG_TYPE', /"options\.output"/],
    ...['', 'localhost:1883', 'http://localhost', 'mqtt://localhost:99999', 'mqtt://[::1', 'mqtt:///path'].map((url) => [
      `the broker URL ${JSON.stringify(url)}`, (radio) => [radio, { mqtt: url }], TypeError, 'ERR_INVALID_ARG_VALUE', /'options\.mqtt' must be a broker URL/]),
    ['an onConnect that is no function', (radio) => [radio, { mqtt: 'mqtt://127.0.0.1:1', onConnect: 'log' }], TypeError, 'ERR_INVALID_ARG_TYPE', /"options\.onConnect"/],
    ['an mqtt that is no client', (radio) => [radio, { mqtt: { publish() {} } }], TypeError, 'ERR_INVALID_ARG_TYPE', /"options\.mqtt"/],
    ['an input that is no stream', (radio) => [radio, { output, input: 'stdin' }], TypeError, 'ERR_INVALID_ARG_TYPE', /"options\.input"/],
    ['a receive that is no boolean', (radio) => [radio, { output, receive: 1 }], TypeError, 'ERR_INVALID_ARG_TYPE', /"options\.receive"/],
    ['a decode that is no function', (radio) => [radio, { output, decode: 'hex' }], TypeError, 'ERR_INVALID_ARG_TYPE', /"options\.decode"/],
    ['a queue below 0', (radio) => [radio, { output, queue: -1 }], RangeError, 'ERR_OUT_OF_RANGE', /"options\.queue"/],
    ['a queue that is no integer', (radio) => [radio, { output, queue: 1.5 }], RangeError, 'ERR_OUT_OF_RANGE', /"options\.queue"/],
    ['a prefix with a wildcard', (radio) => [radio, { output, prefix: 'a/+' }], TypeError, 'ERR_INVALID_ARG_VALUE', /'options\.prefix'/],
    ['a prefix ending in /', (radio) => [radio, { output, prefix: 'a/' }], TypeError, 'ERR_INVALID_ARG_VALUE', /'options\.prefix'/],
    ['a discovery prefix with #', (radio) => [radio, { output, homeAssistant: 'ha/#' }], TypeError, 'ERR_INVALID_ARG_VALUE', /'options\.homeAssistant'/],
    ['a dwell of 0 ms', (radio) => [radio, { output, scan: { dwellMs: 0 } }], RangeError, 'ERR_OUT_OF_RANGE', /"options\.scan\.dwellMs"/],
    ['a scan channel that is none', (radio) => [radio, { output, scan: { channels: [37, 36] } }], RangeError, 'ERR_OUT_OF_RANGE', /"options\.scan\.channels\[1\]"/],
    ['duplicates that are no boolean', (radio) => [radio, { output, scan: { duplicates: 'no' } }], TypeError, 'ERR_INVALID_ARG_TYPE', /"options\.scan\.duplicates"/],
    ['a discovery prefix that is a number', (radio) => [radio, { output, homeAssistant: 5 }], TypeError, 'ERR_INVALID_ARG_TYPE', /"options\.homeAssistant" property must be a boolean or a string/],
    ['receive and scan on one transceiver', (radio) => [radio, { output, receive: true, scan: true }], TypeError, 'ERR_INVALID_ARG_VALUE', /'options\.scanner'/],
    ['a scanner that is none', (radio) => [radio, { output, scan: true, scanner: 7 }], TypeError, 'ERR_INVALID_ARG_TYPE', /"options\.scanner"/],
  ];
  for (const [what, args, Type, code, message] of refused) {
    it(`refuses ${what}, publishing nothing`, async () => {
      const { transceivers: [radio] } = await openOnAir(1);
      const lines = [];
      const [transceiver, options] = args(radio);
      const withOutput = options !== null && typeof options === 'object' && options.output === output
        ? { ...options, output: (line) => lines.push(line) } : options;
      assert.throws(() => startGateway(transceiver, withOutput), (error) => {
        assert.ok(error instanceof Type, `${error.name}: ${error.message}`);
        assert.equal(error.code, code);
        assert.match(error.message, message);
        return true;
      });
      assert.deepEqual(lines, []);
    });
  }

  it('takes a writable stream as the output and stops cleanly with no loop to run', async () => {
    const { transceivers: [radio] } = await openOnAir(1);
    const stream = new PassThrough();
    let written = '';
    stream.on('data', (chunk) => { written += chunk; });
    const gateway = startGateway(radio, { output: stream, prefix: 'quiet' });
    await gateway.stop();
    assert.equal(written, '{"topic":"quiet/status","message":"online"}\n{"topic":"quiet/status","message":"offline"}\n');
    assert.equal(gateway.queue, null);
  });

  it('names the prefix tevra/<hostname>, the host name made one topic level', () => {
    const cases = [['pi-kitchen', 'tevra/pi-kitchen'], ['a/b+c#d e', 'tevra/a_b_c_d_e'], ['', 'tevra/gateway']];
    for (const [hostname, prefix] of cases) assert.equal(defaultPrefix(hostname), prefix, hostname);
    assert.match(defaultPrefix(), /^tevra\/[^/+#\s]+$/);
  });
});
