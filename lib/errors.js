// The errors of the JavaScript layer, shaped as Node's own: a TypeError or
// RangeError with a `code`, whose message names the argument or property,
// says what was expected and shows what was given.
'use strict';

const { inspect, types: { isProxy } } = require('node:util');

// "argument" for a plain name, "property" for "fields.macAddress" or "services[1]".
const kind = (name) => (/[.[]/.test(name) ? 'property' : 'argument');

// The value as inspect shows it, cut to 80 characters: a Proxy with what it
// wraps, without running its handler; `fallback` when inspecting throws
// (a revoked Proxy on some hosts, a throwing name getter).
function shown(value, fallback = `[${typeof value}]`) {
  let text;
  try {
    text = inspect(value, { depth: isProxy(value) ? 1 : 0, breakLength: Infinity, maxArrayLength: 8, showProxy: true });
  } catch {
    text = fallback;
  }
  return text.length > 80 ? `${text.slice(0, 77)}...` : text;
}

// The value of an own data property, or undefined; no getter runs.
function ownData(object, key) {
  const descriptor = Object.getOwnPropertyDescriptor(object, key);
  return descriptor === undefined ? undefined : descriptor.value;
}

// The name of the constructor an object inherits, read from the data
// properties of its prototype chain (as Node names an instance), or ''.
function constructorName(object) {
  for (let at = object; at !== null; at = Object.getPrototypeOf(at)) {
    if (Object.getOwnPropertyDescriptor(at, 'constructor') === undefined) continue;
    const constructor = ownData(at, 'constructor');
    const name = typeof constructor === 'function' ? ownData(constructor, 'name') : undefined;
    return typeof name === 'string' ? name : '';
  }
  return '';
}

// What Node's ERR_INVALID_ARG_TYPE says of the value received; no code of
// the value runs.
function received(value) {
  if (value === null || value === undefined) return ` Received ${value}`;
  if (isProxy(value)) return ` Received ${shown(value, 'a Proxy')}`;
  if (typeof value === 'function') {
    const name = ownData(value, 'name');
    return ` Received function ${typeof name === 'string' && name !== '' ? name : '<anonymous>'}`;
  }
  if (typeof value === 'object') {
    const name = constructorName(value);
    return name ? ` Received an instance of ${name}` : ` Received ${shown(value)}`;
  }
  return ` Received type ${typeof value} (${shown(value)})`;
}

/** As Node does: the code in the first line of the stack, and as `code`. */
function withCode(error, code) {
  error.name = `${error.name} [${code}]`;
  void error.stack; // the stack is formatted now, with this name
  delete error.name;
  error.code = code;
  return error;
}

/**
 * The value has the wrong type: `expected` is "of type string", "an array",
 * ...; `detail` (optional) says why a value that looks right is refused.
 */
function invalidType(name, expected, value, detail = '') {
  const message = `The "${name}" ${kind(name)} must be ${expected}.${received(value)}${detail}`;
  return withCode(new TypeError(message), 'ERR_INVALID_ARG_TYPE');
}

/** The value has the right type but a wrong form: `reason` is "must be ...". */
function invalidValue(name, reason, value) {
  const message = `The ${kind(name)} '${name}' ${reason}. Received ${shown(value)}`;
  return withCode(new TypeError(message), 'ERR_INVALID_ARG_VALUE');
}

/** A number or size outside its range: `range` is "from 0 to 255", ... */
function outOfRange(name, range, value) {
  const message = `The value of "${name}" is out of range. It must be ${range}. Received ${value}`;
  return withCode(new RangeError(message), 'ERR_OUT_OF_RANGE');
}

/** A call the object cannot take in the state it is in. */
function invalidState(message) {
  return withCode(new Error(`Invalid state: ${message}`), 'ERR_INVALID_STATE');
}

/** As Node's AbortError: `cause` the signal's reason, when there is one. */
function abortError(cause) {
  const error = new Error('The operation was aborted', cause === undefined ? undefined : { cause });
  error.name = 'AbortError';
  error.code = 'ABORT_ERR';
  return error;
}

module.exports = { withCode, invalidType, invalidValue, outOfRange, invalidState, abortError };
