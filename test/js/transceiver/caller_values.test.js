// What callers hand to tevra/transceiver that is not what it seems: bytes
// whose `length` lies, a revoked Proxy as options, objects that only look
// like an AbortSignal; and next() called again before the last one settled.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { Transceiver, onAir, talking, record, ADDRESS } = require('./fixture');
const { beacon } = require('../../../advertising');

const hex = (bytes) => Buffer.from(bytes).toString('hex');

// `bytes` in a Uint8Array that says it has `length` of them: through a
// subclass's getter, or an own property.
const lyingGetter = (bytes, length) => {
  class Lying extends Uint8Array {
    get length() { return length; }
  }
  return new Lying(bytes);
};
const lyingOwn = (bytes, length) => Object.defineProperty(Uint8Array.from(bytes), 'length', { value: length });

const FOUR = [1, 2, 3, 4];
const THIRTY_TWO = Array.from({ length: 32 }, (_, i) => i + 1);
// [what, the bytes handed over, the bytes that must go on the air]
const lies = [
  ['4 bytes whose length getter says 32', lyingGetter(FOUR, 32), hex(FOUR)],
  ['4 bytes whose own length says 32', lyingOwn(FOUR, 32), hex(FOUR)],
  ['32 bytes whose length getter says 1', lyingGetter(THIRTY_TWO, 1), hex(THIRTY_TWO)],
  ['32 bytes whose own length says 1', lyingOwn(THIRTY_TWO, 1), hex(THIRTY_TWO)],
];

describe('bytes are taken by their byte length', () => {
  for (const [what, bytes, expected] of lies) {
    it(`send and SimulatedAir#transmit put ${what} on the air as they are`, async () => {
      const { air, transceivers: [sender] } = await onAir(1);
      await sender.configure(talking((c) => { c.dynamicPayloads = true; c.askNoAck = true; }));
      const recording = record(air);
      await sender.send(bytes, { ack: false });
      air.transmit({ channel: 40, address: ADDRESS, payload: bytes, enhanced: true });
      const packets = await recording.stop(2);
      assert.deepEqual(packets.map(({ payload }) => hex(payload)), [expected, expected]);
    });

    it(`writeAckPayload acknowledges with ${what} as they are`, async () => {
      const { transceivers: [sender, receiver] } = await onAir(2);
      const config = talking((c) => { c.dynamicPayloads = true; c.ackPayloads = true; });
      await sender.configure(config);
      await receiver.configure(config);
      const receiving = receiver.receive()[Symbol.asyncIterator]();
      await receiver.writeAckPayload(1, bytes);
      const heard = receiving.next();
      const sent = await sender.send(Buffer.from('ping'));
      await heard;
      await receiving.return();
      assert.equal(hex(sent.ackPayload), expected);
    });
  }

  it('an address is taken by its byte length too', async () => {
    const { air } = await onAir(0);
    const recording = record(air);
    air.transmit({ channel: 40, address: lyingGetter([1, 2, 3], 5), payload: Buffer.from([7]) });
    const [packet] = await recording.stop(1);
    assert.equal(hex(packet.address), '010203');
    assert.throws(() => air.transmit({ channel: 40, address: lyingOwn([1, 2], 3), payload: Buffer.from([7]) }),
      { code: 'ERR_OUT_OF_RANGE', message: /packet\.address\.length.*Received 2$/ });
  });
});

describe('next() called again before the last one settled', () => {
  const payloads = [Buffer.from('one'), Buffer.from('two')];
  // [the iterator, how the packets of `payloads` go on the air, what each
  // item's payload is]
  const rows = [
    ['a receive loop', async ({ receiver }) => receiver.receive(),
      (air, sender) => Promise.all(payloads.map((payload) => sender.send(payload))), 'payload'],
    ['SimulatedAir#packets', async ({ air }) => air.packets(),
      (air) => payloads.map((payload) => air.transmit({ channel: 40, address: ADDRESS, payload })), 'payload'],
  ];
  for (const [what, start, transmit, key] of rows) {
    it(`${what} queues the calls and serves them in order, then ends them all`, async () => {
      const { air, transceivers: [sender, receiver] } = await onAir(2);
      const config = talking((c) => { c.dynamicPayloads = true; });
      await sender.configure(config);
      await receiver.configure(config);
      const iterator = (await start({ air, receiver }))[Symbol.asyncIterator]();
      await receiver.receivedPower();
      const calls = [iterator.next(), iterator.next(), iterator.next()];
      await transmit(air, sender);
      const [first, second] = await Promise.all(calls.slice(0, 2));
      assert.deepEqual([first.value[key].toString(), second.value[key].toString()], ['one', 'two']);
      await iterator.return();
      assert.deepEqual(await calls[2], { value: undefined, done: true });
    });
  }
});

describe('signals', () => {
  const real = new AbortController().signal;
  // Objects with an AbortSignal's shape or prototype, but none is one.
  const fakes = [
    ['an object shaped like one', { aborted: false, reason: undefined, addEventListener() {}, removeEventListener() {} }],
    ['an object on its prototype', Object.create(AbortSignal.prototype)],
    ['a Proxy around one', new Proxy(real, {})],
    ['an EventTarget', new EventTarget()],
  ];
  for (const [what, signal] of fakes) {
    it(`receive and SimulatedAir#packets refuse ${what}`, async () => {
      const { air, transceivers: [transceiver] } = await onAir(1);
      for (const call of [() => transceiver.receive({ signal }), () => air.packets({ signal })]) {
        assert.throws(call, (error) => {
          assert.ok(error instanceof TypeError);
          assert.equal(error.code, 'ERR_INVALID_ARG_TYPE');
          assert.match(error.message, /^The "options\.signal" property must be an instance of AbortSignal\./);
          return true;
        });
      }
    });
  }
});

describe('a revoked Proxy as options', () => {
  const revoked = () => {
    const { proxy, revoke } = Proxy.revocable({}, {});
    revoke();
    return proxy;
  };
  // [the argument's name, the call with it]
  const rows = [
    ['options', () => Transceiver.open(revoked())],
    ['options.ce', () => Transceiver.open({ spi: '/dev/spidev0.0', ce: revoked() })],
    ['config', (transceiver) => transceiver.configure(revoked())],
    ['options', (transceiver) => transceiver.send(Buffer.from([1]), revoked())],
    ['options', (transceiver) => transceiver.receive(revoked())],
    ['packet', (transceiver, air) => air.transmit(revoked())],
    ['options', (transceiver, air) => air.packets(revoked())],
    ['options', (transceiver) => transceiver.advertise(beacon({ macAddress: 'c1:a2:a3:a4:a5:a6' }), revoked())],
    ['options', (transceiver) => transceiver.scan(revoked())],
  ];
  it('is refused with ERR_INVALID_ARG_TYPE naming the argument, by every call', async () => {
    const { air, transceivers: [transceiver] } = await onAir(1);
    for (const [name, call] of rows) {
      const refused = (error) => {
        assert.ok(error instanceof TypeError);
        assert.equal(error.code, 'ERR_INVALID_ARG_TYPE', `${name}: ${error.message}`);
        assert.match(error.message, new RegExp(`^The "${name.replace('.', '\\.')}" (argument|property) must be an object that is not a revoked Proxy\\. Received `));
        return true;
      };
      let outcome;
      try {
        outcome = call(transceiver, air);
      } catch (error) {
        refused(error);
        continue;
      }
      await assert.rejects(outcome, refused);
    }
  });
});
