// What the classes of one native module share: the module, its clock's
// offset, its simulated airs, and the transceivers it has open, which the
// hint for a busy line and the shutdown for a fatal signal go through.
'use strict';

const { invalidType } = require('../errors');
const { countOpen, onShutDown } = require('./signals');

// The module's times are on the system's monotonic clock, as
// process.hrtime.bigint() is on Node.js; other runtimes give that another
// origin. The offset between the two, read once: from the closest of a few
// readings, since a thread held up between two clock reads (a loaded
// machine, an emulator) would put it out by as long.
function clockOffsetOf(native) {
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
}

// The GPIO line of `target` that `failure` names: { chip, line }, or null;
// `kinds` the native module's failureKinds.
function failedLine(kinds, failure, target) {
  if (failure.kind !== kinds.system || !target.ce) return null;
  if (failure.device === 'ce') return target.ce;
  return failure.device === 'irq' ? target.irq : null;
}

// A chip as written, as the path it opens where that is plain.
const chipPath = (chip) => (/^gpiochip\d+$/.test(chip) ? `/dev/${chip}` : chip);

class ModuleContext {
  #core;
  // Every transceiver of this module not closed yet, reached weakly: what
  // each opened, for the hint of a line this process holds itself.
  #opened = new Set(); // { transceiver: WeakRef, target }
  #forget = new FinalizationRegistry((entry) => {
    this.#opened.delete(entry);
    countOpen(-1);
  });

  airs = new WeakMap(); // SimulatedAir -> native handle
  // The transceivers with a call pending or a loop running, and those
  // closing: kept from collection until their outcomes arrive. Any other
  // is collected once the script drops it, and its handle's finalizer
  // shuts the part down and releases the devices.
  kept = new Set();

  // `core` the tevra_node exports whose bleConfig() the BLE calls take;
  // loaded through lib/binding.js at the first when left out. `shutDown`
  // shuts one transceiver down for a fatal signal (signals.js).
  constructor(native, core, shutDown) {
    this.native = native;
    this.clockOffset = clockOffsetOf(native);
    this.#core = core;
    onShutDown(() => {
      for (const { transceiver } of this.#opened) {
        const open = transceiver.deref();
        if (open !== undefined) shutDown(open);
      }
    });
  }

  bleConfig() {
    this.#core ??= require('../binding').load('tevra_node');
    return this.#core.bleConfig();
  }

  // The native handle of a SimulatedAir of this module.
  airHandle(air) {
    const handle = this.airs.get(air);
    if (handle === undefined) throw invalidType('options.simulate', 'an instance of SimulatedAir', air);
    return handle;
  }

  // A transceiver opened `target`: counted open until closed or collected.
  track(transceiver, target) {
    const entry = { transceiver: new WeakRef(transceiver), target };
    this.#opened.add(entry);
    this.#forget.register(transceiver, entry, entry);
    countOpen(1);
    return entry;
  }

  // Its thread ended: the transceiver of `entry` is no longer open.
  untrack(entry) {
    this.#opened.delete(entry);
    this.#forget.unregister(entry);
    countOpen(-1);
  }

  // The open transceiver of this process that holds the line the failure
  // says is busy, described; or undefined.
  heldHere(failure, target, self) {
    const wanted = failedLine(this.native.failureKinds, failure, target);
    if (wanted === null) return undefined;
    for (const entry of this.#opened) {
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
}

module.exports = { ModuleContext };
