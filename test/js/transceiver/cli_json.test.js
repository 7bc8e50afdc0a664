// The JSON that the commands print: text from the air can hold the controls
// that a terminal acts on or that reorder what it shows, and the JSON lines
// escape the same characters as the plain lines do.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { json } = require('../../../cli/common');
const { tevra, otherBuild } = require('./cli_fixture');

// The characters the plain output escapes that JSON.stringify leaves as they are.
const CONTROLS = ['\u007f', '\u0085', '\u009b', '\u061c', '\u200e', '\u200f', '\u2028', '\u2029', '\u202a', '\u202e', '\u2066', '\u2069'];
const RAW = new RegExp(`[${CONTROLS.join('')}]`, 'u');

describe('JSON output', () => {
  it('escapes every control and bidirectional character and reads back the same', () => {
    const value = { name: `a${CONTROLS.join('b')}z`, list: [...CONTROLS], [`key\u202e`]: 1 };
    const text = json(value);
    assert.doesNotMatch(text, RAW);
    assert.match(text, /\\u202e/);
    assert.deepEqual(JSON.parse(text), value);
  });

  it('tevra scan --json prints a name from the air with its right-to-left override escaped', { skip: otherBuild }, async () => {
    const result = await tevra(['scan', '--simulate', '--duration', '1', '--interval', '20', '--json', '--channel', '37',
      '--mac', 'c1:a2:a3:a4:a5:a6', '--name', 'ab\u202ecd']);
    assert.equal(result.status, 0, String(result));
    const lines = result.stdout.trim().split('\n');
    assert.ok(lines.length >= 1, result.stdout);
    for (const line of lines) {
      assert.doesNotMatch(line, RAW);
      assert.equal(JSON.parse(line).advertisement.shortName, 'ab\u202ecd');
    }
  });
});
