#!/usr/bin/env node
// Finalizers run only when the event loop turns: instances made in one
// synchronous loop keep their native records (and the memory behind them)
// until the loop ends, while the same instances made in batches with
// setImmediate between them are given back batch by batch.
//
// Runs each shape in a fresh process on the same host and prints the peak
// resident memory above the start. The check is a bounded comparison, not
// a timing: yielding peaks at less than half of what the one loop peaks at.
//
//   node test/load/sync_loop.js [--instances N] [--batches B]
//   (defaults: 5 batches of 200000; docs/platforms.md has figures of --instances 1000000)
//
// TEVRA_ADDON picks the build, as for the suites. Runs on Node.js, Bun and
// Deno alike (`deno run -A test/load/sync_loop.js`).
'use strict';

const { spawnSync } = require('node:child_process');
const host = require('../js/host');

const option = (name, fallback) => {
  const index = process.argv.indexOf(name);
  return index > 0 ? Number(process.argv[index + 1]) : fallback;
};
const INSTANCES = option('--instances', 200_000);
const BATCHES = option('--batches', 5);
const MiB = 1024 * 1024;

// One shape, in this process: makes `batches` x `instances` instances and drops
// each at once; prints the start and peak resident memory in MiB.
async function shape(yielding, instances, batches) {
  const { addon } = require('../js/addon');
  const rss = () => process.memoryUsage.rss();
  const start = rss();
  let peak = start;
  for (let batch = 0; batch < batches; batch++) {
    for (let i = 0; i < instances; i++) {
      const rc = new addon.RadioConfig();
      rc.channel = i & 0x7f;
    }
    peak = Math.max(peak, rss());
    if (yielding) await new Promise((resolve) => setImmediate(resolve));
  }
  await new Promise((resolve) => setImmediate(resolve));
  process.stdout.write(JSON.stringify({ start: start / MiB, peak: peak / MiB, after: rss() / MiB }));
}

function measure(yielding) {
  const source = `require(${JSON.stringify(__filename)}).shape(${yielding}, ${INSTANCES}, ${BATCHES})`;
  const result = spawnSync(process.execPath, host.evalArgs(source), {
    encoding: 'utf8', env: { ...process.env, NO_COLOR: '1' }, maxBuffer: 1024 * 1024,
  });
  if (result.status !== 0) throw new Error(`the ${yielding ? 'yielding' : 'one-loop'} run failed:\n${result.stderr}`);
  return JSON.parse(result.stdout);
}

function main() {
  const runs = { 'one synchronous loop': measure(false), 'setImmediate between batches': measure(true) };
  const growth = (run) => run.peak - run.start;
  console.log(`sync_loop (${host.name} ${process.versions[host.name]}): ${BATCHES} x ${INSTANCES} RadioConfig instances`);
  for (const [name, run] of Object.entries(runs)) {
    console.log(`  ${name.padEnd(30)} RSS ${run.start.toFixed(0)} -> peak ${run.peak.toFixed(0)} MiB ` +
      `(+${growth(run).toFixed(0)}), ${run.after.toFixed(0)} MiB after one more turn`);
  }
  const [oneLoop, yielding] = Object.values(runs).map(growth);
  if (!(yielding < oneLoop / 2)) {
    console.error(`sync_loop: yielding grew RSS by ${yielding.toFixed(0)} MiB, not less than half of ` +
      `the one loop's ${oneLoop.toFixed(0)} MiB`);
    process.exit(1);
  }
}

if (require.main === module) main();
module.exports = { shape };
