// tevra/transceiver: drives the 2.4 GHz transceiver over Linux SPI and GPIO,
// or a simulated one on a SimulatedAir.
'use strict';

const { createTransceiver } = require('./lib/transceiver');

const { Transceiver, SimulatedAir } = createTransceiver(require('./lib/binding').load('tevra_transceiver'));

module.exports = { Transceiver, SimulatedAir };
