'use strict';

// Node-API gives an object one wrap slot, shared by every add-on in the
// process. Objects that another add-on wrapped (test/foreign) must be refused
// as receivers without a byte behind their pointer being read: a 1-byte heap
// block (a read past it is a heap-buffer-overflow under the sanitizers), the
// integer 16 (a read is a crash), the address of a static.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { addon, file } = require('../addon');
const { throwsNative } = require('../helpers');
const host = require('../host');
const { CLASSES, memberNames, messages } = require('../surface');

// Built with the test variant: next to the add-on under test, else in the
// test build tree. A tree without it (the prebuilds' emulated suites, which
// have no test build of their architecture) skips these tests.
function foreignAddon() {
  const name = 'tevra_foreign_wrap.node';
  const candidates = [path.join(path.dirname(file), name),
    path.join(__dirname, '..', '..', '..', 'build', 'test', 'Release', name)];
  const found = candidates.find((candidate) => fs.existsSync(candidate));
  return found && require(found);
}

const foreign = foreignAddon();
const needsForeign = { skip: foreign ? false : 'needs tevra_foreign_wrap.node of the test build' };
const KINDS = ['byte', 'sixteen', 'static'];

// Every member of the class as the add-on defines it: [name, descriptor].
function members(name) {
  return memberNames(name).map((member) => [member,
    Object.getOwnPropertyDescriptor(addon[name].prototype, member)]);
}

describe('receivers wrapped by another add-on', needsForeign, () => {
  for (const name of Object.keys(CLASSES)) {
    const message = messages.unwrap(name);

    it(`${name} accessors refuse them and read nothing behind the pointer`, () => {
      let checked = 0;
      for (const kind of KINDS) {
        for (const victim of [foreign.wrap({}, kind), foreign.wrap(Object.create(addon[name].prototype), kind)]) {
          for (const [, d] of members(name)) {
            if (d.get) throwsNative(() => d.get.call(victim), 'InvalidArg', message);
            if (d.set) throwsNative(() => d.set.call(victim, 1), 'InvalidArg', message);
            if (d.get || d.set) checked++;
          }
          // Through the prototype chain as well, as a script would read it.
          const [first] = members(name).filter(([, d]) => d.get);
          throwsNative(() => Reflect.get(addon[name].prototype, first[0], victim), 'InvalidArg', message);
        }
      }
      assert.ok(checked > 0);
    });

    it(`${name} methods refuse them`, () => {
      for (const kind of KINDS) {
        const victim = foreign.wrap(Object.create(addon[name].prototype), kind);
        for (const [, d] of members(name).filter(([, d]) => typeof d.value === 'function')) {
          const call = () => d.value.call(victim, 1, Buffer.from([1]));
          // Node.js's engine refuses a receiver that the class did not make
          // before the callback runs; elsewhere the add-on's check does.
          if (host.checksMethodReceivers) assert.throws(call, TypeError);
          else throwsNative(call, 'InvalidArg', message);
        }
      }
    });
  }

  it('leaves the classes working and the other add-on\'s objects as they were', () => {
    const victim = foreign.wrap({ mark: 1 }, 'byte');
    throwsNative(() => Object.getOwnPropertyDescriptor(addon.RadioConfig.prototype, 'channel').get.call(victim),
      'InvalidArg', messages.unwrap('RadioConfig'));
    assert.deepEqual(Object.keys(victim), ['mark']);
    const rc = new addon.RadioConfig();
    rc.channel = 9;
    assert.equal(rc.channel, 9);
    assert.equal(new addon.UrlService().buffer.length > 0, true);
  });
});
