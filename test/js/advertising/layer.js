// The advertising layer under test: tevra/advertising as it ships; the
// same layer over the native module named by TEVRA_ADVERTISING_ADDON (npm
// test runs every suite against the product build and the test build), else
// the product's; and over the plain JavaScript model, the oracle.
'use strict';

const path = require('node:path');
const { createAdvertising, createAdvertisingOver } = require('../../../lib/advertising');
const { nativeCalls } = require('../../../lib/advertising_native');
const model = require('./model');

const file = process.env.TEVRA_ADVERTISING_ADDON
  ?? path.join(__dirname, '..', '..', '..', 'build', 'Release', 'tevra_advertising.node');
const native = require(file);

module.exports = {
  advertising: createAdvertising(),
  overNative: createAdvertisingOver(nativeCalls(native)),
  native,
  file,
  oracle: createAdvertisingOver(model),
};
