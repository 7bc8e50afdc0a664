// Builds (incrementally) and loads the three implementations the benchmarks
// compare: the reference add-on, the product add-on, and the plain
// JavaScript classes. The product and the reference come from one CMake
// build tree, build/bench, so they share compiler, flags and build type.
'use strict';

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const outDir = path.join(root, 'build', 'bench');

function build() {
  const result = spawnSync(
    process.execPath,
    [path.join(root, 'lib', 'build.js'), '--out', outDir, '-DTEVRA_BUILD_REFERENCE=ON'],
    { cwd: root, encoding: 'utf8' },
  );
  if (result.status !== 0) {
    process.stderr.write(result.stdout ?? '');
    process.stderr.write(result.stderr ?? '');
    throw new Error('building build/bench failed (see the output above)');
  }
}

// Loads an add-on from a freshly written copy, so that its code gets pages
// of its own rather than those an earlier process ran from.
function requireFresh(file) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tevra-bench-'));
  const copy = path.join(dir, path.basename(file));
  fs.copyFileSync(file, copy);
  try {
    return require(copy);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// Options: build (default true), product (path of another product build),
// fresh (load the add-ons from fresh copies), productFirst (load order).
function load({ build: doBuild = true, product, fresh = false, productFirst = false } = {}) {
  if (doBuild) build();
  const productPath = product
    ? path.resolve(product)
    : path.join(outDir, 'Release', 'tevra_node.node');
  const referencePath = path.join(outDir, 'Release', 'tevra_reference.node');
  const loadAddon = fresh ? requireFresh : require;
  const reference = { name: 'reference', path: referencePath };
  const productImpl = { name: 'product', path: productPath };
  for (const impl of productFirst ? [productImpl, reference] : [reference, productImpl]) {
    impl.lib = loadAddon(impl.path);
  }
  return [reference, productImpl, { name: 'js', lib: require('./js_impl.js') }];
}

// --name value and --name=value; bare --flag is true.
function parseArgs(argv, defaults) {
  const options = { ...defaults };
  for (let i = 0; i < argv.length; i++) {
    const match = /^--([^=]+)(?:=(.*))?$/.exec(argv[i]);
    if (!match) continue;
    const [, name, inline] = match;
    const key = name.replace(/-(\w)/g, (_, c) => c.toUpperCase());
    if (key.startsWith('no') && key.length > 2 && inline === undefined) {
      options[key[2].toLowerCase() + key.slice(3)] = false;
    } else if (inline !== undefined) {
      options[key] = inline;
    } else if (i + 1 < argv.length && !argv[i + 1].startsWith('--')) {
      options[key] = argv[++i];
    } else {
      options[key] = true;
    }
  }
  return options;
}

// Re-runs this script under --expose-gc when it was started without it.
function ensureExposedGc(script) {
  if (typeof globalThis.gc === 'function') return true;
  const result = spawnSync(process.execPath, ['--expose-gc', script, ...process.argv.slice(2)], {
    stdio: 'inherit',
  });
  process.exitCode = result.status ?? 1;
  return false;
}

// Lets deferred Node-API finalisers run: the host drains them from an
// immediate, after the collection that found their objects dead.
const immediate = () => new Promise((resolve) => setImmediate(resolve));

module.exports = { build, load, parseArgs, ensureExposedGc, immediate, root };
