// tevra/gateway: a transceiver's packets and the BLE advertisements around
// it bridged to an MQTT broker or to JSON lines.
'use strict';

const { startGateway, defaultPrefix } = require('./lib/gateway');

module.exports = { startGateway, defaultPrefix };
