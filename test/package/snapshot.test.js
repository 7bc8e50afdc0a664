// tevra/snapshot: plain data that says what the objects hold.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const {
  bleConfig, PaLevel, DataRate, CrcLength, RadioConfig,
  BatteryService, TemperatureService, UrlService,
} = require('tevra');
const { snapshot } = require('tevra/snapshot');

const DEFAULT_SNAPSHOT = {
  kind: 'RadioConfig',
  channel: 76,
  dataRate: 'Mbps1',
  paLevel: 'Max',
  lnaEnable: true,
  crcLength: 'Bit16',
  addressLength: 5,
  payloadLength: 32,
  autoAck: 63,
  autoRetryDelay: 5,
  autoRetryCount: 15,
  dynamicPayloads: false,
  ackPayloads: false,
  askNoAck: false,
  rxDr: true,
  txDs: true,
  txDf: true,
  txAddress: 'e7e7e7e7e7',
  rxAddresses: [
    'e7e7e7e7e7', 'c2c2c2c2c2', 'c3c2c2c2c2', 'c4c2c2c2c2',
    'c5c2c2c2c2', 'c6c2c2c2c2', 'c7c2c2c2c2', 'c8c2c2c2c2',
  ],
  openPipes: [1],
};

describe('snapshot of a RadioConfig', () => {
  it('holds every setting of a new RadioConfig', () => {
    assert.deepStrictEqual(snapshot(new RadioConfig()), DEFAULT_SNAPSHOT);
  });

  it('holds the BLE preset of bleConfig()', () => {
    assert.deepStrictEqual(snapshot(bleConfig()), {
      ...DEFAULT_SNAPSHOT,
      channel: 2,
      crcLength: 'Disabled',
      addressLength: 4,
      autoAck: 0,
      autoRetryDelay: 0,
      autoRetryCount: 0,
      txAddress: '71917d6be7',
      rxAddresses: [
        'e7e7e7e7e7', '71917d6bc2', 'c3917d6bc2', 'c4917d6bc2',
        'c5917d6bc2', 'c6917d6bc2', 'c7917d6bc2', 'c8917d6bc2',
      ],
    });
  });

  it('follows every change, and diffs to exactly the changed settings', () => {
    const rc = new RadioConfig();
    rc.channel = 40;
    rc.dataRate = DataRate.Kbps250;
    rc.paLevel = PaLevel.Low;
    rc.crcLength = CrcLength.Bit8;
    rc.lnaEnable = false;
    rc.ackPayloads = true; // also dynamic payloads and auto-ack 255
    rc.askNoAck = true;
    rc.rxDr = false;
    rc.txDf = false;
    rc.setAutoRetries(2, 7);
    rc.txAddress = Buffer.from([0xa1, 0xb2]);
    rc.setRxAddress(0, Buffer.from([0x10, 0x20, 0x30, 0x40, 0x50]));
    rc.setRxAddress(4, Buffer.from([0x44]));
    rc.closeRxPipe(1);
    assert.deepStrictEqual(snapshot(rc), {
      ...DEFAULT_SNAPSHOT,
      channel: 40,
      dataRate: 'Kbps250',
      paLevel: 'Low',
      crcLength: 'Bit8',
      lnaEnable: false,
      ackPayloads: true,
      dynamicPayloads: true,
      autoAck: 255,
      askNoAck: true,
      rxDr: false,
      txDf: false,
      autoRetryDelay: 2,
      autoRetryCount: 7,
      txAddress: 'a1b2e7e7e7',
      rxAddresses: [
        '1020304050', 'c2c2c2c2c2', 'c3c2c2c2c2', 'c4c2c2c2c2',
        '44c2c2c2c2', 'c6c2c2c2c2', 'c7c2c2c2c2', 'c8c2c2c2c2',
      ],
      openPipes: [0, 4],
    });
  });

  it('names each enumeration member as the exported enumerations do', () => {
    const rc = new RadioConfig();
    for (const [name, value] of Object.entries(PaLevel)) {
      rc.paLevel = value;
      assert.equal(snapshot(rc).paLevel, name);
    }
    for (const [name, value] of Object.entries(DataRate)) {
      rc.dataRate = value;
      assert.equal(snapshot(rc).dataRate, name);
    }
    for (const [name, value] of Object.entries(CrcLength)) {
      rc.crcLength = value;
      assert.equal(snapshot(rc).crcLength, name);
    }
  });

  it('is plain data: survives JSON unchanged and does not follow later changes', () => {
    const rc = bleConfig();
    const taken = snapshot(rc);
    assert.deepStrictEqual(JSON.parse(JSON.stringify(taken)), taken);
    assert.equal(Object.getPrototypeOf(taken), Object.prototype);
    rc.channel = 99;
    rc.setRxAddress(3, Buffer.from([0x33]));
    assert.equal(taken.channel, 2);
    assert.deepEqual(taken.openPipes, [1]);
    assert.deepStrictEqual(snapshot(rc), {
      ...taken,
      channel: 99,
      rxAddresses: taken.rxAddresses.with(3, '33917d6bc2'),
      openPipes: [1, 3],
    });
  });

  it('changes nothing in the RadioConfig it reads', () => {
    const rc = bleConfig();
    const first = snapshot(rc);
    assert.deepStrictEqual(snapshot(rc), first);
  });
});

describe('snapshot of a service', () => {
  it('holds the level and the bytes of a BatteryService', () => {
    const battery = new BatteryService();
    assert.deepStrictEqual(snapshot(battery), { kind: 'BatteryService', data: 0, buffer: '04160f1800' });
    battery.data = 200;
    assert.deepStrictEqual(snapshot(battery), { kind: 'BatteryService', data: 200, buffer: '04160f18c8' });
  });

  it('holds the temperature as read back and the bytes of a TemperatureService', () => {
    const temperature = new TemperatureService();
    temperature.data = 23.45;
    assert.deepStrictEqual(snapshot(temperature), {
      kind: 'TemperatureService', data: 23.450000762939453, buffer: '07160918290900fe',
    });
  });

  it('holds the URL, the transmit power and the bytes of a UrlService', () => {
    const url = new UrlService();
    assert.equal(snapshot(url).buffer, '00');
    assert.equal(snapshot(url).paLevel, -25);
    url.data = 'https://www.example.com/';
    url.paLevel = -20;
    assert.deepStrictEqual(snapshot(url), {
      kind: 'UrlService',
      data: 'https://www.example.com/',
      paLevel: -20,
      buffer: '0e16aafe10ec016578616d706c6500',
    });
  });
});

describe('snapshot of anything else', () => {
  it('throws a TypeError', () => {
    for (const value of [undefined, null, 42, {}, new Date(), RadioConfig, bleConfig]) {
      assert.throws(() => snapshot(value), TypeError);
    }
  });

  it('decides by the record, not by the prototype chain', () => {
    const refused = {
      'Object.create(RadioConfig.prototype)': Object.create(RadioConfig.prototype),
      'Object.create(UrlService.prototype)': Object.create(UrlService.prototype),
      'a Proxy around a UrlService': new Proxy(new UrlService(), {}),
      'a Proxy around a RadioConfig': new Proxy(new RadioConfig(), {}),
      'a subclass prototype without a record': Object.create(class extends BatteryService {}.prototype),
    };
    for (const [name, value] of Object.entries(refused)) {
      assert.throws(() => snapshot(value), (error) => {
        assert.ok(error instanceof TypeError, name);
        assert.equal(error.code, undefined, name);
        assert.match(error.message, /^snapshot\(\) takes a RadioConfig/, name);
        return true;
      });
    }
    // A BatteryService record under the RadioConfig prototype is a battery.
    const battery = Reflect.construct(BatteryService, [], RadioConfig);
    assert.ok(battery instanceof RadioConfig);
    assert.deepStrictEqual(snapshot(battery), { kind: 'BatteryService', data: 0, buffer: '04160f1800' });
  });

  it('reads with the classes\' own members, not what a prototype holds now', (t) => {
    const original = Object.getOwnPropertyDescriptor(RadioConfig.prototype, 'channel');
    t.after(() => Object.defineProperty(RadioConfig.prototype, 'channel', original));
    Object.defineProperty(RadioConfig.prototype, 'channel', { get: () => 'replaced', configurable: true });
    assert.equal(snapshot(new RadioConfig()).channel, 76);
  });
});
