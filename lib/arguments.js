// The argument checks the layers share, for what callers hand over.
'use strict';

const { types: { isUint8Array, isProxy } } = require('node:util');
const { invalidType, outOfRange } = require('./errors');
const { intrinsics } = require('./intrinsics');

const { byteLengthOf, alloc } = intrinsics;
const { call } = Function.prototype;
const setBytes = call.bind(Object.getPrototypeOf(Uint8Array.prototype).set);
// AbortSignal's own getter: it throws for anything but an AbortSignal.
const abortedOf = call.bind(Object.getOwnPropertyDescriptor(AbortSignal.prototype, 'aborted').get);

/**
 * The bytes of a Buffer or Uint8Array, copied into a Buffer of the layer's
 * own: as many as the array holds (its byte length, whatever its `length`
 * says), `min` to `max` of them, read once.
 */
function copyOfBytes(name, value, min, max) {
  if (!isUint8Array(value)) throw invalidType(name, 'an instance of Buffer or Uint8Array', value);
  const length = byteLengthOf(value);
  if (length < min || length > max) throw outOfRange(`${name}.length`, `from ${min} to ${max}`, length);
  const copy = alloc(length);
  setBytes(copy, value);
  return copy;
}

// True for a Proxy whose handler was revoked (any operation on it throws);
// no trap of a live Proxy runs.
function isRevokedProxy(value) {
  if (!isProxy(value)) return false;
  try {
    Array.isArray(value);
    return false;
  } catch {
    return true;
  }
}

/** An integer from `min` to `max`. */
function integerIn(name, value, min, max) {
  if (typeof value !== 'number') throw invalidType(name, 'of type number', value);
  if (!Number.isInteger(value) || value < min || value > max) {
    throw outOfRange(name, `an integer from ${min} to ${max}`, value);
  }
  return value;
}

/** A number from `min` to `max` (an integer when `integer`), or `fallback` when left out. */
function numberIn(name, value, fallback, min, max, integer = false) {
  if (value === undefined) return fallback;
  if (typeof value !== 'number') throw invalidType(name, 'of type number', value);
  if (!(value >= min && value <= max) || (integer && !Number.isInteger(value))) {
    throw outOfRange(name, `${integer ? 'an integer' : 'a number'} from ${min} to ${max}`, value);
  }
  return value;
}

/** A boolean, or `fallback` when left out. */
function booleanArg(name, value, fallback) {
  if (value === undefined) return fallback;
  if (typeof value !== 'boolean') throw invalidType(name, 'of type boolean', value);
  return value;
}

/** A Uint8Array (a Buffer is one), as it is: not copied. */
function bytesArg(name, value) {
  if (!isUint8Array(value)) throw invalidType(name, 'an instance of Uint8Array', value);
  return value;
}

/** An object whose properties can be read: not null, not a revoked Proxy. */
function objectArg(name, value) {
  if (value === null || typeof value !== 'object') throw invalidType(name, 'of type object', value);
  if (isRevokedProxy(value)) throw invalidType(name, 'an object that is not a revoked Proxy', value);
  return value;
}

/**
 * An AbortSignal, or undefined when left out: one by its brand, not by its
 * shape (a Proxy, which would forward the brand, is none).
 */
function abortSignalArg(name, signal) {
  if (signal === undefined) return undefined;
  let branded = !isProxy(signal);
  try {
    if (branded) abortedOf(signal);
  } catch {
    branded = false;
  }
  if (!branded) throw invalidType(name, 'an instance of AbortSignal', signal);
  return signal;
}

module.exports = { copyOfBytes, bytesArg, integerIn, numberIn, booleanArg, objectArg, abortSignalArg };
