'use strict';

// The class constructors refuse a call without `new` as a script class does,
// and attach nothing to whatever `this` the caller chose.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { addon } = require('../addon');
const { CLASSES, constructibleClasses, memberNames, messages } = require('../surface');

// A getter of the class, to show that a refused call attached no record.
function probe(name) {
  const getter = memberNames(name).find((member) => CLASSES[name].members[member].kind !== 'method');
  return Object.getOwnPropertyDescriptor(addon[name].prototype, getter).get;
}
const unwrapMessage = messages.unwrap;

function refusesWithoutNew(name, fn) {
  assert.throws(fn, (error) => {
    assert.ok(error instanceof TypeError, 'a TypeError');
    assert.equal(error.code, 'InvalidArg');
    assert.equal(error.message, messages.withoutNew(name));
    return true;
  });
}

// Each form calls the constructor C without `new` on the receiver `self`.
const FORMS = {
  'a plain call': (C) => C(),
  'call with an object': (C, self) => C.call(self),
  'call with an instance of the class': (C, self) => C.call(self),
  'apply': (C, self) => C.apply(self, [1, 2]),
  'Reflect.apply': (C, self) => Reflect.apply(C, self, []),
  'a bound function': (C, self) => C.bind(self)(),
  'a method of an object': (C, self) => ({ C }).C.call(self),
};

describe('class constructors called without new', () => {
  for (const name of constructibleClasses()) {
    for (const [form, call] of Object.entries(FORMS)) {
      it(`${name}: ${form} throws and attaches nothing`, () => {
        const C = addon[name];
        const self = form.includes('instance') ? new C() : { kept: 1 };
        const before = Reflect.ownKeys(self);
        refusesWithoutNew(name, () => call(C, self));
        assert.deepEqual(Reflect.ownKeys(self), before);
        if (form.includes('instance')) {
          probe(name).call(self); // keeps its own record
        } else {
          assert.throws(() => probe(name).call(self), { code: 'InvalidArg', message: unwrapMessage(name) });
        }
      });
    }

    it(`${name}: the global and exports objects stay as they were`, () => {
      const C = addon[name];
      const globalKeys = Reflect.ownKeys(globalThis);
      const exportKeys = Reflect.ownKeys(addon);
      refusesWithoutNew(name, () => C());
      refusesWithoutNew(name, () => C.call(globalThis));
      refusesWithoutNew(name, () => addon[name]());
      refusesWithoutNew(name, () => C.call(addon));
      assert.deepEqual(Reflect.ownKeys(globalThis), globalKeys);
      assert.deepEqual(Reflect.ownKeys(addon), exportKeys);
      for (const self of [globalThis, addon]) {
        assert.throws(() => probe(name).call(self), { code: 'InvalidArg', message: unwrapMessage(name) });
      }
      // Again: a second refused call says the same, not another error.
      refusesWithoutNew(name, () => C());
    });

    it(`${name}: new, Reflect.construct with any new target and subclasses work`, () => {
      const C = addon[name];
      const getter = probe(name);
      class Sub extends C {}
      function Plain() {}
      const made = [
        [new C(), C.prototype],
        [Reflect.construct(C, []), C.prototype],
        [Reflect.construct(C, [], Plain), Plain.prototype],
        [Reflect.construct(C, [], Object), Object.prototype],
        [Reflect.construct(C, [], addon.RadioConfig), addon.RadioConfig.prototype],
        [new Sub(), Sub.prototype],
        [Reflect.construct(Sub, [], Plain), Plain.prototype],
      ];
      for (const [instance, proto] of made) {
        assert.equal(Object.getPrototypeOf(instance), proto);
        getter.call(instance);
      }
      assert.ok(new Sub() instanceof C);
    });
  }

  it('BlePayload keeps its one message for both forms', () => {
    for (const make of [() => new addon.BlePayload(), () => addon.BlePayload(),
      () => addon.BlePayload.call({}), () => Reflect.apply(addon.BlePayload, {}, [])]) {
      assert.throws(make, (error) => {
        assert.ok(!(error instanceof TypeError));
        assert.equal(error.message, messages.noConstructor);
        assert.equal('code' in error, false);
        return true;
      });
    }
  });
});
