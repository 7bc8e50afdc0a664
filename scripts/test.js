#!/usr/bin/env node
// npm test: installs the Debian packages it lacks (as root), then runs the
// stages of STAGES in order: builds the product and test variants of the
// add-on, runs the JavaScript suites against both, the package suites (types,
// imports, examples, tarball install) once, the native suites, the sanitizer
// suites, a short fuzzing run, the JavaScript suites under every pinned
// runtime, and the prebuilds' suites under qemu-user.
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
const productAdvertising = path.join(root, 'build', 'Release', 'tevra_advertising.node');
const testAdvertising = path.join(root, 'build', 'test', 'Release', 'tevra_advertising_test.node');
const productTransceiver = path.join(root, 'build', 'Release', 'tevra_transceiver.node');
const testTransceiver = path.join(root, 'build', 'test', 'Release', 'tevra_transceiver_test.node');
const nativeDir = path.join(root, 'build', 'native');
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
const addonBuild = (name, out, flags = []) => ({
  name,
  steps: [{ command: node, args: [cmakeJs, 'build', '--log-level', 'warn', '--out', out, ...flags] }],
});

// node:test suites: every *.test.js under dir, run by `runtime` (this node
// unless another is named).
const nodeSuites = (name, dir, env = {}, runtime = node) => ({
  name,
  steps: [{
    command: runtime,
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
  // Each build holds both add-ons: the main one (TEVRA_ADDON) and
  // tevra/advertising's (TEVRA_ADVERTISING_ADDON).
  nodeSuites('js: product build', 'test/js',
    { TEVRA_ADDON: productAddon, TEVRA_ADVERTISING_ADDON: productAdvertising,
      TEVRA_TRANSCEIVER_ADDON: productTransceiver }),
  nodeSuites('js: test build', 'test/js',
    { TEVRA_ADDON: testAddon, TEVRA_ADVERTISING_ADDON: testAdvertising,
      TEVRA_TRANSCEIVER_ADDON: testTransceiver }),
  nodeSuites('package', 'test/package'),
  {
    name: 'native',
    steps: [
      {
        command: 'cmake',
        args: ['-S', 'test/native', '-B', nativeDir, ...generatorArgs(), '--log-level=WARNING'],
        unless: () => fs.existsSync(path.join(nativeDir, 'CMakeCache.txt')),
      },
      { command: 'cmake', args: ['--build', nativeDir, '--parallel'] },
      { command: 'ctest', args: (files) => ['--test-dir', nativeDir, '--parallel', '4', '--output-junit', files.junit] },
    ],
    collect: (files) => readJunit(files.junit),
  },
  script('sanitize', 'sanitize.js'),
  script('fuzz: smoke', 'fuzz.js', ['--smoke']),
  script('runtimes: Node.js 22/24/26, Bun, Deno', 'runtimes.js'),
  script('emulated: arm64, armv7, x64 prebuilds', 'emulated.js'),
];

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
    const result = spawnSync(step.command, args, {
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
