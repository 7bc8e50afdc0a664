'use strict';

// Hosts whose Node-API answers napi_ok where Node.js refuses the value (Deno's
// number getters take any value, its napi_create_reference takes
// primitives): the add-on asks the host once, at the first registration of
// the process, and routes only the entries that answered wrong through a type
// check. Driven on any host by planning the wrong answer (status 0) for the
// probe, in a child process whose first registration sees the plan.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { file, testing } = require('../addon');
const host = require('../host');
const { messages } = require('../surface');

const needsSeam = { skip: testing ? false : 'needs the test build (fault injection)' };

// Runs `script` on this host against the test build with the plan `faults`
// for the first registration; returns what the script reported.
function child(script, faults) {
  const prelude = `
    const { addon, testing } = require(${JSON.stringify(path.join(__dirname, '..', 'addon.js'))});
    const attempt = (fn) => { try { return { value: fn() }; } catch (e) { return { code: e.code, message: e.message }; } };
  `;
  const result = spawnSync(process.execPath, host.evalArgs(`${prelude}
    process.stdout.write(JSON.stringify((() => { ${script} })()));`), {
    env: { ...process.env, TEVRA_ADDON: file, TEVRA_TEST_FAULTS: faults ?? '' }, encoding: 'utf8', timeout: 60_000,
  });
  assert.equal(result.status, 0, result.stderr);
  return JSON.parse(result.stdout);
}

// [entry, a call it refuses on Node.js with what Node.js raises, a call it takes]
const entries = [
  ['napi_get_value_uint32', "rc.channel = 'x'", 'rc.channel = 5; return rc.channel', 5,
    { code: 'NumberExpected', message: 'Failed to convert napi value `String` into unsigned 8-bit integer' }],
  ['napi_get_value_int32', "url.paLevel = 'x'", 'url.paLevel = -3; return url.paLevel', -3,
    { code: 'NumberExpected', message: 'Failed to convert napi value `String` into signed 8-bit integer' }],
  ['napi_create_reference', "rc.txAddress = 'x'", 'rc.txAddress = Buffer.from([7, 8]); return rc.txAddress[0]', 7,
    { code: 'InvalidArg', message: 'Failed to create reference from Buffer' }],
  // Deno's napi_get_new_target answers `undefined` rather than null in a call without new.
  ['napi_get_new_target', 'addon.RadioConfig.call({})', 'return new addon.RadioConfig().channel', 76,
    { code: 'InvalidArg', message: messages.withoutNew('RadioConfig') }],
];
const subjects = 'const rc = new addon.RadioConfig(); const url = new addon.UrlService();';
// Every later call of the entry answers wrong too, as on Deno.
const wrongFromNow = (fn) => `testing.fail('${fn}', { status: 0, keep: true });`;

describe('host faults absorbed by the function table', needsSeam, () => {
  it('a host that checks the value is called directly: its own check is the only one', {
    skip: !host.checksValueTypes && 'this host does not check the value',
  }, () => {
    const reported = child(`${subjects}
      ${entries.map(([fn]) => wrongFromNow(fn)).join('\n')}
      return { refused: [${entries.map(([, refused]) => `attempt(() => { ${refused}; })`).join(', ')}],
        stored: [rc.channel, url.paLevel] };`);
    // With the wrong answers planned after the probe, nothing stands in front
    // of them: the values are stored as 0, the fault that the check absorbs.
    assert.deepEqual(reported.refused.slice(0, 2), [{}, {}]);
    assert.deepEqual(reported.stored, [0, 0]);
    assert.equal(reported.refused[2].code, 'InvalidArg');
    assert.equal(reported.refused[2].message, 'Failed to get Buffer pointer and length');
    assert.deepEqual(reported.refused[3], {}, 'the constructor attaches a record to its receiver');
  });

  for (const [fn, refused, takes, taken, expected] of entries) {
    it(`a host whose ${fn} answers napi_ok for a wrong value gives Node.js's error`, () => {
      const reported = child(`${subjects}
        ${wrongFromNow(fn)}
        const value = attempt(() => { ${takes}; });
        return { value, refused: attempt(() => { ${refused}; }) };`, `${fn}:0:1`);
      assert.deepEqual(reported.refused, expected);
      assert.deepEqual(reported.value, { value: taken }, 'a right value still reaches the host');
    });
  }
});
