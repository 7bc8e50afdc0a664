// The script layer of tevra/transceiver over its native module
// (tevra_transceiver.node): argument checks in the Node way, the promise of
// each call, the receive loop as an async iterable and the errors in Node's
// shapes. The native side runs every call in order on the transceiver's own
// thread and hands the outcomes back through one callback per transceiver:
// onEvents(outcomes, packets, counts, advertised), on the JavaScript thread.
// BLE advertising and the scan's channel hops run on that thread too, timed
// there (lib/ble_air.js hands over the frames or the channels).
//
// createTransceiver(native) gives { Transceiver, SimulatedAir } for that
// module (the same objects for the same module). readRegisters(transceiver)
// is for the command line's probe and is not part of the subpath's exports.
'use strict';

const { types: { isUint8Array } } = require('node:util');
const { getSystemErrorName } = require('node:util');
const { invalidType, outOfRange } = require('../errors');
const { copyOfBytes, objectArg, abortSignalArg } = require('../arguments');
const { intrinsics: { byteLengthOf } } = require('../intrinsics');
const { advertise, scan, closing, kAdvertise, kStopAdvertising, kScan } = require('../ble_air');

const MAX_PAYLOAD = 32;
const PIPES = 6;
const FIFO_STATE = Object.freeze({ Full: 0, Empty: 1, Occupied: 2 });
const PART_KINDS = ['later', 'older', 'deadLow', 'deadHigh'];
const BLE_CHANNELS = [37, 38, 39];

// The settings record that configure() hands to the native side, in the
// layout of bindings/node/src/transceiver/settings.h (keep the two alike).
const S = {
  CHANNEL: 0,
  DATA_RATE: 1,
  PA_LEVEL: 2,
  FLAGS: 3,
  CRC_LENGTH: 4,
  ADDRESS_WIDTH: 5,
  AUTO_ACK: 6,
  RETRY_DELAY: 7,
  RETRY_COUNT: 8,
  PAYLOAD_LENGTH: 9,
  OPEN_PIPES: 10,
  TX_ADDRESS: 11, // 5 bytes
  PIPE0_ADDRESS: 16, // 5 bytes
  PIPE1_ADDRESS: 21, // 5 bytes
  PIPE2_ADDRESS: 26, // pipes 2 to 5: 1 byte each
  SIZE: 30,
};
const FLAG = {
  LNA: 1 << 0,
  DYNAMIC_PAYLOADS: 1 << 1,
  ACK_PAYLOADS: 1 << 2,
  ASK_NO_ACK: 1 << 3,
  RX_DR: 1 << 4,
  TX_DS: 1 << 5,
  TX_DF: 1 << 6,
};

// The jobs of the native submit(handle, id, job, ...), as JobKind of
// transceiver/worker.h numbers them.
const JOB = {
  CONFIGURE: 0,
  SEND: 1,
  RECEIVE: 2,
  STOP_RECEIVE: 3,
  WRITE_ACK_PAYLOAD: 4,
  FIFO: 5,
  RECEIVED_POWER: 6,
  STANDBY: 7,
  POWER_DOWN: 8,
  READ_REGISTERS: 9,
  CHECK_IRQ: 10,
  ADVERTISE: 11,
  STOP_ADVERTISE: 12,
  SCAN: 13,
};

// What each register address holds, for readRegisters.
const REGISTER_NAMES = [
  'config', 'auto-ack', 'receive pipes enabled', 'address width', 'retry', 'RF channel',
  'RF setup', 'status', 'observe transmit', 'received power', 'receive address pipe 0',
  'receive address pipe 1', 'receive address pipe 2', 'receive address pipe 3',
  'receive address pipe 4', 'receive address pipe 5', 'transmit address',
  'payload width pipe 0', 'payload width pipe 1', 'payload width pipe 2', 'payload width pipe 3',
  'payload width pipe 4', 'payload width pipe 5', 'FIFO status', 'test', 'test', 'test', 'test',
  'dynamic payloads', 'feature',
];

// The module-private keys of the register read and the IRQ check
// (readRegisters and checkIrq below).
const kReadRegisters = Symbol('tevra.readRegisters');
// The module-private key of the shutdown for a fatal signal.
const kShutDown = Symbol('tevra.shutDown');
const kCheckIrq = Symbol('tevra.checkIrq');
// Only Transceiver.open makes instances.
const kConstruct = Symbol('tevra.construct');

// ---------------------------------------------------------------------------
// Errors

function withCode(error, code) {
  error.code = code;
  return error;
}

function invalidState(message) {
  return withCode(new Error(`Invalid state: ${message}`), 'ERR_INVALID_STATE');
}

function abortError(cause) {
  const error = new Error('The operation was aborted', cause === undefined ? undefined : { cause });
  error.name = 'AbortError';
  error.code = 'ABORT_ERR';
  return error;
}

// What usually causes a system error, by the device it came from.
// `heldHere` names the transceiver of this process that holds a busy line.
function systemHint(code, device, path, heldHere) {
  if (device === 'spi') {
    if (code === 'ENOENT') {
      return 'SPI is not enabled or the path is wrong: add dtparam=spi=on to the boot ' +
        'configuration (config.txt) or enable SPI with raspi-config, then reboot';
    }
    if (code === 'EACCES' || code === 'EPERM') {
      return 'this user may not open it: add the user to the spi group ' +
        '(sudo usermod -aG spi $USER), then log in again';
    }
  } else {
    if (code === 'ENOENT') return 'no such GPIO chip: list the chips with gpiodetect or ls /dev/gpiochip*';
    if (code === 'EACCES' || code === 'EPERM') {
      return 'this user may not open it: add the user to the gpio group ' +
        '(sudo usermod -aG gpio $USER), then log in again';
    }
    if (code === 'EBUSY' && heldHere) {
      return `the line is held by this process: ${heldHere} (close() it first; one dropped without close() lets ` +
        'the line go once it is collected)';
    }
    if (code === 'EBUSY') {
      return `the line is held by another program or by the kernel (gpioinfo ${path} shows its consumer)`;
    }
    if (code === 'ENXIO' || code === 'EINVAL') return 'the line cannot be requested this way (no such line, or no edge detection on it)';
  }
  if (code === 'EIO') return 'the transfer failed: check the wiring';
  return '';
}

// A native failure as a script error: { kind, errno, syscall, path, device,
// message, detail }; `heldHere` as systemHint takes it.
function toError(failure, heldHere) {
  if (failure.kind === 'system') {
    const code = getSystemErrorName(-failure.errno);
    const hint = systemHint(code, failure.device, failure.path, heldHere);
    const what = failure.device === 'spi' ? 'the SPI device'
      : failure.device === 'gpio' ? 'a GPIO chip' : `the ${failure.device.toUpperCase()} line's GPIO chip`;
    const message = `${code}: ${failure.message}, ${failure.syscall} '${failure.path}' (${what})` +
      (hint ? `. ${hint}` : '');
    const error = new Error(message);
    Object.assign(error, { errno: -failure.errno, code, syscall: failure.syscall, path: failure.path });
    return error;
  }
  if (failure.kind === 'noTransceiver') {
    return withCode(new Error(
      `No transceiver answered on ${failure.path}: ${failure.message}. Check the wiring and the ` +
      'power (3.3 V, a capacitor across VCC and GND helps), that SPI is enabled, and that CSN is ' +
      "on the chip select this device uses (CE0 for spidevB.0, CE1 for spidevB.1); 'tevra probe' " +
      'shows what the bus reads'), 'ERR_TEVRA_NO_TRANSCEIVER');
  }
  if (failure.kind === 'noAck') {
    return withCode(new Error(`No acknowledgement after ${failure.retries} retries: ${failure.message}`),
      'ERR_TEVRA_NO_ACK');
  }
  if (failure.kind === 'aborted') return abortError();
  if (failure.kind === 'state') return invalidState(failure.message);
  // 'part': the part misbehaved, as a transmission that never ended.
  return withCode(new Error(`The transceiver on ${failure.path} failed: ${failure.message}`), 'ERR_TEVRA_TRANSCEIVER');
}

// ---------------------------------------------------------------------------
// Arguments

function integerIn(name, value, min, max) {
  if (typeof value !== 'number') throw invalidType(name, 'of type number', value);
  if (!Number.isInteger(value) || value < min || value > max) {
    throw outOfRange(name, `an integer from ${min} to ${max}`, value);
  }
  return value;
}

function booleanArg(name, value, fallback) {
  if (value === undefined) return fallback;
  if (typeof value !== 'boolean') throw invalidType(name, 'of type boolean', value);
  return value;
}

function stringArg(name, value) {
  if (typeof value !== 'string') throw invalidType(name, 'of type string', value);
  if (value.length === 0 || value.includes('\0')) throw outOfRange(name, 'a non-empty text without NUL', JSON.stringify(value));
  return value;
}

// { chip, line }: chip a path, a name or a label, or left out.
function lineArg(name, value) {
  objectArg(name, value);
  const chip = value.chip === undefined ? '' : stringArg(`${name}.chip`, value.chip);
  return { chip, line: integerIn(`${name}.line`, value.line, 0, 0xffff) };
}

function openTarget(options, airHandle) {
  objectArg('options', options);
  if (options.simulate !== undefined) {
    const air = airHandle(options.simulate);
    for (const name of ['spi', 'ce', 'speedHz']) {
      if (options[name] !== undefined) {
        throw invalidType(`options.${name}`, 'left out with options.simulate', options[name]);
      }
    }
    const part = options.part ?? 'later';
    if (!PART_KINDS.includes(part)) throw outOfRange('options.part', `one of ${PART_KINDS.join(', ')}`, JSON.stringify(part));
    const irq = booleanArg('options.irq', options.irq, true);
    return { simulate: air, part: PART_KINDS.indexOf(part), irq, path: '' };
  }
  if (options.part !== undefined) throw invalidType('options.part', 'left out without options.simulate', options.part);
  const spi = stringArg('options.spi', options.spi);
  const speedHz = options.speedHz === undefined ? 8_000_000 : integerIn('options.speedHz', options.speedHz, 1, 10_000_000);
  const ce = lineArg('options.ce', options.ce);
  const irq = options.irq === undefined ? null : lineArg('options.irq', options.irq);
  return { spi, speedHz, ce, irq, path: spi };
}

// ---------------------------------------------------------------------------
// RadioConfig to the settings record

function numberOf(config, name, min, max) {
  return integerIn(`config.${name}`, config[name], min, max);
}

function flagOf(config, name) {
  const value = config[name];
  if (typeof value !== 'boolean') throw invalidType(`config.${name}`, 'of type boolean', value);
  return value;
}

// An address's bytes, copied (by its byte length).
function addressOf(name, value) {
  if (!isUint8Array(value) || byteLengthOf(value) < 1) throw invalidType(name, 'an instance of Buffer', value);
  return copyOfBytes(name, value, 1, Infinity);
}

// Every setting of the record, read through its own getters and checked
// against what the part takes; a settings record, or a RangeError before
// anything is written.
function settingsOf(config, laterPart) {
  objectArg('config', config);
  const addressWidth = numberOf(config, 'addressLength', 2, 5);
  if (addressWidth === 2) throw outOfRange('config.addressLength', '3, 4 or 5 (the part has no 2-byte address)', 2);
  const payloadLength = numberOf(config, 'payloadLength', 0, 255);
  if (payloadLength < 1 || payloadLength > MAX_PAYLOAD) throw outOfRange('config.payloadLength', 'from 1 to 32', payloadLength);
  const dataRate = numberOf(config, 'dataRate', 0, 2);
  if (dataRate === 2 && !laterPart) {
    throw outOfRange('config.dataRate', 'DataRate.Mbps1 or DataRate.Mbps2 (the older part has no 250 kbps)', dataRate);
  }
  const crcLength = numberOf(config, 'crcLength', 0, 2);
  const autoAck = numberOf(config, 'autoAck', 0, 255) & 0x3f;
  if (crcLength === 0 && autoAck !== 0) {
    throw outOfRange('config.crcLength', 'CrcLength.Bit8 or CrcLength.Bit16 while autoAck has a bit set ' +
      '(the part forces the CRC on)', crcLength);
  }
  const retryDelay = numberOf(config, 'autoRetryDelay', 0, 15);
  if (dataRate === 2 && retryDelay === 0 && autoAck !== 0) {
    throw outOfRange('config.autoRetryDelay', 'from 1 to 15 at DataRate.Kbps250 while autoAck has a bit set ' +
      '(the part needs a retry delay of at least 500 µs at 250 kbps)', retryDelay);
  }
  if (typeof config.isRxPipeEnabled !== 'function' || typeof config.getRxAddress !== 'function') {
    throw invalidType('config', 'an instance of RadioConfig', config);
  }
  let openPipes = 0;
  for (let pipe = 0; pipe < 8; pipe++) {
    if (!config.isRxPipeEnabled(pipe)) continue;
    if (pipe >= PIPES) throw outOfRange('config.isRxPipeEnabled(pipe)', 'true only for pipes 0 to 5 (the part has six)', `pipe ${pipe} open`);
    openPipes |= 1 << pipe;
  }
  const out = Buffer.alloc(S.SIZE);
  out[S.CHANNEL] = numberOf(config, 'channel', 0, 125);
  out[S.DATA_RATE] = dataRate;
  out[S.PA_LEVEL] = numberOf(config, 'paLevel', 0, 3);
  out[S.FLAGS] = (flagOf(config, 'lnaEnable') ? FLAG.LNA : 0) |
    (flagOf(config, 'dynamicPayloads') ? FLAG.DYNAMIC_PAYLOADS : 0) |
    (flagOf(config, 'ackPayloads') ? FLAG.ACK_PAYLOADS : 0) |
    (flagOf(config, 'askNoAck') ? FLAG.ASK_NO_ACK : 0) |
    (flagOf(config, 'rxDr') ? FLAG.RX_DR : 0) |
    (flagOf(config, 'txDs') ? FLAG.TX_DS : 0) |
    (flagOf(config, 'txDf') ? FLAG.TX_DF : 0);
  out[S.CRC_LENGTH] = crcLength;
  out[S.ADDRESS_WIDTH] = addressWidth;
  out[S.AUTO_ACK] = autoAck;
  out[S.RETRY_DELAY] = retryDelay;
  out[S.RETRY_COUNT] = numberOf(config, 'autoRetryCount', 0, 15);
  out[S.PAYLOAD_LENGTH] = payloadLength;
  out[S.OPEN_PIPES] = openPipes;
  const copy5 = (offset, bytes) => {
    for (let i = 0; i < Math.min(bytes.length, 5); i++) out[offset + i] = bytes[i];
  };
  copy5(S.TX_ADDRESS, addressOf('config.txAddress', config.txAddress));
  copy5(S.PIPE0_ADDRESS, addressOf('config.getRxAddress(0)', config.getRxAddress(0)));
  copy5(S.PIPE1_ADDRESS, addressOf('config.getRxAddress(1)', config.getRxAddress(1)));
  for (let pipe = 2; pipe < PIPES; pipe++) {
    out[S.PIPE2_ADDRESS + pipe - 2] = addressOf(`config.getRxAddress(${pipe})`, config.getRxAddress(pipe))[0];
  }
  return {
    record: out,
    dynamicPayloads: (out[S.FLAGS] & FLAG.DYNAMIC_PAYLOADS) !== 0,
    ackPayloads: (out[S.FLAGS] & FLAG.ACK_PAYLOADS) !== 0,
    askNoAck: (out[S.FLAGS] & FLAG.ASK_NO_ACK) !== 0,
    ackOnPipe0: (autoAck & 1) !== 0,
    payloadLength,
  };
}

// What the part holds after open, before any configure.
const RESET_SETTINGS = Object.freeze({
  dynamicPayloads: false, ackPayloads: false, askNoAck: false, ackOnPipe0: true, payloadLength: 0,
});

// A receive loop that could not start: its first next() rejects.
function refusedLoop(error) {
  let thrown = false;
  return {
    stats: { packets: 0, noise: 0, crcFailures: 0 },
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

// ---------------------------------------------------------------------------
// Signals that end the process

// A signal whose default action ends the process ends it without its exit
// handlers, and with them the native module's, which lower CE: the part
// would go on receiving. While a transceiver is open and the script has no
// listener of its own for such a signal, the layer listens: it shuts every
// open transceiver down (CE low, powered down, the descriptors closed), stops
// listening and raises the signal again, whose default action then ends the
// process as it would have. A listener of the script's own takes the signal
// from the layer, which listens again once the script has none. Signals
// reach the main thread only.
const FATAL_SIGNALS = ['SIGINT', 'SIGTERM', 'SIGHUP'];
const shutters = new Set(); // of each module: shuts its open transceivers down
let openTransceivers = 0;
let watching = false;

function onFatalSignal(signal) {
  if (process.listenerCount(signal) > 1) return; // the script's own listener came
  for (const shutDown of shutters) shutDown();
  process.removeListener(signal, onFatalSignal);
  process.kill(process.pid, signal);
}

const othersListen = (signal) => process.listeners(signal).some((listener) => listener !== onFatalSignal);

// Listens to each signal that wants it, and to no other.
function updateListening() {
  for (const signal of FATAL_SIGNALS) {
    const wanted = openTransceivers > 0 && !othersListen(signal);
    const listening = process.listeners(signal).includes(onFatalSignal);
    if (wanted && !listening) process.on(signal, onFatalSignal);
    if (!wanted && listening) process.removeListener(signal, onFatalSignal);
  }
}

function onListenerChange(event, listener) {
  if (listener === onFatalSignal || !FATAL_SIGNALS.includes(event)) return;
  // After the change: a new listener is added once its event returns.
  queueMicrotask(updateListening);
}

// A transceiver opened (1) or closed (-1).
function countOpen(change) {
  openTransceivers += change;
  if (!watching && require('node:worker_threads').isMainThread) {
    watching = true;
    process.on('newListener', onListenerChange);
    process.on('removeListener', onListenerChange);
  }
  if (watching) updateListening();
}

// ---------------------------------------------------------------------------

function build(native) {
  const airs = new WeakMap(); // SimulatedAir -> native handle
  // The module's times are on the system's monotonic clock, as
  // process.hrtime.bigint() is on Node.js; other runtimes give that another
  // origin. The offset between the two, read once: from the closest of a few
  // readings, since a thread held up between two clock reads (a loaded
  // machine, an emulator) would put it out by as long.
  const clockOffset = (() => {
    let best;
    for (let i = 0; i < 8; i++) {
      const before = native.clock();
      const now = process.hrtime.bigint();
      const after = native.clock();
      if (best === undefined || after - before < best.span) {
        best = { span: after - before, offset: now - (before + after) / 2n };
      }
    }
    return best.offset;
  })();

  // Every transceiver of this module not closed yet, reached weakly: what
  // each opened, for the hint of a line this process holds itself.
  const opened = new Set(); // { transceiver: WeakRef, target }
  const forget = new FinalizationRegistry((entry) => {
    opened.delete(entry);
    countOpen(-1);
  });
  shutters.add(() => {
    for (const { transceiver } of opened) transceiver.deref()?.[kShutDown]();
  });
  // The transceivers with a call pending or a loop running, and those
  // closing: kept from collection until their outcomes arrive. Any other
  // is collected once the script drops it, and its handle's finalizer
  // shuts the part down and releases the devices.
  const kept = new Set();

  // The GPIO line of `target` that `failure` names: { chip, line }, or null.
  function failedLine(failure, target) {
    if (failure.kind !== 'system' || !target.ce) return null;
    if (failure.device === 'ce') return target.ce;
    return failure.device === 'irq' ? target.irq : null;
  }

  // A chip as written, as the path it opens where that is plain.
  const chipPath = (chip) => (/^gpiochip\d+$/.test(chip) ? `/dev/${chip}` : chip);

  // The open transceiver of this process that holds the line the failure
  // says is busy, described; or undefined.
  function heldHere(failure, target, self) {
    const wanted = failedLine(failure, target);
    if (wanted === null) return undefined;
    for (const entry of opened) {
      const other = entry.target;
      if (entry.transceiver.deref() === self || !other.ce) continue;
      for (const [name, held] of [['CE', other.ce], ['IRQ', other.irq]]) {
        if (!held || held.line !== wanted.line) continue;
        const chip = chipPath(held.chip);
        if (chip === chipPath(wanted.chip) || chip === failure.path) {
          return `the transceiver it opened on ${other.spi} holds it as its ${name} line`;
        }
      }
    }
    return undefined;
  }

  function airHandle(air) {
    const handle = airs.get(air);
    if (handle === undefined) throw invalidType('options.simulate', 'an instance of SimulatedAir', air);
    return handle;
  }

  // The receive loop: an async iterator over what the worker hands up.
  class Reception {
    #owner;
    #queue = [];
    #waiters = new Waiters();
    #ended = null; // null while running, else { error } (error undefined: done)
    #stopping = null; // the promise of the stop job
    #ble;
    stats = { packets: 0, noise: 0, crcFailures: 0 };

    constructor(owner, ble, signal) {
      this.#owner = owner;
      this.#ble = ble;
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
          ? { pipe: packet.pipe, pdu: packet.payload, time: packet.time + clockOffset, channel: packet.channel }
          : { pipe: packet.pipe, payload: packet.payload, time: packet.time + clockOffset };
        this.stats.packets += 1;
        if (this.#waiters.size > 0) {
          this.#owner.consumed(1);
          this.#waiters.give(item);
        } else {
          this.#queue.push(item);
        }
      }
    }

    counts(noise, crcFailures) {
      this.stats.noise = noise;
      this.stats.crcFailures = crcFailures;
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
        this.#stopping = this.#owner.stopReceive(this).then(() => this.end(error), (failure) => this.end(failure));
      }
      return this.#stopping;
    }

    next() {
      if (this.#queue.length > 0) {
        this.#owner.consumed(1);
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

  class Transceiver {
    #handle = null;
    #state = 'open'; // 'open', 'closing', 'closed'
    #pending = new Map(); // id -> { resolve, reject, shape }
    #nextId = 1;
    #laterPart = false;
    #settings = RESET_SETTINGS; // what the calls queued now run on
    #taken = RESET_SETTINGS; // what the last configure that succeeded wrote
    #reception = null;
    #closed = null;
    #active = true;
    #entry = null; // in `opened`
    #advertised = null; // the advertising's callback with the count of events sent

    constructor(token) {
      if (token !== kConstruct) {
        throw withCode(new TypeError('Illegal constructor: use Transceiver.open(options)'), 'ERR_ILLEGAL_CONSTRUCTOR');
      }
    }

    /** Opens, resets and checks the part; resolves to the transceiver. */
    static async open(options) {
      const target = openTarget(options, airHandle);
      const transceiver = new Transceiver(kConstruct);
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
          ? native.openSimulated(target.simulate, target.part, target.irq, onEvents)
          : native.openDevice(target.spi, target.speedHz, target.ce.chip, target.ce.line,
            target.irq?.chip ?? '', target.irq?.line ?? -1, onEvents);
        this.#track(target);
      });
    }

    // Open from now until its thread has ended, and kept while the open runs.
    #track(target) {
      const entry = { transceiver: new WeakRef(this), target };
      opened.add(entry);
      forget.register(this, entry, entry);
      countOpen(1);
      this.#entry = entry;
      kept.add(this);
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
          if (counts !== undefined) reception.counts(counts.noise, counts.crcFailures);
          reception.deliver(packets);
        }
      }
      for (const { id, failure, value } of outcomes) {
        if (id === -1) {
          // The devices are released; a failure is that of the power-down.
          this.#state = 'closed';
          opened.delete(this.#entry);
          forget.unregister(this.#entry);
          countOpen(-1);
          kept.delete(this);
          if (failure) this.#closed?.reject(toError(failure));
          else this.#closed?.resolve();
          continue;
        }
        const pending = this.#pending.get(id);
        if (pending === undefined) continue;
        this.#pending.delete(id);
        if (failure) pending.reject(toError(failure, id === 0 ? heldHere(failure, this.#entry.target, this) : undefined));
        else pending.resolve(value);
      }
      this.#updateActive();
    }

    #finishClose() {
      if (this.#handle !== null) native.close(this.#handle);
    }

    // Queues a job; its promise settles when the worker has run it.
    #call(job, ...args) {
      if (this.#state !== 'open') return Promise.reject(invalidState('the transceiver is closed'));
      const id = this.#nextId++;
      const promise = new Promise((resolve, reject) => {
        this.#pending.set(id, { resolve, reject });
        native.submit(this.#handle, id, job, ...args);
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
        native.setActive(this.#handle, active);
        if (active) kept.add(this);
        else kept.delete(this);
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
        settings = settingsOf(config, this.#laterPart);
      } catch (error) {
        return Promise.reject(error);
      }
      const refused = this.#refuseWhileReceiving('configure');
      if (refused) return refused;
      const done = this.#call(JOB.CONFIGURE, settings.record);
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
      return this.#call(JOB.SEND, bytes, ack);
    }

    receive(options = {}) {
      objectArg('options', options);
      const signal = abortSignalArg('options.signal', options.signal);
      const bleChannel = options.bleChannel === undefined
        ? undefined : integerIn('options.bleChannel', options.bleChannel, 37, 39);
      if (this.#state !== 'open') return refusedLoop(invalidState('the transceiver is closed'));
      if (this.#reception !== null) return refusedLoop(invalidState('a receive loop is already running'));
      const reception = new Reception(this, bleChannel !== undefined, signal);
      this.#reception = reception;
      this.#call(JOB.RECEIVE, bleChannel ?? 0).catch((error) => {
        if (this.#reception === reception) this.#reception = null;
        reception.end(error);
      });
      if (signal?.aborted) reception.abort(signal.reason);
      return reception;
    }

    // The reception's end: the stop job, which the native side answers once
    // the part is back in standby (the receive job settles first).
    stopReceive(reception) {
      if (this.#reception !== reception || this.#state !== 'open') return Promise.resolve();
      return this.#call(JOB.STOP_RECEIVE).then((counts) => {
        if (counts) reception.counts(counts.noise, counts.crcFailures);
        if (this.#reception === reception) this.#reception = null;
        this.#updateActive();
      });
    }

    consumed(count) {
      if (this.#state === 'open') native.consumed(this.#handle, count);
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
      return this.#call(JOB.WRITE_ACK_PAYLOAD, pipe, bytes).then(() => undefined);
    }

    // BLE (lib/ble_air.js): advertising events sent on this thread's
    // schedule by the transceiver's own, with `config`'s settings, until
    // kStopAdvertising; `onEvent(count)` after each when given.
    [kAdvertise](config, plan, onEvent) {
      let settings;
      try {
        settings = settingsOf(config, this.#laterPart);
      } catch (error) {
        return Promise.reject(error);
      }
      const refused = this.#refuseWhileReceiving('advertise');
      if (refused) return refused;
      const running = this.#call(JOB.ADVERTISE, settings.record, plan);
      if (this.#state !== 'open') return running;
      this.#settings = settings;
      this.#advertised = onEvent ?? null;
      const done = () => { this.#advertised = null; };
      running.then(done, done);
      return running.then(() => undefined);
    }

    [kStopAdvertising]() {
      return this.#state === 'open' ? this.#call(JOB.STOP_ADVERTISE).then(() => undefined) : Promise.resolve();
    }

    // A BLE receive loop that hops across the channels of the packed plan,
    // timed by the transceiver's own thread.
    [kScan](config, plan, signal) {
      const settings = settingsOf(config, this.#laterPart);
      if (this.#state !== 'open') return refusedLoop(invalidState('the transceiver is closed'));
      if (this.#reception !== null) return refusedLoop(invalidState('a receive loop is already running'));
      const reception = new Reception(this, true, signal);
      this.#reception = reception;
      this.#settings = settings;
      this.#call(JOB.SCAN, settings.record, plan).catch((error) => {
        if (this.#reception === reception) this.#reception = null;
        reception.end(error);
      });
      if (signal?.aborted) reception.abort(signal.reason);
      return reception;
    }

    fifo() { return this.#call(JOB.FIFO); }

    receivedPower() { return this.#call(JOB.RECEIVED_POWER); }

    standby() {
      return this.#refuseWhileReceiving('standby') ?? this.#call(JOB.STANDBY).then(() => undefined);
    }

    powerDown() {
      return this.#refuseWhileReceiving('powerDown') ?? this.#call(JOB.POWER_DOWN).then(() => undefined);
    }

    [kReadRegisters]() {
      return this.#call(JOB.READ_REGISTERS).then((registers) => registers.map(
        ({ address, bytes }) => ({ address, name: REGISTER_NAMES[address] ?? 'reserved', bytes })));
    }

    [kCheckIrq]() {
      return this.#refuseWhileReceiving('the IRQ check') ?? this.#call(JOB.CHECK_IRQ);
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
      if (!this.#active) native.setActive(this.#handle, true);
      this.#active = true;
      kept.add(this);
      this.#finishClose();
      return promise;
    }

    [Symbol.asyncDispose]() { return this.close(); }

    // The thread ended before this returns, CE low: for the signal handler.
    [kShutDown]() {
      if (this.#state !== 'closed') native.shutDown(this.#handle);
    }

    advertise(...args) { return advertise(this, ...args); }

    scan(...args) { return scan(this, ...args); }

    get [Symbol.toStringTag]() { return 'Transceiver'; }
  }

  class SimulatedAir {
    #handle;

    constructor(options = {}) {
      objectArg('options', options);
      const noise = options.noisePerSecond ?? 0;
      if (typeof noise !== 'number') throw invalidType('options.noisePerSecond', 'of type number', noise);
      if (!(noise >= 0 && noise <= 1e6)) throw outOfRange('options.noisePerSecond', 'from 0 to 1000000', noise);
      this.#handle = native.createAir(noise);
      airs.set(this, this.#handle);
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
      native.airTransmit(this.#handle, channel, dataRate, address, payload,
        enhanced, pid, noAck, crcLength);
    }

    /** Everything that goes on the air from now on, until the signal aborts. */
    packets(options = {}) {
      objectArg('options', options);
      const signal = abortSignalArg('options.signal', options.signal);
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
      return native.airViolations(this.#handle).map((violation) => ({ ...violation, time: violation.time + clockOffset }));
    }

    get [Symbol.toStringTag]() { return 'SimulatedAir'; }
  }

  return { Transceiver, SimulatedAir, FifoState: FIFO_STATE, BLE_CHANNELS };
}

const apis = new WeakMap();

function createTransceiver(native) {
  let api = apis.get(native);
  if (api === undefined) {
    api = build(native);
    apis.set(native, api);
  }
  return api;
}

/**
 * For `tevra probe`: every register of the part, read in one transfer:
 * resolves to [{ address, name, bytes }] (bytes a Buffer of 1 or 5).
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

module.exports = { createTransceiver, readRegisters, checkIrq };
