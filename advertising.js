// tevra/advertising: on-air BLE advertising PDUs for the 2.4 GHz radio.
'use strict';

const { createAdvertising } = require('./lib/advertising');

module.exports = createAdvertising();
