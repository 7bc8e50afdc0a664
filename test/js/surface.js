// What the add-on shows to scripts, written down once for every suite: the
// exports in order, each class with its members, the enumerations, the status
// names, the native names and the messages. test/js/addon/exports.test.js
// checks it against the loaded add-on, test/package/types.test.js against the
// type declarations, and the fault suite checks that its rows (faults/rows.js,
// generated from the members below) reach every callback.
//
// A class is scriptClass(namespace, members); a member is one of
//   accessor(set, get, example)   getter and setter: the setter converts its
//                                 argument as `set`, the getter returns `get`
//   readonly(get)                 getter only
//   method(result, ...args)       args: [conversion, example]
// Conversions are the kinds of faults/rows.js: u8, i8, f64, bool, text,
// buffer or an enumeration's name for arguments; u8, i8, i32, f32, bool,
// text, bytes, undefined or instance:<class> for results, with `?` when the
// result may be null. An example is a value the argument takes that differs
// from what a fresh instance holds (a function when it must be made per call).
'use strict';

const accessor = (set, get, example) => ({ kind: 'accessor', set, get, example });
const readonly = (get) => ({ kind: 'readonly', get });
const method = (result, ...args) => ({ kind: 'method', result, args });

// A class: the native namespace of its record and its members (in any order:
// the add-on defines them by name). Scripts can construct it unless
// `constructible` is false.
const scriptClass = (namespace, members, { constructible = true } = {}) =>
  ({ namespace, constructible, members });

// Native namespaces, by folder: radio/ and ble/.
const RADIO = 'tevra_node::radio::config';
const BLE = 'tevra_node::fake_ble::services';

// Module exports, in export order: functions, then enumerations.
const FUNCTIONS = {
  bleConfig: { native: 'ble_config', result: 'instance:RadioConfig' },
};

const ENUMS = {
  PaLevel: { Min: 0, Low: 1, High: 2, Max: 3 },
  DataRate: { Mbps1: 0, Mbps2: 1, Kbps250: 2 },
  CrcLength: { Disabled: 0, Bit8: 1, Bit16: 2 },
  FifoState: { Full: 0, Empty: 1, Occupied: 2 },
};

// Classes, in export order (the order of their class keys).
const CLASSES = {
  BlePayload: scriptClass(BLE, {
    batteryCharge: readonly('instance:BatteryService?'),
    macAddress: readonly('bytes'),
    shortName: readonly('text?'),
    temperature: readonly('instance:TemperatureService?'),
    txPower: readonly('i8?'),
    url: readonly('instance:UrlService?'),
  }, { constructible: false }),
  BatteryService: scriptClass(BLE, { buffer: readonly('bytes'), data: accessor('u8', 'u8', 99) }),
  RadioConfig: scriptClass(RADIO, {
    ackPayloads: accessor('bool', 'bool', true),
    addressLength: accessor('u8', 'u8', 3),
    askNoAck: accessor('bool', 'bool', true),
    autoAck: accessor('u8', 'u8', 5),
    autoRetryCount: readonly('u8'),
    autoRetryDelay: readonly('u8'),
    channel: accessor('u8', 'u8', 7),
    closeRxPipe: method('undefined', ['u8', 1]),
    crcLength: accessor('CrcLength', 'i32', 1),
    dataRate: accessor('DataRate', 'i32', 2),
    dynamicPayloads: accessor('bool', 'bool', true),
    getRxAddress: method('bytes', ['u8', 1]),
    isRxPipeEnabled: method('bool', ['u8', 1]),
    lnaEnable: accessor('bool', 'bool', false),
    paLevel: accessor('PaLevel', 'i32', 1),
    payloadLength: accessor('u8', 'u8', 9),
    rxDr: accessor('bool', 'bool', false),
    setAutoRetries: method('undefined', ['u8', 3], ['u8', 4]),
    setRxAddress: method('undefined', ['u8', 2], ['buffer', () => Buffer.from([0x11, 0x22])]),
    txAddress: accessor('buffer', 'bytes', () => Buffer.from([1, 2, 3])),
    txDf: accessor('bool', 'bool', false),
    txDs: accessor('bool', 'bool', false),
  }),
  UrlService: scriptClass(BLE, {
    buffer: readonly('bytes'), data: accessor('text', 'text', 'http://tevra.net'),
    paLevel: accessor('i8', 'i8', -5),
  }),
  TemperatureService: scriptClass(BLE, { buffer: readonly('bytes'), data: accessor('f64', 'f32', 36.6) }),
};

const EXPORTS = [...Object.keys(FUNCTIONS), ...Object.keys(ENUMS), ...Object.keys(CLASSES)];

const qualifiedName = (cls) => `${CLASSES[cls].namespace}::${cls}`;

// A class's members in the order the add-on defines them: by name.
const memberNames = (cls) => Object.keys(CLASSES[cls].members).sort();

// The classes that scripts can construct, in export order.
const constructibleClasses = () => Object.keys(CLASSES).filter((cls) => CLASSES[cls].constructible);

// A class's getters of plain values (no Buffers, no instances), by name.
const settings = (cls) => memberNames(cls).filter((name) => {
  const { kind, get } = CLASSES[cls].members[name];
  return kind !== 'method' && get !== 'bytes' && !get.startsWith('instance:');
});

// Status names by Node-API status code; anything else is "Unknown".
const STATUS_NAMES = [
  'Ok', 'InvalidArg', 'ObjectExpected', 'StringExpected', 'NameExpected', 'FunctionExpected',
  'NumberExpected', 'BooleanExpected', 'ArrayExpected', 'GenericFailure', 'PendingException',
  'Cancelled', 'EscapeCalledTwice', 'HandleScopeMismatch', 'CallbackScopeMismatch', 'QueueFull',
  'Closing', 'BigintExpected', 'DateExpected', 'ArrayBufferExpected',
  'DetachableArraybufferExpected', 'WouldDeadlock', 'NoExternalBuffersAllowed',
];
const statusName = (status) => STATUS_NAMES[status] ?? 'Unknown';

// The messages scripts see, fixed or around a name.
const messages = {
  fetch: 'Failed to initialize napi function call.',
  construct: 'Failed to initialize class `constructor`',
  noConstructor: 'Class contains no `constructor`, can not new it!',
  withoutNew: (cls) => `Class constructor \`${cls}\` cannot be invoked without 'new'`,
  buffer: 'Failed to create napi buffer',
  undefined: 'Failed to create napi undefined value',
  object: 'Failed to create napi object',
  bufferArgument: 'Failed to get Buffer pointer and length',
  bufferReference: 'Failed to create reference from Buffer',
  unwrap: (cls) => `Failed to unwrap exclusive reference of \`${cls}\` type from napi value`,
  read: (type, target) => `Failed to convert napi value \`${type}\` into ${target}`,
  result: (source) => `Failed to convert native ${source} into napi value`,
  range: (from, to) => `Failed to convert ${from} to ${to}`,
  enumRange: (value, name) => `value \`${value}\` does not match any variant of enum \`${name}\``,
  enumRead: (name) => `Failed to convert napi value into enum \`${name}\`. `,
  constructorReference: (cls) => `Failed to get constructor reference of class \`${qualifiedName(cls)}\``,
  newInstance: (cls) => `Failed to construct class \`${qualifiedName(cls)}\``,
  wrapInstance: (cls) => `Failed to wrap native object of class \`${qualifiedName(cls)}\``,
  notFound: (cls) =>
    `Constructor of class \`${cls}\` was not found while converting a native value into a napi value`,
  registerExport: (name) => `Failed to register export \`${name}\``,
  registerFunction: (name) => `Failed to register function \`${FUNCTIONS[name].native}\``,
  registerClass: (cls) => `Failed to register class \`${cls}\``,
  defineEnum: (name) => `Failed to defined enum \`${name}\``,
};

module.exports = {
  EXPORTS, FUNCTIONS, ENUMS, CLASSES, STATUS_NAMES, statusName, qualifiedName, memberNames,
  constructibleClasses, settings, messages,
};
