'use strict';

// A caught script exception is held by one strong reference until it is
// thrown again. Releasing it is unref, then delete: a failed unref must not
// keep the delete from running, or every such failure leaks the exception.
const { describe, it, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { addon, testing } = require('../addon');

const needsSeam = { skip: testing ? false : 'needs the test build (fault injection)' };

const held = () => {
  const ok = (name) => testing.calls(name).ok;
  return ok('napi_create_reference') + ok('napi_wrap') - ok('napi_delete_reference');
};

describe('the reference to a caught exception', needsSeam, () => {
  afterEach(() => testing.reset());

  // Each value makes the string read of UrlService.data run script that throws.
  const THROWING = [
    ['toJSON', (error) => ({ toJSON() { throw error; } })],
    ['a function name getter', (error) => Object.defineProperty(() => {}, 'name', { get() { throw error; } })],
  ];
  for (const [where, make] of THROWING) {
    it(`is deleted when its unref fails, for an exception from ${where}`, () => {
      const service = new addon.UrlService();
      const error = new Error('from script');
      const before = held();
      testing.fail('napi_reference_unref', { status: 9 });
      assert.throws(() => { service.data = make(error); }, (thrown) => thrown === error);
      assert.equal(testing.calls('napi_reference_unref').total > 0, true, 'the unref was reached');
      assert.equal(held(), before, 'no reference left behind');
    });
  }
});
