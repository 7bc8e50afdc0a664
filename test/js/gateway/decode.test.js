// A gateway's own decoding of packets: what it returns is published as
// `value`; a throw, or a value that JSON cannot hold, as `decodeError`,
// and the gateway goes on.
'use strict';

const assert = require('node:assert/strict');
const { describe, it } = require('node:test');
const { openOnAir, linkConfig, waitFor } = require('./fixture');
const { startGateway } = require('../../../gateway');

describe('a gateway with decode', () => {
  it('publishes a throw or a value that is no JSON as decodeError, and goes on', async () => {
    const { transceivers: [radio, node] } = await openOnAir(2);
    await radio.configure(linkConfig('gateway'));
    await node.configure(linkConfig('node'));
    const cyclic = {};
    cyclic.self = cyclic;
    const cases = [
      [() => { throw new Error('not a reading'); }, { decodeError: /^not a reading$/ }],
      [() => 10n, { decodeError: /BigInt/ }],
      [() => cyclic, { decodeError: /circular|cyclic/ }], // V8's words, or JavaScriptCore's
      [(payload) => ({ level: payload[0] }), { value: { level: 3 } }],
    ];
    const lines = [];
    const changes = new Set();
    const output = (line) => {
      lines.push(JSON.parse(line));
      for (const change of changes) change();
    };
    const gateway = startGateway(radio, {
      output, prefix: 'decoded', receive: true, decode: (payload, info) => cases[payload[0]][0](payload, info),
    });
    for (let i = 0; i < cases.length; i++) await node.send(Buffer.from([i]));
    const onChange = (change) => { changes.add(change); return () => changes.delete(change); };
    await waitFor(lines, () => lines.filter(({ topic }) => topic === 'decoded/rx/1').length === cases.length || undefined,
      onChange, 'every packet');
    const packets = lines.filter(({ topic }) => topic === 'decoded/rx/1').map(({ message }) => message);
    packets.forEach((message, i) => {
      const [, expected] = cases[i];
      if (expected.value !== undefined) {
        assert.deepEqual(message.value, expected.value);
        assert.equal(message.decodeError, undefined);
      } else {
        assert.equal('value' in message, false, JSON.stringify(message));
        assert.match(message.decodeError, expected.decodeError);
      }
    });
    await gateway.stop();
    assert.equal(gateway.stats.packets, cases.length);
  });
});
