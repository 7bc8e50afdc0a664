'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { addon } = require('../addon');

describe('enumerations', () => {
  const expected = {
    PaLevel: { Min: 0, Low: 1, High: 2, Max: 3 },
    DataRate: { Mbps1: 0, Mbps2: 1, Kbps250: 2 },
    CrcLength: { Disabled: 0, Bit8: 1, Bit16: 2 },
    FifoState: { Full: 0, Empty: 1, Occupied: 2 },
  };

  for (const [name, members] of Object.entries(expected)) {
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
