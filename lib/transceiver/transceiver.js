// The Transceiver class of tevra/transceiver: argument checks in the Node
// way, the promise of each call and the receive loop over the native
// module. The native side runs every call in order on the transceiver's own
// thread and hands the outcomes back through one callback per transceiver:
// onEvents(outcomes, packets, counts, advertised), on the JavaScript thread
// (`counts` the receive loop's noise and CRC failures when they changed,
// `advertised` the number of advertising events sent). BLE advertising and
// the scan's channel hops run on that thread too, timed there
// (lib/ble_air.js hands over the frames or the channels).
//
// index.js makes a subclass of it for each native module, whose open()
// passes that module's context (context.js).
'use strict';

const { withCode, invalidType, outOfRange, invalidState, abortError } = require('../errors');
const { copyOfBytes, integerIn, booleanArg, objectArg, abortSignalArg } = require('../arguments');
const { advertise, scan, closing, kAdvertise, kStopAdvertising, kScan, kBleConfig } = require('../ble_air');
const { toError } = require('./errors');
const { settingsOf, RESET_SETTINGS, MAX_PAYLOAD, PIPES } = require('./settings');
const { openTarget } = require('./open_target');
const { Reception, refusedLoop, kStopReceive, kConsumed } = require('./reception');
const { decodeRegisters } = require('./registers');

// The module-private keys of the register read and the IRQ check
// (readRegisters and checkIrq below), of the shutdown for a fatal signal and
// of each module's open.
const kReadRegisters = Symbol('tevra.readRegisters');
const kCheckIrq = Symbol('tevra.checkIrq');
const kShutDown = Symbol('tevra.shutDown');
const kOpen = Symbol('tevra.open');
// Only open makes instances.
const kConstruct = Symbol('tevra.construct');

class Transceiver {
  #handle = null;
  #state = 'open'; // 'open', 'closing', 'closed'
  #context; // of the native module (context.js)
  #native;
  #jobs; // the module's jobKinds: the job numbers of its submit()
  #pending = new Map(); // id -> { resolve, reject, link }
  #nextId = 1;
  #laterPart = false;
  #settings = RESET_SETTINGS; // what the calls queued now run on
  #taken = RESET_SETTINGS; // what the last configure that succeeded wrote
  #reception = null;
  #closed = null;
  #active = true;
  #entry = null; // in `opened`
  #advertised = null; // the advertising's callback with the count of events sent
  #scanning = null; // the reception of a scan (kScan), while it runs

  constructor(token, context) {
    if (token !== kConstruct) {
      throw withCode(new TypeError('Illegal constructor: use Transceiver.open(options)'), 'ERR_ILLEGAL_CONSTRUCTOR');
    }
    this.#context = context;
    this.#native = context.native;
    this.#jobs = context.native.jobKinds;
  }

  /**
   * Transceiver.open(options) of a module: opens, resets and checks the
   * part; resolves to the transceiver, an instance of `Class` (the
   * module's own Transceiver).
   */
  static async [kOpen](Class, context, options) {
    const target = openTarget(options, context.native.partKinds, (air) => context.airHandle(air));
    const transceiver = new Class(kConstruct, context);
    return transceiver.#start(target);
  }

  #start(target) {
    return new Promise((resolve, reject) => {
      this.#pending.set(0, {
        resolve: (info) => {
          this.#laterPart = info.laterPart;
          resolve(this);
        },
        reject: (error) => {
          this.#state = 'closing';
          this.#finishClose();
          reject(error);
        },
      });
      const onEvents = Transceiver.#eventsTo(new WeakRef(this));
      this.#handle = target.simulate
        ? this.#native.openSimulated(target.simulate, target.part, target.irq, target.reset, onEvents)
        : this.#native.openDevice(target.spi, target.speedHz, target.ce.chip, target.ce.line,
          target.irq?.chip ?? '', target.irq?.line ?? -1, target.reset, onEvents);
      this.#track(target);
    });
  }

  // Open from now until its thread has ended, and kept while the open runs.
  #track(target) {
    this.#entry = this.#context.track(this, target);
    this.#context.kept.add(this);
  }

  // The callback of the native side, which reaches the transceiver weakly:
  // the threadsafe function holds it for as long as the handle lives, and
  // the handle's finalizer must run once the script dropped both. (Made
  // here, where no closure that holds the transceiver shares its scope.)
  static #eventsTo(transceiver) {
    return (outcomes, packets, counts, advertised) =>
      transceiver.deref()?.#onEvents(outcomes, packets, counts, advertised);
  }

  #onEvents(outcomes, packets, counts, advertised) {
    if (advertised !== undefined) this.#advertised?.(advertised);
    if (packets.length > 0 || counts !== undefined) {
      const reception = this.#reception;
      if (reception) {
        if (counts !== undefined) reception.counts(counts);
        reception.deliver(packets);
      }
    }
    for (const { id, failure, value } of outcomes) {
      if (id === -1) {
        // The devices are released; a failure is that of the power-down.
        this.#state = 'closed';
        this.#context.untrack(this.#entry);
        this.#context.kept.delete(this);
        if (failure) this.#closed?.reject(toError(this.#native.failureKinds, failure));
        else this.#closed?.resolve();
        continue;
      }
      const pending = this.#pending.get(id);
      if (pending === undefined) continue;
      this.#pending.delete(id);
      if (!failure) {
        pending.resolve(value);
        continue;
      }
      const heldHere = id === 0 ? this.#context.heldHere(failure, this.#entry.target, this) : undefined;
      pending.reject(toError(this.#native.failureKinds, failure, heldHere, pending.link));
    }
    this.#updateActive();
  }

  #finishClose() {
    if (this.#handle !== null) this.#native.close(this.#handle);
  }

  // Queues a job; its promise settles when the worker has run it.
  #call(job, ...args) {
    return this.#callOn(undefined, job, ...args);
  }

  // #call for a job that sends on `link` (settings.js), which its failure names.
  #callOn(link, job, ...args) {
    if (this.#state !== 'open') return Promise.reject(invalidState('the transceiver is closed'));
    const id = this.#nextId++;
    const promise = new Promise((resolve, reject) => {
      this.#pending.set(id, { resolve, reject, link });
      this.#native.submit(this.#handle, id, job, ...args);
    });
    this.#updateActive();
    return promise;
  }

  // The transceiver keeps the event loop alive while a call is pending or
  // a receive loop runs, and not otherwise.
  #updateActive() {
    const active = this.#pending.size > 0 || this.#reception !== null;
    if (active !== this.#active && this.#state === 'open') {
      this.#active = active;
      this.#native.setActive(this.#handle, active);
      if (active) this.#context.kept.add(this);
      else this.#context.kept.delete(this);
    }
  }

  #refuseWhileReceiving(what) {
    if (this.#reception !== null) {
      return Promise.reject(invalidState(`${what} while receiving: leave the receive loop first`));
    }
    return null;
  }

  /** True when the part keeps the 250 kbps data rate bits. */
  get laterPart() { return this.#laterPart; }

  configure(config) {
    let settings;
    try {
      settings = settingsOf(this.#native.settingsLayout, config, this.#laterPart);
    } catch (error) {
      return Promise.reject(error);
    }
    const refused = this.#refuseWhileReceiving('configure');
    if (refused) return refused;
    const done = this.#call(this.#jobs.CONFIGURE, settings.record);
    // The calls queued after this one run on these settings; when the
    // batch fails, the part keeps the last it took, and so does the layer.
    if (this.#state === 'open') this.#settings = settings;
    return done.then(() => {
      this.#taken = settings;
    }, (error) => {
      if (this.#settings === settings) this.#settings = this.#taken;
      throw error;
    });
  }

  send(payload, options = {}) {
    let bytes;
    let ack;
    try {
      bytes = copyOfBytes('payload', payload, 1, MAX_PAYLOAD);
      objectArg('options', options);
      ack = booleanArg('options.ack', options.ack, true);
    } catch (error) {
      return Promise.reject(error);
    }
    const settings = this.#settings;
    if (!settings.dynamicPayloads && settings.payloadLength > 0) {
      if (bytes.length > settings.payloadLength) {
        return Promise.reject(outOfRange('payload.length', `at most the configured payload length, ${settings.payloadLength}`, bytes.length));
      }
      if (bytes.length < settings.payloadLength) {
        const padded = Buffer.alloc(settings.payloadLength);
        padded.set(bytes);
        bytes = padded;
      }
    }
    if (!ack && settings.ackOnPipe0 && !settings.askNoAck) {
      return Promise.reject(invalidState('a send without acknowledgement needs askNoAck in the ' +
        'configuration (or autoAck off on pipe 0)'));
    }
    return this.#callOn(settings.link, this.#jobs.SEND, bytes, ack);
  }

  receive(options = {}) {
    objectArg('options', options);
    const signal = abortSignalArg('options.signal', options.signal);
    const bleChannel = options.bleChannel === undefined
      ? undefined : integerIn('options.bleChannel', options.bleChannel, 37, 39);
    if (this.#state !== 'open') return refusedLoop(invalidState('the transceiver is closed'));
    if (this.#reception !== null) return refusedLoop(invalidState('a receive loop is already running'));
    if (signal?.aborted) return refusedLoop(abortError(signal.reason)); // not started: no packet to hand out
    const reception = new Reception(this, bleChannel !== undefined, signal, this.#context.clockOffset);
    this.#reception = reception;
    this.#call(this.#jobs.RECEIVE, bleChannel ?? 0).catch((error) => {
      if (this.#reception === reception) this.#reception = null;
      reception.end(error);
    });
    return reception;
  }

  // The reception's end: the stop job, which the native side answers once
  // the part is back in standby (the receive job settles first).
  [kStopReceive](reception) {
    if (this.#reception !== reception || this.#state !== 'open') return Promise.resolve();
    return this.#call(this.#jobs.STOP_RECEIVE).then((counts) => {
      if (counts) reception.counts(counts);
      if (this.#reception === reception) this.#reception = null;
      this.#updateActive();
    });
  }

  [kConsumed](count) {
    if (this.#state === 'open') this.#native.consumed(this.#handle, count);
  }

  writeAckPayload(pipe, payload) {
    let bytes;
    try {
      integerIn('pipe', pipe, 0, PIPES - 1);
      bytes = copyOfBytes('payload', payload, 1, MAX_PAYLOAD);
    } catch (error) {
      return Promise.reject(error);
    }
    if (!this.#settings.ackPayloads) {
      return Promise.reject(invalidState('acknowledgement payloads are off: configure with ackPayloads on first'));
    }
    return this.#call(this.#jobs.WRITE_ACK_PAYLOAD, pipe, bytes).then(() => undefined);
  }

  // BLE (lib/ble_air.js): the radio set up for advertising and scanning,
  // by the tevra_node module that goes with this transceiver's.
  [kBleConfig]() { return this.#context.bleConfig(); }

  // BLE (lib/ble_air.js): advertising events sent on this thread's
  // schedule by the transceiver's own, with `config`'s settings, until
  // kStopAdvertising; `onEvent(count)` after each when given. During a scan
  // the events go out between its hops, on the scan's settings.
  [kAdvertise](config, plan, onEvent) {
    let settings;
    try {
      settings = settingsOf(this.#native.settingsLayout, config, this.#laterPart);
    } catch (error) {
      return Promise.reject(error);
    }
    const scanning = this.#scanning !== null && this.#scanning === this.#reception;
    const refused = scanning ? null : this.#refuseWhileReceiving('advertise');
    if (refused) return refused;
    const running = this.#call(this.#jobs.ADVERTISE, settings.record, plan);
    if (this.#state !== 'open') return running;
    if (!scanning) this.#settings = settings;
    this.#advertised = onEvent ?? null;
    const done = () => { this.#advertised = null; };
    running.then(done, done);
    return running.then(() => undefined);
  }

  [kStopAdvertising]() {
    return this.#state === 'open' ? this.#call(this.#jobs.STOP_ADVERTISE).then(() => undefined) : Promise.resolve();
  }

  // A BLE receive loop that hops across the channels of the packed plan,
  // timed by the transceiver's own thread.
  [kScan](config, plan, signal) {
    const settings = settingsOf(this.#native.settingsLayout, config, this.#laterPart);
    if (this.#state !== 'open') return refusedLoop(invalidState('the transceiver is closed'));
    if (this.#reception !== null) return refusedLoop(invalidState('a receive loop is already running'));
    if (signal?.aborted) return refusedLoop(abortError(signal.reason));
    const reception = new Reception(this, true, signal, this.#context.clockOffset);
    this.#reception = reception;
    this.#scanning = reception;
    this.#settings = settings;
    this.#call(this.#jobs.SCAN, settings.record, plan).catch((error) => {
      if (this.#reception === reception) this.#reception = null;
      reception.end(error);
    });
    return reception;
  }

  fifo() { return this.#call(this.#jobs.FIFO); }

  receivedPower() { return this.#call(this.#jobs.RECEIVED_POWER); }

  standby() {
    return this.#refuseWhileReceiving('standby') ?? this.#call(this.#jobs.STANDBY).then(() => undefined);
  }

  powerDown() {
    return this.#refuseWhileReceiving('powerDown') ?? this.#call(this.#jobs.POWER_DOWN).then(() => undefined);
  }

  /**
   * Every register of the part, read in one transfer and decoded:
   * [{ address, name, bytes, fields, meaning }] (registers.js).
   */
  registers() {
    return this[kReadRegisters]().then((registers) => decodeRegisters(registers, this.#laterPart));
  }

  [kReadRegisters]() {
    return this.#call(this.#jobs.READ_REGISTERS).then((registers) => registers.map(
      ({ address, bytes }) => ({ address, name: this.#native.registerNames[address] ?? 'reserved', bytes })));
  }

  [kCheckIrq]() {
    return this.#refuseWhileReceiving('the IRQ check') ?? this.#call(this.#jobs.CHECK_IRQ);
  }

  /**
   * CE low, the part powered down, the devices released; pending calls reject with an AbortError.
   * Rejects with the system error when CE or the power-down write failed (the devices are released).
   */
  close() {
    if (this.#closed) return this.#closed.promise;
    closing(this); // (BLE) an advertise between events ends now
    let resolve;
    let reject;
    const promise = new Promise((done, fail) => {
      resolve = done;
      reject = fail;
    });
    this.#closed = { promise, resolve, reject };
    if (this.#state === 'closed') {
      resolve();
      return promise;
    }
    this.#state = 'closing';
    const pending = [...this.#pending.values()];
    this.#pending.clear();
    for (const { reject } of pending) reject(abortError());
    this.#reception?.end(abortError());
    this.#reception = null;
    // Alive until the thread has shut the part down.
    if (!this.#active) this.#native.setActive(this.#handle, true);
    this.#active = true;
    this.#context.kept.add(this);
    this.#finishClose();
    return promise;
  }

  [Symbol.asyncDispose]() { return this.close(); }

  // The thread ended before this returns, CE low: for the signal handler.
  [kShutDown]() {
    if (this.#state !== 'closed') this.#native.shutDown(this.#handle);
  }

  advertise(...args) { return advertise(this, ...args); }

  scan(...args) { return scan(this, ...args); }

  get [Symbol.toStringTag]() { return 'Transceiver'; }
}

/** Shuts `transceiver` down for a fatal signal: its thread ends before this returns, CE low. */
function shutDown(transceiver) {
  transceiver[kShutDown]();
}

/**
 * Every register of the part, read in one transfer, undecoded: resolves to
 * [{ address, name, bytes }] (bytes a Buffer of 1 or 5).
 * Internal; not part of tevra/transceiver's exports.
 */
function readRegisters(transceiver) {
  if (typeof transceiver?.[kReadRegisters] !== 'function') {
    return Promise.reject(invalidType('transceiver', 'an instance of Transceiver', transceiver));
  }
  return transceiver[kReadRegisters]();
}

/**
 * For `tevra probe`: whether the IRQ line follows the part. The part raises
 * an event (one packet, sent once) and the line must fall: resolves to true
 * or false; rejects with ERR_TEVRA_TRANSCEIVER when the part raised no event
 * (CE not wired), with ERR_INVALID_STATE without an IRQ line. Internal.
 */
function checkIrq(transceiver) {
  if (typeof transceiver?.[kCheckIrq] !== 'function') {
    return Promise.reject(invalidType('transceiver', 'an instance of Transceiver', transceiver));
  }
  return transceiver[kCheckIrq]();
}

module.exports = { Transceiver, kOpen, shutDown, readRegisters, checkIrq };
