'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { addon, file } = require('../addon');

const { EXPORTS, FUNCTIONS, CLASSES, memberNames, messages } = require('../surface');

describe('exports object', () => {
  it('holds the exports in their fixed order, as plain data properties', () => {
    assert.deepEqual(Object.getOwnPropertyNames(addon), EXPORTS);
    for (const name of Object.getOwnPropertyNames(addon)) {
      const descriptor = Object.getOwnPropertyDescriptor(addon, name);
      assert.deepEqual([descriptor.writable, descriptor.enumerable, descriptor.configurable],
        [true, true, true], name);
    }
    for (const name of Object.keys(FUNCTIONS)) {
      assert.equal(typeof addon[name], 'function', name);
      assert.equal(addon[name].name, name);
    }
  });

  it('is what the package main gives', { skip: !file.endsWith('tevra_node.node') }, () => {
    assert.equal(require(path.join(__dirname, '..', '..', '..')), addon);
  });
});

// The members' kinds as their property descriptors show them.
const KINDS = {
  accessor: (d) => typeof d.get === 'function' && typeof d.set === 'function',
  readonly: (d) => typeof d.get === 'function' && d.set === undefined,
  method: (d) => typeof d.value === 'function' && d.writable === true,
};

describe('classes', () => {
  for (const name of Object.keys(CLASSES)) {
    it(`${name} has exactly its described members on the prototype, in name order, of their kinds`, () => {
      const proto = addon[name].prototype;
      const members = memberNames(name);
      assert.deepEqual(Object.getOwnPropertyNames(proto).filter((n) => n !== 'constructor'), members);
      assert.equal(proto.constructor, addon[name]);
      const own = ['length', 'name', 'prototype', 'arguments', 'caller'];
      const statics = Object.getOwnPropertyNames(addon[name]).filter((n) => !own.includes(n));
      assert.deepEqual(statics, [], 'no static members');
      for (const member of members) {
        const d = Object.getOwnPropertyDescriptor(proto, member);
        const { kind } = CLASSES[name].members[member];
        assert.ok(KINDS[kind](d), `${name}.${member} is a ${kind}`);
        assert.equal(d.enumerable, true, member);
        assert.equal(d.configurable, true, member);
      }
    });

    const constructible = CLASSES[name].constructible;
    it(`${name} ${constructible ? 'can' : 'cannot'} be made with new`, () => {
      const make = () => new addon[name]();
      if (constructible) assert.ok(make() instanceof addon[name]);
      else assert.throws(make, { message: messages.noConstructor });
    });
  }

  it('gives instances no own properties', () => {
    for (const name of Object.keys(CLASSES).filter((cls) => CLASSES[cls].constructible)) {
      assert.deepEqual(Reflect.ownKeys(new addon[name]()), [], name);
    }
  });

  it('does not let scripts make a BlePayload', () => {
    for (const make of [() => new addon.BlePayload(), () => addon.BlePayload(), () => Reflect.construct(addon.BlePayload, [1])]) {
      assert.throws(make, (error) => {
        assert.ok(error instanceof Error);
        assert.equal(error.message, messages.noConstructor);
        assert.equal('code' in error, false);
        return true;
      });
    }
  });
});
