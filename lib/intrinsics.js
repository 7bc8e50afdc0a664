// The built-in operations the layers apply to a caller's values, captured
// when the package loads: a Uint8Array subclass, an own property or a later
// change to a prototype cannot put the caller's code in their place.
'use strict';

const { call } = Function.prototype;
const uncurry = (fn) => call.bind(fn);
const TypedArrayPrototype = Object.getPrototypeOf(Uint8Array.prototype);
const getter = (object, name) => uncurry(Object.getOwnPropertyDescriptor(object, name).get);

const intrinsics = Object.freeze({
  // The number of bytes of a typed array: 0 once detached, the bytes
  // themselves whatever its `length` says.
  byteLengthOf: getter(TypedArrayPrototype, 'byteLength'),
  allocUnsafe: Buffer.allocUnsafe,
  alloc: Buffer.alloc,
  decodeUtf8: uncurry(TextDecoder.prototype.decode),
});

module.exports = { intrinsics };
