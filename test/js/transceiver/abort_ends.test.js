// The three long calls end one way, as Node's own (events.on,
// timers/promises): an aborted signal rejects with an AbortError whose cause
// is the signal's reason; leaving a loop with break ends it quietly.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { FifoState } = require('../../..');
const { beacon } = require('../../../advertising');
const { readmeFields, simulatedAir } = require('./ble_air_fixture');
const { talking } = require('./fixture');

// Each call, started with `signal`, as a promise of its end.
const CALLS = [
  ['receive', (transceiver, signal) => transceiver.receive({ signal }).next()],
  ['scan', (transceiver, signal) => transceiver.scan({ dwellMs: 10, signal }).next()],
  ['advertise', (transceiver, signal) => transceiver.advertise(beacon(readmeFields()[0]), { intervalMs: 20, signal })],
];

const isAbortOf = (reason) => (error) => error.name === 'AbortError' && error.code === 'ABORT_ERR' && error.cause === reason;

describe('the ends of receive, scan and advertise', () => {
  for (const [what, call] of CALLS) {
    it(`${what} rejects with an AbortError whose cause is the reason, aborted before and while it runs`, async () => {
      const { transceivers: [transceiver] } = await simulatedAir(1);
      const early = new Error(`${what}: before`);
      await assert.rejects(call(transceiver, AbortSignal.abort(early)), isAbortOf(early));
      const controller = new AbortController();
      const running = call(transceiver, controller.signal);
      await new Promise((resolve) => setTimeout(resolve, 30));
      const late = new Error(`${what}: while`);
      controller.abort(late);
      await assert.rejects(running, isAbortOf(late));
    });
  }

  for (const what of ['receive', 'scan']) {
    it(`${what}: break ends the loop quietly and frees the transceiver`, async () => {
      const { air, transceivers: [transceiver, advertiser] } = await simulatedAir(2);
      const controller = new AbortController();
      const advertising = assert.rejects(advertiser.advertise(beacon(readmeFields()[0]), { intervalMs: 20, signal: controller.signal }),
        { name: 'AbortError' });
      const loop = what === 'scan' ? transceiver.scan({ dwellMs: 10 }) : transceiver.receive();
      if (what === 'receive') air.transmit({ channel: 76, address: Buffer.from('e7e7e7e7e7', 'hex'), payload: Buffer.alloc(32, 1) });
      const timer = setTimeout(() => loop.return(), 100);
      let items = 0;
      for await (const item of loop) {
        items += 1;
        if (item) break;
      }
      clearTimeout(timer);
      assert.ok(items <= 1);
      assert.deepEqual(await loop.next(), { value: undefined, done: true });
      const again = what === 'scan' ? transceiver.scan({ signal: AbortSignal.abort() }) : transceiver.receive({ signal: AbortSignal.abort() });
      await assert.rejects(again.next(), { name: 'AbortError' }, 'free for the next loop');
      controller.abort();
      await advertising;
    });
  }

  // Packets the part still holds from an earlier loop reach a new loop as
  // soon as it listens; a loop started with an aborted signal must not hand
  // them out. Whether the thread reads one before it stops is a race, so
  // the case is tried ten times.
  for (const what of ['receive', 'scan']) {
    it(`${what} started with an aborted signal rejects though the part holds packets`, async () => {
      const { transceivers: [receiver, sender] } = await simulatedAir(2);
      const config = talking((c) => { c.autoAck = 0; }); // no send waits for the full FIFO
      for (let round = 0; round < 10; round++) {
        await Promise.all([receiver.configure(config), sender.configure(config)]);
        const earlier = receiver.receive(); // never asked for a packet
        await receiver.receivedPower(); // runs once it listens
        for (let i = 0; i < 8; i++) await sender.send(Buffer.alloc(32, i));
        await earlier.return();
        assert.equal((await receiver.fifo()).rx, FifoState.Full, 'the part holds packets');
        const reason = new Error('before');
        const signal = AbortSignal.abort(reason);
        const loop = what === 'scan' ? receiver.scan({ signal }) : receiver.receive({ signal });
        await assert.rejects(loop.next(), isAbortOf(reason), `round ${round}`);
        assert.deepEqual(await loop.next(), { value: undefined, done: true });
      }
    });
  }
});
