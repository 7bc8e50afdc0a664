// The script layer of tevra/transceiver over its native module
// (tevra_transceiver.node), in transceiver.js.
'use strict';

module.exports = require('./transceiver');
