'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { addon } = require('../addon');
const host = require('../host');
const { throwsNative, random } = require('../helpers');
const { RadioModel } = require('./radio_model');
const { messages } = require('../surface');

const { RadioConfig, PaLevel, CrcLength, DataRate } = addon;
const U8_ERROR = ['GenericFailure', messages.range('u32', 'u8')];
const NUMBER_EXPECTED = /^Failed to convert napi value `\w+` into unsigned 8-bit integer$/;

function settings(rc) {
  return Object.fromEntries(RadioModel.settings.map((name) => [name, rc[name]]));
}

function addresses(rc) {
  const pipes = [];
  for (let pipe = 0; pipe < 8; pipe++) pipes.push([...rc.getRxAddress(pipe)]);
  return { tx: [...rc.txAddress], pipes };
}

describe('RadioConfig defaults', () => {
  it('reports the power-on settings, whatever the constructor is given', () => {
    const expected = {
      channel: 76, payloadLength: 32, addressLength: 5, paLevel: PaLevel.Max,
      dataRate: DataRate.Mbps1, crcLength: CrcLength.Bit16, lnaEnable: true, autoAck: 63,
      autoRetryDelay: 5, autoRetryCount: 15, dynamicPayloads: false, ackPayloads: false,
      askNoAck: false, rxDr: true, txDs: true, txDf: true,
    };
    for (const rc of [new RadioConfig(), new RadioConfig(1, 2, 3)]) {
      assert.deepEqual(settings(rc), expected);
      assert.deepEqual(rc.txAddress, Buffer.from('e7e7e7e7e7', 'hex'));
      assert.deepEqual(rc.getRxAddress(0), Buffer.from('e7e7e7e7e7', 'hex'));
      assert.deepEqual(rc.getRxAddress(1), Buffer.from('c2c2c2c2c2', 'hex'));
      assert.deepEqual([0, 1, 2, 7].map((p) => rc.isRxPipeEnabled(p)), [false, true, false, false]);
    }
  });
});

describe('RadioConfig numbers', () => {
  // [assigned, channel read back, addressLength read back]; undefined: throws.
  const cases = [
    [0, 0, 2], [1, 1, 2], [2, 2, 2], [3, 3, 3], [5, 5, 5], [6, 6, 5], [7.9, 7, 5],
    [125, 125, 5], [126, 125, 5], [255, 125, 5], [NaN, 0, 2], [-0, 0, 2], [2 ** 32 + 5, 5, 5],
  ];
  for (const [value, channel, width] of cases) {
    it(`stores ${value} clamped: channel ${channel}, address width ${width}`, () => {
      const rc = new RadioConfig();
      rc.channel = value;
      rc.addressLength = value;
      assert.equal(rc.channel, channel);
      assert.equal(rc.addressLength, width);
      assert.equal(rc.getRxAddress(1).length, 5);
    });
  }

  it('stores payload length and auto-ack mask unchanged', () => {
    const rc = new RadioConfig();
    rc.payloadLength = 200;
    rc.autoAck = 255;
    assert.equal(rc.payloadLength, 200);
    assert.equal(rc.autoAck, 255);
  });

  it('refuses values that are not unsigned 8-bit and keeps the setting', () => {
    const bad = [
      [256, ...U8_ERROR], [-1, ...U8_ERROR], [300, ...U8_ERROR],
      ['5', 'NumberExpected', NUMBER_EXPECTED], [undefined, 'NumberExpected', NUMBER_EXPECTED],
      [5n, 'NumberExpected', NUMBER_EXPECTED], [new Number(5), 'NumberExpected', NUMBER_EXPECTED],
      [null, 'NumberExpected', NUMBER_EXPECTED],
    ];
    for (const name of ['channel', 'payloadLength', 'addressLength', 'autoAck']) {
      const rc = new RadioConfig();
      const before = rc[name];
      for (const [value, code, message] of bad) {
        throwsNative(() => { rc[name] = value; }, code, message);
        assert.equal(rc[name], before, `${name} unchanged after ${String(value)}`);
      }
    }
  });

  it('names the refused type in the message', () => {
    const rc = new RadioConfig();
    throwsNative(() => { rc.channel = 'x'; }, 'NumberExpected',
      'Failed to convert napi value `String` into unsigned 8-bit integer');
    throwsNative(() => { rc.channel = 1n; }, 'NumberExpected',
      'Failed to convert napi value `Unknown` into unsigned 8-bit integer');
  });
});

describe('RadioConfig retries', () => {
  it('limits delay and count to 15 each', () => {
    const rc = new RadioConfig();
    for (const [delay, count, d, c] of [[20, 3, 15, 3], [0, 0, 0, 0], [15, 255, 15, 15], [7, 9, 7, 9]]) {
      rc.setAutoRetries(delay, count);
      assert.deepEqual([rc.autoRetryDelay, rc.autoRetryCount], [d, c]);
    }
  });

  it('converts both arguments before changing anything', () => {
    const rc = new RadioConfig();
    throwsNative(() => rc.setAutoRetries(15), 'NumberExpected', NUMBER_EXPECTED);
    throwsNative(() => rc.setAutoRetries(1, 256), ...U8_ERROR);
    throwsNative(() => rc.setAutoRetries(256, 'x'), ...U8_ERROR);
    assert.deepEqual([rc.autoRetryDelay, rc.autoRetryCount], [5, 15]);
  });

  it('has no setters for the retry values', () => {
    const rc = new RadioConfig();
    assert.throws(() => { rc.autoRetryCount = 1; }, TypeError);
    assert.equal(rc.autoRetryCount, 15);
  });
});

describe('RadioConfig flags', () => {
  it('coerces any value by truthiness', () => {
    const rc = new RadioConfig();
    const cases = [
      [0, false], ['', false], [undefined, false], [null, false], [NaN, false],
      ['false', true], [1, true], [{}, true], [[], true], [Symbol('s'), true], [0n, false],
    ];
    for (const [value, expected] of cases) {
      rc.lnaEnable = !expected;
      rc.lnaEnable = value;
      assert.equal(rc.lnaEnable, expected, String(typeof value === 'symbol' ? 'symbol' : value));
    }
  });

  it('reports event masks as enabled flags', () => {
    const rc = new RadioConfig();
    rc.rxDr = false;
    rc.txDf = false;
    assert.deepEqual([rc.rxDr, rc.txDs, rc.txDf], [false, true, false]);
    assert.equal(rc.crcLength, CrcLength.Bit16, 'the CRC bits are untouched');
  });

  it('couples acknowledgement payloads with dynamic payloads and auto-ack', () => {
    const rc = new RadioConfig();
    rc.ackPayloads = true;
    assert.deepEqual([rc.ackPayloads, rc.dynamicPayloads, rc.autoAck], [true, true, 255]);
    rc.ackPayloads = false;
    assert.deepEqual([rc.ackPayloads, rc.dynamicPayloads, rc.autoAck], [false, true, 255]);
    rc.ackPayloads = true;
    rc.dynamicPayloads = false;
    assert.deepEqual([rc.ackPayloads, rc.dynamicPayloads], [false, false]);
    rc.dynamicPayloads = true;
    assert.deepEqual([rc.ackPayloads, rc.dynamicPayloads], [false, true]);
    rc.askNoAck = true;
    assert.equal(rc.askNoAck, true);
  });
});

describe('RadioConfig enumerations', () => {
  it('stores every member and reads back plain numbers', () => {
    const rc = new RadioConfig();
    for (const [name, members] of [['paLevel', PaLevel], ['dataRate', DataRate], ['crcLength', CrcLength]]) {
      for (const value of Object.values(members)) {
        rc[name] = value;
        assert.equal(rc[name], value);
      }
    }
    rc.paLevel = PaLevel.Low;
    rc.addressLength = 3;
    rc.dataRate = DataRate.Kbps250;
    rc.dataRate = DataRate.Mbps2;
    assert.equal(rc.dataRate, DataRate.Mbps2);
    assert.deepEqual([rc.paLevel, rc.lnaEnable, rc.addressLength], [PaLevel.Low, true, 3],
      'the other setup bits are kept');
  });

  it('reads numbers as 32-bit integers', () => {
    const rc = new RadioConfig();
    for (const [value, expected] of [[2.9, 2], [NaN, 0], [Infinity, 0], [-Infinity, 0], [4294967298, 2], [-0, 0]]) {
      rc.paLevel = PaLevel.Low;
      rc.paLevel = value;
      assert.equal(rc.paLevel, expected, String(value));
    }
  });

  it('refuses values that are no member and keeps the setting', () => {
    const rc = new RadioConfig();
    const range = (value, name) => ['InvalidArg', messages.enumRange(value, name)];
    const cases = [
      ['paLevel', 4, ...range(4, 'PaLevel')], ['paLevel', -1, ...range(-1, 'PaLevel')],
      ['paLevel', 2 ** 31, ...range(-2147483648, 'PaLevel')],
      ['dataRate', 3, ...range(3, 'DataRate')], ['crcLength', 3, ...range(3, 'CrcLength')],
    ];
    for (const [name, value, code, message] of cases) {
      const before = rc[name];
      throwsNative(() => { rc[name] = value; }, code, message);
      assert.equal(rc[name], before);
    }
  });

  it('refuses non-numbers with the enumeration named', () => {
    const rc = new RadioConfig();
    for (const value of ['2', 2n, undefined, {}, null, true]) {
      throwsNative(() => { rc.paLevel = value; }, 'NumberExpected',
        /^Failed to convert napi value into enum `PaLevel`\. NumberExpected, Failed to convert napi value `\w+` into signed 32-bit integer$/);
    }
    throwsNative(() => { rc.crcLength = 'x'; }, 'NumberExpected', /^Failed to convert napi value into enum `CrcLength`\. NumberExpected, /);
    assert.equal(rc.paLevel, PaLevel.Max);
  });

  it('ignores changes to the exported objects', () => {
    const rc = new RadioConfig();
    const saved = PaLevel.Max;
    PaLevel.Max = 9;
    try {
      throwsNative(() => { rc.paLevel = 9; }, 'InvalidArg', messages.enumRange(9, 'PaLevel'));
      rc.paLevel = 3;
      assert.equal(rc.paLevel, 3);
    } finally {
      PaLevel.Max = saved;
    }
  });
});

describe('RadioConfig addresses', () => {
  it('returns a new 5-byte Buffer on each read', () => {
    const rc = new RadioConfig();
    const first = rc.txAddress;
    const second = rc.txAddress;
    assert.ok(Buffer.isBuffer(first));
    assert.notEqual(first, second);
    first.fill(0);
    assert.deepEqual(rc.txAddress, Buffer.from('e7e7e7e7e7', 'hex'));
    const rx = rc.getRxAddress(1);
    rx[0] = 1;
    assert.deepEqual(rc.getRxAddress(1), Buffer.from('c2c2c2c2c2', 'hex'));
  });

  it('replaces the leading bytes of the transmit address only', () => {
    const rc = new RadioConfig();
    rc.txAddress = Buffer.from([1, 2, 3]);
    assert.deepEqual(rc.txAddress, Buffer.from('010203e7e7', 'hex'));
    rc.txAddress = Buffer.from([9, 8, 7, 6, 5, 4, 3]);
    assert.deepEqual(rc.txAddress, Buffer.from('0908070605', 'hex'));
    rc.txAddress = Buffer.alloc(0);
    assert.deepEqual(rc.txAddress, Buffer.from('0908070605', 'hex'));
    rc.txAddress = new Uint8Array([0xaa]);
    assert.deepEqual(rc.txAddress, Buffer.from('aa08070605', 'hex'));
    assert.deepEqual(rc.getRxAddress(0), Buffer.from('e7e7e7e7e7', 'hex'), 'pipe 0 does not follow');
    assert.deepEqual([0, 1].map((p) => rc.isRxPipeEnabled(p)), [false, true]);
  });

  it('copies the assigned bytes', () => {
    const rc = new RadioConfig();
    const source = Buffer.from([1, 2, 3, 4, 5]);
    rc.txAddress = source;
    source.fill(0);
    assert.deepEqual(rc.txAddress, Buffer.from('0102030405', 'hex'));
  });

  it('takes every typed array and DataView by its bytes, on every host', () => {
    const bytes = new Uint8Array([9, 1, 2, 3, 4, 5, 6, 7]).buffer;
    const views = [
      ['a Uint8Array', new Uint8Array(bytes, 1, 5)],
      ['a Uint16Array', new Uint16Array([0x0201, 0x0403, 5])],
      ['a DataView', new DataView(bytes, 1, 5)],
      ['a Float64Array', new Float64Array(new Uint8Array([1, 2, 3, 4, 5, 0, 0, 0]).buffer)],
    ];
    for (const [what, view] of views) {
      const rc = new RadioConfig();
      rc.txAddress = view;
      assert.deepEqual(rc.txAddress, Buffer.from('0102030405', 'hex'), what);
    }
  });

  it('refuses values that are not Buffers and keeps the address', () => {
    const rc = new RadioConfig();
    const cases = [
      [[1, 2, 3], 'InvalidArg', 'Failed to get Buffer pointer and length'],
      [{ length: 3 }, 'InvalidArg', 'Failed to get Buffer pointer and length'],
      [new ArrayBuffer(3), 'InvalidArg', 'Failed to get Buffer pointer and length'],
      ['abc', 'InvalidArg', 'Failed to create reference from Buffer'],
      [5, 'InvalidArg', 'Failed to create reference from Buffer'],
      [undefined, 'InvalidArg', 'Failed to create reference from Buffer'],
    ];
    for (const [value, code, message] of cases) {
      throwsNative(() => { rc.txAddress = value; }, code, message);
      throwsNative(() => rc.setRxAddress(0, value), code, message);
    }
    assert.deepEqual(rc.txAddress, Buffer.from('e7e7e7e7e7', 'hex'));
    assert.equal(rc.isRxPipeEnabled(0), false);
  });

  it('opens receive pipes and shares the upper bytes of pipe 1', () => {
    const rc = new RadioConfig();
    rc.setRxAddress(2, Buffer.from([0x11, 0x22]));
    assert.equal(rc.isRxPipeEnabled(2), true);
    assert.deepEqual(rc.getRxAddress(2), Buffer.from('11c2c2c2c2', 'hex'));
    rc.setRxAddress(1, Buffer.from([1, 2, 3, 4, 5]));
    assert.deepEqual(rc.getRxAddress(2), Buffer.from('1102030405', 'hex'));
    assert.deepEqual(rc.getRxAddress(7), Buffer.from('c802030405', 'hex'));
    rc.setRxAddress(0, Buffer.from([0xaa]));
    assert.deepEqual(rc.getRxAddress(0), Buffer.from('aae7e7e7e7', 'hex'));
    assert.equal(rc.isRxPipeEnabled(0), true);
  });

  it('ignores empty addresses and pipes the radio does not have', () => {
    const rc = new RadioConfig();
    rc.setRxAddress(3, Buffer.alloc(0));
    rc.setRxAddress(9, Buffer.from([1, 2, 3]));
    rc.closeRxPipe(200);
    assert.equal(rc.isRxPipeEnabled(3), false);
    assert.equal(rc.isRxPipeEnabled(9), false);
    assert.equal(rc.isRxPipeEnabled(1), true);
    throwsNative(() => rc.setRxAddress(256, Buffer.from([1])), ...U8_ERROR);
  });

  it('reads byte 0 of a pipe the radio does not have as 00, whatever was read before', () => {
    // Each earlier read leaves other bytes in the record's address scratch.
    const earlier = {
      nothing: () => {},
      txAddress: (rc) => rc.txAddress,
      'pipe 0': (rc) => rc.getRxAddress(0),
      'pipe 1': (rc) => rc.getRxAddress(1),
      'pipe 3': (rc) => rc.getRxAddress(3),
      'pipe 7': (rc) => rc.getRxAddress(7),
      'pipe 8': (rc) => rc.getRxAddress(8),
    };
    for (const [name, read] of Object.entries(earlier)) {
      const rc = new RadioConfig();
      rc.txAddress = Buffer.from([0x5a, 1, 2, 3, 4]);
      rc.setRxAddress(0, Buffer.from([0xa0]));
      read(rc);
      for (const pipe of [8, 9, 255]) {
        assert.equal(rc.getRxAddress(pipe).toString('hex'), '00c2c2c2c2', `${pipe} after ${name}`);
      }
    }
  });

  it('keeps the address of a closed pipe', () => {
    const rc = new RadioConfig();
    rc.closeRxPipe(1);
    assert.equal(rc.isRxPipeEnabled(1), false);
    assert.deepEqual(rc.getRxAddress(1), Buffer.from('c2c2c2c2c2', 'hex'));
  });
});

describe('RadioConfig receivers', () => {
  const proto = RadioConfig.prototype;
  const channel = Object.getOwnPropertyDescriptor(proto, 'channel');
  const unwrap = ['InvalidArg', messages.unwrap('RadioConfig')];

  it('refuses a getter or setter applied to anything but a RadioConfig', () => {
    const others = [{}, proto, Object.create(proto)];
    if (addon.BatteryService) others.push(new addon.BatteryService());
    for (const self of others) {
      throwsNative(() => channel.get.call(self), ...unwrap);
      throwsNative(() => channel.set.call(self, 300), ...unwrap);
    }
  });

  it('refuses a method called on anything but a RadioConfig', () => {
    for (const self of [{}, Object.create(proto)]) {
      const call = () => proto.closeRxPipe.call(self, 1);
      if (host.checksMethodReceivers) assert.throws(call, { name: 'TypeError', message: 'Illegal invocation' });
      else throwsNative(call, ...unwrap);
    }
  });

  it('refuses a call without new on an instance and keeps its record', () => {
    const rc = new RadioConfig();
    rc.channel = 10;
    assert.throws(() => RadioConfig.call(rc), {
      name: 'TypeError', code: 'InvalidArg',
      message: "Class constructor `RadioConfig` cannot be invoked without 'new'",
    });
    assert.equal(rc.channel, 10);
  });
});

describe('RadioConfig against a model', () => {
  // Random operations with in-range and out-of-range values; a refused call
  // must change nothing, an accepted one exactly what the model says.
  const u8 = (rnd) => rnd.pick([0, 1, 2, 5, 6, 15, 16, 125, 126, 200, 255, 256, -1, rnd.int(300)]);
  const bytes = (rnd) => Array.from({ length: rnd.pick([0, 1, 2, 3, 5, 7]) }, () => rnd.int(256));
  const flags = ['lnaEnable', 'dynamicPayloads', 'ackPayloads', 'askNoAck', 'rxDr', 'txDs', 'txDf'];
  const numbers = ['channel', 'payloadLength', 'addressLength', 'autoAck'];
  const enums = [['paLevel', 4], ['dataRate', 3], ['crcLength', 3]];

  function step(rnd, rc, model) {
    const kind = rnd.int(8);
    const attempt = (fn, valid, apply) => {
      if (valid) { fn(); apply(); } else assert.throws(fn);
    };
    if (kind === 0) {
      const name = rnd.pick(flags);
      const value = rnd.pick([true, false, 0, 1, '', 'x', null]);
      rc[name] = value;
      model.set(name, Boolean(value));
    } else if (kind === 1) {
      const name = rnd.pick(numbers);
      const value = u8(rnd);
      attempt(() => { rc[name] = value; }, value >= 0 && value <= 255, () => model.set(name, value));
    } else if (kind === 2) {
      const [name, count] = rnd.pick(enums);
      const value = rnd.int(count + 1);
      attempt(() => { rc[name] = value; }, value < count, () => model.set(name, value));
    } else if (kind === 3) {
      const [delay, count] = [u8(rnd), u8(rnd)];
      const valid = [delay, count].every((v) => v >= 0 && v <= 255);
      attempt(() => rc.setAutoRetries(delay, count), valid, () => model.setAutoRetries(delay, count));
    } else if (kind === 4) {
      const address = bytes(rnd);
      rc.txAddress = Buffer.from(address);
      model.setTxAddress(address);
    } else if (kind === 5) {
      const [pipe, address] = [rnd.int(10), bytes(rnd)];
      rc.setRxAddress(pipe, Buffer.from(address));
      model.setRxAddress(pipe, address);
    } else if (kind === 6) {
      const pipe = rnd.int(10);
      rc.closeRxPipe(pipe);
      model.closeRxPipe(pipe);
    } else {
      const pipe = rnd.int(12);
      assert.deepEqual([...rc.getRxAddress(pipe)], model.getRxAddress(pipe), `pipe ${pipe}`);
      assert.equal(rc.isRxPipeEnabled(pipe), model.isRxPipeEnabled(pipe));
    }
  }

  for (const seed of [1, 2, 3, 20261220]) {
    it(`follows the model for 3000 random operations (seed ${seed})`, () => {
      const rnd = random(seed);
      const rc = new RadioConfig();
      const model = new RadioModel();
      for (let i = 0; i < 3000; i++) {
        step(rnd, rc, model);
        assert.deepEqual(settings(rc), Object.fromEntries(RadioModel.settings.map((n) => [n, model[n]])),
          `seed ${seed}, step ${i}`);
      }
      const pipes = [];
      for (let pipe = 0; pipe < 8; pipe++) pipes.push(model.getRxAddress(pipe));
      assert.deepEqual(addresses(rc), { tx: model.txAddress(), pipes }, `seed ${seed}`);
    });
  }
});
