'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { addon, testing } = require('../addon');
const { throwsNative, hex } = require('../helpers');
const { messages } = require('../surface');

const { BlePayload, BatteryService, TemperatureService, UrlService } = addon;
const needsSeam = { skip: testing ? false : 'needs the test build' };

function fullPayload() {
  const battery = new BatteryService();
  battery.data = 80;
  const temperature = new TemperatureService();
  temperature.data = 21.5;
  const url = new UrlService();
  url.data = 'https://www.example.com/';
  url.paLevel = -10;
  return testing.makeBlePayload({
    macAddress: Buffer.from('c0ffee123456', 'hex'), shortName: 'beacon', txPower: -25,
    batteryCharge: battery, temperature, url,
  });
}

describe('BlePayload', () => {
  it('gives null for absent fields and the stored address bytes', needsSeam, () => {
    for (const mac of ['', '0102030405060708']) {
      const payload = testing.makeBlePayload({ macAddress: Buffer.from(mac, 'hex') });
      assert.ok(payload instanceof BlePayload);
      assert.ok(Buffer.isBuffer(payload.macAddress));
      assert.equal(hex(payload.macAddress), mac);
      for (const name of ['shortName', 'txPower', 'batteryCharge', 'temperature', 'url']) {
        assert.equal(payload[name], null, name);
      }
    }
  });

  it('presents its fields as fresh copies', needsSeam, () => {
    const payload = fullPayload();
    assert.equal(payload.shortName, 'beacon');
    assert.equal(payload.txPower, -25);
    const mac = payload.macAddress;
    mac.fill(0);
    assert.equal(hex(payload.macAddress), 'c0ffee123456');

    const battery = payload.batteryCharge;
    assert.ok(battery instanceof BatteryService);
    assert.equal(hex(battery.buffer), '04160f1850');
    const temperature = payload.temperature;
    assert.ok(temperature instanceof TemperatureService);
    assert.equal(temperature.data, 21.5);
    const url = payload.url;
    assert.ok(url instanceof UrlService);
    assert.equal(hex(url.buffer), '0e16aafe10f6016578616d706c6500');
    assert.equal(url.data, 'https://www.example.com/');
    assert.equal(url.paLevel, -10);
  });

  it('is not changed through the instances it hands out', needsSeam, () => {
    const payload = fullPayload();
    const first = payload.temperature;
    const second = payload.temperature;
    assert.notEqual(first, second);
    first.data = 99;
    assert.equal(second.data, 21.5);
    assert.equal(payload.temperature.data, 21.5);
    const url = payload.url;
    url.data = 'x';
    url.paLevel = 0;
    assert.equal(payload.url.data, 'https://www.example.com/');
  });

  it('leaves the constructors making records of their own', needsSeam, () => {
    fullPayload().batteryCharge;
    assert.equal(new BatteryService().data, 0);
    assert.equal(new UrlService().paLevel, -25);
  });

  it('refuses receivers that are not a BlePayload', () => {
    const txPower = Object.getOwnPropertyDescriptor(BlePayload.prototype, 'txPower').get;
    for (const self of [{}, BlePayload.prototype, new UrlService()]) {
      throwsNative(() => txPower.call(self), 'InvalidArg', messages.unwrap('BlePayload'));
    }
  });
});
