#!/usr/bin/env node
// npm test and npm run test:all (`--all`).
//
// npm test builds the product and test variants of the add-on, runs the
// JavaScript suites against both, the package suites that need no prebuilds
// (loader, install step, imports, examples, types, the command line,
// prepack's message) and the native GoogleTest suites, two stages at a time.
// It fetches nothing beyond what npm install fetched and, as root, installs
// only the Debian packages a build needs (cmake, g++, GoogleTest) and the
// broker of the gateway suites (Mosquitto); it runs on any architecture.
//
// npm run test:all runs all of that, then the tarball test (it makes the
// prebuilds for every target), the lint, the sanitizer suites, a short
// fuzzing run, the JavaScript suites under every pinned runtime, the
// prebuilds' suites under qemu-user, and the Linux backend on Debian's
// kernels under qemu-system (scripts/kernel.js); as root it installs the
// Debian packages of scripts/prerequisites.sh that these need (clang, the
// cross compilers, qemu-user, qemu-system-arm, dtc, cpio, clang-format).
//
// Each stage's output goes to build/logs/<stage>.log and its test results to
// build/logs/<stage>.results (see shared.js); the terminal gets one line per
// stage, the failures with their messages, and the total last.
'use strict';

const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {
  root, scriptTools, testFiles, nodeTestArgs, readResults, moduleFiles, testOnlyModuleFiles,
} = require('./shared');

const all = process.argv.includes('--all');
const command = all ? 'npm run test:all' : 'npm test';
const { fail } = scriptTools(command);
const logs = path.join(root, 'build', 'logs');
const node = process.execPath;
// The modules' environment variables (TEVRA_ADDON, ...) for one build; the
// test-only modules come from the test build in both.
const testBuild = path.join(root, 'build', 'test');
const testOnly = testOnlyModuleFiles(path.join(testBuild, 'Release'));
const productModules = { ...moduleFiles(path.join(root, 'build', 'Release')), ...testOnly };
const testModules = { ...moduleFiles(path.join(testBuild, 'Release'), '_test'), ...testOnly };
// A step still running after this long is stopped and fails its stage.
const STEP_TIMEOUT_MS = 30 * 60 * 1000;

// A stage: its name, and the commands (`steps`) it runs one after another
// until one fails; a step with `unless` true is left out. `args` and `env`
// may be functions of the stage's files: { log, results, junit }. Results are
// the JSON lines in `results` (node:test through nodeTestArgs, the scripts
// through TEVRA_RESULTS) plus what `collect(files)` gives (readJunit for
// runners that write JUnit). A command that fails without a failing result
// of its own counts as one failed test. A runner with a JUnit reporter, say:
//   { name: 'js: Bun', steps: [{ command: 'bun', args: (files) => ['test',
//     '--reporter=junit', `--reporter-outfile=${files.junit}`] }],
//     collect: (files) => readJunit(files.junit) }
const addonBuild = (name, out, definitions = []) => ({
  name,
  steps: [{ command: node, args: [path.join(root, 'lib', 'build.js'), '--out', out, ...definitions] }],
});

// node:test suites: the *.test.js files under dir that `keep` keeps, one
// per core at a time.
const nodeSuites = (name, dir, env = {}, keep = () => true) => ({
  name,
  steps: [{
    command: node,
    args: (files) => ['--expose-gc', `--test-concurrency=${os.availableParallelism()}`,
      ...nodeTestArgs(files.results), ...testFiles(path.join(root, dir)).filter(keep)],
    env,
  }],
});
// The tarball test packs the package with the prebuilds of every target, so
// it needs the cross compilers: test:all runs it.
const isTarball = (file) => path.basename(file) === 'tarball.test.js';

// A script of scripts/ that adds its own results (TEVRA_RESULTS).
const script = (name, file, args = []) => ({
  name,
  steps: [{ command: node, args: [path.join(root, 'scripts', file), ...args] }],
});

// In the order they start; a stage starts once the stages it `needs` are
// done.
const QUICK = [
  addonBuild('build: product', 'build'),
  addonBuild('build: test', testBuild, ['-DTEVRA_TEST_BUILD=ON']),
  // The product's suites take the test build's other add-on and its
  // advertising twin too.
  { ...nodeSuites('js: product build', 'test/js', productModules), needs: ['build: product', 'build: test'] },
  { ...nodeSuites('js: test build', 'test/js', testModules), needs: ['build: test'] },
  // The docs' radio snippets run under the test build's preload library.
  {
    ...nodeSuites('package', 'test/package', {}, (file) => !isTarball(file)),
    needs: ['build: product', 'build: test'],
  },
  // The test build makes the native GoogleTest suites too.
  {
    name: 'native',
    steps: [{
      command: 'ctest',
      args: (files) => ['--test-dir', testBuild, '--parallel', String(os.availableParallelism()),
        '--output-junit', files.junit],
    }],
    collect: (files) => readJunit(files.junit),
    needs: ['build: test'],
  },
];

const STAGES = all ? [
  ...QUICK,
  nodeSuites('package: tarball', 'test/package', {}, isTarball),
  script('lint', 'lint.js'),
  script('sanitize', 'sanitize.js'),
  script('fuzz: smoke', 'fuzz.js', ['--smoke']),
  script('runtimes: Node.js 22/24/26, Bun, Deno', 'runtimes.js'),
  script('emulated: arm64, armv7, x64 prebuilds', 'emulated.js'),
  script('kernel: Debian 12 arm64/armhf, 13 arm64', 'kernel.js'),
] : QUICK;

// ---------------------------------------------------------------------------
// Set-up: the Debian packages of scripts/prerequisites.sh.

function setUp() {
  const group = all ? 'all' : 'build';
  const check = spawnSync('bash', ['scripts/prerequisites.sh', '--check', group], { cwd: root, encoding: 'utf8' });
  if (check.status === 0) return;
  const missing = check.stdout.trim();
  if (process.getuid?.() !== 0) {
    fail(`${missing}; install them with:\n  sudo bash scripts/prerequisites.sh ${group}`);
  }
  console.log(`set-up: ${missing}, installing (log: ${path.relative(root, logFile('set-up'))})`);
  const log = fs.openSync(logFile('set-up'), 'w');
  const install = spawnSync('bash', ['scripts/prerequisites.sh', group], { cwd: root, stdio: ['ignore', log, log] });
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

// Runs one command to its end: { status, signal, error }.
function spawnStep(command, args, options) {
  return new Promise((resolve) => {
    const child = spawn(command, args, options);
    child.on('error', (error) => resolve({ status: null, signal: null, error }));
    child.on('close', (status, signal) => resolve({ status, signal }));
  });
}

async function runStage(stage) {
  const base = path.join(logs, slug(stage.name));
  const files = { log: `${base}.log`, results: `${base}.results`, junit: `${base}.junit.xml` };
  fs.rmSync(files.results, { force: true });
  fs.rmSync(files.junit, { force: true });
  const log = fs.openSync(files.log, 'w');
  const started = process.hrtime.bigint();
  const results = [];
  for (const step of stage.steps.filter((s) => !s.unless?.())) {
    const value = (v) => (typeof v === 'function' ? v(files) : v);
    const args = value(step.args);
    fs.writeSync(log, `$ ${path.basename(step.command)} ${args.join(' ')}\n`);
    const result = await spawnStep(step.command, args, {
      cwd: root,
      stdio: ['ignore', log, log],
      env: { ...process.env, ...value(step.env ?? {}), TEVRA_RESULTS: files.results },
      timeout: STEP_TIMEOUT_MS,
    });
    if (result.status === 0) continue;
    const reported = [...readResults(files.results), ...(stage.collect?.(files) ?? [])];
    if (!reported.some((r) => r.status === 'fail')) {
      const why = result.error ? result.error.message : `exited with ${result.status ?? result.signal}`;
      results.push({ name: `${path.basename(step.command)} ${why}`, status: 'fail', message: tail(files.log, 8) });
    }
    break;
  }
  fs.closeSync(log);
  results.unshift(...readResults(files.results), ...(stage.collect?.(files) ?? []));
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  return { stage, files, results, seconds };
}

// A JUnit file as results: ctest's (a `status` on each testcase, the test's
// output in <system-out>) or any runner's (<failure>, <error>, <skipped>).
function readJunit(file) {
  if (!fs.existsSync(file)) return [];
  const decode = (text) => text.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"')
    .replace(/&apos;/g, "'").replace(/&amp;/g, '&');
  const attribute = (text, name) => new RegExp(`\\b${name}="([^"]*)"`).exec(text)?.[1];
  const xml = fs.readFileSync(file, 'utf8');
  return [...xml.matchAll(/<testcase\b([^>]*?)(?:\/>|>([\s\S]*?)<\/testcase>)/g)].map(([, head, body = '']) => {
    const suite = attribute(head, 'classname');
    const name = decode(attribute(head, 'name') ?? '?');
    const status = attribute(head, 'status');
    const failure = /<(failure|error)\b([^>]*?)(?:\/>|>([\s\S]*?)<\/\1>)/.exec(body);
    const failed = status === 'fail' || failure !== null;
    const skipped = !failed && (['notrun', 'disabled'].includes(status) || /<skipped\b/.test(body));
    // GoogleTest's report of a failure: from "<file>:<line>: Failure" on.
    const output = decode(/<system-out>([\s\S]*?)<\/system-out>/.exec(body)?.[1] ?? '').split('\n');
    const from = output.findIndex((line) => /: Failure$/.test(line));
    const to = output.findIndex((line, i) => i > from && line.startsWith('[  FAILED  ]'));
    const report = from < 0 ? [] : output.slice(from, to < 0 ? undefined : to);
    const message = [decode(attribute(failure?.[2] ?? '', 'message') ?? ''), decode(failure?.[3] ?? ''), ...report]
      .filter((text) => text.trim() && text !== 'Failed').join('\n');
    return {
      name: suite && suite !== name ? `${decode(suite)} > ${name}` : name,
      status: failed ? 'fail' : skipped ? 'skip' : 'pass',
      message: failed ? message || 'failed' : undefined,
    };
  });
}

// ---------------------------------------------------------------------------
// The report.

const count = (results, status) => results.filter((r) => r.status === status).length;

const nameWidth = Math.max(...STAGES.map((stage) => stage.name.length)) + 2;

function stageLine({ stage, results, seconds }) {
  const column = (n, word) => `${String(n).padStart(6)} ${word}`;
  return `  ${stage.name.padEnd(nameWidth)}${column(count(results, 'pass'), 'passed')}`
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

// Runs the stages `lanes` at a time, each as soon as the stages it `needs`
// are done (one line each as it ends); gives their outcomes in their order.
async function runStages(stages, lanes) {
  const outcomes = new Map();
  const pending = [...stages];
  const running = new Set();
  const ready = () => pending.findIndex((stage) => (stage.needs ?? []).every((name) => outcomes.has(name)));
  const lane = async () => {
    while (pending.length > 0) {
      const index = ready();
      if (index < 0) {
        if (running.size === 0) throw new Error(`stages wait for stages that never run: ${pending.map((s) => s.name)}`);
        await Promise.race(running);
        continue;
      }
      const [stage] = pending.splice(index, 1);
      const run = runStage(stage).then((outcome) => {
        outcomes.set(stage.name, outcome);
        console.log(stageLine(outcome));
      });
      running.add(run);
      await run;
      running.delete(run);
    }
  };
  await Promise.all(Array.from({ length: lanes }, lane));
  return stages.map((stage) => outcomes.get(stage.name));
}

async function main() {
  fs.mkdirSync(logs, { recursive: true });
  setUp();
  const started = process.hrtime.bigint();
  console.log(`${command}: ${STAGES.length} stages, logs in ${path.relative(root, logs)}/`);
  // The quick stages two at a time: a compile fills the cores that a suite
  // leaves idle. The others one by one: they build and unpack into shared
  // folders, and each keeps the machine busy by itself.
  const done = [...await runStages(QUICK, 2), ...await runStages(STAGES.slice(QUICK.length), 1)];
  printFailures(done);
  const results = done.flatMap((outcome) => outcome.results);
  const skipped = count(results, 'skip');
  const seconds = Math.round(Number(process.hrtime.bigint() - started) / 1e9);
  console.log(`${count(results, 'pass')} passed, ${count(results, 'fail')} failed`
    + `${skipped ? `, ${skipped} skipped` : ''} in ${seconds} s`);
  process.exitCode = count(results, 'fail') === 0 ? 0 : 1;
}

main();
