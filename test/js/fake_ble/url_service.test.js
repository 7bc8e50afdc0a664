'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { addon } = require('../addon');
const host = require('../host');
const { throwsNative, hex } = require('../helpers');
const { messages } = require('../surface');

const { UrlService, PaLevel } = addon;
const HEADER = '16aafe10e7';

describe('UrlService', () => {
  it('starts with no URL and a transmit power of -25', () => {
    const url = new UrlService(1);
    assert.equal(hex(url.buffer), '00');
    assert.equal(url.data, '');
    assert.equal(url.paLevel, -25);
  });

  // [assigned, body bytes, read back]
  const cases = [
    ['https://www.example.com/', '016578616d706c6500', 'https://www.example.com/'],
    ['http://example.com', '026578616d706c6507', 'http://example.com'],
    ['http://example.com/', '026578616d706c6500', 'http://example.com/'],
    ['https://a.info/b.info', '036104620b', 'https://a.info/b.info'],
    ['http://www.example.com/abcdefgh', '006578616d706c6500616263', 'http://www.example.com/abc'],
    ['abc', '616263', 'abc'],
    ['', '', ''],
    ['HTTP://x', '485454503a2f2f78', 'HTTP://x'],
    ['.com/x', '0078', 'http://www.x'],
    ['\u00e9', 'e9', '\u00e9'],
    ['\u20ac', 'ac', '\u00ac'],
    ['a\u0007b', '610762', 'a.comb'], ['a\u0000b', '610062', 'a.com/b'],
    ['\u{1F600}x', '0078', 'http://www.x'],
    // texts read in place (up to 127 bytes of UTF-8) and on the heap
    [`https://${'a'.repeat(119)}`, `03${'61'.repeat(11)}`, `https://${'a'.repeat(11)}`],
    [`https://${'a'.repeat(120)}`, `03${'61'.repeat(11)}`, `https://${'a'.repeat(11)}`],
    [`${'\u00e9'.repeat(63)}x`, 'e9'.repeat(12), '\u00e9'.repeat(12)],
    [`${'\u00e9'.repeat(64)}x`, 'e9'.repeat(12), '\u00e9'.repeat(12)],
    [`http://${'\u20ac'.repeat(4)}.org/${'z'.repeat(1 << 20)}`, `02${'ac'.repeat(4)}01${'7a'.repeat(6)}`,
      `http://${'\u00ac'.repeat(4)}.org/zzzzzz`],
  ];
  for (const [text, body, read] of cases) {
    it(`encodes ${JSON.stringify(text.length > 40 ? `${text.slice(0, 40)}... (${text.length})` : text)}`, () => {
      const url = new UrlService();
      url.data = text;
      const length = (5 + body.length / 2).toString(16).padStart(2, '0');
      assert.equal(hex(url.buffer), `${length}${HEADER}${body}`);
      assert.equal(url.data, read);
    });
  }

  it('never outputs the stale bytes behind a shorter URL', () => {
    const url = new UrlService();
    url.data = 'http://www.example.com/abcdefgh';
    assert.equal(url.buffer.length, 18);
    url.data = 'abc';
    assert.equal(hex(url.buffer), `08${HEADER}616263`);
    assert.equal(url.data, 'abc');
    url.data = '';
    assert.equal(hex(url.buffer), `05${HEADER}`);
    assert.equal(url.data, '');
  });

  it('keeps the transmit power and the URL independent', () => {
    const url = new UrlService();
    url.data = 'abc';
    for (const [value, byte] of [[127, '7f'], [-128, '80'], [PaLevel.Max, '03'], [-1.5, 'ff']]) {
      url.paLevel = value;
      assert.equal(url.paLevel, Math.trunc(value));
      assert.equal(hex(url.buffer), `0816aafe10${byte}616263`);
    }
    url.data = 'xy';
    assert.equal(url.paLevel, -1);
  });

  it('refuses transmit powers outside a signed byte', () => {
    const url = new UrlService();
    for (const [value, code] of [[128, 'GenericFailure'], [-129, 'GenericFailure'], ['1', 'NumberExpected']]) {
      throwsNative(() => { url.paLevel = value; }, code,
        code === 'GenericFailure' ? messages.range('i32', 'i8') : 'Failed to convert napi value `String` into signed 8-bit integer');
    }
    assert.equal(url.paLevel, -25);
  });

  it('refuses non-strings with a description of the value and keeps the URL', () => {
    const url = new UrlService();
    url.data = 'abc';
    const prefix = 'Failed to convert napi value into text, got ';
    const cases = [
      [42, `${prefix}\`Number 42 \``], [true, `${prefix}\`Boolean true \``],
      [{ a: [1] }, `${prefix}\`Object {"a":[1]}\``], [function named() {}, `${prefix}\`function named(..) \``],
      [undefined, `${prefix}\`Undefined\``], [null, `${prefix}\`Null\``], [Symbol('s'), `${prefix}\`Symbol\``],
      [1n, `${prefix}\`Unknown\``],
    ];
    for (const [value, message] of cases) {
      throwsNative(() => { url.data = value; }, 'StringExpected', message);
    }
    assert.equal(hex(url.buffer), `08${HEADER}616263`);
  });

  it('lets an exception raised while describing the value reach the caller', () => {
    const url = new UrlService();
    const cyclic = {};
    cyclic.self = cyclic;
    // The engine's own JSON.stringify error, whatever its wording.
    const engineError = (() => { try { JSON.stringify(cyclic); } catch (error) { return error; } })();
    assert.throws(() => { url.data = cyclic; }, (error) => {
      assert.ok(error instanceof TypeError);
      assert.equal(error.message, engineError.message);
      if (host.name !== 'bun') assert.match(error.message, /circular/, "V8's wording");
      return true;
    });
    const thrown = new RangeError('from toJSON');
    assert.throws(() => { url.data = { toJSON() { throw thrown; } }; }, (error) => error === thrown);
    assert.throws(() => { url.data = { toJSON() { throw 'plain'; } }; }, (error) => {
      assert.equal(error.code, 'GenericFailure');
      assert.equal(error.message, 'plain');
      return true;
    });
    assert.equal(hex(url.buffer), '00');
  });
});
