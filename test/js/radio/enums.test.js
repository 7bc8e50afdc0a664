'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { addon } = require('../addon');
const { ENUMS } = require('../surface');

describe('enumerations', () => {
  for (const [name, members] of Object.entries(ENUMS)) {
    it(`${name} is a plain object of its members, in order`, () => {
      const object = addon[name];
      assert.equal(Object.getPrototypeOf(object), Object.prototype);
      assert.deepEqual(Object.entries(object), Object.entries(members));
      assert.deepEqual(Object.getOwnPropertyNames(object), Object.keys(members));
      assert.equal(Object.isFrozen(object), false);
      assert.equal(Object.isSealed(object), false);
      assert.equal(Object.hasOwn(object, '0'), false, 'no reverse mapping');
      for (const member of Object.keys(members)) {
        assert.deepEqual(Object.getOwnPropertyDescriptor(object, member),
          { value: members[member], writable: true, enumerable: true, configurable: true });
      }
    });
  }

  it('belongs to the script: changing it changes nothing natively', () => {
    const { PaLevel, RadioConfig } = addon;
    const saved = PaLevel.Max;
    PaLevel.Max = 9;
    assert.equal(PaLevel.Max, 9);
    PaLevel.Max = saved;
    assert.equal(new RadioConfig().paLevel, 3);
  });
});
