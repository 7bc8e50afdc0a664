'use strict';

// Some Node.js releases abort the process when napi_get_buffer_info is given
// a value that is not a typed array. Values that are not Buffers must give
// the thrown error on every release, so the add-on never hands them to
// napi_get_buffer_info (the test build counts its calls).
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { addon, testing } = require('../addon');

// Objects are refused by napi_is_buffer; primitives already by the
// reference that the add-on takes first, which Node-API makes to objects only.
const POINTER = 'Failed to get Buffer pointer and length';
const REFERENCE = 'Failed to create reference from Buffer';
const NOT_BUFFERS = [
  ['a plain array', () => [1, 2, 3], POINTER],
  ['an empty array', () => [], POINTER],
  ['a plain object', () => ({ length: 3, 0: 1 }), POINTER],
  ['an ArrayBuffer', () => new ArrayBuffer(3), POINTER],
  ['a function', () => function bytes() {}, POINTER],
  ['a string', () => '\x01\x02\x03', REFERENCE],
  ['a number', () => 42, REFERENCE],
  ['undefined', () => undefined, REFERENCE],
  ['null', () => null, REFERENCE],
];
const CALLS = [
  ['txAddress = value', (rc, value) => { rc.txAddress = value; }],
  ['setRxAddress(0, value)', (rc, value) => rc.setRxAddress(0, value)],
  ['setRxAddress(3, value)', (rc, value) => rc.setRxAddress(3, value)],
];

describe('Buffer arguments', () => {
  for (const [what, make, message] of NOT_BUFFERS) {
    for (const [where, call] of CALLS) {
      it(`${where} refuses ${what} with a thrown error`, () => {
        const rc = new addon.RadioConfig();
        const before = [hex(rc.txAddress), hex(rc.getRxAddress(0)), hex(rc.getRxAddress(3)),
          rc.isRxPipeEnabled(0), rc.isRxPipeEnabled(3)];
        const info = testing?.calls('napi_get_buffer_info').total;
        const references = testing && held();
        assert.throws(() => call(rc, make()), (error) => {
          assert.ok(error instanceof Error);
          assert.equal(error.code, 'InvalidArg');
          assert.equal(error.message, message);
          return true;
        });
        assert.deepEqual([hex(rc.txAddress), hex(rc.getRxAddress(0)), hex(rc.getRxAddress(3)),
          rc.isRxPipeEnabled(0), rc.isRxPipeEnabled(3)], before, 'record unchanged');
        if (testing) {
          assert.equal(testing.calls('napi_get_buffer_info').total, info, 'napi_get_buffer_info not reached');
          assert.equal(held(), references, 'the reference to the value is deleted again');
        }
      });
    }
  }

  it('still takes Buffers, and leaves the reference count as it was', () => {
    const rc = new addon.RadioConfig();
    const references = testing && held();
    rc.txAddress = Buffer.from([9, 8, 7]);
    rc.setRxAddress(0, Buffer.from([6]));
    assert.deepEqual([...rc.txAddress], [9, 8, 7, 0xe7, 0xe7]);
    assert.deepEqual([...rc.getRxAddress(0)], [6, 0xe7, 0xe7, 0xe7, 0xe7]);
    if (testing) assert.equal(held(), references);
  });
});

function hex(buffer) {
  return Buffer.from(buffer).toString('hex');
}

// References made minus references deleted, by the add-on's own calls.
function held() {
  const ok = (name) => testing.calls(name).ok;
  return ok('napi_create_reference') - ok('napi_delete_reference');
}
