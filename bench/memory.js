#!/usr/bin/env node
// npm run bench:memory: what instances cost in memory, for the reference
// add-on, the product and the plain JavaScript classes.
//
//   live   bytes per live instance: N instances kept in an array, measured
//          after collections and the finaliser drain, against the same
//          process just before they were made. rss is the resident set
//          (everything: V8 heap pages, the records, the host's per-object
//          bookkeeping); heap is V8's used heap; native is rss minus V8's
//          committed heap, i.e. what lives outside V8's heap.
//   churn  growth after creating and dropping M instances in batches, with
//          the event loop turning between batches as in an application (the
//          host runs Node-API finalisers from it): resident set after the
//          churn and a final collection, less the resident set after a
//          warm-up batch; and the slope, resident bytes gained per instance
//          from the first million to the last (0 when nothing is left behind).
//
// Every measurement runs in a process of its own.
//
//   node --expose-gc bench/memory.js [--live 1000000] [--churn 4000000]
//        [--no-build] [--product PATH] [--json FILE]
'use strict';

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { build, load, parseArgs, ensureExposedGc, immediate } = require('./build.js');

const KINDS = {
  RadioConfig: (lib) => () => new lib.RadioConfig(),
  'bleConfig()': (lib) => () => lib.bleConfig(),
  BatteryService: (lib) => () => new lib.BatteryService(),
  TemperatureService: (lib) => () => new lib.TemperatureService(),
  UrlService: (lib) => () => new lib.UrlService(),
};
const IMPLS = ['reference', 'product', 'js'];
const BATCH = 100_000;

async function settle() {
  for (let i = 0; i < 3; i++) {
    globalThis.gc();
    await immediate();
    await immediate();
  }
}

const usage = () => {
  const u = process.memoryUsage();
  return { rss: u.rss, heapUsed: u.heapUsed, heapTotal: u.heapTotal, external: u.external };
};

async function live(make, count) {
  const keep = new Array(count).fill(null);
  for (let i = 0; i < BATCH; i++) make();
  await settle();
  const before = usage();
  for (let i = 0; i < count; i++) keep[i] = make();
  await settle();
  const after = usage();
  const per = (key) => (after[key] - before[key]) / count;
  const result = {
    rss: per('rss'),
    heap: per('heapUsed'),
    native: per('rss') - per('heapTotal'),
    external: per('external'),
    kept: keep.length,
  };
  keep.length = 0;
  return result;
}

// Resident set after a warm-up batch, after the first million, and after
// `count`; the slope between the last two is what each instance leaves behind.
async function churn(make, count) {
  const first = Math.min(1_000_000, count / 2);
  const run = async (n) => {
    for (let made = 0; made < n; made += BATCH) {
      for (let i = 0; i < BATCH; i++) make();
      await immediate();
    }
    await settle();
    return usage();
  };
  const start = await run(BATCH);
  const middle = await run(first);
  const end = await run(count - first);
  return {
    rss: end.rss - start.rss,
    heap: end.heapUsed - start.heapUsed,
    slope: (end.rss - middle.rss) / (count - first),
    count,
  };
}

async function child(options) {
  const [mode, implName, kind] = [options.mode, options.impl, options.kind];
  const impl = load({ build: false, product: options.product, fresh: true }).find(
    (i) => i.name === implName,
  );
  const make = KINDS[kind](impl.lib);
  const result =
    mode === 'live' ? await live(make, Number(options.live)) : await churn(make, Number(options.churn));
  process.stdout.write(JSON.stringify(result));
}

function runChild(options, mode, impl, kind) {
  const args = ['--expose-gc', __filename, '--child', '--mode', mode, '--impl', impl,
    '--kind', kind, '--live', String(options.live), '--churn', String(options.churn)];
  if (options.product) args.push('--product', options.product);
  const result = spawnSync(process.execPath, args, { encoding: 'utf8', maxBuffer: 1 << 20 });
  if (result.status !== 0) {
    process.stderr.write(result.stderr);
    throw new Error(`memory benchmark process (${mode} ${impl} ${kind}) failed`);
  }
  return JSON.parse(result.stdout);
}

const lpad = (text, width) => String(text).padStart(width);
const pad = (text, width) => String(text).padEnd(width);
const bytes = (n) => n.toFixed(1);
const mb = (n) => (n / 1048576).toFixed(1);

async function main() {
  if (!ensureExposedGc(__filename)) return;
  const options = parseArgs(process.argv.slice(2), {
    live: 1_000_000, churn: 4_000_000, build: true, child: false, product: undefined, json: undefined,
  });
  if (options.child) return child(options);
  if (options.build) build();

  const results = {};
  for (const kind of Object.keys(KINDS)) {
    results[kind] = {};
    for (const impl of IMPLS) {
      process.stderr.write(`  ${kind} ${impl}\n`);
      results[kind][impl] = {
        live: runChild(options, 'live', impl, kind),
        churn: runChild(options, 'churn', impl, kind),
      };
    }
  }

  console.log(`tevra memory benchmark: bytes per live instance (${options.live} kept), and growth`);
  console.log(`after creating and dropping ${options.churn} (Node ${process.version})`);
  console.log('');
  const head = ['instances', 'impl', 'rss B', 'heap B', 'native B', 'churn rss MB', 'churn heap MB',
    'slope B'];
  const widths = [20, 9, 8, 8, 9, 13, 14, 8];
  const line = (cells) =>
    cells.map((c, i) => (i < 2 ? pad(c, widths[i]) : lpad(c, widths[i]))).join('  ');
  console.log(line(head));
  console.log(line(widths.map((w) => '-'.repeat(w))));
  for (const [kind, byImpl] of Object.entries(results)) {
    for (const impl of IMPLS) {
      const r = byImpl[impl];
      console.log(line([kind, impl, bytes(r.live.rss), bytes(r.live.heap), bytes(r.live.native),
        mb(r.churn.rss), mb(r.churn.heap), r.churn.slope.toFixed(3)]));
    }
  }
  console.log('');
  for (const kind of Object.keys(KINDS)) {
    const diff = results[kind].product.live.rss - results[kind].reference.live.rss;
    console.log(`${pad(kind, 20)} product - reference: ${diff >= 0 ? '+' : ''}${bytes(diff)} B per live instance`);
  }
  const radio = results.RadioConfig.product.live.rss - results.RadioConfig.reference.live.rss;
  console.log(radio <= 16 ? 'RadioConfig within reference + 16 B' : 'RadioConfig over reference + 16 B');
  if (options.json) fs.writeFileSync(path.resolve(options.json), JSON.stringify(results, null, 2));
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
