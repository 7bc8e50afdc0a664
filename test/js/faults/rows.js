// The failure rows of the add-on's boundary, driven by the test build's fault
// injection: for each row, the call that reaches the failure, the Node-API
// faults planned for it, and what the caller must see. Shared by the fault
// suite and the leak loops (test/load/leaks.js). The rows of every member and
// constructor come from the surface description (../surface.js): its
// conversions pick the rows of ARGUMENTS and RESULTS below.
//
// A row:
//   name      what fails, where
//   subject   the receiver the call is made on (SUBJECTS), or none
//   call      (receiver) => value
//   faults    [[napi function, { status, nth, keep, match, throws: PLANTED }]]
//             or [[napi function, 'missing']]
//   expect    { code, message }: an Error with exactly this code and message
//             { planted: true }: the planted exception itself, unchanged
//             { same: true }:    a value equal to what the call gives unfaulted
//             { value }:         exactly this value
//   changes   the failure comes after the record operation, so the record
//             holds what an unfaulted call leaves (default: unchanged)
//   refs      references the failure leaves behind by design (default 0)
'use strict';

const { addon, testing } = require('../addon');
const { hex } = require('../helpers');
const {
  CLASSES, ENUMS, EXPORTS, FUNCTIONS, messages, statusName, memberNames, settings,
} = require('../surface');
const { RadioConfig, BatteryService, TemperatureService, UrlService, bleConfig } = addon;

// Stands for a fresh exception object that the fault leaves pending.
const PLANTED = Symbol('planted exception');

const { unwrap: unwrapMessage, read: readMessage, result: resultMessage } = messages;

// The statuses the generated rows inject, taken in turn so that the rows
// cover them all. 10 (a pending exception) and 22 (no external buffers) have
// rows of their own.
const ROTATION = [1, 9, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 23, 31];
let turn = 0;
const nextStatus = () => ROTATION[turn++ % ROTATION.length];

const fails = (code, message) => ({ code, message });

// ---------------------------------------------------------------------------
// Receivers, and how to read everything their record holds.

function radioState(rc) {
  const state = Object.fromEntries(settings('RadioConfig').map((name) => [name, rc[name]]));
  state.txAddress = hex(rc.txAddress);
  for (let pipe = 0; pipe < 8; pipe++) {
    state[`pipe${pipe}`] = [hex(rc.getRxAddress(pipe)), rc.isRxPipeEnabled(pipe)];
  }
  return state;
}

const serviceState = (service) => service === null ? null
  : [service.constructor.name, hex(service.buffer), service.data,
    service instanceof UrlService ? service.paLevel : null];

const payloadState = (payload) => ({
  macAddress: hex(payload.macAddress),
  shortName: payload.shortName,
  txPower: payload.txPower,
  batteryCharge: serviceState(payload.batteryCharge),
  temperature: serviceState(payload.temperature),
  url: serviceState(payload.url),
});

function battery() {
  const service = new BatteryService();
  service.data = 57;
  return service;
}
function temperature() {
  const service = new TemperatureService();
  service.data = 21.5;
  return service;
}
function url() {
  const service = new UrlService();
  service.data = 'https://www.example.org/x';
  service.paLevel = -12;
  return service;
}

// What a class without a subject of its own is checked with: a new instance,
// and every getter's value.
function defaultSubject(cls) {
  const readable = memberNames(cls).filter((name) => CLASSES[cls].members[name].kind !== 'method');
  const read = (value) => (Buffer.isBuffer(value) ? hex(value) : value);
  return {
    make: () => new addon[cls](),
    state: (object) => Object.fromEntries(readable.map((name) => [name, read(object[name])])),
  };
}

const SUBJECTS = {
  RadioConfig: { make: () => new RadioConfig(), state: radioState },
  BleConfig: { make: () => bleConfig(), state: radioState },
  BatteryService: { make: battery, state: serviceState },
  TemperatureService: { make: temperature, state: serviceState },
  UrlService: { make: url, state: serviceState },
  BlePayload: {
    make: () => testing.makeBlePayload({
      macAddress: Buffer.from('a1b2c3d4e5f6', 'hex'), shortName: 'tevra', txPower: -25,
      batteryCharge: battery(), temperature: temperature(), url: url(),
    }),
    state: payloadState,
  },
  EmptyBlePayload: {
    make: () => testing.makeBlePayload({ macAddress: Buffer.alloc(0) }),
    state: payloadState,
  },
};

// ---------------------------------------------------------------------------
// Argument conversions: the rows of one argument, given the call that
// converts it and how many earlier arguments of the call used the same read.

function numberArgument(read, target) {
  return (site, nth) => {
    const status = nextStatus();
    const typeofStatus = nextStatus();
    return [
      [`${read} fails`, [[read, { status, nth }]], fails(statusName(status), readMessage('Number', target))],
      [`napi_typeof fails while describing the refused value`,
        [[read, { status: 6, nth }], ['napi_typeof', { status: typeofStatus }]],
        fails(statusName(typeofStatus), '')],
    ];
  };
}

function enumArgument(name) {
  const prefix = messages.enumRead(name);
  return (site, nth) => {
    const status = nextStatus();
    const typeofStatus = nextStatus();
    return [
      ['napi_get_value_int32 fails', [['napi_get_value_int32', { status, nth }]],
        fails(statusName(status),
          `${prefix}${statusName(status)}, ${readMessage('Number', 'signed 32-bit integer')}`)],
      ['napi_typeof fails while describing the refused value',
        [['napi_get_value_int32', { status: 6, nth }], ['napi_typeof', { status: typeofStatus }]],
        fails(statusName(typeofStatus), `${prefix}${statusName(typeofStatus)}`)],
    ];
  };
}

const ARGUMENTS = {
  u8: numberArgument('napi_get_value_uint32', 'unsigned 8-bit integer'),
  i8: numberArgument('napi_get_value_int32', 'signed 8-bit integer'),
  f64: numberArgument('napi_get_value_double', '64-bit float'),
  PaLevel: enumArgument('PaLevel'),
  DataRate: enumArgument('DataRate'),
  CrcLength: enumArgument('CrcLength'),
  bool: (site, nth) => {
    const status = nextStatus();
    const readStatus = nextStatus();
    const typeofStatus = nextStatus();
    return [
      ['napi_coerce_to_bool fails', [['napi_coerce_to_bool', { status, nth }]],
        fails(statusName(status), '')],
      ['napi_get_value_bool fails', [['napi_get_value_bool', { status: readStatus, nth }]],
        fails(statusName(readStatus), readMessage('Boolean', 'boolean'))],
      ['napi_typeof fails while describing the refused value',
        [['napi_get_value_bool', { status: 7, nth }], ['napi_typeof', { status: typeofStatus }]],
        fails(statusName(typeofStatus), '')],
    ];
  },
  text: () => {
    const first = nextStatus();
    const second = nextStatus();
    const typeofStatus = nextStatus();
    return [
      ['the length query fails', [['napi_get_value_string_utf8', { status: first, nth: 1 }]],
        fails(statusName(first), 'Failed to convert napi value into text, got `String`')],
      ['the copying read fails', [['napi_get_value_string_utf8', { status: second, nth: 2 }]],
        fails(statusName(second), 'Failed to read text from `String`')],
      ['napi_typeof fails while describing the refused value',
        [['napi_get_value_string_utf8', { status: 3 }], ['napi_typeof', { status: typeofStatus }]],
        fails(statusName(typeofStatus), '')],
    ];
  },
  buffer: () => {
    const [reference, isBuffer, info, unref, remove] = [1, 2, 3, 4, 5].map(nextStatus);
    return [
      ['napi_create_reference fails', [['napi_create_reference', { status: reference }]],
        fails(statusName(reference), messages.bufferReference)],
      ['napi_is_buffer fails', [['napi_is_buffer', { status: isBuffer }]],
        fails(statusName(isBuffer), messages.bufferArgument)],
      ['napi_get_buffer_info fails', [['napi_get_buffer_info', { status: info }]],
        fails(statusName(info), messages.bufferArgument)],
      // The record has copied the bytes before the Buffer is released.
      ['releasing the Buffer: napi_reference_unref fails (the delete still runs)',
        [['napi_reference_unref', { status: unref }]],
        fails(statusName(unref), 'Failed to unref Buffer reference in drop'), { changes: true }],
      ['releasing the Buffer: napi_delete_reference fails',
        [['napi_delete_reference', { status: remove }]],
        fails(statusName(remove), 'Failed to delete Buffer reference in drop'),
        { changes: true, refs: 1 }],
    ];
  },
};

// Which Node-API read each argument kind starts with, to number the calls of
// a two-argument method.
const FIRST_READ = {
  u8: 'napi_get_value_uint32', i8: 'napi_get_value_int32', f64: 'napi_get_value_double',
  PaLevel: 'napi_get_value_int32', DataRate: 'napi_get_value_int32',
  CrcLength: 'napi_get_value_int32', bool: 'napi_coerce_to_bool',
  text: 'napi_get_value_string_utf8', buffer: 'napi_create_reference',
};

// ---------------------------------------------------------------------------
// Result conversions.

function simpleResult(create, source, extra = {}) {
  return () => {
    const status = nextStatus();
    return [[`${create} fails`, [[create, { status }]],
      fails(statusName(status), source === messages.undefined ? source : resultMessage(source)), extra]];
  };
}

const RESULTS = {
  u8: simpleResult('napi_create_uint32', 'unsigned 8-bit integer'),
  i8: simpleResult('napi_create_int32', 'signed 8-bit integer'),
  i32: simpleResult('napi_create_int32', 'signed 32-bit integer'),
  f32: simpleResult('napi_create_double', 'single-precision float'),
  bool: simpleResult('napi_get_boolean', 'boolean'),
  text: simpleResult('napi_create_string_utf8', 'text'),
  null: simpleResult('napi_get_null', 'optional value'),
  // A setter's result comes after the record operation.
  undefined: simpleResult('napi_get_undefined', messages.undefined, { changes: true }),
  bytes: () => {
    const [external, copy] = [nextStatus(), nextStatus()];
    return [
      ['napi_create_external_buffer fails', [['napi_create_external_buffer', { status: external }]],
        fails(statusName(external), messages.buffer)],
      ['the host refuses external buffers (status 22): a copied Buffer with the same bytes',
        [['napi_create_external_buffer', { status: 22 }]], { same: true }],
      ['the host refuses external buffers and napi_create_buffer_copy fails',
        [['napi_create_external_buffer', { status: 22 }], ['napi_create_buffer_copy', { status: copy }]],
        fails(statusName(copy), messages.buffer)],
    ];
  },
  emptyBytes: () => {
    const status = nextStatus();
    return [['napi_create_buffer fails for zero bytes', [['napi_create_buffer', { status }]],
      fails(statusName(status), messages.buffer)]];
  },
  instance: (cls) => () => {
    const [reference, construct, wrap] = [nextStatus(), nextStatus(), nextStatus()];
    return [
      ['napi_get_reference_value fails', [['napi_get_reference_value', { status: reference }]],
        fails(statusName(reference), messages.constructorReference(cls))],
      ['napi_new_instance fails', [['napi_new_instance', { status: construct }]],
        fails(statusName(construct), messages.newInstance(cls))],
      ['napi_new_instance reports a pending exception',
        [['napi_new_instance', { status: 10, throws: PLANTED }]], { planted: true }],
      ['napi_wrap of the new instance fails', [['napi_wrap', { status: wrap }]],
        fails(statusName(wrap), messages.wrapInstance(cls))],
    ];
  },
};

// ---------------------------------------------------------------------------
// Every script-facing callback of the module.

const members = [];
const getter = (subject, cls, name, result) =>
  members.push({ label: `${cls}.${name} getter`, subject, cls, call: (o) => o[name], args: [], result });
const setter = (subject, cls, name, kind, value) => {
  if (value === undefined) throw new Error(`${cls}.${name}: the surface gives no example value`);
  members.push({
    label: `${cls}.${name} setter`, subject, cls, args: [kind], result: 'undefined',
    call: (o) => { o[name] = typeof value === 'function' ? value() : value; },
  });
};
const method = (subject, cls, name, result, ...args) =>
  members.push({
    label: `${cls}.${name}()`, subject, cls, result, args: args.map(([kind]) => kind),
    call: (o) => o[name](...args.map(([, value]) => (typeof value === 'function' ? value() : value))),
  });

const optional = (result) => result.endsWith('?');
const present = (result) => result.replace(/\?$/, '');

// Each member of each class, from the surface description.
for (const [cls, { members: described }] of Object.entries(CLASSES)) {
  SUBJECTS[cls] ??= defaultSubject(cls);
  for (const name of memberNames(cls)) {
    const member = described[name];
    if (member.kind === 'method') method(cls, cls, name, member.result, ...member.args);
    else getter(cls, cls, name, present(member.get));
    if (member.kind === 'accessor') setter(cls, cls, name, member.set, member.example);
  }
}
for (const member of members) {
  const unknown = [...member.args.filter((kind) => !ARGUMENTS[kind]),
    ...[member.result].filter((kind) => !RESULTS[kind] && !kind.startsWith('instance:'))];
  if (unknown.length) throw new Error(`${member.label}: no failure rows for the conversion ${unknown.join(', ')}`);
}
// An instance made by bleConfig is the same class, reached the same way.
getter('BleConfig', 'RadioConfig', 'channel', 'u8');
// A payload with nothing in it: null for every optional field.
getter('EmptyBlePayload', 'BlePayload', 'macAddress', 'emptyBytes');
for (const name of memberNames('BlePayload')) {
  if (optional(CLASSES.BlePayload.members[name].get)) getter('EmptyBlePayload', 'BlePayload', name, 'null');
}

const constructors = Object.keys(CLASSES).filter((cls) => CLASSES[cls].constructible)
  .map((cls) => [cls, addon[cls]]);

// ---------------------------------------------------------------------------
// The rows.

function resultRows(kind) {
  if (kind.startsWith('instance:')) return RESULTS.instance(kind.slice('instance:'.length))();
  return RESULTS[kind]();
}

function memberRows() {
  const rows = [];
  const add = (member, [what, faults, expect, extra = {}]) => rows.push({
    name: `${member.label}: ${what}`, subject: member.subject, call: member.call, faults, expect,
    ...extra,
  });
  for (const member of members) {
    const fetch = nextStatus();
    add(member, ['napi_get_cb_info fails', [['napi_get_cb_info', { status: fetch }]],
      fails(statusName(fetch), messages.fetch)]);
    const unwrap = nextStatus();
    add(member, ['napi_unwrap fails', [['napi_unwrap', { status: unwrap }]],
      fails(statusName(unwrap), unwrapMessage(member.cls))]);
    member.args.forEach((kind, index) => {
      const nth = 1 + member.args.slice(0, index).filter((k) => FIRST_READ[k] === FIRST_READ[kind]).length;
      const position = member.args.length > 1 ? `argument ${index}: ` : '';
      for (const [what, ...rest] of ARGUMENTS[kind](member, nth)) add(member, [`${position}${what}`, ...rest]);
    });
    for (const row of resultRows(member.result)) add(member, row);
  }
  for (const [cls, Class] of constructors) {
    const target = nextStatus();
    const fetch = nextStatus();
    const wrap = nextStatus();
    const call = () => new Class();
    rows.push(
      { name: `new ${cls}(): napi_get_new_target fails`, call,
        faults: [['napi_get_new_target', { status: target }]], expect: fails(statusName(target), messages.fetch) },
      { name: `new ${cls}(): napi_get_cb_info fails`, call,
        faults: [['napi_get_cb_info', { status: fetch }]], expect: fails(statusName(fetch), messages.fetch) },
      { name: `new ${cls}(): napi_wrap fails`, call,
        faults: [['napi_wrap', { status: wrap }]], expect: fails(statusName(wrap), messages.construct) },
    );
  }
  for (const [fn, { result }] of Object.entries(FUNCTIONS)) {
    for (const [what, faults, expect] of resultRows(result)) {
      rows.push({ name: `${fn}(): ${what}`, call: () => addon[fn](), faults, expect });
    }
  }
  return rows;
}

// Building the description of a refused string fails: that failure is the
// error. A JSON.stringify that throws is caught and rethrown as itself.
function descriptionRows() {
  const assign = (value) => (o) => { o.data = value; };
  const rows = [];
  const describe = (what, value, fn, nth = 1) => {
    const status = nextStatus();
    rows.push({
      name: `UrlService.data setter, ${what}: ${fn} fails while describing it`,
      subject: 'UrlService', call: assign(value), faults: [[fn, { status, nth }]],
      expect: fails(statusName(status), ''),
    });
  };
  describe('a number', 42, 'napi_coerce_to_string');
  describe('a number', 42, 'napi_get_value_string_utf8', 2);
  describe('an object', { a: 1 }, 'napi_get_global');
  describe('an object', { a: 1 }, 'napi_get_named_property');
  describe('an object', { a: 1 }, 'napi_get_named_property', 2);
  describe('an object', { a: 1 }, 'napi_get_undefined');
  describe('an object', { a: 1 }, 'napi_call_function');
  describe('a function', function named() {}, 'napi_get_named_property');
  rows.push({
    name: 'UrlService.data setter, an object: napi_call_function reports a pending exception',
    subject: 'UrlService', call: assign({ a: 1 }),
    faults: [['napi_call_function', { status: 10, throws: PLANTED }]], expect: { planted: true },
  });
  return rows;
}

// Status 10 with an exception pending, and another status while an exception
// is pending: the caller sees that exception itself.
function pendingRows() {
  const rows = [];
  for (const [where, subject, call, fn] of [
    ['RadioConfig.channel getter', 'RadioConfig', (o) => o.channel, 'napi_get_cb_info'],
    ['RadioConfig.channel getter', 'RadioConfig', (o) => o.channel, 'napi_unwrap'],
    ['RadioConfig.channel setter', 'RadioConfig', (o) => { o.channel = 1; }, 'napi_get_value_uint32'],
    ['RadioConfig.channel getter', 'RadioConfig', (o) => o.channel, 'napi_create_uint32'],
    ['RadioConfig.txAddress getter', 'RadioConfig', (o) => o.txAddress, 'napi_create_external_buffer'],
    ['UrlService.data setter', 'UrlService', (o) => { o.data = 'x'; }, 'napi_get_value_string_utf8'],
    ['new TemperatureService()', null, () => new TemperatureService(), 'napi_wrap'],
  ]) {
    for (const status of [10, nextStatus()]) {
      rows.push({
        name: `${where}: ${fn} fails with status ${status} and an exception pending`,
        subject, call, faults: [[fn, { status, throws: PLANTED }]], expect: { planted: true },
      });
    }
  }
  return rows;
}

// Every status code, as the code of the thrown error. A napi_status holds 0
// to 31 (more is undefined behaviour in C++), so the statuses past 22 that
// Node-API can return are 23 to 31; the native suites map the rest.
function statusRows() {
  const statuses = [...Array(32).keys()].filter((s) => s !== 0 && s !== 10);
  return statuses.map((status) => ({
    name: `status ${status} is reported as ${statusName(status)}`,
    subject: 'RadioConfig', call: (o) => { o.payloadLength = 4; },
    faults: [['napi_get_value_uint32', { status }]],
    expect: fails(statusName(status), readMessage('Number', 'unsigned 8-bit integer')),
  }));
}

const rows = [...memberRows(), ...descriptionRows(), ...pendingRows(), ...statusRows()];

// ---------------------------------------------------------------------------
// Registration: what process.dlopen of the add-on file into a fresh module
// object raises, and which exports it still sets.

const CLASS_NAMES = Object.keys(CLASSES);

function registrationRows() {
  const rows = [];
  // absent: the exports not set; undefinedClasses: the classes native code
  // cannot instantiate (not defined, or no constructor reference kept).
  const add = (name, faults, expect, absent, undefinedClasses = []) =>
    rows.push({ name, faults, expect, absent, undefinedClasses });
  for (const name of EXPORTS.filter((n) => !CLASSES[n])) {
    const status = nextStatus();
    add(`setting the export ${name}: napi_set_named_property fails`,
      [['napi_set_named_property', { status, match: name }]],
      fails(statusName(status), messages.registerExport(name)), [name]);
  }
  const fn = nextStatus();
  add('creating bleConfig: napi_create_function fails', [['napi_create_function', { status: fn }]],
    fails(statusName(fn), messages.registerFunction('bleConfig')), ['bleConfig']);
  Object.entries(ENUMS).forEach(([name, values], index) => {
    const enumMembers = Object.keys(values);
    const [object, number, member] = [nextStatus(), nextStatus(), nextStatus()];
    const before = Object.values(ENUMS).slice(0, index).flatMap(Object.keys).length;
    const last = enumMembers.at(-1);
    add(`creating ${name}: napi_create_object fails`,
      [['napi_create_object', { status: object, nth: index + 1 }]],
      fails(statusName(object), messages.object), [name]);
    add(`creating ${name}: the number of ${last} cannot be made`,
      [['napi_create_int32', { status: number, nth: before + enumMembers.length }]],
      fails(statusName(number), resultMessage('signed 32-bit integer')), [name]);
    add(`creating ${name}: setting ${last} fails`,
      [['napi_set_named_property', { status: member, match: last }]],
      fails(statusName(member), messages.defineEnum(name)), [name]);
  });
  for (const cls of CLASS_NAMES) {
    const [define, set] = [nextStatus(), nextStatus()];
    add(`defining ${cls}: napi_define_class fails`, [['napi_define_class', { status: define, match: cls }]],
      fails(statusName(define), messages.registerClass(cls)), [cls], [cls]);
    add(`setting ${cls} on exports: napi_set_named_property fails`,
      [['napi_set_named_property', { status: set, match: cls }]],
      fails(statusName(set), messages.registerClass(cls)), [cls]);
  }
  add('several steps fail: the first error is raised',
    [['napi_set_named_property', { status: 5, match: 'DataRate' }],
      ['napi_define_class', { status: 8, match: 'UrlService' }],
      ['napi_create_function', { status: 2 }]],
    fails('ObjectExpected', messages.registerFunction('bleConfig')),
    ['bleConfig', 'DataRate', 'UrlService'], ['UrlService']);
  add('every class definition fails', [['napi_define_class', { status: 9, keep: true }]],
    fails('GenericFailure', messages.registerClass(CLASS_NAMES[0])), CLASS_NAMES, CLASS_NAMES);
  // The constructor references are made in class order; the status of
  // napi_create_reference is not examined, so the class is still exported.
  add('keeping the constructor of RadioConfig: napi_create_reference fails (ignored)',
    [['napi_create_reference', { status: 9, nth: CLASS_NAMES.indexOf('RadioConfig') + 1 }]],
    { loads: true }, [], ['RadioConfig']);
  add('defining RadioConfig reports a pending exception',
    [['napi_define_class', { status: 10, match: 'RadioConfig', throws: PLANTED }]],
    { planted: true }, ['RadioConfig'], ['RadioConfig']);
  return rows;
}

module.exports = { PLANTED, SUBJECTS, rows, registrationRows, radioState };
