// The TypeScript declarations, checked with tsc --strict over typed usage
// files: they must compile, and each `@ts-expect-error` line in them must
// fail with the error that it names.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { root, runNode } = require('./helpers');

const tsc = path.join(root, 'node_modules', 'typescript', 'bin', 'tsc');
const usageFiles = [
  'test/types/usage.ts', 'test/types/esm.mts', 'test/types/advertising.ts', 'test/types/advertising.mts',
];
const DIRECTIVE = /^\s*\/\/ @ts-expect-error (TS\d+):/;

function typeCheck(files) {
  return runNode([
    tsc, '--noEmit', '--strict', '--pretty', 'false',
    '--module', 'nodenext', '--moduleResolution', 'nodenext', '--target', 'es2022',
    '--types', 'node', ...files,
  ]);
}

// "file(line,col): error TS1234: text" lines of tsc output, as [file, line, code].
function errors(output) {
  return [...output.matchAll(/^(.+?)\((\d+),\d+\): error (TS\d+):/gm)]
    .map(([, file, line, code]) => [path.basename(file), Number(line), code]);
}

describe('TypeScript declarations', () => {
  it('tsc is installed (npm install brings the dev dependencies)', () => {
    assert.ok(fs.existsSync(tsc), `${tsc} is missing: run npm install`);
  });

  it('type-check the usage files under --strict, every expected error included', () => {
    const result = typeCheck(usageFiles);
    assert.equal(result.status, 0, String(result));
    assert.equal(result.stdout.trim(), '', 'tsc printed nothing');
  });

  it('reject each @ts-expect-error line with the error it names', (t) => {
    // The same files with the directives turned into plain comments (line
    // numbers kept), in a folder inside the package so that 'tevra' still
    // resolves to this package.
    fs.mkdirSync(path.join(root, 'build'), { recursive: true });
    const scratch = fs.mkdtempSync(path.join(root, 'build', 'type-check-'));
    t.after(() => fs.rmSync(scratch, { recursive: true, force: true }));
    const expected = [];
    const copies = usageFiles.map((file) => {
      const lines = fs.readFileSync(path.join(root, file), 'utf8').split('\n');
      lines.forEach((line, index) => {
        const match = DIRECTIVE.exec(line);
        if (match) expected.push([path.basename(file), index + 2, match[1]]);
      });
      const copy = path.join(scratch, path.basename(file));
      fs.writeFileSync(copy, lines.map((line) => line.replace('@ts-expect-error', 'expected:')).join('\n'));
      return copy;
    });
    assert.ok(expected.length >= 20, `only ${expected.length} @ts-expect-error lines found`);

    const result = typeCheck(copies);
    assert.notEqual(result.status, 0, 'tsc failed on the copies');
    const sort = (list) => list.map((entry) => entry.join(':')).sort();
    assert.deepEqual(sort(errors(result.stdout)), sort(expected), String(result));
  });
});
