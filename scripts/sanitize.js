#!/usr/bin/env node
// npm run test:sanitize: builds the test variants of the add-ons
// (tevra_node_test.node, tevra_transceiver_test.node, and the advertising
// twin tevra_advertising_test.node) with
// AddressSanitizer and UndefinedBehaviorSanitizer into build/sanitize, and
// runs the whole JavaScript suite and the leak loops (test/load/leaks.js)
// against them, with gcc's ASan runtime preloaded into node (Node.js itself is
// not instrumented), and the native suites of that build.
//
// LeakSanitizer stays on. Each report goes to build/sanitize/logs, and every
// leak is sorted by its allocation stack:
// - the add-on's: a frame of the add-on is on the stack (it allocated, or it
//   called the Node-API function that did). Any such leak fails the run,
//   except
// - the constructor references that each registration keeps for good (they
//   are never deleted, so that objects of earlier classes keep working):
//   napi_create_reference called from the registration itself;
// - Node.js's own: no frame of the add-on.
// A last run leaks on purpose through the test seam (testing.leak), to show
// that the add-on's leaks are seen.
//
//   npm run test:sanitize
'use strict';

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {
  root, moduleFiles, testOnlyModuleFiles, scriptTools, testFiles, nodeTestArgs, readResults, reportResults,
} = require('./shared');
const { build } = require('../lib/build');

const { fail, run } = scriptTools('sanitize');
const out = path.join(root, 'build', 'sanitize');
const addonFile = path.join(out, 'Release', 'tevra_node_test.node');
// tevra/transceiver's threads under ThreadSanitizer, a build of their own.
const threadOut = path.join(root, 'build', 'sanitize-thread');
const threadTransceiverFile = path.join(threadOut, 'Release', 'tevra_transceiver_test.node');
const logs = path.join(out, 'logs');
const CANARY_BYTES = 4093;

function asanRuntime() {
  const probe = spawnSync('g++', ['-print-file-name=libasan.so'], { encoding: 'utf8' });
  const file = probe.stdout?.trim();
  if (probe.status !== 0 || !file || !path.isAbsolute(file) || !fs.existsSync(file)) {
    fail('the ASan runtime of g++ was not found: install the Debian package libasan8 (with g++)');
  }
  return file;
}

// The environment of one phase; its reports go to logs/<phase>.
function sanitizerEnv(phase, runtime) {
  const dir = path.join(logs, phase);
  fs.mkdirSync(dir, { recursive: true });
  return {
    ...process.env,
    ...moduleFiles(path.join(out, 'Release'), '_test'),
    ...testOnlyModuleFiles(path.join(out, 'Release')),
    LD_PRELOAD: runtime,
    // Leaks are sorted below rather than failing each process; every other
    // finding aborts the process that made it.
    ASAN_OPTIONS: `detect_leaks=1:exitcode=0:abort_on_error=1:log_path=${dir}/asan`,
    UBSAN_OPTIONS: `halt_on_error=1:abort_on_error=1:print_stacktrace=1:log_path=${dir}/ubsan`,
  };
}

// One leak block of a LeakSanitizer report.
function parseLeaks(text) {
  const leaks = [];
  let current = null;
  for (const line of text.split('\n')) {
    const head = /^(Direct|Indirect) leak of (\d+) byte\(s\) in (\d+) object\(s\)/.exec(line);
    if (head) {
      current = { bytes: Number(head[2]), objects: Number(head[3]), frames: [] };
      leaks.push(current);
    } else if (current && /^\s+#\d+ /.test(line)) {
      current.frames.push(line.trim());
    } else if (!line.trim()) {
      current = null;
    }
  }
  return leaks;
}

const moduleTestFiles = Object.values({ ...moduleFiles('', '_test'), ...testOnlyModuleFiles('') });
const inAddon = (frame) => moduleTestFiles.some((file) => frame.includes(file))
  || frame.includes('tevra_node::');
const functionOf = (frame) => /^#\d+ 0x[0-9a-f]+ in (.*?) [(/]/.exec(frame)?.[1] ?? frame;

function classify(leak) {
  if (!leak.frames.some(inAddon)) return 'node';
  const own = leak.frames.filter((f) => inAddon(f) && !f.includes('tevra_node::test_seams::'));
  if (/napi_create_reference/.test(functionOf(leak.frames[1] ?? ''))
      && own.length > 0 && /register_module|define_class/.test(functionOf(own[0]))) {
    return 'registration';
  }
  return 'addon';
}

// Reads the reports of one phase.
function collect(phase) {
  const dir = path.join(logs, phase);
  const findings = { errors: [], leaks: { addon: [], registration: [], node: [] } };
  for (const name of fs.existsSync(dir) ? fs.readdirSync(dir) : []) {
    const text = fs.readFileSync(path.join(dir, name), 'utf8');
    if (/ERROR: AddressSanitizer|runtime error:|ERROR: UndefinedBehaviorSanitizer/.test(text)) {
      findings.errors.push({ file: path.join(dir, name), text });
    }
    for (const leak of parseLeaks(text)) findings.leaks[classify(leak)].push({ file: name, ...leak });
  }
  return findings;
}

const sum = (leaks) => leaks.reduce((total, leak) => total + leak.bytes, 0);

function report(phase, findings) {
  const { addon, registration, node } = findings.leaks;
  console.log(`sanitize: ${phase}: ${findings.errors.length} sanitizer errors; leaks: `
    + `${addon.length} of the add-on (${sum(addon)} bytes), `
    + `${sum(registration)} bytes of constructor references kept by registrations, `
    + `${node.length} of Node.js itself (${sum(node)} bytes)`);
  for (const error of findings.errors) console.error(`--- ${error.file}\n${error.text}`);
  for (const leak of addon) {
    console.error(`--- ${leak.file}: ${leak.bytes} bytes in ${leak.objects} objects\n  ${leak.frames.join('\n  ')}`);
  }
  return findings.errors.length === 0 && addon.length === 0;
}

const runtime = asanRuntime();
console.log('# Building the test variants with AddressSanitizer and UndefinedBehaviorSanitizer');
if (build({ out, definitions: ['TEVRA_TEST_BUILD=ON', 'TEVRA_SANITIZE=ON'] }).status !== 0) {
  fail('building the sanitized add-on failed');
}
fs.rmSync(logs, { recursive: true, force: true });

console.log('\n# JavaScript suites against the sanitized test builds');
const suiteResults = path.join(out, 'suites.results');
fs.rmSync(suiteResults, { force: true });
const suites = run(process.execPath,
  ['--expose-gc', ...nodeTestArgs(suiteResults), ...testFiles(path.join(root, 'test', 'js'))],
  { env: sanitizerEnv('suites', runtime) });

console.log('\n# Leak loops against the sanitized test build');
const loops = run(process.execPath, ['--expose-gc', path.join(root, 'test', 'load', 'leaks.js')],
  { env: sanitizerEnv('leaks', runtime) });

// The proof that a leak of the add-on is seen: one lost allocation.
run(process.execPath, ['-e', `require(${JSON.stringify(addonFile)})[Symbol.for('tevra.testing')].leak(${CANARY_BYTES})`],
  { env: sanitizerEnv('canary', runtime) });
const canary = collect('canary');
const canarySeen = canary.leaks.addon.some((leak) => leak.bytes === CANARY_BYTES)
  && canary.leaks.addon.length === 1;

// The native suites of the same build, instrumented throughout.
console.log('\n# Native suites of the sanitized test build');
const ctest = (dir) => run('ctest', ['--test-dir', dir, '--parallel', String(os.availableParallelism()),
  '--output-on-failure'], { env: { ...process.env, ASAN_OPTIONS: 'abort_on_error=1', UBSAN_OPTIONS:
  'halt_on_error=1:abort_on_error=1:print_stacktrace=1', TSAN_OPTIONS: 'halt_on_error=1' } });
const nativeSuites = ctest(out);

// ThreadSanitizer: the transceiver suites against a build of the module
// with -fsanitize=thread, and the native suites of that build; a data race
// report with a frame of the module fails the run.
function threadRuntime() {
  const probe = spawnSync('g++', ['-print-file-name=libtsan.so'], { encoding: 'utf8' });
  const file = probe.stdout?.trim();
  return probe.status === 0 && file && path.isAbsolute(file) && fs.existsSync(file) ? file : null;
}
console.log('\n# The transceiver suites against a ThreadSanitizer build');
const tsan = threadRuntime();
if (tsan === null) fail('the TSan runtime of g++ was not found: install the Debian package libtsan2 (with g++)');
if (build({ out: threadOut, definitions: ['TEVRA_TEST_BUILD=ON', 'TEVRA_SANITIZE_THREAD=ON'] }).status !== 0) {
  fail('building the ThreadSanitizer add-on failed');
}
const threadLogs = path.join(logs, 'thread');
fs.mkdirSync(threadLogs, { recursive: true });
const threadSuites = run(process.execPath,
  [...nodeTestArgs(path.join(threadOut, 'suites.results')),
    ...testFiles(path.join(root, 'test', 'js', 'transceiver')).filter((f) => !/ble_|linux_/.test(path.basename(f)))],
  { env: { ...process.env, TEVRA_TRANSCEIVER_ADDON: threadTransceiverFile, LD_PRELOAD: tsan,
    // Node.js itself is not instrumented: its own reports are sorted out below.
    TSAN_OPTIONS: `exitcode=0:report_signal_unsafe=0:log_path=${threadLogs}/tsan` } });
const threadNative = ctest(threadOut);
const races = fs.readdirSync(threadLogs).map((name) => fs.readFileSync(path.join(threadLogs, name), 'utf8'))
  .flatMap((text) => text.split(/^=+$/m)).filter((block) => /WARNING: ThreadSanitizer/.test(block)
    && /tevra_transceiver_test\.node|tevra_node::/.test(block));
console.log(`sanitize: ThreadSanitizer: ${races.length} reports with a frame of the transceiver module`);
for (const race of races) console.error(race);

console.log('');
const suitesClean = report('JavaScript suites', collect('suites'));
const loopsClean = report('leak loops', collect('leaks'));
const ok = suitesClean && loopsClean;
console.log(`sanitize: canary: ${canarySeen ? 'its leak of ' + CANARY_BYTES + ' bytes was seen' : 'NOT SEEN'}`);
const check = (name, passed, message) =>
  ({ name, status: passed ? 'pass' : 'fail', message: passed ? undefined : message });
reportResults([
  ...readResults(suiteResults),
  check('no sanitizer finding in the JavaScript suites', suitesClean, `see ${path.join(logs, 'suites')}`),
  check('the leak loops pass', loops.status === 0, 'the leak loops failed'),
  check('no sanitizer finding in the leak loops', loopsClean, `see ${path.join(logs, 'leaks')}`),
  check('the canary leak is seen', canarySeen, 'LeakSanitizer did not report the planted leak'),
  check('the native suites pass under AddressSanitizer and UBSan', nativeSuites.status === 0, 'see above'),
  check('the transceiver suites pass under ThreadSanitizer', threadSuites.status === 0, 'see above'),
  check('the native suites pass under ThreadSanitizer', threadNative.status === 0, 'see above'),
  check('no ThreadSanitizer report of the transceiver module', races.length === 0, `see ${threadLogs}`),
]);
if (suites.status !== 0) console.error('sanitize: some JavaScript suites failed');
if (loops.status !== 0) console.error('sanitize: the leak loops failed');
if (!ok || !canarySeen || suites.status !== 0 || loops.status !== 0 || threadSuites.status !== 0
  || races.length > 0 || nativeSuites.status !== 0 || threadNative.status !== 0) fail('findings above');
console.log('sanitize: nothing found');
