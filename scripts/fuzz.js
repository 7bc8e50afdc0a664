#!/usr/bin/env node
// npm run fuzz: builds the libFuzzer harnesses of fuzz/ with clang into
// build/fuzz and runs each for a bounded time, one after another, starting
// from the committed seeds (fuzz/corpus/<harness>) and the working corpus
// that earlier runs grew (build/fuzz/corpus/<harness>); then the
// differential fuzzer of tevra/advertising's script byte work
// (fuzz/advertising_differential.js) for as long.
//
//   npm run fuzz                    FUZZ_SECONDS per harness, default 60
//   npm run fuzz -- --smoke         5 seconds per harness, for CI
//   npm run fuzz -- url_service_fuzz   only the harnesses named
//
// A harness that finds a crash or a broken invariant leaves the input in
// build/fuzz/artifacts and fails the run; replay it with
//   build/fuzz/<harness> build/fuzz/artifacts/<file>
'use strict';

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { root, scriptTools, generatorArgs, reportResults } = require('./shared');

const { fail, run } = scriptTools('fuzz');
const out = path.join(root, 'build', 'fuzz');
const HARNESSES = ['url_service_fuzz', 'temperature_service_fuzz', 'radio_config_fuzz',
  'advertisement_fuzz'];
const SCRIPT_HARNESSES = ['advertising_differential'];

function checkClang() {
  const probe = spawnSync('clang++', ['-print-resource-dir'], { encoding: 'utf8' });
  if (probe.error || probe.status !== 0) {
    fail('clang++ was not found: install the Debian packages clang and libclang-rt-14-dev');
  }
  const arch = { x64: 'x86_64', arm64: 'aarch64' }[process.arch] ?? process.arch;
  const runtime = path.join(probe.stdout.trim(), 'lib', 'linux', `libclang_rt.fuzzer-${arch}.a`);
  if (!fs.existsSync(runtime)) {
    fail('the libFuzzer runtime was not found: install the Debian package libclang-rt-14-dev');
  }
}

const args = process.argv.slice(2);
const smoke = args.includes('--smoke');
const chosen = args.filter((a) => !a.startsWith('--'));
for (const name of chosen) {
  if (!HARNESSES.includes(name) && !SCRIPT_HARNESSES.includes(name)) fail(`no harness named ${name}`);
}
const harnesses = (chosen.length ? chosen : HARNESSES).filter((name) => HARNESSES.includes(name));
const scriptHarnesses = (chosen.length ? chosen : SCRIPT_HARNESSES).filter((name) => SCRIPT_HARNESSES.includes(name));
const seconds = smoke ? 5 : Number(process.env.FUZZ_SECONDS ?? 60);
if (!Number.isInteger(seconds) || seconds < 1) fail('FUZZ_SECONDS must be a whole number of seconds');

checkClang();
if (!fs.existsSync(path.join(out, 'CMakeCache.txt'))) {
  if (run('cmake', ['-S', 'fuzz', '-B', out, ...generatorArgs(), '-DCMAKE_CXX_COMPILER=clang++',
    '--log-level=WARNING']).status !== 0) fail('configuring the harnesses failed');
}
if (run('cmake', ['--build', out, '--parallel']).status !== 0) fail('building the harnesses failed');

const artifacts = path.join(out, 'artifacts');
const logs = path.join(out, 'logs');
fs.mkdirSync(artifacts, { recursive: true });
fs.mkdirSync(logs, { recursive: true });

let failed = false;
console.log(`# ${harnesses.length + scriptHarnesses.length} harnesses, ${seconds} s each`);
for (const harness of harnesses) {
  const corpus = path.join(out, 'corpus', harness);
  fs.mkdirSync(corpus, { recursive: true });
  const log = path.join(logs, `${harness}.log`);
  const result = spawnSync(path.join(out, harness), [
    `-max_total_time=${seconds}`, '-print_final_stats=1', '-timeout=10', '-rss_limit_mb=2048',
    `-artifact_prefix=${artifacts}/${harness}-`, corpus, path.join(root, 'fuzz', 'corpus', harness),
  ], { cwd: root, encoding: 'utf8', maxBuffer: 256 * 1024 * 1024 });
  if (result.error) fail(`could not run ${harness}: ${result.error.message}`);
  fs.writeFileSync(log, result.stderr + result.stdout);
  const executions = /stat::number_of_executed_units:\s*(\d+)/.exec(result.stderr)?.[1] ?? '?';
  const inputs = fs.readdirSync(corpus).length;
  if (result.status === 0) {
    console.log(`fuzz: ${harness}: ${executions} executions in ${seconds} s, no finding (working corpus ${inputs} inputs)`);
    reportResults([{ name: harness, status: 'pass' }]);
  } else {
    failed = true;
    const lines = result.stderr.split('\n');
    const finding = lines.filter((l) => /invariant broken|ERROR: |SUMMARY: |runtime error|Test unit written/.test(l));
    console.error(`fuzz: ${harness}: FINDING after ${executions} executions (log: ${log})\n  ${finding.join('\n  ')}`);
    reportResults([{ name: harness, status: 'fail', message: `${finding.join('\n')}\n(log: ${log})` }]);
  }
}
for (const harness of scriptHarnesses) {
  const result = spawnSync(process.execPath, [path.join(root, 'fuzz', `${harness}.js`),
    '--seconds', String(seconds), '--artifacts', artifacts], { cwd: root, encoding: 'utf8' });
  const text = (result.stdout + result.stderr).trim();
  console.log(`fuzz: ${text}`);
  const pass = result.status === 0;
  failed ||= !pass;
  reportResults([{ name: harness, status: pass ? 'pass' : 'fail', ...(pass ? {} : { message: text }) }]);
}
if (failed) fail('findings above');
