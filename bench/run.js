#!/usr/bin/env node
// npm run bench: every benchmarked operation on the reference add-on, the
// product and the plain JavaScript classes, in the same process, interleaved
// round by round (reference, product, js; then js, product, reference; ...).
// Each round gives one figure per implementation (the median sample of one
// mitata measurement); the table shows the median over all rounds, the
// median and quartiles of the per-round ratios product / reference (the
// figure the targets apply to), the ratio of the medians, and the range of
// the ratio over the processes.
//
// The rounds are spread over several processes, each of which loads fresh
// copies of the two add-ons: where a shared library's code lands in memory
// can move one member's time by 10-20% for the whole life of a process (the
// same bytes, copied to another file, run at another speed), so a single
// process can be lucky or unlucky for one implementation. Pooling processes
// averages that out; the per-process column shows how large it was.
//
//   node --expose-gc bench/run.js [--processes 6] [--rounds 4] [--time 25]
//        [--block 4] [--filter REGEX] [--json FILE] [--no-build]
//        [--product PATH] [--calibrate]
//
// --rounds is per process (even: mirror pairs), --processes best a multiple
// of 3, --time the mitata budget of one measurement in ms, --block the length
// in ms of one timed block of an allocating operation. --product benchmarks
// another build of the product (a scratch copy with a patch, say);
// --calibrate puts a second copy of the reference in the product's place, so
// that every ratio should be 1 and its spread shows what the method can
// resolve on this machine.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { performance } = require('node:perf_hooks');
const { build, load, parseArgs, ensureExposedGc, immediate, root } = require('./build.js');
const OPS = require('./ops.js');

const TARGETS = { member: 1.1, creation: 1.15 };

const median = (values) => quantile(values, 0.5);
function quantile(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (sorted.length - 1) * q;
  const low = Math.floor(at);
  const high = Math.ceil(at);
  return sorted[low] + (sorted[high] - sorted[low]) * (at - low);
}

const minorGc = () => globalThis.gc({ type: 'minor' });

// One operation compiled for one implementation. A 'pure' operation is a
// function of one operation, which mitata runs in batches. An 'alloc'
// operation is a block of `count` operations followed by a young-generation
// collection and a turn of the event loop, in which the host runs the
// Node-API finalisers of whatever the collection found dead (external
// Buffer bytes, wrapped records): each block pays for its own garbage.
function compile(op, lib, dno, count) {
  const source =
    op.kind === 'pure'
      ? `'use strict'; ${op.setup}\nreturn function op() { ${op.body} };`
      : `'use strict'; ${op.setup}\nreturn async function block() {\n` +
        `  for (let i = 0; i < ${count}; i++) { ${op.body} }\n` +
        '  minorGc();\n  await immediate();\n};';
  return new Function('lib', 'dno', 'minorGc', 'immediate', source)(lib, dno, minorGc, immediate);
}

function checkValue(op, lib) {
  try {
    const value = new Function('lib', 'dno', `'use strict'; ${op.setup}\n${op.check}`)(lib, () => {});
    return JSON.stringify(value);
  } catch (error) {
    return `threw ${error.code ?? ''} ${error.message}`;
  }
}

// Operations per block: about `blockMs` of the reference's work.
async function blockLength(op, lib, dno, blockMs) {
  const probe = 1000;
  const unit = compile(op, lib, dno, probe);
  let best = Infinity;
  for (let i = 0; i < 5; i++) {
    const t0 = performance.now();
    await unit();
    best = Math.min(best, performance.now() - t0);
  }
  const count = Math.round((blockMs / best) * probe / 100) * 100;
  return Math.min(Math.max(count, 200), 1_000_000);
}

function machine() {
  const cpus = os.cpus();
  return {
    node: process.version,
    v8: process.versions.v8,
    cpu: cpus[0]?.model ?? 'unknown',
    cores: os.availableParallelism?.() ?? cpus.length,
    date: new Date().toISOString().slice(0, 16).replace('T', ' '),
  };
}

// Orders of (reference, product, js) = (0, 1, 2): A B C then C B A, and the
// same for the two rotations.
const SCHEDULE = [[0, 1, 2], [2, 1, 0], [1, 2, 0], [0, 2, 1], [2, 0, 1], [1, 0, 2]];

// A fixed shuffle per seed (seed 0 keeps the order).
function shuffled(items, seed) {
  const result = [...items];
  let state = (Math.imul(seed, 2654435761) + 1) >>> 0;
  const next = () => (state = (Math.imul(state, 1103515245) + 12345) >>> 0) / 2 ** 32;
  if (seed === 0) return result;
  for (let i = result.length - 1; i > 0; i--) {
    const j = Math.floor(next() * (i + 1));
    [result[i], result[j]] = [result[j], result[i]];
  }
  return result;
}

// Between measurements: a full collection, and the finalisers it queued run,
// so that no measurement pays for what the one before it left behind.
async function reset() {
  globalThis.gc();
  await immediate();
  await immediate();
}

// One process's share: every operation, `rounds` interleaved rounds. Process
// number `index` starts at mirror pair `index` mod 3 of the schedule, so that
// over a multiple of three processes every order is run equally often.
async function child(options) {
  const rounds = Number(options.rounds);
  const schedule = 2 * (Number(options.index ?? 0) % 3);
  const time = Number(options.time) * 1e6;
  const { measure, do_not_optimize: dno } = await import('mitata');
  // Odd processes load the product first: load order is balanced too.
  const productFirst = Number(options.index ?? 0) % 2 === 1;
  const impls = load({ build: false, product: options.product, fresh: true, productFirst });
  const filter = new RegExp(options.filter || '.', 'i');
  // Each process takes the operations in an order of its own: what ran
  // before an operation (the JIT code, the collector's and the allocator's
  // state, the CPU's predictors) then differs from process to process and
  // averages out, rather than favouring the same operation every time.
  const ops = shuffled(OPS.filter((o) => filter.test(o.name)), Number(options.index ?? 0));
  const results = [];
  for (const op of ops) {
    const checks = impls.map((impl) => checkValue(op, impl.lib));
    // Reference and product share one block length, set by the reference;
    // the JavaScript classes get their own, as long in time, so that the
    // fixed cost of the collection at the end of a block weighs the same.
    const blockMs = Number(options.block);
    const count = op.kind === 'alloc' ? await blockLength(op, impls[0].lib, dno, blockMs) : 1;
    const jsCount = op.kind === 'alloc' ? await blockLength(op, impls[2].lib, dno, blockMs) : 1;
    const counts = [count, count, jsCount];
    const units = impls.map((impl, i) => compile(op, impl.lib, dno, counts[i]));
    // mitata's own collection before a measurement is turned off: reset()
    // collects and then lets the finalisers run, outside the timed region.
    const measureOptions =
      op.kind === 'pure'
        ? { gc: false, min_samples: 12 }
        : { gc: false, min_samples: 4, warmup_samples: 1 };
    const samples = { reference: [], product: [], js: [] };
    // Allocating operations are noisier (the host's allocator and collector
    // are in every block): twice the rounds, each half as long.
    const opRounds = op.kind === 'alloc' ? 2 * rounds : rounds;
    const opTime = op.kind === 'alloc' ? time / 2 : time;
    for (let round = -1; round < opRounds; round++) {
      // Round -1 warms up. Then one order per round, each followed by its
      // mirror image: every implementation takes every position equally
      // often, so none is favoured by what ran just before it.
      const order = round < 0 ? SCHEDULE[0] : SCHEDULE[(round + schedule) % SCHEDULE.length];
      for (const i of order) {
        await reset();
        const budget = round < 0 ? opTime / 4 : opTime;
        const stats = await measure(units[i], { ...measureOptions, min_cpu_time: budget });
        if (round >= 0) samples[impls[i].name].push(stats.p50 / counts[i]);
      }
    }
    results.push({ name: op.name, checks, block: op.kind === 'alloc' ? count : undefined, samples });
    const med = (k) => ns(median(samples[k]));
    process.stderr.write(
      `  [${process.pid}] ${pad(op.name, 28)} ref ${lpad(med('reference'), 6)}` +
        `  prod ${lpad(med('product'), 6)}  js ${lpad(med('js'), 6)}\n`,
    );
  }
  process.stdout.write(JSON.stringify(results));
}

function runChild(options, index) {
  const args = [...(options.nodeFlags ? String(options.nodeFlags).split(' ') : []),
    '--expose-gc', __filename, '--child', '--index', String(index),
    '--rounds', String(options.rounds),
    '--time', String(options.time), '--block', String(options.block)];
  if (options.filter) args.push('--filter', options.filter);
  if (options.product) args.push('--product', options.product);
  return new Promise((resolve, reject) => {
    const proc = spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    proc.stdout.on('data', (chunk) => (out += chunk));
    proc.on('error', reject);
    proc.on('close', (code) => {
      if (code !== 0) reject(new Error(`benchmark process exited with ${code}`));
      else resolve(JSON.parse(out));
    });
  });
}

function summarise(op, perProcess) {
  const samples = { reference: [], product: [], js: [] };
  const processRatios = [];
  for (const result of perProcess) {
    for (const k of Object.keys(samples)) samples[k].push(...result.samples[k]);
    processRatios.push(median(result.samples.product) / median(result.samples.reference));
  }
  const med = Object.fromEntries(Object.entries(samples).map(([k, v]) => [k, median(v)]));
  const perRound = samples.product.map((p, i) => p / samples.reference[i]);
  const checks = perProcess[0].checks;
  return {
    name: op.name,
    group: op.group,
    kind: op.kind,
    block: perProcess[0].block,
    median: med,
    ratio: med.product / med.reference,
    paired: { median: median(perRound), q1: quantile(perRound, 0.25), q3: quantile(perRound, 0.75) },
    processes: { min: Math.min(...processRatios), max: Math.max(...processRatios) },
    target: TARGETS[op.group],
    mismatch: checks.some((c) => c !== checks[0]) ? checks : undefined,
    samples,
  };
}

const pad = (text, width) => String(text).padEnd(width);
const lpad = (text, width) => String(text).padStart(width);
const ns = (value) => (value >= 1000 ? value.toFixed(0) : value >= 10 ? value.toFixed(1) : value.toFixed(2));

function table(results) {
  const head = ['operation', 'reference', 'product', 'js', 'prod/ref', 'q1-q3', 'of medians',
    'per process', 'target', ''];
  const rows = results.map((r) => [
    r.name,
    ns(r.median.reference),
    ns(r.median.product),
    ns(r.median.js),
    r.paired.median.toFixed(3),
    `${r.paired.q1.toFixed(2)}-${r.paired.q3.toFixed(2)}`,
    r.ratio.toFixed(3),
    `${r.processes.min.toFixed(2)}-${r.processes.max.toFixed(2)}`,
    r.target.toFixed(2),
    (r.paired.median <= r.target ? 'ok' : 'MISS') + (r.mismatch ? ' MISMATCH' : ''),
  ]);
  const widths = head.map((h, i) => Math.max(h.length, ...rows.map((row) => row[i].length)));
  const line = (cells) =>
    cells
      .map((c, i) => (i === 0 || i === 5 || i >= 7 ? pad(c, widths[i]) : lpad(c, widths[i])))
      .join('  ')
      .trimEnd();
  return [line(head), line(widths.map((w) => '-'.repeat(w))), ...rows.map(line)].join('\n');
}

async function main() {
  if (!ensureExposedGc(__filename)) return;
  const options = parseArgs(process.argv.slice(2), {
    processes: 6, rounds: 4, time: 25, block: 4, filter: '', build: true, child: false,
    product: undefined, json: undefined, calibrate: false,
  });
  if (options.calibrate) {
    options.product = path.join(root, 'build', 'bench', 'Release', 'tevra_reference.node');
  }
  if (options.child) return child(options);

  if (options.build) build();
  const processes = Number(options.processes);
  const info = machine();
  const filter = new RegExp(options.filter || '.', 'i');
  const ops = OPS.filter((op) => filter.test(op.name));
  console.log(
    `tevra benchmark: ns/op, median of ${processes} processes x ${options.rounds} interleaved rounds`,
  );
  console.log(`${info.cpu}, ${info.cores} cores; Node ${info.node} (V8 ${info.v8}); ${info.date}`);
  if (options.calibrate) console.log('calibration: the product column is a second copy of the reference');
  else if (options.product) console.log(`product: ${path.resolve(options.product)}`);

  const perProcess = [];
  for (let p = 0; p < processes; p++) perProcess.push(await runChild(options, p));
  const results = ops.map((op) =>
    summarise(op, perProcess.map((r) => r.find((x) => x.name === op.name))),
  );

  for (const r of results.filter((x) => x.mismatch)) {
    console.log(`warning: ${r.name}: the implementations disagree:`);
    ['reference', 'product', 'js'].forEach((k, i) => console.log(`  ${k}: ${r.mismatch[i]}`));
  }
  console.log('');
  console.log(table(results));
  console.log('');
  console.log('reference, product, js: median ns/op over all rounds. prod/ref: median over the');
  console.log('rounds of product/reference measured back to back in one round (the figure the');
  console.log('targets apply to: a change of machine load between rounds cancels out), q1-q3 its');
  console.log('quartiles; of medians: product median / reference median; per process: lowest');
  console.log('and highest of the per-process ratios of medians. Allocating operations are timed');
  console.log('in blocks that end with a young-generation collection and the finaliser drain;');
  console.log('block lengths:');
  console.log(
    '  ' + results.filter((r) => r.block).map((r) => `${r.name} ${r.block}`).join(', '),
  );
  const misses = results.filter((r) => r.paired.median > r.target);
  console.log(
    misses.length === 0
      ? 'every operation within its target'
      : `${misses.length} over target: ${misses.map((r) => r.name).join(', ')}`,
  );
  if (options.json) {
    fs.writeFileSync(
      options.json,
      JSON.stringify({ machine: info, processes, rounds: Number(options.rounds), results }, null, 2),
    );
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
