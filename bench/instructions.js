#!/usr/bin/env node
// npm run bench:instructions: instructions executed per call of each
// benchmarked operation, reference add-on against product, counted by
// valgrind's callgrind. Only what runs inside the add-ons' callbacks and
// finalisers is counted (the Node-API calls they make included), so the
// count is the same from run to run and the `added` column, product less
// reference per call, is exactly the work the product's layer adds. Time on
// a shared machine is noisy; this count is not, and it tells whether a timed
// ratio above 1 is work or luck.
//
//   node --expose-gc bench/instructions.js [--count 1000] [--filter REGEX]
//        [--no-build] [--product PATH] [--jitless]
//
// Needs valgrind (Debian package valgrind). Each figure is the count of a
// valgrind run of 2 x `count` calls less that of a run of `count` calls,
// divided by `count`: what the first calls pay once (lazy binding, first
// allocations, the optimising compiler's warm-up) cancels out. The JIT is on,
// as in production; --jitless runs node's interpreter alone.
'use strict';

const { spawn, spawnSync } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');
const { build, parseArgs, ensureExposedGc, immediate, root } = require('./build.js');
const OPS = require('./ops.js');
const { pool } = require('../scripts/shared');

// The functions whose execution is counted, per add-on.
const TOGGLES = {
  reference: ['radio_*', 'battery_*', 'temperature_*', 'url_*', 'ble_config', 'finalize_record'],
  product: ['*addon::getter<*', '*addon::setter<*', '*addon::method<*', '*addon::construct<*',
    '*addon::(anonymous?namespace)::ble_config*', '*addon::class_finalize*'],
};

async function child(options) {
  const lib = require(path.resolve(options.lib));
  const op = OPS.find((o) => o.name === options.op);
  const count = Number(options.count);
  const run = new Function('lib', 'dno', `'use strict'; ${op.setup}\nreturn function op() { ${op.body} };`)(
    lib, () => {});
  for (let i = 0; i < count; i++) run();
  for (let i = 0; i < 3; i++) {
    globalThis.gc();
    await immediate();
  }
}

function collected(impl, lib, op, count, jitless) {
  const args = ['--tool=callgrind', '--callgrind-out-file=/dev/null',
    ...TOGGLES[impl].map((t) => `--toggle-collect=${t}`),
    process.execPath, ...(jitless ? ['--jitless'] : []), '--expose-gc', __filename, '--child', '--lib', lib, '--op', op,
    '--count', String(count)];
  return new Promise((resolve, reject) => {
    const proc = spawn('valgrind', args, { stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    proc.stderr.on('data', (chunk) => (err += chunk));
    proc.on('error', reject);
    proc.on('close', (status) => {
      const match = /Collected\s*:\s*([\d,]+)/.exec(err);
      if (status !== 0 || !match) {
        reject(new Error(`valgrind failed for ${impl} ${op}:\n${err.slice(-2000)}`));
      } else {
        resolve(Number(match[1].replace(/,/g, '')));
      }
    });
  });
}

async function main() {
  if (!ensureExposedGc(__filename)) return;
  const options = parseArgs(process.argv.slice(2), {
    count: 1000, filter: '', build: true, child: false, product: undefined, jitless: false,
  });
  if (options.child) return child(options);
  if (spawnSync('valgrind', ['--version']).status !== 0) {
    console.log('bench:instructions needs valgrind (Debian package valgrind); skipped');
    return;
  }
  if (options.build) build();
  const libs = {
    reference: path.join(root, 'build', 'bench', 'Release', 'tevra_reference.node'),
    product: options.product
      ? path.resolve(options.product)
      : path.join(root, 'build', 'bench', 'Release', 'tevra_node.node'),
  };
  const count = Number(options.count);
  const filter = new RegExp(options.filter || '.', 'i');
  const jitless = options.jitless === true;
  console.log(`tevra instructions per call (callgrind, ${2 * count} less ${count} calls, `
    + `${jitless ? 'node --jitless' : 'JIT on'}); added = product - reference`);
  console.log('');
  const head = ['operation', 'reference', 'product', 'added', 'prod/ref'];
  const widths = [28, 10, 10, 7, 8];
  const line = (cells) =>
    cells.map((c, i) => (i === 0 ? String(c).padEnd(widths[i]) : String(c).padStart(widths[i])))
      .join('  ');
  console.log(line(head));
  console.log(line(widths.map((w) => '-'.repeat(w))));
  const ops = OPS.filter((o) => filter.test(o.name));
  const jobs = [];
  for (const op of ops) {
    for (const impl of ['reference', 'product']) {
      for (const n of [2 * count, count]) {
        jobs.push(() => collected(impl, libs[impl], op.name, n, jitless));
      }
    }
  }
  // Counts do not depend on load, so the runs can share the machine.
  const width = Math.max(1, Math.min(8, Math.floor((os.availableParallelism?.() ?? 2) / 2)));
  const counts = await pool(jobs, width);
  ops.forEach((op, k) => {
    const [r2, r1, p2, p1] = counts.slice(4 * k, 4 * k + 4);
    const reference = (r2 - r1) / count;
    const product = (p2 - p1) / count;
    console.log(line([op.name, reference.toFixed(0), product.toFixed(0),
      (product - reference).toFixed(0), (product / reference).toFixed(3)]));
  });
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
