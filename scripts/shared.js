// What the scripts of scripts/ share: the package root, the native modules,
// failing with the script's name, running a command, finding test files,
// running jobs a few at a time, and the results that npm test counts (one
// JSON line per test: { name, status, message }).
'use strict';

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const modules = require('../lib/modules');

// The environment variable that points the suites at a build of a module:
// TEVRA_ADDON for tevra_node, TEVRA_<REST>_ADDON for tevra_<rest>.
const moduleVariable = (name) => (name === 'tevra_node' ? 'TEVRA_ADDON' : `${name.toUpperCase()}_ADDON`);

// The suites' environment for the modules in `dir`: each file is
// <name><suffix>.node (suffix '_test' for the test variants).
function moduleFiles(dir, suffix = '') {
  return Object.fromEntries(modules.map(({ name }) => [moduleVariable(name), path.join(dir, `${name}${suffix}.node`)]));
}

// The modules that only the test build makes and the package never ships:
// the advertising twin (test/advertising_twin).
const TEST_ONLY_MODULES = Object.freeze(['tevra_advertising']);

// The suites' environment for the test-only modules of the test build in
// `dir` (<name>_test.node), which a run against the product build takes
// too; with `dir` null, each variable set empty: the run has none (the
// suites skip what needs them).
function testOnlyModuleFiles(dir) {
  return Object.fromEntries(TEST_ONLY_MODULES.map((name) =>
    [moduleVariable(name), dir === null ? '' : path.join(dir, `${name}_test.node`)]));
}

// fail and run for the script called `name` (the prefix of its messages).
function scriptTools(name) {
  const fail = (message) => {
    console.error(`${name}: ${message}`);
    process.exit(1);
  };
  const run = (command, args, options = {}) => {
    const result = spawnSync(command, args, { cwd: root, stdio: 'inherit', ...options });
    if (result.error) fail(`could not run ${command}: ${result.error.message}`);
    return result;
  };
  return { fail, run };
}

// The *.test.js files under dir, in name order.
function testFiles(dir) {
  return fs.readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile() && entry.name.endsWith('.test.js'))
    .map((entry) => path.join(entry.parentPath ?? entry.path, entry.name))
    .sort();
}

// CMake's generator arguments: Ninja when it is installed.
const generatorArgs = () =>
  (spawnSync('ninja', ['--version'], { stdio: 'ignore' }).status === 0 ? ['-G', 'Ninja'] : []);

// node --test arguments: the readable report on standard output (node's
// default reporter), and the results of every test written to `file`.
const nodeTestArgs = (file) => [
  '--test', '--test-reporter=spec', '--test-reporter-destination=stdout',
  `--test-reporter=${path.join(__dirname, 'test_reporter.js')}`, `--test-reporter-destination=${file}`,
];

function readResults(file) {
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

// Adds results to the file that npm test gave this script (TEVRA_RESULTS);
// a script run by hand has none.
function reportResults(results) {
  const file = process.env.TEVRA_RESULTS;
  if (file && results.length) fs.appendFileSync(file, results.map((r) => `${JSON.stringify(r)}\n`).join(''));
}

// Runs `jobs` (functions returning promises), `width` at a time; gives
// their results in the jobs' order.
async function pool(jobs, width) {
  const results = new Array(jobs.length);
  let next = 0;
  const worker = async () => {
    while (next < jobs.length) {
      const index = next++;
      results[index] = await jobs[index]();
    }
  };
  await Promise.all(Array.from({ length: width }, worker));
  return results;
}

module.exports = {
  pool, root, modules, moduleFiles, testOnlyModuleFiles, scriptTools, testFiles, generatorArgs, nodeTestArgs,
  readResults, reportResults,
};
