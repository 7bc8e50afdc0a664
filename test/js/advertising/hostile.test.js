// Hostile arguments that the checks accept: bytes that another thread
// writes during the call, typed arrays whose properties lie or run code,
// getters that change what was checked, inherited values, and values that
// cannot be described without running their code. Every result is the one
// of a single consistent reading of what was checked.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { isDeepStrictEqual } = require('node:util');
const { Worker } = require('node:worker_threads');
const { advertising, overNative, native, NO_TWIN } = require('./layer');
const { descriptionOf } = require('../../advertising_twin/advertising_native');

const bytes = (text) => Buffer.from(text.replace(/ /g, ''), 'hex');
const MAC = 'c1:a2:a3:a4:a5:a6';
// ADV_NONCONN_IND with flags, a name, TX power, a battery level and a UUID
// list, 27 bytes.
const PDU = bytes('42 19 a6a5a4a3a2c1 020106 03087476 020a04 0416 0f18 57 0303 aafe');
const OTHER = bytes('42 0c a6a5a4a3a2c1 020105 020a7f');
const PAYLOAD = advertising.toRadioPayload(PDU, 38);

// What a call gives or throws, comparable with deepEqual (an error by its
// code and its message up to what it shows of the value, which is read as
// the error is made).
function outcome(call) {
  try {
    return { value: call() };
  } catch (error) {
    return { error: `${error.code}: ${error.message.replace(/ Received .*$/s, '')}` };
  }
}

// Another thread storing `values` in turn at `index` of `shared` until
// `stop()`.
function writer(shared, index, values) {
  const control = new Int32Array(new SharedArrayBuffer(8));
  const worker = new Worker(`
    const { workerData: { shared, index, values, control } } = require('node:worker_threads');
    const view = new Uint8Array(shared);
    Atomics.store(control, 1, 1);
    for (let k = 0; Atomics.load(control, 0) === 0; k++) view[index] = values[k % values.length];
  `, { eval: true, workerData: { shared, index, values, control } });
  while (Atomics.load(control, 1) === 0) Atomics.wait(control, 1, 0, 10);
  return () => {
    Atomics.store(control, 0, 1);
    return worker.terminate();
  };
}

// [what, the bytes, the index written, its values, the call on a view];
// the calls of the twin are marked onTwin.
const onTwin = (call) => Object.assign(call, { twin: true });
const d = native && Buffer.alloc(descriptionOf(native).SIZE);
const description = onTwin((pdu) => {
  const count = native.parsePdu(pdu, d);
  return Buffer.from(d.subarray(0, count));
});
const concurrent = [
  ['parsePdu, its length byte', PDU, 1, [0x19, 2, 0, 255, 0x0c], (view) => advertising.parsePdu(view)],
  ['parsePdu over the native module', PDU, 1, [0x19, 2, 0, 255, 0x0c], onTwin((view) => overNative.parsePdu(view))],
  ['the native parser itself', PDU, 1, [0x19, 2, 0, 255, 0x0c], description],
  ['toRadioPayload, a data byte', PDU, 9, [0x01, 0xfe], (view) => advertising.toRadioPayload(view, 38)],
  ['the native toRadioPayload itself', PDU, 9, [0x01, 0xfe], onTwin((view) => {
    const out = Buffer.alloc(32);
    return out.subarray(0, native.toRadioPayload(view, 38, out));
  })],
  ['fromRadioPayload, the length byte', PAYLOAD, 1, [PAYLOAD[1], PAYLOAD[1] ^ 0x10, PAYLOAD[1] ^ 0x01],
    (view) => advertising.fromRadioPayload(view, 38)],
  ['crc, a data byte', PDU, 5, [0xa3, 0x00], (view) => advertising.crc(view)],
  ['buildPdu, a service length byte', bytes('020106'), 0, [2, 200, 0],
    (view) => advertising.buildPdu({ macAddress: MAC, services: [view] })],
];

describe('bytes that another thread writes during the call', () => {
  for (const [what, source, index, values, call] of concurrent) {
    it(`${what}: each result is that of one reading`, { skip: call.twin && !native && NO_TWIN }, async () => {
      const expected = values.map((value) => {
        const copy = Buffer.from(source);
        copy[index] = value;
        return outcome(() => call(copy));
      });
      const shared = new SharedArrayBuffer(source.length);
      const view = new Uint8Array(shared);
      view.set(source);
      const stop = writer(shared, index, values);
      const seen = new Set();
      try {
        const until = Date.now() + 1000;
        for (let i = 0; (i < 5000 || seen.size < 2) && Date.now() < until; i++) {
          const got = outcome(() => call(view));
          const match = expected.findIndex((one) => isDeepStrictEqual(got, one));
          assert.notEqual(match, -1, `a mixed result: ${JSON.stringify(got).slice(0, 300)}`);
          seen.add(match);
        }
      } finally {
        await stop();
      }
      assert.ok(seen.size >= 2, 'the other thread changed the bytes during the calls');
    });
  }
});

// Typed arrays over `source` that lie about their size or put code where
// a method is looked up; `touched` counts the code that ran.
function liars(source, touched) {
  const copy = () => new Uint8Array(source);
  const lying = (key, get) => {
    const view = copy();
    Object.defineProperty(view, key, { get() { touched.count++; return get(); } });
    return view;
  };
  class LongerSays extends Uint8Array {
    get length() { touched.count++; return 29; }

    get byteLength() { touched.count++; return 29; }
  }
  class Nested extends Uint8Array {
    static get [Symbol.species]() {
      touched.count++;
      advertising.parsePdu(OTHER);
      return Uint8Array;
    }
  }
  const nesting = () => {
    touched.count++;
    advertising.parsePdu(OTHER);
    return new Uint8Array(32);
  };
  return [
    ['a subclass whose length says 29', new LongerSays(source)],
    ['an own length of 29', lying('length', () => 29)],
    ['an own byteLength of 3', lying('byteLength', () => 3)],
    ['an own subarray that parses another PDU', Object.assign(copy(), { subarray: nesting, slice: nesting })],
    ['a species getter that parses another PDU', new Nested(source)],
    ['an inherited subarray that parses another PDU',
      Object.setPrototypeOf(copy(), Object.create(Uint8Array.prototype, { subarray: { value: nesting } }))],
  ];
}

describe('typed arrays whose properties lie or run code', () => {
  const calls = [
    ['crc', PDU, (pdu) => advertising.crc(pdu)],
    ['toRadioPayload', PDU, (pdu) => advertising.toRadioPayload(pdu, 37)],
    ['fromRadioPayload', PAYLOAD, (payload) => advertising.fromRadioPayload(payload, 38)],
    ['parsePdu', PDU, (pdu) => advertising.parsePdu(pdu)],
    ['buildPdu of service bytes', bytes('020106 03087476'), (services) => advertising.buildPdu({ macAddress: MAC, services: [services] })],
    ['buildPdu of an address', bytes('c1a2a3a4a5a6'), (macAddress) => advertising.buildPdu({ macAddress })],
  ];
  for (const [name, source, call] of calls) {
    it(`${name} reads the bytes by their byte length and runs none of their code`, () => {
      const expected = call(Buffer.from(source));
      const touched = { count: 0 };
      for (const [what, hostile] of liars(source, touched)) {
        assert.deepEqual(call(hostile), expected, what);
      }
      assert.equal(touched.count, 0);
    });
  }

  it('refuses by its byte length a PDU that says it fits the radio', () => {
    const long = new (class extends Uint8Array { get length() { return 29; } })(30);
    assert.throws(() => advertising.toRadioPayload(long, 37), {
      code: 'ERR_OUT_OF_RANGE', message: /^The value of "pdu.length" is out of range\..* Received a PDU of 30 bytes$/,
    });
  });
});

describe('getters that change what was already checked', () => {
  it('buildPdu keeps each service as it was when checked', () => {
    const first = bytes('020106');
    const later = { get buffer() { first[0] = 200; return bytes('020a04'); } };
    const pdu = advertising.buildPdu({ macAddress: MAC, flags: null, services: [first, later] });
    assert.deepEqual(pdu, advertising.buildPdu({ macAddress: MAC, flags: null, services: [bytes('020106 020a04')] }));
  });

  it('buildPdu keeps the address as it was when checked, shrunk or detached later', () => {
    const expected = advertising.buildPdu({ macAddress: MAC, shortName: 'x' });
    const shrinking = new ArrayBuffer(6, { maxByteLength: 6 });
    const detaching = new ArrayBuffer(6);
    const cases = [
      [new Uint8Array(shrinking), () => shrinking.resize(2)],
      [new Uint8Array(detaching), () => structuredClone(detaching, { transfer: [detaching] })],
    ];
    for (const [macAddress, change] of cases) {
      macAddress.set(bytes('c1a2a3a4a5a6'));
      const fields = { macAddress, get shortName() { change(); return 'x'; } };
      assert.deepEqual(advertising.buildPdu(fields), expected);
      assert.equal(macAddress.byteLength === 6, false, 'the address did change');
    }
  });

  it('reads each field once', () => {
    const reads = {};
    const fields = {};
    for (const [key, value] of Object.entries({ macAddress: MAC, flags: 6, txPower: 4, shortName: 'a', type: 'ADV_IND', randomAddress: true, services: [] })) {
      Object.defineProperty(fields, key, { get() { reads[key] = (reads[key] ?? 0) + 1; return value; } });
    }
    advertising.beacon(fields);
    assert.deepEqual(Object.values(reads), [1, 1, 1, 1, 1, 1, 1]);
  });
});

describe('inherited values', () => {
  // [what, the key, its value, the call, what it must give]
  const rows = [
    ['an inherited type name', '9', 'EVIL', () => advertising.parsePdu(bytes('49 06 a6a5a4a3a2c1')).type, 9],
    ['an inherited length under beacon defaults', 'length', 20,
      () => advertising.beacon({ macAddress: MAC })[0].payload.length, 32],
  ];
  for (const [what, key, value, call, expected] of rows) {
    it(`ignores ${what} of Object.prototype`, () => {
      Object.prototype[key] = value;
      try {
        assert.equal(call(), expected);
      } finally {
        delete Object.prototype[key];
      }
    });
  }

  it('reads inherited fields and options, as Node reads options', () => {
    const fields = Object.create({ macAddress: MAC, shortName: 'tv' });
    assert.deepEqual(advertising.buildPdu(fields), advertising.buildPdu({ macAddress: MAC, shortName: 'tv' }));
    assert.equal(advertising.beacon(fields, Object.create({ length: 20 }))[0].payload.length, 20);
  });
});

describe('values that cannot be described without running their code', () => {
  const revoked = Proxy.revocable(new Uint8Array(11), {});
  revoked.revoke();
  const trap = () => { throw new Error('the caller\'s code ran'); };
  // [what, the value, what the message says it received (hosts inspect
  // some of these differently)]
  const rows = [
    ['a revoked Proxy', revoked.proxy, /Received (<Revoked Proxy>|a Proxy)$/],
    ['a Proxy around a Uint8Array', new Proxy(new Uint8Array(2), { get: trap, getPrototypeOf: trap }),
      /Received Proxy \[ Uint8Array\(2\) \[ 0, 0 \], /],
    ['an object whose constructor getter throws', Object.defineProperty({}, 'constructor', { get: trap }),
      /Received \{\}$/],
    ['an instance whose class name getter throws', new (class { static get name() { return trap(); } })(),
      /Received (\[object\]|\{\})$/],
    ['a function whose name getter throws', Object.defineProperty(() => {}, 'name', { get: trap }),
      /Received function <anonymous>$/],
  ];
  for (const [what, value, message] of rows) {
    it(`describes ${what}`, () => {
      for (const call of [() => advertising.crc(value), () => advertising.parsePdu(value)]) {
        assert.throws(call, (error) => {
          assert.equal(error.code, 'ERR_INVALID_ARG_TYPE');
          assert.match(error.message, /^The "pdu" argument must be an instance of Uint8Array\./);
          assert.match(error.message, message);
          return true;
        });
      }
    });
  }
});
