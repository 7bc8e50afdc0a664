// The package as users get it: npm pack, install the tarball into an empty
// project (its install script takes the prebuilt binary for this machine,
// and npm adds nothing else), and use it from there; also with
// --ignore-scripts and no CMake on PATH, and the fallback that builds from
// source.
'use strict';

const { before, after, describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { root, run, runNode, childEnv, relativeLinks, anchors } = require('./helpers');
const modules = require('../../lib/modules');

// Never packed: build output, dependencies, and what only developers use.
const NOT_SHIPPED = /^(build|node_modules|test|bench|scripts|\.ci|\.git)\//;
const TEST_ONLY = /tevra_advertising|advertising_twin|advertising_native|advertisement_(parser|description)|advertising_pdu|ieee11073/;
const SHIPPED = [
  'package.json', 'README.md', 'index.d.ts', 'index.d.mts', 'index.mjs',
  'snapshot.js', 'snapshot.d.ts', 'examples/ble_beacon.js', 'examples/ble_receive.js',
  'examples/radio_pipes.js',
  'advertising.js', 'advertising.mjs', 'advertising.d.ts', 'advertising.d.mts',
  'lib/advertising.js', 'lib/advertising_bytes.js', 'lib/intrinsics.js', 'lib/errors.js', 'bin/tevra.js',
  'cli/common.js',
  'CMakeLists.txt', 'exports.map', 'cmake/tevra_flags.cmake',
  'index.js', 'lib/binding.js', 'lib/install.js', 'lib/build.js', 'lib/modules.js',
  'cmake/tevra_records.cmake',
  'transceiver.js', 'transceiver.mjs', 'transceiver.d.ts', 'transceiver.d.mts', 'lib/transceiver/index.js',
  ...['linux-x64', 'linux-arm64', 'linux-arm'].flatMap((dir) => modules.map(({ name }) => `prebuilds/${dir}/${name}.node`)),
];
const target = `${process.platform}-${process.arch}`;

// A PATH that holds node and npm and nothing else: no cmake, no compiler.
function bareEnv(dir) {
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  fs.symlinkSync(process.execPath, path.join(bin, 'node'));
  const npmCli = path.join(path.dirname(process.execPath), '..', 'lib', 'node_modules', 'npm', 'bin', 'npm-cli.js');
  fs.symlinkSync(npmCli, path.join(bin, 'npm'));
  return childEnv({ PATH: bin });
}

// The .node file that require('tevra') loaded in a project, and the number
// of exports, as the project's node prints them.
function loadedFrom(cwd, env) {
  return runNode(['--eval', [
    "const tevra = require('tevra');",
    "const b = new tevra.BatteryService(); b.data = 87;",
    "const file = Object.keys(require.cache).find((key) => key.endsWith('.node'));",
    "console.log(file, Object.keys(tevra).length, b.buffer.toString('hex'));",
  ].join('\n')], { cwd, ...(env && { env }) });
}

describe('the packed tarball', { timeout: 15 * 60 * 1000 }, () => {
  let scratch;
  let packed; // npm pack's report
  let consumer; // the project that installs the tarball
  let installed; // the package inside it
  let installOutput; // what its install script printed
  let installSeconds;
  let tarball;

  before(() => {
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tevra-tarball-'));
    // The prebuilds are made in the work tree (nothing to do when they are
    // current), so that the copy's prepack finds them current.
    const prebuild = run(process.execPath, [path.join(root, 'scripts', 'prebuild.js'), '--all']);
    assert.equal(prebuild.status, 0, String(prebuild));
    // Pack a copy of the work tree without build output, as a clean checkout
    // would be: npm always packs `main`, and a built tree has it.
    const source = path.join(scratch, 'source');
    fs.cpSync(root, source, {
      recursive: true,
      filter: (file) => !/^(build|node_modules|\.git)$/.test(path.relative(root, file))
        && !file.endsWith('.tgz'),
    });
    const pack = run('npm', ['pack', '--json', '--pack-destination', scratch],
      { cwd: source, env: childEnv({ TEVRA_PREBUILDS: 'all' }) });
    assert.equal(pack.status, 0, String(pack));
    [packed] = JSON.parse(pack.stdout);
    tarball = path.join(scratch, packed.filename);

    consumer = path.join(scratch, 'consumer');
    fs.mkdirSync(consumer);
    fs.writeFileSync(path.join(consumer, 'package.json'),
      JSON.stringify({ name: 'consumer', version: '1.0.0', private: true }, null, 2));
    const started = process.hrtime.bigint();
    const install = run('npm', [
      'install', tarball,
      '--no-audit', '--no-fund', '--prefer-offline', '--foreground-scripts',
    ], { cwd: consumer });
    installSeconds = Number(process.hrtime.bigint() - started) / 1e9;
    assert.equal(install.status, 0, String(install));
    installOutput = install.stdout + install.stderr;
    installed = path.join(consumer, 'node_modules', 'tevra');
  });

  after(() => {
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  it('holds what users need and nothing of the build or the tests', () => {
    const files = packed.files.map((file) => file.path);
    for (const file of SHIPPED) assert.ok(files.includes(file), `${file} is packed`);
    for (const dir of ['addon/', 'radio/', 'ble/', 'transceiver/', 'bindings/node/src/']) {
      assert.ok(files.some((file) => file.startsWith(dir) && file.endsWith('.cc')), `${dir} sources`);
    }
    assert.deepEqual(files.filter((file) => NOT_SHIPPED.test(file)), []);
    // The advertising twin is the test build's alone: neither its module
    // nor its sources ship.
    assert.deepEqual(files.filter((file) => TEST_ONLY.test(file)), []);
  });

  it('adds nothing from npm but tevra itself, and says what the install took', (t) => {
    const modules = path.join(consumer, 'node_modules');
    const added = fs.readdirSync(modules).filter((name) => !name.startsWith('.'));
    assert.deepEqual(added, ['tevra']);
    const lock = JSON.parse(fs.readFileSync(path.join(consumer, 'package-lock.json'), 'utf8'));
    assert.deepEqual(Object.keys(lock.packages).filter(Boolean), ['node_modules/tevra']);
    const bytes = (dir) => fs.readdirSync(dir, { withFileTypes: true, recursive: true })
      .filter((entry) => entry.isFile())
      .reduce((sum, entry) => sum + fs.statSync(path.join(entry.parentPath ?? entry.path, entry.name)).size, 0);
    t.diagnostic(`install: ${added.length} package added, ${bytes(modules)} bytes in node_modules ` +
      `(tarball ${packed.size} bytes), ${installSeconds.toFixed(2)} s`);
  });

  it('took the prebuilt binary at install and compiled nothing', () => {
    const files = modules.map(({ name }) => `${name}.node`).sort().join(', ');
    assert.ok(installOutput.includes(`tevra: using the prebuilt binaries for ${target} (${files})\n`), installOutput);
    assert.equal(fs.existsSync(path.join(installed, 'build')), false, 'no build folder');
  });

  it('loads tevra/advertising with require and with import in the consumer project', () => {
    const cjs = runNode(['--eval', [
      "const { crc, toRadioPayload } = require('tevra/advertising');",
      "const pdu = Buffer.from('4209a6a5a4a3a2c1010203', 'hex');",
      "console.log(require.resolve('tevra/advertising'), crc(pdu).toString('hex'), toRadioPayload(pdu, 38).toString('hex'));",
    ].join('\n')], { cwd: consumer });
    assert.equal(cjs.status, 0, String(cjs));
    assert.equal(cjs.stdout,
      `${path.join(installed, 'advertising.js')} adb4eb 293347a1bfbec27258e535f7f3a5\n`);

    const esm = runNode(['--input-type=module', '--eval', [
      "import { BatteryService } from 'tevra';",
      "import { buildPdu, parsePdu } from 'tevra/advertising';",
      'const battery = new BatteryService(); battery.data = 87;',
      "console.log(parsePdu(buildPdu({ macAddress: 'c1a2a3a4a5a6', services: [battery] })).batteryCharge.data);",
    ].join('\n')], { cwd: consumer });
    assert.equal(esm.status, 0, String(esm));
    assert.equal(esm.stdout, '87\n');
  });

  it('installs the tevra command: npx tevra beacon, then decode what it printed', () => {
    const help = run('npx', ['--no-install', 'tevra', '--help'], { cwd: consumer });
    assert.equal(help.status, 0, String(help));
    assert.match(help.stdout, /^Usage: tevra <command>/);
    const beacon = run('npx', ['--no-install', 'tevra', 'beacon', '--mac', 'c1:a2:a3:a4:a5:a6',
      '--battery', '87', '--json'], { cwd: consumer });
    assert.equal(beacon.status, 0, String(beacon));
    const [, frame] = JSON.parse(beacon.stdout);
    const decode = run('npx', ['--no-install', 'tevra', 'decode', '--json', '--channel', '38', frame.payload],
      { cwd: consumer });
    assert.equal(decode.status, 0, String(decode));
    assert.equal(JSON.parse(decode.stdout).batteryCharge.data, 87);
  });

  it('bridges as JSON lines without mqtt installed, and says to install it for a broker', () => {
    const lines = run('npx', ['--no-install', 'tevra', 'gateway', '--simulate', '--scan', '--mac', 'c1:a2:a3:a4:a5:a6',
      '--battery', '87', '--interval', '20', '--dwell', '20', '--duration', '0.5'], { cwd: consumer });
    assert.equal(lines.status, 0, String(lines));
    const heard = lines.stdout.trim().split('\n').map((line) => JSON.parse(line))
      .filter(({ topic }) => /\/ble\/c1a2a3a4a5a6$/.test(topic));
    assert.ok(heard.length > 0 && heard.every(({ message }) => message.battery === 87), lines.stdout);
    const broker = run('npx', ['--no-install', 'tevra', 'gateway', '--simulate', '--receive', '--mqtt', 'mqtt://127.0.0.1:1'],
      { cwd: consumer });
    assert.equal(broker.status, 1, String(broker));
    assert.match(broker.stderr, /npm install mqtt$/m);
  });

  it('loads with require and with import in the consumer project', () => {
    const cjs = loadedFrom(consumer);
    assert.equal(cjs.status, 0, String(cjs));
    assert.equal(cjs.stdout,
      `${path.join(installed, 'prebuilds', target, 'tevra_node.node')} 10 04160f1857\n`);

    const esm = runNode(['--input-type=module', '--eval', [
      "import { RadioConfig, bleConfig } from 'tevra';",
      "import { snapshot } from 'tevra/snapshot';",
      "const rc = bleConfig();",
      "console.log(rc instanceof RadioConfig, snapshot(rc).txAddress);",
    ].join('\n')], { cwd: consumer });
    assert.equal(esm.status, 0, String(esm));
    assert.equal(esm.stdout, 'true 71917d6be7\n');
  });

  it('runs the BLE examples as in the work tree', () => {
    for (const example of ['ble_beacon.js', 'ble_receive.js']) {
      const here = runNode([path.join(installed, 'examples', example)], { cwd: consumer });
      const tree = runNode([path.join(root, 'examples', example)]);
      assert.equal(here.status, 0, String(here));
      assert.equal(here.stdout, tree.stdout, example);
    }
  });

  it('installs with --ignore-scripts and no cmake or compiler on PATH, and loads', () => {
    const bare = path.join(scratch, 'bare');
    fs.mkdirSync(bare);
    fs.writeFileSync(path.join(bare, 'package.json'), '{ "name": "bare", "private": true }');
    const env = bareEnv(bare);
    const install = run('npm', [
      'install', tarball, '--ignore-scripts', '--no-audit', '--no-fund', '--prefer-offline',
    ], { cwd: bare, env });
    assert.equal(install.status, 0, String(install));
    const loaded = loadedFrom(bare, env);
    assert.equal(loaded.status, 0, String(loaded));
    assert.equal(loaded.stdout, `${path.join(bare, 'node_modules', 'tevra', 'prebuilds', target,
      'tevra_node.node')} 10 04160f1857\n`);

  });

  it('falls back to a source build, saying why in one line, and without tools says what to install', () => {
    const bare = path.join(scratch, 'fallback');
    fs.mkdirSync(bare);
    fs.writeFileSync(path.join(bare, 'package.json'), '{ "name": "fallback", "private": true }');
    const env = bareEnv(bare);
    const install = run('npm', [
      'install', tarball, '--ignore-scripts', '--no-audit', '--no-fund', '--prefer-offline',
    ], { cwd: bare, env });
    assert.equal(install.status, 0, String(install));
    const tevra = path.join(bare, 'node_modules', 'tevra');
    const prebuild = path.join(tevra, 'prebuilds', target, 'tevra_node.node');
    const cases = [
      ['TEVRA_BUILD_FROM_SOURCE=1', { TEVRA_BUILD_FROM_SOURCE: '1' }, () => {},
        'TEVRA_BUILD_FROM_SOURCE=1 was given'],
      // Another machine's binary in this platform's place is refused.
      ['a prebuild of another machine', {}, () => {
        const other = target === 'linux-arm' ? 'linux-x64' : 'linux-arm';
        fs.copyFileSync(path.join(tevra, 'prebuilds', other, 'tevra_node.node'), prebuild);
      }, `the prebuilt binaries for ${target} cannot be used: tevra_node.node is refused: it is a \\d+-bit ELF file for \\w+`],
      ['no prebuild', {}, () => fs.rmSync(path.dirname(prebuild), { recursive: true }),
        `no prebuilt binary for ${target}`],
    ];
    for (const [label, extra, prepare, reason] of cases) {
      prepare();
      const build = runNode([path.join(tevra, 'lib', 'install.js')], { cwd: bare, env: { ...env, ...extra } });
      assert.equal(build.status, 1, `${label}: ${build}`);
      assert.match(build.stdout, new RegExp(`^tevra: ${reason}.*; building from source with CMake\\n$`), label);
      assert.match(build.stderr,
        /^tevra: cannot build from source: cmake and c\+\+ not found\. .*`sudo apt-get install cmake g\+\+`/, label);
    }
  });

  it('builds from source when asked, saying so in one line, and then loads the local build', () => {
    const build = runNode([path.join(installed, 'lib', 'install.js')],
      { cwd: installed, env: childEnv({ TEVRA_BUILD_FROM_SOURCE: '1' }) });
    assert.equal(build.status, 0, String(build));
    assert.equal(build.stdout.split('\n')[0],
      'tevra: TEVRA_BUILD_FROM_SOURCE=1 was given; building from source with CMake');
    const loaded = loadedFrom(consumer);
    assert.equal(loaded.status, 0, String(loaded));
    assert.equal(loaded.stdout,
      `${path.join(installed, 'build', 'Release', 'tevra_node.node')} 10 04160f1857\n`);
  });

  it('packs, on a machine without the cross compilers, the prebuilds it can build and names the rest', () => {
    // A fresh clone: no prebuilds, the fetched C libraries of Debian 11 at
    // hand, and the compilers of the other targets failing.
    const clone = path.join(scratch, 'clone');
    fs.cpSync(root, clone, {
      recursive: true,
      filter: (file) => !/^(build|node_modules|prebuilds|\.git)$/.test(path.relative(root, file))
        && !file.endsWith('.tgz'),
    });
    fs.mkdirSync(path.join(clone, 'build'));
    fs.symlinkSync(path.join(root, 'build', 'sysroot'), path.join(clone, 'build', 'sysroot'));
    const others = { 'linux-x64': 'x86_64-linux-gnu-g++', 'linux-arm64': 'aarch64-linux-gnu-g++',
      'linux-arm': 'arm-linux-gnueabihf-g++' };
    delete others[target];
    const bin = path.join(scratch, 'no-cross');
    fs.mkdirSync(bin);
    for (const compiler of Object.values(others)) {
      fs.writeFileSync(path.join(bin, compiler), '#!/bin/sh\nexit 127\n', { mode: 0o755 });
    }
    const pack = run('npm', ['pack', '--json', '--pack-destination', clone],
      { cwd: clone, env: childEnv({ PATH: `${bin}:${process.env.PATH}` }) });
    assert.equal(pack.status, 0, String(pack));
    assert.match(pack.stderr,
      new RegExp(`build:prebuilds: no prebuilds for ${Object.keys(others).join(', ')}, so installs there build from source`));
    const dirs = new Set(JSON.parse(pack.stdout)[0].files.map((file) => file.path)
      .filter((file) => file.startsWith('prebuilds/')).map((file) => path.dirname(file)));
    assert.deepEqual([...dirs].sort(), ['prebuilds', `prebuilds/${target}`]);
  });

  it('ships every file that a link of its README reaches, and the heading it names', () => {
    const broken = [];
    const queue = ['README.md'];
    const seen = new Set();
    while (queue.length > 0) {
      const file = queue.shift();
      if (seen.has(file)) continue;
      seen.add(file);
      for (const link of relativeLinks(fs.readFileSync(path.join(installed, file), 'utf8'))) {
        const [pathPart, anchor] = link.split('#');
        const linked = pathPart === '' ? file : path.join(path.dirname(file), decodeURI(pathPart));
        if (!fs.existsSync(path.join(installed, linked))) {
          broken.push(`${file}: ${link}: not in the package`);
        } else if (linked.endsWith('.md')) {
          queue.push(linked);
          if (anchor && !anchors(fs.readFileSync(path.join(installed, linked), 'utf8')).has(anchor)) {
            broken.push(`${file}: ${link}: no such heading`);
          }
        }
      }
    }
    assert.deepEqual(broken, []);
    for (const doc of ['docs/api.md', 'docs/platforms.md']) assert.ok(seen.has(doc), `README links ${doc}`);
  });

  it('type-checks a consumer that imports the package from ESM and CommonJS', () => {
    fs.writeFileSync(path.join(consumer, 'esm.mts'), [
      "import tevra, { bleConfig, type PaLevel } from 'tevra';",
      "import { snapshot } from 'tevra/snapshot';",
      "import { beacon, type BeaconFrame } from 'tevra/advertising';",
      "export const frames: BeaconFrame[] = beacon({ macAddress: 'c1a2a3a4a5a6' });",
      'const level: PaLevel = bleConfig().paLevel;',
      'export const hex: string = snapshot(new tevra.UrlService()).buffer + level;',
    ].join('\n'));
    fs.writeFileSync(path.join(consumer, 'cjs.cts'), [
      "import tevra = require('tevra');",
      'export const channel: number = tevra.bleConfig().channel;',
      "import advertising = require('tevra/advertising');",
      'export const radioChannel: number = advertising.CHANNELS[0].radioChannel;',
      '// @ts-expect-error a BlePayload cannot be constructed',
      'new tevra.BlePayload();',
    ].join('\n'));
    const tsc = runNode([
      path.join(root, 'node_modules', 'typescript', 'bin', 'tsc'),
      '--noEmit', '--strict', '--pretty', 'false', '--module', 'nodenext',
      '--moduleResolution', 'nodenext', '--target', 'es2022',
      // Node's own types come from this work tree; the consumer has none.
      '--typeRoots', path.join(root, 'node_modules', '@types'), '--types', 'node',
      'esm.mts', 'cjs.cts',
    ], { cwd: consumer });
    assert.equal(tsc.status, 0, String(tsc));
  });
});
