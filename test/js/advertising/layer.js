// The advertising layer under test: the script layer of tevra/advertising
// over the native module named by TEVRA_ADVERTISING_ADDON (npm test runs
// every suite against the product build and the test build), else the
// product; and the same layer over the plain JavaScript model, the oracle.
'use strict';

const path = require('node:path');
const { createAdvertising, createAdvertisingOver } = require('../../../lib/advertising');
const model = require('./model');

const file = process.env.TEVRA_ADVERTISING_ADDON
  ?? path.join(__dirname, '..', '..', '..', 'build', 'Release', 'tevra_advertising.node');
const native = require(file);

module.exports = {
  advertising: createAdvertising(native),
  native,
  file,
  oracle: createAdvertisingOver(model),
};
