#!/usr/bin/env node
// npm test: installs the Debian packages it lacks (as root), then runs the
// stages of STAGES in order: builds the product and test variants of the
// add-on, runs the JavaScript suites against both, the package suites (types,
// imports, examples, tarball install) once, the native suites, the sanitizer
// suites and a short fuzzing run.
//
// Each stage's output goes to build/logs/<stage>.log and its test results to
// build/logs/<stage>.results (see shared.js); the terminal gets one line per
// stage, the failures with their messages, and the total last.
'use strict';

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {
  root, cmakeJs, scriptTools, testFiles, generatorArgs, nodeTestArgs, readResults,
} = require('./shared');

const { fail } = scriptTools('npm test');
const logs = path.join(root, 'build', 'logs');
const node = process.execPath;
const productAddon = path.join(root, 'build', 'Release', 'tevra_node.node');
const testAddon = path.join(root, 'build', 'test', 'Release', 'tevra_node_test.node');
const nativeDir = path.join(root, 'build', 'native');

// A stage: its name, and the commands it runs one after another until one
// fails; `args` and `env` may be functions of the stage's files ({ log,
// results }). A command that writes no results of its own counts as one
// failed test when it fails. `collect` turns other output into results.
const addonBuild = (name, out, flags = []) => ({
  name,
  steps: [{ command: node, args: [cmakeJs, 'build', '--log-level', 'warn', '--out', out, ...flags] }],
});

const nodeSuites = (name, dir, env = {}) => ({
  name,
  steps: [{
    command: node,
    args: (files) => ['--expose-gc', ...nodeTestArgs(files.results), ...testFiles(path.join(root, dir))],
    env,
  }],
});

// A script of scripts/ that adds its own results (TEVRA_RESULTS).
const script = (name, file, args = []) => ({
  name,
  steps: [{ command: node, args: [path.join(root, 'scripts', file), ...args] }],
});

const STAGES = [
  addonBuild('build: product', 'build'),
  addonBuild('build: test', 'build/test', ['--CDTEVRA_TEST_BUILD=ON']),
  nodeSuites('js: product build', 'test/js', { TEVRA_ADDON: productAddon }),
  nodeSuites('js: test build', 'test/js', { TEVRA_ADDON: testAddon }),
  nodeSuites('package', 'test/package'),
  {
    name: 'native',
    steps: [
      fs.existsSync(path.join(nativeDir, 'CMakeCache.txt')) ? null : {
        command: 'cmake', args: ['-S', 'test/native', '-B', nativeDir, ...generatorArgs(), '--log-level=WARNING'],
      },
      { command: 'cmake', args: ['--build', nativeDir, '--parallel'] },
      { command: 'ctest', args: ['--test-dir', nativeDir, '--parallel', '4', '--output-junit', junitFile()] },
    ].filter(Boolean),
    collect: () => readJunit(junitFile()),
  },
  script('sanitize', 'sanitize.js'),
  script('fuzz: smoke', 'fuzz.js', ['--smoke']),
];

function junitFile() {
  return path.join(logs, 'native.junit.xml');
}

// ---------------------------------------------------------------------------
// Set-up: the Debian packages of scripts/prerequisites.sh.

function setUp() {
  const check = spawnSync('bash', ['scripts/prerequisites.sh', '--check'], { cwd: root, encoding: 'utf8' });
  if (check.status === 0) return;
  const missing = check.stdout.trim();
  if (process.getuid?.() !== 0) {
    fail(`${missing}; install them with:\n  sudo bash scripts/prerequisites.sh`);
  }
  console.log(`set-up: ${missing}, installing (log: ${path.relative(root, logFile('set-up'))})`);
  const log = fs.openSync(logFile('set-up'), 'w');
  const install = spawnSync('bash', ['scripts/prerequisites.sh'], { cwd: root, stdio: ['ignore', log, log] });
  fs.closeSync(log);
  if (install.status !== 0) {
    fail(`installing the Debian packages failed:\n${tail(logFile('set-up'))}`);
  }
}

// ---------------------------------------------------------------------------
// Running a stage.

const slug = (name) => name.replace(/[^a-z0-9]+/gi, '-').replace(/^-|-$/g, '').toLowerCase();
const logFile = (name) => path.join(logs, `${slug(name)}.log`);

function tail(file, lines = 15) {
  return fs.readFileSync(file, 'utf8').trimEnd().split('\n').slice(-lines).join('\n');
}

function runStage(stage) {
  const files = { log: logFile(stage.name), results: path.join(logs, `${slug(stage.name)}.results`) };
  fs.rmSync(files.results, { force: true });
  const log = fs.openSync(files.log, 'w');
  const started = process.hrtime.bigint();
  const results = [];
  for (const step of stage.steps) {
    const value = (v) => (typeof v === 'function' ? v(files) : v);
    const args = value(step.args);
    fs.writeSync(log, `$ ${path.basename(step.command)} ${args.join(' ')}\n`);
    const before = readResults(files.results).length;
    const result = spawnSync(step.command, args, {
      cwd: root,
      stdio: ['ignore', log, log],
      env: { ...process.env, ...value(step.env ?? {}), TEVRA_RESULTS: files.results },
    });
    const failedTests = readResults(files.results).slice(before).some((r) => r.status === 'fail');
    if (result.status === 0) continue;
    if (!failedTests) {
      const why = result.error ? result.error.message : `exited with ${result.status ?? result.signal}`;
      results.push({ name: `${path.basename(step.command)} ${why}`, status: 'fail', message: tail(files.log) });
    }
    break;
  }
  fs.closeSync(log);
  results.unshift(...readResults(files.results), ...(stage.collect?.() ?? []));
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  return { stage, files, results, seconds };
}

// ctest's JUnit file as results.
function readJunit(file) {
  if (!fs.existsSync(file)) return [];
  const xml = fs.readFileSync(file, 'utf8');
  const decode = (text) => text.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"')
    .replace(/&apos;/g, "'").replace(/&amp;/g, '&');
  return xml.split('<testcase ').slice(1).map((testcase) => {
    const name = decode(/name="([^"]*)"/.exec(testcase)[1]);
    const status = { run: 'pass', fail: 'fail' }[/status="([^"]*)"/.exec(testcase)[1]] ?? 'skip';
    const out = decode(/<system-out>([\s\S]*?)<\/system-out>/.exec(testcase)?.[1] ?? '');
    const failure = out.split('\n').filter((line) => /Failure|Expected|Which is|Value of|Actual/.test(line));
    return { name, status, message: status === 'fail' ? failure.join('\n') || 'failed' : undefined };
  });
}

// ---------------------------------------------------------------------------
// The report.

const count = (results, status) => results.filter((r) => r.status === status).length;

function stageLine({ stage, results, seconds }) {
  const column = (n, word) => `${String(n).padStart(5)} ${word}`;
  return `  ${stage.name.padEnd(20)}${column(count(results, 'pass'), 'passed')}`
    + `${column(count(results, 'fail'), 'failed')}${column(count(results, 'skip'), 'skipped')}`
    + `${seconds.toFixed(1).padStart(8)} s`;
}

function printFailures(done) {
  for (const { stage, files, results } of done) {
    const failed = results.filter((r) => r.status === 'fail');
    if (failed.length === 0) continue;
    console.log(`\n${stage.name}: ${failed.length} failed (log: ${path.relative(root, files.log)})`);
    for (const result of failed) {
      console.log(`  ✗ ${result.name}`);
      const lines = String(result.message ?? '').split('\n').filter((l) => l.trim()).slice(0, 8);
      for (const line of lines) console.log(`      ${line}`);
    }
  }
}

fs.mkdirSync(logs, { recursive: true });
setUp();
console.log(`npm test: ${STAGES.length} stages, logs in ${path.relative(root, logs)}/`);
const done = [];
for (const stage of STAGES) {
  const outcome = runStage(stage);
  done.push(outcome);
  console.log(stageLine(outcome));
}
printFailures(done);
const all = done.flatMap((outcome) => outcome.results);
const skipped = count(all, 'skip');
console.log(`${count(all, 'pass')} passed, ${count(all, 'fail')} failed${skipped ? `, ${skipped} skipped` : ''}`);
process.exitCode = count(all, 'fail') === 0 ? 0 : 1;
