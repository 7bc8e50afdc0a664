#!/usr/bin/env node
// npm run bench:cli: what the tevra command adds to the start of a bare Node
// process, measured on whole processes as a user runs them. Each round spawns
// `node -e 0` and every command below once, in an order that changes from
// round to round, and times each spawn from start to exit; the table gives
// the median time of each, and the median over the rounds of (command less
// the bare start of the same round), the figure the command adds. Standard
// output is a pipe, as for `tevra decode ... | jq`.
//
//   node bench/cli_startup.js [--rounds 60] [--warmup 3] [--against DIR]
//
// --against DIR runs the same commands of the bin/tevra.js of another tree
// (an older commit's files, built or with a link to this build) in the same
// rounds, so that a change is measured against what it replaces under the
// same load: a column each.
'use strict';

const { spawnSync } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');
const { parseArgs } = require('node:util');

const { values } = parseArgs({
  options: {
    rounds: { type: 'string', default: '60' },
    warmup: { type: 'string', default: '3' },
    against: { type: 'string' },
  },
});
const rounds = Number(values.rounds);
const warmup = Number(values.warmup);
const TREES = [path.join(__dirname, '..'), ...(values.against ? [path.resolve(values.against)] : [])];

const CAPTURE = '4221ea0d356fd75902011a17ff4c000908130cc0a856fa1b5816080059874ffd156160bf2cf6';
const COMMANDS = [
  { name: 'tevra --version', args: ['--version'] },
  { name: 'tevra decode --pdu', args: ['decode', '--pdu', CAPTURE] },
  { name: 'tevra decode --json', args: ['decode', '--json', '--pdu', CAPTURE] },
  {
    name: 'tevra beacon',
    args: ['beacon', '--mac', 'c1:a2:a3:a4:a5:a6', '--tx-power', '-8', '--battery', '87', '--temperature', '23.45'],
  },
];
// The bare start, then each command of each tree.
const RUNS = [
  { name: 'node -e 0', args: ['-e', '0'] },
  ...COMMANDS.flatMap(({ name, args }) => TREES.map((tree) => ({
    name, args: [path.join(tree, 'bin', 'tevra.js'), ...args],
  }))),
];

// Milliseconds from spawn to exit; a run that fails stops the benchmark.
function timed({ name, args }) {
  const start = process.hrtime.bigint();
  const result = spawnSync(process.execPath, args, { cwd: os.tmpdir(), stdio: ['ignore', 'pipe', 'pipe'] });
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  // An older tree may not have --version: its exit 2 is measured as it is.
  if (result.status !== 0 && !(name.endsWith('--version') && result.status === 2)) {
    throw new Error(`${name} exited ${result.status}: ${result.stderr}`);
  }
  return ms;
}

const median = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

function main() {
  const times = RUNS.map(() => []);
  for (let round = -warmup; round < rounds; round++) {
    const shift = ((round % RUNS.length) + RUNS.length) % RUNS.length;
    const order = RUNS.map((_, i) => (i + shift) % RUNS.length);
    if (round % 2) order.reverse();
    const ms = [];
    for (const i of order) ms[i] = timed(RUNS[i]);
    if (round >= 0) ms.forEach((value, i) => times[i].push(value));
  }
  const bare = times[0];
  const added = (i) => median(times[i].map((value, round) => value - bare[round]));
  console.log(`node ${process.version}, ${rounds} rounds; median ms of each process, and added to node -e 0`);
  console.log(TREES.map((tree, column) => `  [${column}] ${path.join(tree, 'bin', 'tevra.js')}`).join('\n'));
  const header = TREES.map((_, column) => `[${column}] ms`.padStart(10) + `[${column}] added`.padStart(12));
  console.log(`\n${'process'.padEnd(22)}${header.join('')}`);
  console.log(`${'node -e 0'.padEnd(22)}${median(bare).toFixed(1).padStart(10)}`);
  for (const { name } of COMMANDS) {
    const cells = RUNS.map((run, i) => [run, i]).filter(([run]) => run.name === name)
      .map(([, i]) => median(times[i]).toFixed(1).padStart(10) + added(i).toFixed(1).padStart(12));
    console.log(`${name.padEnd(22)}${cells.join('')}`);
  }
}

main();
