// Bad fields and arguments: each throws Node's error for it, with a code and
// a message naming what was wrong, what was expected and what was given, and
// before the native module is called.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { advertising } = require('./layer');
const { addon } = require('../addon');

const { buildPdu, crc, toRadioPayload, fromRadioPayload, parsePdu, beacon } = advertising;
const MAC = 'c1:a2:a3:a4:a5:a6';
const pdu = (text) => Buffer.from(text, 'hex');
const SAMPLE = pdu('4209a6a5a4a3a2c1010203');
const TYPE = 'ERR_INVALID_ARG_TYPE';
const VALUE = 'ERR_INVALID_ARG_VALUE';
const RANGE = 'ERR_OUT_OF_RANGE';

function url(text) {
  const service = new addon.UrlService();
  service.data = text;
  return service;
}

function revoked() {
  const { proxy, revoke } = Proxy.revocable({}, {});
  revoke();
  return proxy;
}

// [what, call, code, message]
const rows = [
  // buildPdu(fields)
  ['no fields', () => buildPdu(), TYPE,
    'The "fields" argument must be of type object. Received undefined'],
  ['fields a string', () => buildPdu(MAC), TYPE,
    'The "fields" argument must be of type object. Received type string (\'c1:a2:a3:a4:a5:a6\')'],
  ['no macAddress', () => buildPdu({}), TYPE,
    'The "fields.macAddress" property must be of type string or an instance of Uint8Array. Received undefined'],
  ['macAddress a number', () => buildPdu({ macAddress: 42 }), TYPE,
    'The "fields.macAddress" property must be of type string or an instance of Uint8Array. Received type number (42)'],
  ['macAddress an array', () => buildPdu({ macAddress: [1, 2, 3, 4, 5, 6] }), TYPE,
    'The "fields.macAddress" property must be of type string or an instance of Uint8Array. Received an instance of Array'],
  ['macAddress of 5 bytes', () => buildPdu({ macAddress: 'c1:a2:a3:a4:a5' }), VALUE,
    'The property \'fields.macAddress\' must be 6 bytes in hex, as "c1:a2:a3:a4:a5:a6" or "c1a2a3a4a5a6". Received \'c1:a2:a3:a4:a5\''],
  ['macAddress with a non-hex digit', () => buildPdu({ macAddress: 'c1a2a3a4a5ag' }), VALUE,
    /^The property 'fields\.macAddress' must be 6 bytes in hex.*Received 'c1a2a3a4a5ag'$/],
  ['macAddress with mixed separators', () => buildPdu({ macAddress: 'c1:a2a3:a4:a5:a6' }), VALUE,
    /^The property 'fields\.macAddress' must be 6 bytes in hex/],
  ['macAddress a 7-byte Buffer', () => buildPdu({ macAddress: Buffer.alloc(7) }), VALUE,
    "The property 'fields.macAddress' must be 6 bytes long (it has 7). Received <Buffer 00 00 00 00 00 00 00>"],
  ['randomAddress a number', () => buildPdu({ macAddress: MAC, randomAddress: 1 }), TYPE,
    'The "fields.randomAddress" property must be of type boolean. Received type number (1)'],
  ['type not a string', () => buildPdu({ macAddress: MAC, type: 2 }), TYPE,
    'The "fields.type" property must be of type string. Received type number (2)'],
  ['type SCAN_RSP', () => buildPdu({ macAddress: MAC, type: 'SCAN_RSP' }), VALUE,
    "The property 'fields.type' must be one of 'ADV_IND', 'ADV_NONCONN_IND', 'ADV_SCAN_IND'. Received 'SCAN_RSP'"],
  ['type in lower case', () => buildPdu({ macAddress: MAC, type: 'adv_ind' }), VALUE,
    /^The property 'fields\.type' must be one of .* Received 'adv_ind'$/],
  ['flags a string', () => buildPdu({ macAddress: MAC, flags: '6' }), TYPE,
    'The "fields.flags" property must be of type number. Received type string (\'6\')'],
  ['flags 256', () => buildPdu({ macAddress: MAC, flags: 256 }), RANGE,
    'The value of "fields.flags" is out of range. It must be an integer from 0 to 255. Received 256'],
  ['flags 1.5', () => buildPdu({ macAddress: MAC, flags: 1.5 }), RANGE,
    'The value of "fields.flags" is out of range. It must be an integer from 0 to 255. Received 1.5'],
  ['shortName a Buffer', () => buildPdu({ macAddress: MAC, shortName: Buffer.from('x') }), TYPE,
    'The "fields.shortName" property must be of type string. Received an instance of Buffer'],
  ['txPower 128', () => buildPdu({ macAddress: MAC, txPower: 128 }), RANGE,
    'The value of "fields.txPower" is out of range. It must be an integer from -127 to 127. Received 128'],
  ['txPower -128', () => buildPdu({ macAddress: MAC, txPower: -128 }), RANGE,
    'The value of "fields.txPower" is out of range. It must be an integer from -127 to 127. Received -128'],
  ['txPower NaN', () => buildPdu({ macAddress: MAC, txPower: NaN }), RANGE,
    'The value of "fields.txPower" is out of range. It must be an integer from -127 to 127. Received NaN'],
  ['txPower a string', () => buildPdu({ macAddress: MAC, txPower: '4' }), TYPE,
    'The "fields.txPower" property must be of type number. Received type string (\'4\')'],
  ['services not an array', () => buildPdu({ macAddress: MAC, services: new addon.BatteryService() }), TYPE,
    'The "fields.services" property must be an array. Received an instance of BatteryService'],
  ['a service that is a number', () => buildPdu({ macAddress: MAC, services: [5] }), TYPE,
    'The "fields.services[0]" property must be a BatteryService, TemperatureService or UrlService, or a Uint8Array. Received type number (5)'],
  // eslint-disable-next-line no-sparse-arrays -- the hole is the case
  ['a hole in services', () => buildPdu({ macAddress: MAC, services: [, pdu('020106')] }), TYPE,
    'The "fields.services[0]" property must be a BatteryService, TemperatureService or UrlService, or a Uint8Array. Received undefined'],
  ['a service that is a RadioConfig', () => buildPdu({ macAddress: MAC, services: [addon.bleConfig()] }), TYPE,
    'The "fields.services[0]" property must be a BatteryService, TemperatureService or UrlService, or a Uint8Array. Received an instance of RadioConfig'],
  ['a service without its record', () => buildPdu({ macAddress: MAC, services: [Object.create(addon.BatteryService.prototype)] }), TYPE,
    'The "fields.services[0]" property must be a BatteryService, TemperatureService or UrlService, or a Uint8Array. Received an instance of BatteryService (reading its buffer failed: Failed to unwrap exclusive reference of `BatteryService` type from napi value)'],
  ['a UrlService never given a URL', () => buildPdu({ macAddress: MAC, services: [new addon.UrlService()] }), VALUE,
    "The property 'fields.services[0]' must hold whole AD structures, but its length byte at offset 0 is 0. Received <Buffer 00>"],
  ['service bytes that run past their end', () => buildPdu({ macAddress: MAC, services: [Buffer.from([2, 0xff]), pdu('0201060409')] }), VALUE,
    "The property 'fields.services[0]' must hold whole AD structures, but its length byte at offset 0 says 2 bytes follow and 1 do. Received <Buffer 02 ff>"],
  ['the second structure of service bytes cut', () => buildPdu({ macAddress: MAC, services: [pdu('020106030902')] }), VALUE,
    "The property 'fields.services[0]' must hold whole AD structures, but its length byte at offset 3 says 3 bytes follow and 2 do. Received <Buffer 02 01 06 03 09 02>"],
  ['32 bytes of advertising data', () => buildPdu({ macAddress: MAC, shortName: 'x'.repeat(10), services: [url('https://www.example.com/'), Buffer.from([1, 0xff])] }), RANGE,
    'The value of "fields" is out of range. It must be at most 31 bytes of advertising data. Received 32 bytes (flags 3, shortName 12, services 17)'],
  // crc, toRadioPayload, fromRadioPayload
  ['crc of a string', () => crc('4209'), TYPE,
    'The "pdu" argument must be an instance of Uint8Array. Received type string (\'4209\')'],
  ['crc of an array', () => crc([0x42, 0x09]), TYPE,
    'The "pdu" argument must be an instance of Uint8Array. Received an instance of Array'],
  ['toRadioPayload of an ArrayBuffer', () => toRadioPayload(new ArrayBuffer(11), 38), TYPE,
    'The "pdu" argument must be an instance of Uint8Array. Received an instance of ArrayBuffer'],
  ['toRadioPayload on channel 36', () => toRadioPayload(SAMPLE, 36), RANGE,
    'The value of "channel" is out of range. It must be 37, 38 or 39 (an advertising channel index). Received 36'],
  ['toRadioPayload on radio channel 2', () => toRadioPayload(SAMPLE, 2), RANGE,
    /^The value of "channel" is out of range\. .* Received 2$/],
  ['toRadioPayload on channel "37"', () => toRadioPayload(SAMPLE, '37'), TYPE,
    'The "channel" argument must be of type number. Received type string (\'37\')'],
  ['toRadioPayload without a channel', () => toRadioPayload(SAMPLE), TYPE,
    'The "channel" argument must be of type number. Received undefined'],
  ['toRadioPayload of a 30-byte PDU', () => toRadioPayload(Buffer.from([0x42, 28, ...Buffer.alloc(28)]), 37), RANGE,
    'The value of "pdu.length" is out of range. It must be at most 29: 29 bytes and the 3-byte CRC fill the radio\'s 32-byte payload (21 bytes of advertising data). Received a PDU of 30 bytes'],
  ['fromRadioPayload of a string', () => fromRadioPayload('29', 38), TYPE,
    'The "payload" argument must be an instance of Uint8Array. Received type string (\'29\')'],
  ['fromRadioPayload on channel 40', () => fromRadioPayload(Buffer.alloc(32), 40), RANGE,
    /^The value of "channel" is out of range\. It must be 37, 38 or 39 .*Received 40$/],
  // parsePdu
  ['parsePdu of undefined', () => parsePdu(), TYPE,
    'The "pdu" argument must be an instance of Uint8Array. Received undefined'],
  ['parsePdu of one byte', () => parsePdu(Buffer.from([0x42])), RANGE,
    'The value of "pdu.length" is out of range. It must be at least 2 (the header). Received 1'],
  ['parsePdu of a PDU shorter than it says', () => parsePdu(SAMPLE.subarray(0, 10)), RANGE,
    'The value of "pdu.length" is out of range. It must be at least 11, the header and the 9 bytes that its length byte declares. Received 10'],
  ['parsePdu of a PDU with length 5', () => parsePdu(pdu('42050102030405')), RANGE,
    'The value of "pdu[1]" is out of range. It must be at least 6, the length of the advertiser address. Received 5'],
  // beacon
  ['fields a revoked Proxy', () => buildPdu(revoked()), TYPE,
    /^The "fields" argument must be an object that is not a revoked Proxy\. Received /],
  ['beacon options a revoked Proxy', () => beacon({ macAddress: MAC }, revoked()), TYPE,
    /^The "options" argument must be an object that is not a revoked Proxy\. Received /],
  ['beacon options a number', () => beacon({ macAddress: MAC }, 32), TYPE,
    'The "options" argument must be of type object. Received type number (32)'],
  ['beacon length a string', () => beacon({ macAddress: MAC }, { length: '32' }), TYPE,
    'The "options.length" property must be of type number. Received type string (\'32\')'],
  ['beacon length 33', () => beacon({ macAddress: MAC }, { length: 33 }), RANGE,
    'The value of "options.length" is out of range. It must be an integer from 14 (this payload) to 32. Received 33'],
  ['beacon length shorter than the payload', () => beacon({ macAddress: MAC }, { length: 13 }), RANGE,
    'The value of "options.length" is out of range. It must be an integer from 14 (this payload) to 32. Received 13'],
  ['beacon of more than the radio holds', () => beacon({ macAddress: MAC, shortName: 'tevra', services: [url('https://www.example.com/')] }), RANGE,
    'The value of "fields" is out of range. It must be at most 21 bytes of advertising data to fit the radio\'s 32-byte payload with the header, address and CRC. Received 25 bytes (flags 3, shortName 7, services 15)'],
  ['beacon of bad fields', () => beacon({ macAddress: MAC, flags: -1 }), RANGE,
    'The value of "fields.flags" is out of range. It must be an integer from 0 to 255. Received -1'],
];

const CLASSES = { [TYPE]: TypeError, [VALUE]: TypeError, [RANGE]: RangeError };

describe('bad fields and arguments', () => {
  for (const [what, call, code, message] of rows) {
    it(`${what}: ${code}`, () => {
      assert.throws(call, (error) => {
        assert.equal(error.constructor, CLASSES[code]);
        assert.equal(error.code, code);
        if (message instanceof RegExp) assert.match(error.message, message);
        else assert.equal(error.message, message);
        assert.match(error.stack, new RegExp(`^${CLASSES[code].name} \\[${code}\\]: `));
        return true;
      });
    });
  }

  it('keeps the unwrap error of a service as the cause', () => {
    const service = Object.create(addon.UrlService.prototype);
    assert.throws(() => buildPdu({ macAddress: MAC, services: [service] }), (error) => {
      assert.equal(error.cause.code, 'InvalidArg');
      assert.match(error.cause.message, /`UrlService`/);
      return true;
    });
  });
});

describe('the edges that are accepted', () => {
  it('takes 31 bytes of advertising data, and a beacon of exactly 21', () => {
    const full = buildPdu({ macAddress: MAC, shortName: 'x'.repeat(11), services: [url('https://www.example.com/')] });
    assert.equal(full.length, 2 + 6 + 31);
    const radio = beacon({ macAddress: MAC, shortName: 'x'.repeat(1), services: [url('https://www.example.com/')] });
    assert.equal(radio[0].payload.length, 32);
  });

  it('takes txPower -127 and 127, flags 0 and 255, null and undefined for the optional fields', () => {
    for (const txPower of [-127, 127]) assert.equal(buildPdu({ macAddress: MAC, txPower }).at(-1), txPower & 0xff);
    for (const flags of [0, 255]) assert.equal(buildPdu({ macAddress: MAC, flags }).at(-1), flags);
    for (const services of [[], null, undefined]) {
      const bare = buildPdu({ macAddress: MAC, flags: null, shortName: null, txPower: null, services });
      assert.equal(bare.toString('hex'), '4206a6a5a4a3a2c1');
    }
    assert.deepEqual(buildPdu({ macAddress: MAC, shortName: undefined, txPower: undefined }),
      buildPdu({ macAddress: MAC }));
  });

  it('takes addresses in any case, as Buffer or Uint8Array, and empty service bytes', () => {
    const expected = buildPdu({ macAddress: 'c1a2a3a4a5a6' });
    for (const macAddress of ['C1:A2:A3:A4:A5:A6', 'C1a2A3a4A5a6', new Uint8Array([0xc1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6])]) {
      assert.deepEqual(buildPdu({ macAddress, services: [new Uint8Array(0)] }), expected);
    }
  });

  it('sends a PDU of up to 29 bytes as given, raw bytes included', () => {
    assert.equal(toRadioPayload(Buffer.alloc(29), 39).length, 32);
    assert.equal(toRadioPayload(Buffer.from([0x42]), 37).length, 4);
    const longer = Buffer.concat([SAMPLE, Buffer.from([0xee])]);
    assert.equal(fromRadioPayload(toRadioPayload(longer, 38), 38), null, 'its CRC follows byte 12, not 11');
  });

  it('takes any Uint8Array where bytes are read', () => {
    const view = new Uint8Array(SAMPLE);
    assert.equal(crc(view).toString('hex'), 'adb4eb');
    assert.equal(toRadioPayload(view, 38).toString('hex'), '293347a1bfbec27258e535f7f3a5');
    assert.equal(parsePdu(view).type, 'ADV_NONCONN_IND');
  });
});
