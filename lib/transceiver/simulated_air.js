// The SimulatedAir class of tevra/transceiver: the air that simulated
// parts share, a packet put on it from outside, what goes on it, and the
// datasheet violations its parts recorded.
'use strict';

const { invalidType, outOfRange, abortError } = require('../errors');
const { copyOfBytes, integerIn, booleanArg, objectArg, abortSignalArg } = require('../arguments');
const { MAX_PAYLOAD } = require('./settings');
const { Waiters } = require('./reception');

class SimulatedAir {
  #handle;
  #native;
  #clockOffset;

  // `context` that of the native module (context.js): index.js makes a
  // subclass for each module that passes it.
  constructor(context, options = {}) {
    objectArg('options', options);
    const noise = options.noisePerSecond ?? 0;
    if (typeof noise !== 'number') throw invalidType('options.noisePerSecond', 'of type number', noise);
    if (!(noise >= 0 && noise <= 1e6)) throw outOfRange('options.noisePerSecond', 'from 0 to 1000000', noise);
    this.#native = context.native;
    this.#clockOffset = context.clockOffset;
    this.#handle = this.#native.createAir(noise);
    context.airs.set(this, this.#handle);
  }

  /** Puts a packet on the air from outside, now. */
  transmit(packet) {
    objectArg('packet', packet);
    const channel = integerIn('packet.channel', packet.channel, 0, 125);
    const dataRate = integerIn('packet.dataRate', packet.dataRate ?? 0, 0, 2);
    const address = copyOfBytes('packet.address', packet.address, 3, 5);
    const enhanced = booleanArg('packet.enhanced', packet.enhanced, false);
    const payload = copyOfBytes('packet.payload', packet.payload, enhanced ? 0 : 1, MAX_PAYLOAD);
    const pid = packet.pid === undefined ? 0 : integerIn('packet.pid', packet.pid, 0, 3);
    const noAck = booleanArg('packet.noAck', packet.noAck, false);
    const crcLength = packet.crcLength === undefined ? 0 : integerIn('packet.crcLength', packet.crcLength, 0, 2);
    this.#native.airTransmit(this.#handle, channel, dataRate, address, payload,
      enhanced, pid, noAck, crcLength);
  }

  /** Everything that goes on the air from now on, until the signal aborts. */
  packets(options = {}) {
    objectArg('options', options);
    const signal = abortSignalArg('options.signal', options.signal);
    // Locals only: the subscription's callback must not hold the air.
    const native = this.#native;
    const clockOffset = this.#clockOffset;
    const queue = [];
    const waiters = new Waiters();
    let ended = false;
    // A next() waiting keeps the process alive, as a receive loop does.
    let active = false;
    const keepAlive = () => {
      const wanted = !ended && waiters.size > 0;
      if (wanted !== active) native.airSetActive(subscription, (active = wanted));
    };
    const subscription = native.airSubscribe(this.#handle, (packets) => {
      for (const packet of packets) {
        packet.time += clockOffset;
        if (waiters.size > 0) {
          waiters.give(packet);
        } else {
          queue.push(packet);
        }
      }
      keepAlive();
    });
    const end = () => {
      if (ended) return;
      ended = true;
      native.airUnsubscribe(subscription);
      waiters.end(abortError(signal?.reason));
    };
    const onAbort = () => end();
    signal?.addEventListener('abort', onAbort, { once: true });
    if (signal?.aborted) end();
    const iterator = {
      next() {
        if (queue.length > 0) return Promise.resolve({ value: queue.shift(), done: false });
        if (ended) {
          return signal?.aborted ? Promise.reject(abortError(signal.reason)) : Promise.resolve({ value: undefined, done: true });
        }
        const waiting = waiters.wait();
        keepAlive();
        return waiting;
      },
      return(value) {
        signal?.removeEventListener('abort', onAbort);
        queue.length = 0;
        ended = true;
        native.airUnsubscribe(subscription);
        waiters.end();
        return Promise.resolve({ value, done: true });
      },
      [Symbol.asyncIterator]() { return this; },
    };
    return iterator;
  }

  /** Every datasheet violation any part on this air recorded: { time, part, what }. */
  violations() {
    return this.#native.airViolations(this.#handle).map((violation) => ({ ...violation, time: violation.time + this.#clockOffset }));
  }

  get [Symbol.toStringTag]() { return 'SimulatedAir'; }
}

module.exports = { SimulatedAir };
