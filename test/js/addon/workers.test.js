'use strict';

// Each worker thread registers the module in its own environment.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { Worker } = require('node:worker_threads');
const { addon, file } = require('../addon');

const source = `
  const { parentPort, workerData } = require('node:worker_threads');
  const addon = require(workerData.file);
  const rc = addon.bleConfig();
  const fresh = new addon.RadioConfig();
  parentPort.postMessage({
    own: rc instanceof addon.RadioConfig,
    channel: rc.channel,
    fresh: fresh.channel,
    keys: Object.keys(addon),
  });
`;

function runWorker() {
  return new Promise((resolve, reject) => {
    const worker = new Worker(source, { eval: true, workerData: { file } });
    worker.once('message', resolve);
    worker.once('error', reject);
  });
}

describe('worker threads', () => {
  it('give each thread its own classes and exports', async () => {
    const results = await Promise.all(Array.from({ length: 8 }, runWorker));
    for (const result of results) {
      assert.deepEqual(result, { own: true, channel: 2, fresh: 76, keys: Object.keys(addon) });
    }
    const rc = addon.bleConfig();
    assert.ok(rc instanceof addon.RadioConfig);
    assert.equal(new addon.RadioConfig().channel, 76);
  });

  it('survive being started and terminated repeatedly', async () => {
    for (let round = 0; round < 10; round++) {
      const worker = new Worker(`${source}; setInterval(() => new (require(workerData.file).UrlService)(), 1);`,
        { eval: true, workerData: { file } });
      await new Promise((resolve) => worker.once('message', resolve));
      await worker.terminate();
    }
    assert.equal(addon.bleConfig().channel, 2);
  });
});
