'use strict';

// Every getter refuses an instance of every other class before it reads a
// record: the records differ in size and layout.
const { describe, it } = require('node:test');
const { addon, testing } = require('../addon');
const { throwsNative } = require('../helpers');

const makers = {
  RadioConfig: () => new addon.RadioConfig(),
  BatteryService: () => new addon.BatteryService(),
  TemperatureService: () => new addon.TemperatureService(),
  UrlService: () => new addon.UrlService(),
  BlePayload: testing ? () => testing.makeBlePayload({ macAddress: Buffer.alloc(6) }) : null,
};

describe('receivers', () => {
  for (const [owner, make] of Object.entries(makers)) {
    it(`${owner} getters and setters refuse other classes' instances`, () => {
      const proto = addon[owner].prototype;
      const accessors = Object.entries(Object.getOwnPropertyDescriptors(proto))
        .filter(([, d]) => d.get);
      const message = `Failed to unwrap exclusive reference of \`${owner}\` type from napi value`;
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
    throwsNative(() => set.call({}, 42), 'InvalidArg',
      'Failed to unwrap exclusive reference of `UrlService` type from napi value');
  });
});
