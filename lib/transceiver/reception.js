// The receive loop as an async iterator over what the transceiver's thread
// hands up, and the queue of next() calls waiting for an item.
'use strict';

const { abortError } = require('../errors');

// The members of the transceiver that a reception calls, kept off its
// public surface: the stop job, and the credit for a packet taken.
const kStopReceive = Symbol('tevra.stopReceive');
const kConsumed = Symbol('tevra.consumed');

// A receive loop that could not start: its first next() rejects.
function refusedLoop(error) {
  let thrown = false;
  return {
    stats: { packets: 0, noise: 0, crcFailures: 0, dropped: 0 },
    next() {
      if (thrown) return Promise.resolve({ value: undefined, done: true });
      thrown = true;
      return Promise.reject(error);
    },
    return(value) {
      thrown = true;
      return Promise.resolve({ value, done: true });
    },
    [Symbol.asyncIterator]() { return this; },
  };
}

// The next() calls of an async iterator waiting for an item: served in
// the order they were made, as events.on serves them.
class Waiters {
  #list = [];

  get size() { return this.#list.length; }

  wait() {
    return new Promise((resolve, reject) => { this.#list.push({ resolve, reject }); });
  }

  give(item) { this.#list.shift().resolve({ value: item, done: false }); }

  // The iterator has ended: the first waiting call rejects with `error`
  // (when there is one), the others are done. True when one took the error.
  end(error) {
    const list = this.#list.splice(0);
    for (const [i, { resolve, reject }] of list.entries()) {
      if (i === 0 && error) reject(error);
      else resolve({ value: undefined, done: true });
    }
    return list.length > 0 && error !== undefined;
  }
}

// The receive loop: an async iterator over what the worker hands up.
class Reception {
  #owner;
  #queue = [];
  #waiters = new Waiters();
  #ended = null; // null while running, else { error } (error undefined: done)
  #stopping = null; // the promise of the stop job
  #ble;
  #clockOffset;
  stats = { packets: 0, noise: 0, crcFailures: 0, dropped: 0 };

  // `owner` the transceiver it runs on (kConsumed, kStopReceive); `ble` for
  // BLE items ({ pipe, pdu, time, channel }); `clockOffset` from the
  // module's clock to process.hrtime.bigint()'s.
  constructor(owner, ble, signal, clockOffset) {
    this.#owner = owner;
    this.#ble = ble;
    this.#clockOffset = clockOffset;
    if (signal !== undefined) {
      const onAbort = () => this.abort(signal.reason);
      signal.addEventListener('abort', onAbort, { once: true });
      this.#detach = () => signal.removeEventListener('abort', onAbort);
    }
  }

  #detach = () => {};

  // Called by the transceiver with packets from the native side.
  deliver(packets) {
    for (const packet of packets) {
      const item = this.#ble
        ? { pipe: packet.pipe, pdu: packet.payload, time: packet.time + this.#clockOffset, channel: packet.channel }
        : {
            pipe: packet.pipe,
            payload: packet.payload,
            time: packet.time + this.#clockOffset,
            ackPayload: packet.ackPayload,
          };
      this.stats.packets += 1;
      if (this.#waiters.size > 0) {
        this.#owner[kConsumed](1);
        this.#waiters.give(item);
      } else {
        this.#queue.push(item);
      }
    }
  }

  // The worker's counts so far: BLE noise and CRC failures, and packets
  // that sends took out of the part beyond what it holds for the loop.
  counts({ noise, crcFailures, dropped }) {
    this.stats.noise = noise;
    this.stats.crcFailures = crcFailures;
    this.stats.dropped = dropped;
  }

  // The transceiver closed or the receive job failed.
  end(error) {
    if (this.#ended) return;
    this.#ended = { error };
    this.#detach();
    this.#queue.length = 0;
    if (this.#waiters.end(error)) this.#ended = { error: undefined }; // an error is thrown once
  }

  abort(reason) { this.#stop(abortError(reason)); }

  #stop(error) {
    if (this.#stopping === null) {
      this.#stopping = this.#owner[kStopReceive](this).then(() => this.end(error), (failure) => this.end(failure));
    }
    return this.#stopping;
  }

  next() {
    if (this.#queue.length > 0) {
      this.#owner[kConsumed](1);
      return Promise.resolve({ value: this.#queue.shift(), done: false });
    }
    if (this.#ended) {
      const { error } = this.#ended;
      this.#ended = { error: undefined }; // an error is thrown once
      return error ? Promise.reject(error) : Promise.resolve({ value: undefined, done: true });
    }
    return this.#waiters.wait();
  }

  async return(value) {
    await this.#stop(undefined);
    this.#ended = { error: undefined };
    return { value, done: true };
  }

  async throw(error) {
    await this.#stop(undefined);
    this.#ended = { error: undefined };
    throw error;
  }

  [Symbol.asyncIterator]() { return this; }
}

module.exports = { Reception, Waiters, refusedLoop, kStopReceive, kConsumed };
