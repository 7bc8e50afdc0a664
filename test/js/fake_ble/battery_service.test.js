'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { addon } = require('../addon');
const { throwsNative, hex } = require('../helpers');
const { messages } = require('../surface');

const { BatteryService } = addon;

describe('BatteryService', () => {
  it('starts at level 0, whatever the constructor is given', () => {
    for (const battery of [new BatteryService(), new BatteryService(1, 2, 3)]) {
      assert.equal(hex(battery.buffer), '04160f1800');
      assert.equal(battery.data, 0);
    }
  });

  it('stores any 8-bit level, not only percentages', () => {
    const battery = new BatteryService();
    for (const [value, stored] of [[200, 200], [101, 101], [255, 255], [7.9, 7], [0, 0], [NaN, 0]]) {
      battery.data = value;
      assert.equal(battery.data, stored);
      assert.equal(hex(battery.buffer), `04160f18${stored.toString(16).padStart(2, '0')}`);
    }
  });

  it('refuses other values and keeps the level', () => {
    const battery = new BatteryService();
    battery.data = 42;
    for (const [value, code] of [[256, 'GenericFailure'], [-1, 'GenericFailure'], ['5', 'NumberExpected'], [undefined, 'NumberExpected']]) {
      throwsNative(() => { battery.data = value; }, code,
        code === 'GenericFailure' ? messages.range('u32', 'u8') : /^Failed to convert napi value `\w+` into unsigned 8-bit integer$/);
      assert.equal(battery.data, 42);
    }
  });

  it('returns a fresh Buffer on every read of buffer, and buffer cannot be assigned', () => {
    const battery = new BatteryService();
    battery.data = 9;
    const first = battery.buffer;
    const second = battery.buffer;
    assert.notEqual(first, second);
    assert.deepEqual(first, second);
    first[4] = 0xff;
    assert.equal(battery.data, 9);
    assert.equal(hex(second), '04160f1809');
    assert.throws(() => { battery.buffer = Buffer.alloc(5); }, TypeError);
    assert.equal(hex(battery.buffer), '04160f1809');
  });
});
