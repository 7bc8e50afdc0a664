#!/usr/bin/env node
// node bench/load.js: what `require('tevra/advertising')` costs a fresh
// process, against the load of an empty add-on (a module whose
// registration returns its exports untouched, built here with the C
// compiler into build/bench-load). Each sample is a new process that times
// its one require with performance.now(), after a require of an empty
// script that warms the module loader; the two alternate, and the table
// shows the median of each and their ratio.
//
//   node bench/load.js [--processes 40]
'use strict';

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { parseArgs, root } = require('./build.js');

const out = path.join(root, 'build', 'bench-load');
const emptyAddon = path.join(out, 'empty.node');
const warm = path.join(out, 'warm.js');

function buildEmpty() {
  if (fs.existsSync(emptyAddon)) return;
  fs.mkdirSync(out, { recursive: true });
  fs.writeFileSync(warm, '');
  const source = path.join(out, 'empty.c');
  fs.writeFileSync(source, '#include <node_api.h>\n'
    + 'napi_value napi_register_module_v1(napi_env env, napi_value exports) {\n'
    + '  (void)env;\n  return exports;\n}\n');
  const include = path.join(path.dirname(require.resolve('node-api-headers/package.json')), 'include');
  const built = spawnSync('cc', ['-shared', '-fPIC', '-O2', `-I${include}`, source, '-o', emptyAddon], { stdio: 'inherit' });
  if (built.status !== 0) throw new Error('building the empty add-on failed');
}

// The loader itself is warmed first by an empty script, so that only the
// module's own cost is timed.
function sample(file) {
  const script = `require(${JSON.stringify(warm)}); const t = performance.now(); require(${JSON.stringify(file)}); `
    + 'process.stdout.write(String(performance.now() - t));';
  const run = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(run.stderr);
  return Number(run.stdout);
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

function main() {
  const options = parseArgs(process.argv.slice(2), { processes: 40 });
  buildEmpty();
  const targets = { 'empty add-on': emptyAddon, 'tevra/advertising': path.join(root, 'advertising.js') };
  const samples = Object.fromEntries(Object.keys(targets).map((name) => [name, []]));
  for (let i = 0; i < Number(options.processes); i++) {
    const names = Object.keys(targets);
    if (i % 2) names.reverse();
    for (const name of names) samples[name].push(sample(targets[name]));
  }
  const empty = median(samples['empty add-on']);
  console.log('| require | ms (median) | / empty add-on |');
  console.log('|---|---:|---:|');
  for (const [name, values] of Object.entries(samples)) {
    console.log(`| ${name} | ${median(values).toFixed(2)} | ${(median(values) / empty).toFixed(1)} |`);
  }
  console.log(`\nnode ${process.version}, ${options.processes} processes each, alternating.`);
}

main();
