'use strict';

// Every getter refuses an instance of every other class before it reads a
// record: the records differ in size and layout.
const { describe, it } = require('node:test');
const { addon, testing } = require('../addon');
const { throwsNative } = require('../helpers');
const { CLASSES, messages } = require('../surface');

// How to make an instance of each class: scripts construct theirs, the test
// build makes a BlePayload; null where neither can.
function maker(cls) {
  if (CLASSES[cls].constructible) return () => new addon[cls]();
  if (cls === 'BlePayload' && testing) return () => testing.makeBlePayload({ macAddress: Buffer.alloc(6) });
  return null;
}
const makers = Object.fromEntries(Object.keys(CLASSES).map((cls) => [cls, maker(cls)]));

describe('receivers', () => {
  for (const [owner, make] of Object.entries(makers)) {
    it(`${owner} getters and setters refuse other classes' instances`, () => {
      const proto = addon[owner].prototype;
      const accessors = Object.entries(Object.getOwnPropertyDescriptors(proto))
        .filter(([, d]) => d.get);
      const message = messages.unwrap(owner);
      for (const [other, makeOther] of Object.entries(makers)) {
        if (other === owner || !makeOther) continue;
        const victim = makeOther();
        for (const [name, d] of accessors) {
          throwsNative(() => d.get.call(victim), 'InvalidArg', message);
          if (d.set) throwsNative(() => d.set.call(victim, 1), 'InvalidArg', message);
          void name;
        }
      }
      if (make) make(); // the class itself still works
    });
  }

  it('unwraps `this` before converting any argument', () => {
    const set = Object.getOwnPropertyDescriptor(addon.UrlService.prototype, 'data').set;
    throwsNative(() => set.call({}, 42), 'InvalidArg', messages.unwrap('UrlService'));
  });
});
