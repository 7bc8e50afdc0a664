// tevra/transceiver: drives the 2.4 GHz transceiver over Linux SPI and GPIO,
// or a simulated one on a SimulatedAir.
'use strict';

const { load } = require('./lib/binding');
const { createTransceiver } = require('./lib/transceiver');

// The core add-on first, as require('tevra') loads it: its bleConfig() sets
// the radio up for advertising and scanning.
const core = load('tevra_node');
const { Transceiver, SimulatedAir } = createTransceiver(load('tevra_transceiver'), core);

module.exports = { Transceiver, SimulatedAir };
