'use strict';

// Every failure that a Node-API call can cause, driven by the test build's
// fault injection (see rows.js): the caller sees the documented error, the
// record is untouched, the construction flag is clear again, and nothing is
// left behind.
const { describe, it, before } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { addon, file, testing } = require('../addon');
const host = require('../host');
const { rows, registrationRows, radioState } = require('./rows');
const { EXPORTS, ENUMS, CLASSES, messages } = require('../surface');

const needsSeam = { skip: testing ? false : 'needs the test build (fault injection)' };

function assertNativeError(error, code, message) {
  assert.ok(error instanceof Error, `an Error, got ${error}`);
  assert.equal(error.code, code);
  assert.equal(error.message, message);
  assert.equal('cause' in error, false);
}

function assertOutcome(expect, outcome, planted, unfaulted) {
  if (expect.planted) {
    assert.ok('error' in outcome, 'throws');
    assert.equal(outcome.error, planted, 'the pending exception itself');
  } else if (expect.code !== undefined) {
    assert.ok('error' in outcome, `throws, got ${outcome.value}`);
    assertNativeError(outcome.error, expect.code, expect.message);
  } else if (expect.loads) {
    assert.ifError(outcome.error);
    if (host.dlopenReturnsNothing) assert.equal(outcome.value, undefined, 'process.dlopen returns nothing');
  } else if (expect.same) {
    assert.ifError(outcome.error);
    assert.ok(Buffer.isBuffer(outcome.value), 'a Buffer');
    assert.deepEqual(outcome.value, unfaulted.value);
  } else {
    assert.ifError(outcome.error);
    assert.equal(outcome.value, expect.value);
  }
}

// Runs `script` in a child process with the same add-on (loaded as `addon`,
// unless `load` is false); core dumps off.
function child(script, env = {}, load = true) {
  const prelude = `
    ${load ? `const { addon, testing } = require(${JSON.stringify(path.join(__dirname, '..', 'addon.js'))});` : ''}
    const report = (fn) => {
      let result;
      try { result = { value: String(fn()) }; } catch (e) { result = { code: e.code, message: e.message }; }
      process.stdout.write(JSON.stringify(result));
    };
  `;
  const result = spawnSync('/bin/sh', ['-c', 'ulimit -c 0; exec "$0" "$@"', process.execPath,
    ...host.evalArgs(prelude + script)], {
    env: { ...process.env, TEVRA_ADDON: file, ...env }, encoding: 'utf8', timeout: 60_000,
  });
  return { ...result, reported: result.stdout ? JSON.parse(result.stdout) : undefined };
}

// Every callback the loaded add-on has must have its rows: a member added to
// a class without its line in the surface description fails here.
describe('the failure rows cover every callback', () => {
  const names = new Set(rows.map((row) => row.name.slice(0, row.name.indexOf(': '))));
  const classes = Object.keys(addon).filter((name) => /^[A-Z]/.test(name) && typeof addon[name] === 'function');

  for (const cls of classes) {
    it(`${cls}: every getter, setter and method, and the constructor`, () => {
      const expected = [];
      for (const [name, d] of Object.entries(Object.getOwnPropertyDescriptors(addon[cls].prototype))) {
        if (name === 'constructor') continue;
        if (d.get) expected.push(`${cls}.${name} getter`);
        if (d.set) expected.push(`${cls}.${name} setter`);
        if (typeof d.value === 'function') expected.push(`${cls}.${name}()`);
      }
      let constructible = true;
      try { new addon[cls](); } catch (error) { constructible = error.message !== messages.noConstructor; }
      if (constructible) expected.push(`new ${cls}()`);
      assert.deepEqual(expected.filter((label) => !names.has(label)), [], 'callbacks without rows');
    });
  }

  it('every function export', () => {
    const functions = Object.keys(addon).filter((name) => /^[a-z]/.test(name));
    assert.deepEqual(functions.filter((name) => !names.has(`${name}()`)), []);
  });
});

describe('failure rows', needsSeam, () => {
  let drive;
  let defaults;
  let baseline;
  before(async () => {
    drive = require('./drive');
    await drive.settle();
    baseline = testing.liveRecords();
    defaults = radioState(new addon.RadioConfig());
  });

  for (const row of rows) {
    it(row.name, async () => {
      // What an earlier row left is collected first; when no more records
      // live than at the start, nothing is left whose finaliser is pending.
      if (testing.liveRecords() > baseline) await drive.settle(baseline);
      const live = testing.liveRecords();
      const references = drive.heldReferences();
      let result = drive.runRow(row);
      assertOutcome(row.expect, result.outcome, result.planted, result.unfaulted);
      assert.deepEqual(result.state, result.expectedState, row.changes ? 'record as after the call' : 'record unchanged');
      assert.deepEqual(radioState(new addon.RadioConfig()), defaults, 'new RadioConfig() has the defaults');
      result = null; // eslint-disable-line no-useless-assignment -- lets the collector take it
      await drive.settle(live);
      assert.equal(testing.liveRecords(), live, 'every record freed');
      assert.equal(drive.heldReferences() - references, row.refs ?? 0, 'references given back');
    });
  }
});

// Faults whose outcome is an abort or a line on standard error run in a child.
describe('fatal failures and stand-by entries', needsSeam, () => {
  const causeFault = (fn) => `
    const service = new addon.UrlService();
    const assign = () => { service.data = { toJSON() { throw { cause: { reason: 1 } }; } }; };
    const before = testing.calls('${fn}').total;
    try { assign(); } catch {}
    testing.fail('${fn}', { status: 9, nth: testing.calls('${fn}').total - before });
    assign();`;
  const aborts = [
    ['napi_is_exception_pending fails while an error is thrown', `
      testing.fail('napi_get_value_uint32', { status: 9 });
      testing.fail('napi_is_exception_pending', { status: 9 });
      new addon.RadioConfig().channel = 5;`, 'Check exception status failed'],
    ['napi_get_and_clear_last_exception fails while an error is thrown', `
      testing.fail('napi_get_value_uint32', { status: 9, throws: new Error('pending') });
      testing.fail('napi_get_and_clear_last_exception', { status: 9 });
      new addon.RadioConfig().channel = 5;`, 'Get and clear last exception failed'],
    ['the cause of a caught exception cannot be read', causeFault('napi_get_reference_value'),
      'Convert cause Error to napi_value should never error'],
    ['the cause of a caught exception cannot be unreferenced', causeFault('napi_reference_unref'),
      'Convert cause Error to napi_value should never error'],
    ['the cause of a caught exception cannot be deleted', causeFault('napi_delete_reference'),
      'Convert cause Error to napi_value should never error'],
  ];
  for (const [name, script, message] of aborts) {
    it(`aborts when ${name}`, () => {
      const result = child(`${script}\nprocess.stdout.write('"survived"');`);
      assert.equal(result.signal, 'SIGABRT', result.stderr);
      assert.equal(result.stdout, '');
      assert.ok(result.stderr.split('\n').some((line) => line.startsWith(message)), result.stderr);
    });
  }

  const unwrap = messages.unwrap('RadioConfig');
  // [function, the call made while it is missing, what the call gives]
  const standby = [
    ['napi_typeof', "() => { rc.channel = 'x'; }",
      { code: 'NumberExpected', message: 'Failed to convert napi value `Undefined` into unsigned 8-bit integer' }],
    ['napi_unwrap', '() => rc.channel', { code: 'InvalidArg', message: unwrap }],
    ['napi_get_cb_info', '() => rc.channel', { code: 'InvalidArg', message: unwrap }],
    ['napi_create_uint32', '() => rc.channel', { value: 'undefined' }],
    ['napi_get_reference_value', '() => addon.bleConfig()',
      { code: 'GenericFailure', message: messages.constructorReference('RadioConfig') }],
    ['napi_new_instance', '() => addon.bleConfig()',
      { code: 'InvalidArg', message: messages.wrapInstance('RadioConfig') }],
  ];
  for (const [fn, call, expected] of standby) {
    it(`a missing ${fn} says so and answers napi_ok`, () => {
      const result = child(`const rc = new addon.RadioConfig();
        testing.missing('${fn}');
        report(${call});`);
      assert.equal(result.status, 0, result.stderr);
      assert.deepEqual(result.reported, expected);
      assert.equal(result.stderr, `Node-API symbol ${fn} has not been loaded\n`);
    });
  }
});

describe('registration', needsSeam, () => {
  // Registration rows load the add-on again, which replaces this thread's
  // classes with the new ones: they run after every other row.
  let drive;
  let baseline;
  let defaults;
  before(async () => {
    drive = require('./drive');
    await drive.settle();
    baseline = testing.liveRecords();
    defaults = radioState(new addon.RadioConfig());
  });

  const { notFound } = messages;

  // What the new exports can still do, export by export. A class that was
  // defined but not set on exports still serves native creation.
  function checkExports(exports, { absent, undefinedClasses }) {
    assert.deepEqual(Object.keys(exports), EXPORTS.filter((name) => !absent.includes(name)));
    for (const [name, values] of Object.entries(ENUMS)) {
      if (!absent.includes(name)) assert.deepEqual(Object.entries(exports[name]), Object.entries(values));
    }
    for (const cls of Object.keys(CLASSES)) {
      if (!absent.includes(cls)) assert.equal(exports[cls].name, cls);
    }
    const madeNatively = (value, cls) => {
      if (exports[cls]) assert.ok(value instanceof exports[cls], `an instance of the new ${cls}`);
      else assert.equal(value.constructor.name, cls);
    };
    if (exports.RadioConfig) assert.equal(new exports.RadioConfig().channel, 76);
    if (exports.bleConfig && undefinedClasses.includes('RadioConfig')) {
      assert.throws(() => exports.bleConfig(),
        (e) => (assertNativeError(e, 'InvalidArg', notFound('RadioConfig')), true));
    } else if (exports.bleConfig) {
      const rc = exports.bleConfig();
      madeNatively(rc, 'RadioConfig');
      assert.equal(rc.channel, 2);
    }
    if (undefinedClasses.includes('BlePayload')) return;
    const fields = {
      batteryCharge: new addon.BatteryService(), temperature: new addon.TemperatureService(),
      url: new addon.UrlService(),
    };
    const payload = testing.makeBlePayload({ macAddress: Buffer.alloc(1), ...fields });
    const empty = testing.makeBlePayload({ macAddress: Buffer.alloc(1) });
    madeNatively(payload, 'BlePayload');
    for (const [field, service] of Object.entries(fields)) {
      const cls = service.constructor.name;
      assert.equal(empty[field], null, 'an absent field is null whatever the class');
      if (undefinedClasses.includes(cls)) {
        assert.throws(() => payload[field], (e) => (assertNativeError(e, 'InvalidArg', notFound(cls)), true));
      } else {
        madeNatively(payload[field], cls);
        assert.deepEqual(payload[field].buffer, service.buffer);
      }
    }
  }

  // Deno drops the exception that registration leaves pending (see host.js).
  const raises = { skip: !host.raisesRegistrationErrors && 'the host drops registration errors' };
  for (const row of registrationRows()) {
    it(row.name, row.expect.loads ? {} : raises, async () => {
      await drive.settle(baseline);
      const live = testing.liveRecords();
      const references = drive.heldReferences();
      const defined = testing.calls('napi_define_class').ok;
      const kept = testing.calls('napi_create_reference').ok;
      const module = { exports: {} };
      const planted = drive.plan(row.faults);
      let outcome;
      try {
        outcome = drive.attempt(() => process.dlopen(module, file));
      } finally {
        testing.reset();
      }
      const constructors = testing.calls('napi_create_reference').ok - kept;
      assert.ok(constructors <= testing.calls('napi_define_class').ok - defined, 'one reference per class at most');
      assertOutcome(row.expect, outcome, planted);
      checkExports(module.exports, row);
      assert.deepEqual(radioState(new addon.RadioConfig()), defaults, 'new RadioConfig() has the defaults');
      await drive.settle(live);
      assert.equal(testing.liveRecords(), live, 'every record freed');
      // The constructor references are kept for good; nothing else is.
      assert.equal(drive.heldReferences() - references, constructors);
    });
  }

  // The very first registration of a process happens inside require(); the
  // plan comes from the environment there.
  for (const [plan, code, message] of [
    ['napi_define_class:5:1:RadioConfig', 'FunctionExpected', messages.registerClass('RadioConfig')],
    ['napi_set_named_property:9:1:FifoState', 'GenericFailure', messages.registerExport('FifoState')],
    ['napi_create_object:1:2', 'InvalidArg', messages.object],
  ]) {
    it(`the first registration in a process raises ${code} from require() when ${plan}`, raises, () => {
      const result = child(`report(() => require(${JSON.stringify(file)}))`, { TEVRA_TEST_FAULTS: plan }, false);
      assert.equal(result.status, 0, result.stderr);
      assert.deepEqual(result.reported, { code, message });
    });
  }
});
