// How the package is loaded: require('tevra') is the add-on's own exports
// object; import from 'tevra' names the very same objects.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { root, runNode } = require('./helpers');

const addonFile = path.join(root, 'build', 'Release', 'tevra_node.node');
const { EXPORTS: NAMES } = require('../js/surface');
const ADVERTISING_NAMES = [
  'CHANNELS', 'buildPdu', 'crc', 'toRadioPayload', 'fromRadioPayload', 'parsePdu', 'beacon',
  'randomStaticAddress',
];

describe('CommonJS', () => {
  it("require('tevra') returns the add-on's exports object itself", () => {
    const tevra = require('tevra');
    assert.equal(tevra, require(addonFile));
    assert.equal(require.cache[addonFile].exports, tevra);
    assert.equal(require.cache[require.resolve('tevra')].exports, tevra);
    assert.deepEqual(Object.keys(tevra), NAMES);
  });

  it('the exports work through require', () => {
    const { bleConfig, RadioConfig, BatteryService } = require('tevra');
    assert.ok(bleConfig() instanceof RadioConfig);
    const battery = new BatteryService();
    battery.data = 42;
    assert.equal(battery.buffer.toString('hex'), '04160f182a');
  });

  it('exposes tevra/snapshot, tevra/advertising, tevra/transceiver, tevra/gateway and tevra/package.json, and nothing else', () => {
    assert.equal(typeof require('tevra/snapshot').snapshot, 'function');
    assert.equal(typeof require('tevra/advertising').buildPdu, 'function');
    assert.deepEqual(Object.keys(require('tevra/transceiver')), ['Transceiver', 'SimulatedAir']);
    assert.deepEqual(Object.keys(require('tevra/gateway')), ['startGateway', 'defaultPrefix']);
    assert.equal(require('tevra/package.json').name, 'tevra');
    const hiddenFiles = [
      'tevra/index.js', 'tevra/index.mjs', 'tevra/snapshot.js', 'tevra/lib/binding.js',
      'tevra/build/Release/tevra_node.node', 'tevra/prebuilds/linux-x64/tevra_node.node',
      'tevra/advertising.js', 'tevra/lib/advertising', 'tevra/bin/tevra.js',
      'tevra/build/Release/tevra_advertising.node',
      'tevra/transceiver.js', 'tevra/lib/transceiver', 'tevra/build/Release/tevra_transceiver.node',
      'tevra/gateway.js', 'tevra/lib/gateway', 'tevra/lib/gateway/mqtt_sink.js',
    ];
    for (const hidden of hiddenFiles) {
      assert.throws(() => require(hidden), { code: 'ERR_PACKAGE_PATH_NOT_EXPORTED' }, hidden);
    }
  });
});

describe('CommonJS: tevra/advertising', () => {
  it('resolves to advertising.js and gives its functions, in order', () => {
    assert.equal(require.resolve('tevra/advertising'), path.join(root, 'advertising.js'));
    const advertising = require('tevra/advertising');
    assert.deepEqual(Object.keys(advertising), ADVERTISING_NAMES);
    assert.ok(Object.isFrozen(advertising.CHANNELS));
  });

  it('does its byte work in script, without a native module of its own', () => {
    require('tevra/advertising');
    const loaded = Object.keys(require.cache).filter((file) => file.endsWith('.node')).map((file) => path.basename(file));
    assert.ok(!loaded.includes('tevra_advertising.node'), loaded.join(', '));
  });
});

describe('ES modules', () => {
  it("import from 'tevra' gives the CommonJS objects as named exports and the exports object as default", async () => {
    const esm = await import('tevra');
    const cjs = require('tevra');
    assert.deepEqual(Object.keys(esm).sort(), [...NAMES, 'default'].sort());
    for (const name of NAMES) assert.equal(esm[name], cjs[name], name);
    assert.equal(esm.default, cjs);
  });

  it('named imports link statically in an ES module', () => {
    const source = [
      "import { RadioConfig, bleConfig, PaLevel } from 'tevra';",
      "import tevra from 'tevra';",
      "import { createRequire } from 'node:module';",
      'const cjs = createRequire(import.meta.url)("tevra");',
      'const rc = bleConfig();',
      'console.log(rc instanceof RadioConfig, rc.channel, rc.paLevel === PaLevel.Max,',
      '  tevra === cjs, RadioConfig === cjs.RadioConfig);',
    ].join('\n');
    const result = runNode(['--input-type=module', '--eval', source]);
    assert.equal(result.status, 0, String(result));
    assert.equal(result.stdout, 'true 2 true true true\n');
  });

  it('a name the add-on does not export fails to link', () => {
    const result = runNode(['--input-type=module', '--eval', "import { RadioConfiguration } from 'tevra';"]);
    assert.notEqual(result.status, 0);
    assert.match(result.stderr, /does not provide an export named 'RadioConfiguration'/);
  });

  it("import from 'tevra/snapshot' gives the CommonJS snapshot function", async () => {
    const esm = await import('tevra/snapshot');
    assert.equal(esm.snapshot, require('tevra/snapshot').snapshot);
    const { bleConfig } = await import('tevra');
    assert.equal(esm.snapshot(bleConfig()).channel, 2);
  });

  it("import from 'tevra/advertising' gives the CommonJS functions as named exports and the module as default", async () => {
    const esm = await import('tevra/advertising');
    const cjs = require('tevra/advertising');
    assert.deepEqual(Object.keys(esm).sort(), [...ADVERTISING_NAMES, 'default'].sort());
    for (const name of ADVERTISING_NAMES) assert.equal(esm[name], cjs[name], name);
    assert.equal(esm.default, cjs);
  });

  it("import from 'tevra/gateway' gives the CommonJS functions as named exports and the module as default, loading no mqtt", async () => {
    const esm = await import('tevra/gateway');
    const cjs = require('tevra/gateway');
    assert.deepEqual(Object.keys(esm).sort(), ['default', 'defaultPrefix', 'startGateway']);
    for (const name of ['startGateway', 'defaultPrefix']) assert.equal(esm[name], cjs[name], name);
    assert.equal(esm.default, cjs);
    assert.deepEqual(Object.keys(require.cache).filter((file) => file.includes(`${path.sep}mqtt${path.sep}`)), []);
  });

  it('named imports of tevra/advertising link statically', () => {
    const source = [
      "import { beacon, CHANNELS } from 'tevra/advertising';",
      "const frames = beacon({ macAddress: 'c1:a2:a3:a4:a5:a6' });",
      'console.log(frames.map((frame) => frame.radioChannel).join(), CHANNELS.length);',
    ].join('\n');
    const result = runNode(['--input-type=module', '--eval', source]);
    assert.equal(result.status, 0, String(result));
    assert.equal(result.stdout, '2,26,80 3\n');
  });
});
