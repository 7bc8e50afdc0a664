// The TypeScript declarations, checked with tsc --strict over typed usage
// files: they must compile, and each `@ts-expect-error` line in them must
// fail with the error that it names.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { root, runNode } = require('./helpers');
const { EXPORTS, CLASSES, memberNames } = require('../js/surface');

const tsc = path.join(root, 'node_modules', 'typescript', 'bin', 'tsc');
const usageFiles = [
  'test/types/usage.ts', 'test/types/esm.mts', 'test/types/advertising.ts', 'test/types/advertising.mts',
  'test/types/transceiver.ts', 'test/types/ble_air.ts', 'test/types/gateway.ts', 'test/types/gateway.mts',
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

// A module that compiles only when the declarations have exactly the exports
// and the members that test/js/surface.js describes, read-only and methods
// where it says so.
function surfaceModule() {
  const union = (names) => (names.length ? names.map((name) => `'${name}'`).join(' | ') : 'never');
  const lines = [
    "import * as tevra from 'tevra';",
    'type Equal<A, B> = (<T>() => T extends A ? 1 : 2) extends (<T>() => T extends B ? 1 : 2) ? true : false;',
    'type Methods<T> = { [K in keyof T]-?: T[K] extends (...args: never[]) => unknown ? K : never }[keyof T];',
    'type ReadOnly<T> = { [K in keyof T]-?: Equal<{ [Q in K]: T[K] }, { -readonly [Q in K]: T[K] }> extends true ? never : K }[keyof T];',
    `export const exportNames: Equal<keyof typeof tevra, ${union(EXPORTS)}> = true;`,
  ];
  for (const cls of Object.keys(CLASSES)) {
    const of = (kind) => memberNames(cls).filter((name) => CLASSES[cls].members[name].kind === kind);
    lines.push(
      `export const ${cls}Members: Equal<keyof tevra.${cls}, ${union(memberNames(cls))}> = true;`,
      `export const ${cls}Methods: Equal<Methods<tevra.${cls}>, ${union(of('method'))}> = true;`,
      `export const ${cls}ReadOnly: Equal<ReadOnly<tevra.${cls}>, ${union(of('readonly'))}> = true;`,
    );
  }
  return `${lines.join('\n')}\n`;
}

function scratchDir(t) {
  fs.mkdirSync(path.join(root, 'build'), { recursive: true });
  const scratch = fs.mkdtempSync(path.join(root, 'build', 'type-check-'));
  t.after(() => fs.rmSync(scratch, { recursive: true, force: true }));
  return scratch;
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
    const scratch = scratchDir(t);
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

  it('declare exactly the exports and members of the script surface (test/js/surface.js)', (t) => {
    const file = path.join(scratchDir(t), 'surface.ts');
    const source = surfaceModule();
    fs.writeFileSync(file, source);
    const result = typeCheck([file]);
    const lines = source.split('\n');
    const wrong = errors(result.stdout).map(([, line]) => lines[line - 1].replace(/^export const (\w+).*/, '$1'));
    assert.equal(result.status, 0, `declarations differ from the surface: ${wrong.join(', ')}\n${result}`);
  });
});
