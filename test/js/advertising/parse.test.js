// parsePdu on the PDUs that the air brings: cut and padded structures,
// unknown types, repeated kinds, PDU types without advertising data, and the
// full IEEE 11073 FLOAT and Eddystone-URL bodies of received service data.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { advertising } = require('./layer');
const { hex } = require('../helpers');

const { parsePdu } = advertising;
const ADDRESS = 'a6a5a4a3a2c1'; // C1:A2:A3:A4:A5:A6 on air

// A PDU of the given header byte and AD bytes (hex), its length byte set.
function pdu(header, ad, trailing = '') {
  const data = Buffer.from(ad.replace(/\s/g, ''), 'hex');
  return Buffer.concat([Buffer.from([header, 6 + data.length]), Buffer.from(ADDRESS, 'hex'), data,
    Buffer.from(trailing, 'hex')]);
}

const structures = (parsed) => parsed.structures.map(({ type, data }) => [type, hex(data)]);

describe('parsePdu: the header', () => {
  it('names every PDU type it knows and gives the number of the others', () => {
    const names = ['ADV_IND', 'ADV_DIRECT_IND', 'ADV_NONCONN_IND', 'SCAN_REQ', 'SCAN_RSP',
      'CONNECT_IND', 'ADV_SCAN_IND', 7, 8, 9, 10, 11, 12, 13, 14, 15];
    names.forEach((name, code) => assert.equal(parsePdu(pdu(code, '')).type, name));
  });

  it('reads TxAdd alone into randomAddress, and the type from the low 4 bits', () => {
    const cases = [[0x02, false], [0x42, true], [0x82, false], [0xf2, true], [0x32, false]];
    for (const [header, randomAddress] of cases) {
      const parsed = parsePdu(pdu(header, '020106'));
      assert.equal(parsed.type, 'ADV_NONCONN_IND', hex([header]));
      assert.equal(parsed.randomAddress, randomAddress, hex([header]));
      assert.equal(parsed.flags, 6);
    }
  });

  it('gives the address most significant byte first, as a new Buffer', () => {
    const source = pdu(0x40, '');
    const parsed = parsePdu(source);
    assert.equal(hex(parsed.macAddress), 'c1a2a3a4a5a6');
    source.fill(0);
    assert.equal(hex(parsed.macAddress), 'c1a2a3a4a5a6');
  });

  it('reads no AD structures of the PDU types that carry none', () => {
    for (const type of [1, 3, 5, 7, 15]) {
      const parsed = parsePdu(pdu(0x40 | type, '020106 03 08 6162 020a04'));
      assert.deepEqual(parsed.structures, [], `type ${type}`);
      assert.equal(parsed.flags, null);
      assert.equal(parsed.shortName, null);
      assert.equal(parsed.truncated, false);
    }
    assert.equal(parsePdu(pdu(0x44, '020106')).flags, 6, 'SCAN_RSP carries advertising data');
  });

  it('ignores the bytes after the length its header declares', () => {
    const parsed = parsePdu(pdu(0x42, '020106', '03 08 61 62 bf2cf6'));
    assert.deepEqual(structures(parsed), [[0x01, '06']]);
    assert.equal(parsed.shortName, null);
    assert.equal(parsed.truncated, false);
  });

  it('takes a PDU of nothing but its address', () => {
    const parsed = parsePdu(pdu(0x42, ''));
    assert.deepEqual(parsed.structures, []);
    assert.equal(parsed.truncated, false);
  });
});

describe('parsePdu: the AD structures', () => {
  it('keeps every structure in order, known or not', () => {
    const parsed = parsePdu(pdu(0x42, '020106 03ff4c00 0119 020a80'));
    assert.deepEqual(structures(parsed), [[0x01, '06'], [0xff, '4c00'], [0x19, ''], [0x0a, '80']]);
    assert.equal(parsed.txPower, -128);
  });

  it('stops at a length byte that runs past the end and says so', () => {
    const parsed = parsePdu(pdu(0x42, '020106 020a04 05 08 6162'));
    assert.deepEqual(structures(parsed), [[0x01, '06'], [0x0a, '04']]);
    assert.equal(parsed.truncated, true);
    assert.equal(parsed.txPower, 4);
    assert.equal(parsed.shortName, null);
  });

  it('stops at a length byte that runs one past the end', () => {
    const parsed = parsePdu(pdu(0x42, '020106 02 0a'));
    assert.equal(parsed.truncated, true);
    assert.deepEqual(structures(parsed), [[0x01, '06']]);
  });

  it('ends the significant part at a zero length byte', () => {
    const parsed = parsePdu(pdu(0x42, '020106 00 020a04 ff'));
    assert.deepEqual(structures(parsed), [[0x01, '06']]);
    assert.equal(parsed.txPower, null);
    assert.equal(parsed.truncated, false);
    assert.deepEqual(parsePdu(pdu(0x42, '00 00 00')).structures, []);
  });

  it('takes the first structure of each kind', () => {
    const parsed = parsePdu(pdu(0x42, '020105 020106 03096162 03086364 020a01 020a02 04160f1801 04160f1802'));
    assert.equal(parsed.flags, 5);
    assert.equal(parsed.shortName, 'ab', 'the complete name came first');
    assert.equal(parsed.txPower, 1);
    assert.equal(parsed.batteryCharge.data, 1);
    assert.equal(parsed.structures.length, 8);
  });

  it('skips a structure too short for its kind, so that a later one counts', () => {
    const parsed = parsePdu(pdu(0x42, '0101 020107 010a 020afb 03160f18 04160f1863'));
    assert.equal(parsed.flags, 7);
    assert.equal(parsed.txPower, -5);
    assert.deepEqual(parsed.batteryCharge, { data: 0x63, buffer: Buffer.from('04160f1863', 'hex') });
  });

  it('decodes the name as UTF-8, invalid bytes as U+FFFD, a BOM kept', () => {
    const cases = [
      ['0108', ''],
      ['070853656e736f72', 'Sensor'],
      ['0408e6b8a9', '温'],
      ['0508e6b8a9ff', '温\ufffd'],
      ['0308e6b8', '\ufffd'],
      ['0208ff', '\ufffd'],
      ['0408c3a9e2', 'é\ufffd'],
      ['0508efbbbf41', '\ufeffA'],
      ['0508f09f8ca1', '\u{1F321}'],
    ];
    for (const [ad, name] of cases) assert.equal(parsePdu(pdu(0x42, ad)).shortName, name, ad);
  });
});

describe('parsePdu: service data', () => {
  const temperature = (mantissaAndExponent) => parsePdu(pdu(0x42, `07160918${mantissaAndExponent}`)).temperature.data;

  it('decodes the IEEE 11073 FLOAT fully, rounded to single precision', () => {
    assert.equal(temperature('290900fe'), Math.fround(23.45));
    assert.equal(temperature('ffffffff'), Math.fround(-0.1), 'negative mantissa');
    assert.equal(temperature('d8ffffff'), Math.fround(-4), '-40 x 10^-1');
    assert.equal(temperature('0c000002'), 1200, 'positive exponent');
    assert.equal(temperature('0c000000'), 12);
    assert.equal(temperature('fdff7f00'), 8388605, 'largest finite mantissa');
    assert.equal(temperature('030080fd'), Math.fround(-8388605 / 1000), 'smallest finite mantissa');
    assert.equal(temperature('01000081'), 0, '10^-127 is below single precision');
  });

  it('gives the special values: NaN, NRes, +INFINITY, -INFINITY', () => {
    assert.ok(Number.isNaN(temperature('ffff7f00')), 'NaN');
    assert.ok(Number.isNaN(temperature('00008000')), 'NRes');
    assert.ok(Number.isNaN(temperature('01008000')), 'reserved');
    assert.equal(temperature('feff7f00'), Infinity);
    assert.equal(temperature('02008000'), -Infinity);
  });

  it('reads the special mantissas with another exponent as numbers', () => {
    assert.equal(temperature('ffff7ffe'), Math.fround(83886.07));
    assert.equal(temperature('000080fe'), Math.fround(-83886.08));
    assert.equal(temperature('020080ff'), Math.fround(-838860.6));
  });

  it('decodes the whole URL body a received frame declares, up to 17 bytes', () => {
    const body = '00 6578616d706c65 07 2f 61 62 63 64 65 66 67'.replace(/ /g, ''); // 17 bytes
    const parsed = parsePdu(pdu(0x42, `1616aafe10eb${body}`));
    assert.deepEqual(parsed.url, {
      data: 'http://www.example.com/abcdefg',
      paLevel: -21,
      buffer: Buffer.from(`1616aafe10eb${body}`, 'hex'),
    });
  });

  it('decodes URL bytes as the UrlService does', () => {
    const url = (body) => parsePdu(pdu(0x42, `${(5 + body.length / 2).toString(16).padStart(2, '0')}16aafe10e7${body}`)).url;
    assert.equal(url('').data, '');
    assert.equal(url('03610d').data, 'https://a.gov');
    assert.equal(url('61e9').data, 'a\u00e9');
    assert.equal(url('0e7f').data, '\u000e\u007f');
  });

  it('takes a URL only from an Eddystone-URL frame, and bytes of other frames as structures', () => {
    const parsed = parsePdu(pdu(0x42, '0616aafe20e700 0416aafe10'));
    assert.equal(parsed.url, null);
    assert.deepEqual(structures(parsed), [[0x16, 'aafe20e700'], [0x16, 'aafe10']]);
  });

  it('skips service data too short for its service, and UUIDs it does not know', () => {
    const parsed = parsePdu(pdu(0x42, '0316 0f18 0616 0918 290900 0216 0f 0516 1a18 0102'));
    assert.equal(parsed.batteryCharge, null);
    assert.equal(parsed.temperature, null);
    assert.equal(parsed.structures.length, 4);
  });

  it('keeps longer service data whole in buffer', () => {
    const parsed = parsePdu(pdu(0x42, '05160f185aff'));
    assert.deepEqual(parsed.batteryCharge, { data: 0x5a, buffer: Buffer.from('05160f185aff', 'hex') });
  });
});
