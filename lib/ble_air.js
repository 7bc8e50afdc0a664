// BLE advertising on a transceiver: advertise() sends advertising events on
// channels 37, 38 and 39 as a BLE advertiser does, scan() listens to each
// channel in turn and yields the advertisements that pass the CRC.
// Transceiver#advertise and Transceiver#scan call these.
'use strict';

const { inspect } = require('node:util');

const { createAdvertising } = require('./advertising');
const { invalidType, outOfRange, invalidState, abortError } = require('./errors');
const { copyOfBytes, bytesArg, numberIn, booleanArg, objectArg, abortSignalArg } = require('./arguments');

const { CHANNELS, parsePdu } = createAdvertising();

const RADIO_CHANNEL = new Map(CHANNELS.map(({ index, radioChannel }) => [index, radioChannel]));
const MIN_INTERVAL_MS = 20;
const MAX_INTERVAL_MS = 10240;
const MAX_PAYLOAD = 32;
const ADDRESS_LENGTH = 6; // AdvA, which every advertising PDU starts with
const MAX_PLAN_ENTRIES = 255; // advertisements or channels one plan holds

// The members of Transceiver (lib/transceiver/transceiver.js) that run the
// schedule on its thread, and the one that gives the radio set up for BLE
// by its tevra_node module; for this module only.
const kAdvertise = Symbol('tevra.advertise');
const kStopAdvertising = Symbol('tevra.stopAdvertising');
const kScan = Symbol('tevra.scan');
const kBleConfig = Symbol('tevra.bleConfig');

// What each transceiver is doing: a Map of 'advertise' and 'scan' to an
// AbortController that its close aborts. A scanning transceiver can
// advertise too, alternating; one that advertises does not start a scan.
const busy = new WeakMap();

// Transceiver#close calls this: a run knows its end for what it is.
function closing(transceiver) {
  for (const closed of busy.get(transceiver)?.values() ?? []) closed.abort();
}

// Marks the transceiver busy with `what`; the signal that its close aborts,
// and the release.
function claim(transceiver, what) {
  const runs = busy.get(transceiver) ?? new Map();
  const current = runs.has(what) ? what : (what === 'scan' ? [...runs.keys()][0] : undefined);
  if (current !== undefined) {
    throw invalidState(`the transceiver is busy with ${current}; ${what} needs a second transceiver`);
  }
  const closed = new AbortController();
  runs.set(what, closed);
  busy.set(transceiver, runs);
  return {
    closed: closed.signal,
    release: () => {
      runs.delete(what);
      if (runs.size === 0) busy.delete(transceiver);
    },
  };
}

// How a run ends, in the way of Node's own (events.on, timers/promises):
// an aborted signal rejects with an AbortError whose cause is its reason,
// and so does the transceiver's close while the run goes on (its pending
// calls reject with an AbortError, later ones with ERR_INVALID_STATE). A run
// on a transceiver closed before it started rejects with ERR_INVALID_STATE.
function endOf(error, closed) {
  if (closed?.aborted && error?.code === 'ERR_INVALID_STATE') return abortError();
  return error;
}

// ---------------------------------------------------------------------------
// Arguments

function channelIndex(name, channel) {
  if (typeof channel !== 'number') throw invalidType(name, 'of type number', channel);
  if (!RADIO_CHANNEL.has(channel)) throw outOfRange(name, '37, 38 or 39 (an advertising channel index)', channel);
  return channel;
}

// One event's frames, by channel in the order 37, 38, 39.
function eventFrames(name, frames) {
  if (!Array.isArray(frames) || frames.length === 0) {
    throw invalidType(name, 'a non-empty array of frames, as beacon() returns', frames);
  }
  const checked = frames.map((frame, i) => {
    objectArg(`${name}[${i}]`, frame);
    const channel = channelIndex(`${name}[${i}].channel`, frame.channel);
    const payload = bytesArg(`${name}[${i}].payload`, frame.payload);
    return { channel, payload: copyOfBytes(`${name}[${i}].payload`, payload, 1, MAX_PAYLOAD) };
  });
  checked.sort((a, b) => a.channel - b.channel);
  checked.forEach((frame, i) => {
    if (i > 0 && checked[i - 1].channel === frame.channel) {
      throw outOfRange(`${name}`, 'frames of distinct channels', `two frames for channel ${frame.channel}`);
    }
  });
  return checked;
}

// beacon()'s result, or an array of several: the frames of each event in turn.
function advertisingEvents(frames) {
  if (Array.isArray(frames) && frames.length > 0 && frames.every(Array.isArray)) {
    if (frames.length > MAX_PLAN_ENTRIES) {
      throw outOfRange('frames.length', `at most ${MAX_PLAN_ENTRIES} advertisements`, frames.length);
    }
    return frames.map((set, i) => eventFrames(`frames[${i}]`, set));
  }
  return [eventFrames('frames', frames)];
}

function paLevelArg(paLevel) {
  return numberIn('options.paLevel', paLevel, undefined, 0, 3, true);
}

function advertiseOptions(options) {
  objectArg('options', options);
  return {
    intervalMs: numberIn('options.intervalMs', options.intervalMs, 100, MIN_INTERVAL_MS, MAX_INTERVAL_MS),
    paLevel: paLevelArg(options.paLevel),
    signal: abortSignalArg('options.signal', options.signal),
  };
}

// The options of a scan, checked; `name` is what the errors call them.
function scanOptions(options, name = 'options') {
  objectArg(name, options);
  const channels = options.channels ?? [37, 38, 39];
  if (!Array.isArray(channels) || channels.length === 0) {
    throw invalidType(`${name}.channels`, 'a non-empty array of 37, 38 and 39', channels);
  }
  if (channels.length > MAX_PLAN_ENTRIES) {
    throw outOfRange(`${name}.channels.length`, `at most ${MAX_PLAN_ENTRIES}`, channels.length);
  }
  const duplicates = booleanArg(`${name}.duplicates`, options.duplicates, true);
  return {
    channels: channels.map((channel, i) => channelIndex(`${name}.channels[${i}]`, channel)),
    dwellMs: numberIn(`${name}.dwellMs`, options.dwellMs, 100, 1, 60000, true),
    duplicates,
    signal: abortSignalArg(`${name}.signal`, options.signal),
  };
}

// ---------------------------------------------------------------------------
// Advertising

// The radio set up for advertising: bleConfig() of the transceiver's
// tevra_node module, with the power level.
function advertisingConfig(transceiver, paLevel) {
  const config = transceiver[kBleConfig]();
  if (paLevel !== undefined) config.paLevel = paLevel;
  return config;
}

// The advertising plan as the transceiver's thread reads it
// (read_advertising_plan of transceiver/worker.h): the interval in
// microseconds, whether to report each event, then each event's frames,
// padded with zeros to the configured payload width.
function advertisingPlan(events, intervalMs, report, width) {
  const bytes = [report ? 1 : 0, events.length];
  for (const frames of events) {
    bytes.push(frames.length);
    for (const { channel, payload } of frames) {
      const length = Math.max(payload.length, width);
      bytes.push(channel, length, ...payload, ...new Array(length - payload.length).fill(0));
    }
  }
  const plan = Buffer.alloc(4 + bytes.length);
  plan.writeUInt32LE(Math.round(intervalMs * 1000), 0);
  plan.set(bytes, 4);
  return plan;
}

// The scan's plan: the dwell in microseconds, the channels.
function scanPlan(channels, dwellMs) {
  const plan = Buffer.alloc(5 + channels.length);
  plan.writeUInt32LE(dwellMs * 1000, 0);
  plan[4] = channels.length;
  plan.set(channels, 5);
  return plan;
}

// advertise() with a callback after each event (its number, from 0), for
// the command line's count. The events are sent and timed by the
// transceiver's own thread until the signal aborts or the transceiver closes.
async function runAdvertising(transceiver, frames, options = {}, onEvent = undefined) {
  const events = advertisingEvents(frames);
  const { intervalMs, paLevel, signal } = advertiseOptions(options);
  let claimed;
  let stopping;
  const stop = () => {
    stopping = transceiver[kStopAdvertising]();
    stopping.catch(() => {}); // awaited below
  };
  try {
    claimed = claim(transceiver, 'advertise');
    if (signal?.aborted) throw abortError(signal.reason);
    const report = onEvent === undefined ? undefined : (count) => onEvent(count - 1);
    const config = advertisingConfig(transceiver, paLevel);
    const running = transceiver[kAdvertise](config,
      advertisingPlan(events, intervalMs, report !== undefined, config.payloadLength), report);
    signal?.addEventListener('abort', stop, { once: true });
    await running;
    await stopping;
    if (stopping !== undefined) throw abortError(signal.reason);
  } catch (error) {
    throw endOf(error, claimed?.closed);
  } finally {
    signal?.removeEventListener('abort', stop);
    claimed?.release();
  }
}

function advertise(transceiver, frames, options) {
  return runAdvertising(transceiver, frames, options);
}

// ---------------------------------------------------------------------------
// Scanning

// The key of an advertisement for duplicate filtering: its address (with
// the address type) and its advertising data.
function duplicateKey(pdu) {
  const header = pdu[0];
  const txAdd = (header >> 6) & 1;
  return `${txAdd}${Buffer.from(pdu.subarray(2, 2 + pdu[1])).toString('latin1')}`;
}

// What a scan counted: its own counts, and the receive loops' noise and CRC
// failures, those of the current dwell included, as they come.
class ScanStats {
  frames = 0;
  duplicates = 0;
  #dropped = { noise: 0, crcFailures: 0 };
  #current = null;

  // Payloads that are no advertisement: a header that declares more than a
  // payload holds, or a PDU too short for an advertiser address.
  get noise() { return this.#dropped.noise + (this.#current?.stats.noise ?? 0); }

  tooShort() { this.#dropped.noise += 1; }

  get crcFailures() { return this.#dropped.crcFailures + (this.#current?.stats.crcFailures ?? 0); }

  // The receive loop of a dwell starts, or (null) ended.
  listening(reception) {
    if (this.#current !== null) {
      this.#dropped.noise += this.#current.stats.noise;
      this.#dropped.crcFailures += this.#current.stats.crcFailures;
    }
    this.#current = reception;
  }

  toJSON() {
    const { frames, duplicates, noise, crcFailures } = this;
    return { frames, duplicates, noise, crcFailures };
  }

  // console.log shows every count, the getters' too.
  [inspect.custom](depth, options, inspectValue) {
    return `ScanStats ${inspectValue(this.toJSON(), options)}`;
  }
}

async function* runScan(transceiver, options, stats) {
  let claimed;
  const seen = new Set();
  try {
    claimed = claim(transceiver, 'scan');
    const config = transceiver[kBleConfig]();
    const receiving = transceiver[kScan](config, scanPlan(options.channels, options.dwellMs), options.signal);
    stats.listening(receiving);
    for await (const { channel, time, pdu } of receiving) {
      if (pdu[1] < ADDRESS_LENGTH) {
        stats.tooShort(); // its CRC holds, but it has no advertiser address
        continue;
      }
      stats.frames += 1;
      if (!options.duplicates) {
        const key = duplicateKey(pdu);
        if (seen.has(key)) {
          stats.duplicates += 1;
          continue;
        }
        seen.add(key);
      }
      yield { channel, time, pdu, advertisement: parsePdu(pdu) };
    }
  } catch (error) {
    throw endOf(error, claimed?.closed);
  } finally {
    claimed?.release();
  }
}

// An async generator of what was heard, with `stats`: the frames that
// passed the CRC, the duplicates left out, the noise and the CRC failures.
function scan(transceiver, options = {}) {
  const checked = scanOptions(options);
  const stats = new ScanStats();
  const iterator = runScan(transceiver, checked, stats);
  iterator.stats = stats;
  return iterator;
}

module.exports = { advertise, runAdvertising, scan, scanOptions, closing, kAdvertise, kStopAdvertising, kScan, kBleConfig };
