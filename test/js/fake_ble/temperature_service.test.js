'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { addon } = require('../addon');
const { throwsNative, hex } = require('../helpers');

const { TemperatureService } = addon;
const MAX = 167772.15625; // FF FF FF, read back in single precision

describe('TemperatureService', () => {
  it('starts at 0 degrees', () => {
    const t = new TemperatureService(5);
    assert.equal(hex(t.buffer), '07160918000000fe');
    assert.equal(t.data, 0);
  });

  // [assigned, mantissa bytes, value read back]
  const cases = [
    [23.45, '290900', Math.fround(Math.fround(2345) / 100)],
    [36.6, '4b0e00', Math.fround(Math.fround(3659) / 100)],
    [0.01, '010000', Math.fround(0.01)],
    [-5, '000000', 0], [-0.001, '000000', 0], [-0, '000000', 0], [NaN, '000000', 0], [-Infinity, '000000', 0],
    // The largest float below the saturation boundary, then the next one.
    [167772.140625, 'feffff', Math.fround(Math.fround(16777214) / 100)], [167772.15625, 'ffffff', MAX],
    [167772.15, 'ffffff', MAX], [167772.16, 'ffffff', MAX], [1e6, 'ffffff', MAX],
    [1e10, 'ffffff', MAX], [Infinity, 'ffffff', MAX],
  ];
  for (const [value, mantissa, read] of cases) {
    it(`stores ${value} as ${mantissa}`, () => {
      const t = new TemperatureService();
      t.data = value;
      assert.equal(hex(t.buffer), `07160918${mantissa}fe`);
      assert.equal(t.data, read);
    });
  }

  it('reads back 23.45 as its single-precision value', () => {
    const t = new TemperatureService();
    t.data = 23.45;
    assert.equal(t.data, 23.450000762939453);
  });

  it('keeps the saturated maximum when it is assigned again', () => {
    const t = new TemperatureService();
    t.data = Infinity;
    t.data = t.data; // eslint-disable-line no-self-assign -- the setter is under test
    assert.equal(t.data, MAX);
    assert.equal(hex(t.buffer), '07160918fffffffe');
  });

  it('refuses non-numbers and keeps the temperature', () => {
    const t = new TemperatureService();
    t.data = 20;
    for (const value of ['20', 20n, undefined, null, {}]) {
      throwsNative(() => { t.data = value; }, 'NumberExpected', /^Failed to convert napi value `\w+` into 64-bit float$/);
    }
    assert.equal(t.data, 20);
  });
});
