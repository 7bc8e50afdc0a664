// The advertising layer under test: tevra/advertising as it ships; the
// same layer over the advertising twin (test/advertising_twin), the native
// module named by TEVRA_ADVERTISING_ADDON (npm test gives every suite the
// test build's), else the test build's; and over the plain JavaScript model,
// the oracle. TEVRA_ADVERTISING_ADDON set empty says that the run has no
// twin (the emulated stage runs the prebuilds alone, and the package ships
// none): `native` and `overNative` are null, and the cases that need them
// skip with NO_TWIN.
'use strict';

const path = require('node:path');
const { createAdvertising, createAdvertisingOver } = require('../../../lib/advertising');
const { nativeCalls } = require('../../advertising_twin/advertising_native');
const model = require('./model');

const file = process.env.TEVRA_ADVERTISING_ADDON
  ?? path.join(__dirname, '..', '..', '..', 'build', 'test', 'Release', 'tevra_advertising_test.node');
const native = file === '' ? null : require(file);

module.exports = {
  advertising: createAdvertising(),
  overNative: native && createAdvertisingOver(nativeCalls(native)),
  native,
  file,
  oracle: createAdvertisingOver(model),
  NO_TWIN: 'no advertising twin in this run (TEVRA_ADVERTISING_ADDON is empty)',
};
