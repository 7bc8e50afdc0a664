'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { addon, file } = require('../addon');

const CLASSES = {
  BlePayload: ['batteryCharge', 'macAddress', 'shortName', 'temperature', 'txPower', 'url'],
  BatteryService: ['buffer', 'data'],
  RadioConfig: [
    'ackPayloads', 'addressLength', 'askNoAck', 'autoAck', 'autoRetryCount', 'autoRetryDelay',
    'channel', 'closeRxPipe', 'crcLength', 'dataRate', 'dynamicPayloads', 'getRxAddress',
    'isRxPipeEnabled', 'lnaEnable', 'paLevel', 'payloadLength', 'rxDr', 'setAutoRetries',
    'setRxAddress', 'txAddress', 'txDf', 'txDs',
  ],
  UrlService: ['buffer', 'data', 'paLevel'],
  TemperatureService: ['buffer', 'data'],
};

describe('exports object', () => {
  it('holds the exports in their fixed order, as plain data properties', () => {
    assert.deepEqual(Object.getOwnPropertyNames(addon), [
      'bleConfig', 'PaLevel', 'DataRate', 'CrcLength', 'FifoState', ...Object.keys(CLASSES),
    ]);
    for (const name of Object.getOwnPropertyNames(addon)) {
      const descriptor = Object.getOwnPropertyDescriptor(addon, name);
      assert.deepEqual([descriptor.writable, descriptor.enumerable, descriptor.configurable],
        [true, true, true], name);
    }
    assert.equal(typeof addon.bleConfig, 'function');
    assert.equal(addon.bleConfig.name, 'bleConfig');
  });

  it('is what the package main gives', { skip: !file.endsWith('tevra_node.node') }, () => {
    assert.equal(require(path.join(__dirname, '..', '..', '..')), addon);
  });
});

describe('classes', () => {
  for (const [name, members] of Object.entries(CLASSES)) {
    it(`${name} has exactly its members on the prototype, in name order`, () => {
      const proto = addon[name].prototype;
      assert.deepEqual(Object.getOwnPropertyNames(proto).filter((n) => n !== 'constructor'), members);
      assert.equal(proto.constructor, addon[name]);
      const own = ['length', 'name', 'prototype', 'arguments', 'caller'];
      const statics = Object.getOwnPropertyNames(addon[name]).filter((n) => !own.includes(n));
      assert.deepEqual(statics, [], 'no static members');
      for (const member of members) {
        const d = Object.getOwnPropertyDescriptor(proto, member);
        assert.equal(d.enumerable, true, member);
        assert.equal(d.configurable, true, member);
      }
    });
  }

  it('describes accessors, read-only accessors and methods', () => {
    const proto = addon.RadioConfig.prototype;
    const channel = Object.getOwnPropertyDescriptor(proto, 'channel');
    assert.equal(typeof channel.get, 'function');
    assert.equal(typeof channel.set, 'function');
    const count = Object.getOwnPropertyDescriptor(proto, 'autoRetryCount');
    assert.equal(typeof count.get, 'function');
    assert.equal(count.set, undefined);
    const close = Object.getOwnPropertyDescriptor(proto, 'closeRxPipe');
    assert.equal(typeof close.value, 'function');
    assert.equal(close.writable, true);
    for (const member of CLASSES.BlePayload) {
      assert.equal(Object.getOwnPropertyDescriptor(addon.BlePayload.prototype, member).set, undefined);
    }
  });

  it('gives instances no own properties', () => {
    for (const name of ['RadioConfig', 'BatteryService', 'TemperatureService', 'UrlService']) {
      assert.deepEqual(Reflect.ownKeys(new addon[name]()), [], name);
    }
  });

  it('does not let scripts make a BlePayload', () => {
    for (const make of [() => new addon.BlePayload(), () => addon.BlePayload(), () => Reflect.construct(addon.BlePayload, [1])]) {
      assert.throws(make, (error) => {
        assert.ok(error instanceof Error);
        assert.equal(error.message, 'Class contains no `constructor`, can not new it!');
        assert.equal('code' in error, false);
        return true;
      });
    }
  });
});
