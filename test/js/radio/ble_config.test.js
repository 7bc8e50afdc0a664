'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { addon } = require('../addon');

const { bleConfig, RadioConfig } = addon;

describe('bleConfig', () => {
  it('returns a RadioConfig holding the BLE preset, whatever it is given', () => {
    for (const rc of [bleConfig(), bleConfig(1, 'x'), bleConfig.call({})]) {
      assert.ok(rc instanceof RadioConfig);
      assert.deepEqual({
        channel: rc.channel, addressLength: rc.addressLength, crcLength: rc.crcLength,
        dataRate: rc.dataRate, paLevel: rc.paLevel, lnaEnable: rc.lnaEnable, autoAck: rc.autoAck,
        autoRetryDelay: rc.autoRetryDelay, autoRetryCount: rc.autoRetryCount,
        payloadLength: rc.payloadLength, dynamicPayloads: rc.dynamicPayloads,
        ackPayloads: rc.ackPayloads, askNoAck: rc.askNoAck, rxDr: rc.rxDr, txDs: rc.txDs, txDf: rc.txDf,
      }, {
        channel: 2, addressLength: 4, crcLength: 0, dataRate: 0, paLevel: 3, lnaEnable: true,
        autoAck: 0, autoRetryDelay: 0, autoRetryCount: 0, payloadLength: 32,
        dynamicPayloads: false, ackPayloads: false, askNoAck: false, rxDr: true, txDs: true, txDf: true,
      });
      assert.equal(rc.txAddress.toString('hex'), '71917d6be7');
      assert.equal(rc.getRxAddress(0).toString('hex'), 'e7e7e7e7e7');
      assert.equal(rc.getRxAddress(1).toString('hex'), '71917d6bc2');
      assert.equal(rc.getRxAddress(2).toString('hex'), 'c3917d6bc2');
      assert.deepEqual([0, 1, 2, 3, 4, 5, 6, 7].map((p) => rc.isRxPipeEnabled(p)),
        [false, true, false, false, false, false, false, false]);
    }
  });

  it('makes a fresh, independent instance on every call', () => {
    const a = bleConfig();
    const b = bleConfig();
    assert.notEqual(a, b);
    a.channel = 40;
    assert.equal(b.channel, 2);
  });

  it('leaves the constructor making default records', () => {
    bleConfig();
    const rc = new RadioConfig();
    assert.equal(rc.channel, 76);
    assert.equal(rc.addressLength, 5);
  });
});
