// The script layer of tevra/transceiver over its native module
// (tevra_transceiver.node): one folder, a file for each concern.
//
//   transceiver.js    Transceiver: open, configure, send, receive, close
//   reception.js      the receive loop, an async iterator
//   simulated_air.js  SimulatedAir: the air simulated parts share
//   settings.js       a RadioConfig as the settings record of the native side
//   registers.js      the part's registers, named and decoded
//   open_target.js    the options of open
//   errors.js         the native side's failures as script errors
//   context.js        what the classes of one native module share
//   signals.js        the shutdown for a signal that ends the process
//
// createTransceiver(native, core) gives { Transceiver, SimulatedAir } for
// that module, the same objects for the same module: subclasses that only
// hand the module's context to the classes. `core` is the tevra_node module
// whose bleConfig() advertising and scanning take (loaded through
// lib/binding.js when left out). readRegisters(transceiver) (the
// registers undecoded, for the suites) and checkIrq(transceiver) (for the
// command line's probe) are not part of the subpath's exports.
'use strict';

const { ModuleContext } = require('./context');
const { Transceiver, kOpen, shutDown, readRegisters, checkIrq } = require('./transceiver');
const { SimulatedAir } = require('./simulated_air');

const apis = new WeakMap(); // native module -> { Transceiver, SimulatedAir }

// The classes of one module, named as their bases.
function build(native, core) {
  const context = new ModuleContext(native, core, shutDown);
  const api = {
    Transceiver: class extends Transceiver {
      static open(options) { return Transceiver[kOpen](api.Transceiver, context, options); }
    },
    SimulatedAir: class extends SimulatedAir {
      constructor(options) { super(context, options); }
    },
  };
  return api;
}

function createTransceiver(native, core = undefined) {
  let api = apis.get(native);
  if (api === undefined) {
    api = build(native, core);
    apis.set(native, api);
  }
  return api;
}

module.exports = { createTransceiver, readRegisters, checkIrq };
