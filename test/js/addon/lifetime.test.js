'use strict';

// Records live exactly as long as their script objects.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { setImmediate: tick } = require('node:timers/promises');
const { addon, testing } = require('../addon');
const { gc } = require('../host');

const collect = async () => {
  for (let i = 0; i < 4; i++) {
    gc();
    await tick();
  }
};

describe('record lifetime', { skip: testing && gc ? false : 'needs the test build and --expose-gc' }, () => {
  it('frees the record of every collected instance', async () => {
    await collect();
    const baseline = testing.liveRecords();
    let keep = [];
    for (let i = 0; i < 200; i++) {
      keep.push(new addon.RadioConfig(), addon.bleConfig(), new addon.BatteryService(),
        new addon.TemperatureService(), new addon.UrlService());
    }
    keep.push(...(() => {
      const url = new addon.UrlService();
      const payload = testing.makeBlePayload({ macAddress: Buffer.alloc(6), url });
      return [url, payload, payload.url];
    })());
    assert.equal(testing.liveRecords(), baseline + 1000 + 3);
    keep = null; // eslint-disable-line no-useless-assignment -- lets the collector take them
    await collect();
    assert.equal(testing.liveRecords(), baseline);
  });

  it('keeps records whose objects are still reachable', async () => {
    const rc = new addon.RadioConfig();
    rc.channel = 9;
    await collect();
    assert.equal(rc.channel, 9);
  });
});
