'use strict';

// Worker threads under load: many workers register the add-on at once while
// the main thread keeps using it, and workers are terminated in the middle
// of their work, round after round. Each thread keeps its own classes,
// construction flag, records and (in the test build) fault plan.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { Worker } = require('node:worker_threads');
const { setImmediate: tick, setTimeout: sleep } = require('node:timers/promises');
const { addon, file, testing } = require('../addon');
const { random } = require('../helpers');
const { gc } = require('../host');

const WORKERS = 8;
const ROUNDS = 4;

// A worker that registers the add-on, checks that native creations give its
// own classes while it creates and drops instances, and reports; with
// `forever` it then keeps working until it is terminated.
const source = `
  const { parentPort, workerData } = require('node:worker_threads');
  const addon = require(workerData.file);
  const testing = addon[Symbol.for('tevra.testing')];
  const url = new addon.UrlService();
  url.data = 'https://www.example.org/';
  const report = { keys: Object.keys(addon), own: true, defaults: true, records: null, rounds: 0 };
  const work = () => {
    const rc = addon.bleConfig();
    report.own &&= rc instanceof addon.RadioConfig && rc.channel === 2;
    report.defaults &&= new addon.RadioConfig().channel === 76;
    if (testing) {
      const payload = testing.makeBlePayload({ macAddress: Buffer.alloc(6), url });
      report.own &&= payload instanceof addon.BlePayload && payload.url instanceof addon.UrlService;
    }
    rc.txAddress = Buffer.from([report.rounds & 0xff]);
    new addon.BatteryService().data = report.rounds & 0xff;
    new addon.TemperatureService().data = report.rounds / 7;
    report.rounds++;
  };
  for (let i = 0; i < workerData.rounds; i++) work();
  if (testing) {
    const before = testing.liveRecords();
    const kept = Array.from({ length: 50 }, () => new addon.RadioConfig());
    report.records = testing.liveRecords() - before;
  }
  parentPort.postMessage(report);
  if (workerData.forever) setInterval(() => { for (let i = 0; i < 50; i++) work(); }, 0);
`;

function start(workerData) {
  const worker = new Worker(source, { eval: true, workerData: { file, ...workerData } });
  const exited = new Promise((resolve) => worker.once('exit', resolve));
  const report = new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
    exited.then((code) => reject(new Error(`worker exited with ${code} before reporting`)));
  });
  return { worker, report, exited };
}

async function collect() {
  for (let i = 0; gc && i < 4; i++) {
    gc();
    await tick();
  }
}

// Main-thread work between awaits, checked as it goes, until `done` settles.
async function useWhile(done) {
  let finished = false;
  done.then(() => { finished = true; }, () => { finished = true; });
  let rounds = 0;
  while (!finished) {
    for (let i = 0; i < 200; i++) {
      const rc = addon.bleConfig();
      assert.ok(rc instanceof addon.RadioConfig);
      assert.equal(new addon.RadioConfig().channel, 76, 'no native creation elsewhere sets our flag');
      const url = new addon.UrlService();
      url.data = 'http://tevra.net';
      assert.equal(url.buffer.length, 13);
      rounds++;
    }
    await tick();
  }
  return rounds;
}

describe('worker threads under load', { timeout: 120_000 }, () => {
  it('register all at once while the main thread uses the add-on', async () => {
    for (let round = 0; round < ROUNDS; round++) {
      const workers = Array.from({ length: WORKERS }, () => start({ rounds: 300 }));
      const reports = Promise.all(workers.map((w) => w.report));
      const mainRounds = await useWhile(reports);
      for (const report of await reports) {
        assert.deepEqual(report, {
          keys: Object.keys(addon), own: true, defaults: true, records: testing ? 50 : null, rounds: 300,
        });
      }
      assert.ok(mainRounds > 0);
      assert.deepEqual(await Promise.all(workers.map((w) => w.exited)), workers.map(() => 0));
    }
  });

  it('are terminated in the middle of their work, round after round', async () => {
    const next = random(4);
    await collect();
    const before = testing?.liveRecords();
    for (let round = 0; round < ROUNDS * 2; round++) {
      const workers = Array.from({ length: WORKERS }, () => start({ rounds: 20, forever: true }));
      const stopped = Promise.all(workers.map(async ({ worker, report }) => {
        assert.equal((await report).own, true);
        await sleep(next.int(20));
        return worker.terminate();
      }));
      await useWhile(stopped);
      assert.deepEqual(await stopped, workers.map(() => 1), 'each worker ended by termination');
    }
    assert.ok(addon.bleConfig() instanceof addon.RadioConfig);
    await collect();
    if (testing && gc) assert.equal(testing.liveRecords(), before, 'this thread counts only its own records');
  });

  it('never see a fault planned on another thread', { skip: !testing && 'needs the test build' }, async () => {
    testing.fail('napi_get_cb_info', { status: 9, keep: true });
    try {
      const { report } = start({ rounds: 100 });
      assert.equal((await report).own, true);
      assert.throws(() => new addon.RadioConfig(), { code: 'GenericFailure' });
    } finally {
      testing.reset();
    }
    assert.equal(new addon.RadioConfig().channel, 76);
  });
});
