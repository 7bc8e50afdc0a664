// The documentation runs as written: every JavaScript block of README.md,
// CONTRIBUTING.md and docs/*.md is run with node, with `tevra` resolving to
// this package, and must exit 0; a `console.log(...)` line that ends in a
// `// comment` must print what the comment starts with (the rest, if any,
// after a space or punctuation). Every relative link
// of those files (and of the other READMEs they link to) must reach a file,
// and a `#anchor` a heading of it. Every TypeScript block type-checks with
// tsc --strict against the package's declarations.
//
// A block can be given a set-up by HTML comments on the lines just before
// its fence (see CONTRIBUTING.md, "Snippets in the docs"):
//   <!-- snippet: env NAME=value ... -->        environment variables
//   <!-- snippet: preload path/to/library.so --> LD_PRELOAD, a path from the
//                                                package root, which must exist
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { root, childEnv, runNode, relativeLinks, anchors } = require('./helpers');

const RUN_EXTENSIONS = { js: '.js', cjs: '.cjs', mjs: '.mjs' };
const SNIPPET_TIMEOUT_MS = 30_000;

function docsFiles() {
  const docs = path.join(root, 'docs');
  const inDocs = fs.existsSync(docs)
    ? fs.readdirSync(docs).filter((name) => name.endsWith('.md')).map((name) => path.join('docs', name))
    : [];
  return ['README.md', 'CONTRIBUTING.md', ...inDocs.sort()];
}

// Fenced blocks of a markdown text: { lang, code, line, markers }, where line
// is the 1-based line of the opening fence and markers the texts of the
// `<!-- snippet: ... -->` comments on the lines right before it.
function fencedBlocks(text) {
  const lines = text.split('\n');
  const blocks = [];
  for (let i = 0; i < lines.length; i++) {
    const open = /^(\s*)(`{3,}|~{3,})\s*([\w-]*)/.exec(lines[i]);
    if (!open) continue;
    const fence = open[2];
    const closing = new RegExp(`^\\s*\\${fence[0]}{${fence.length},}\\s*$`);
    const end = lines.findIndex((line, j) => j > i && closing.test(line));
    const close = end === -1 ? lines.length : end;
    const markers = [];
    for (let j = i - 1; j >= 0; j--) {
      const marker = /^\s*<!--\s*snippet:(.*?)-->\s*$/.exec(lines[j]);
      if (!marker) break;
      markers.unshift(marker[1].trim());
    }
    blocks.push({
      lang: open[3].toLowerCase(),
      code: lines.slice(i + 1, close).join('\n') + '\n',
      line: i + 1,
      markers,
    });
    i = close;
  }
  return blocks;
}

// The set-up a marker asks for: extra environment variables.
function markerEnv(marker, where) {
  const [kind, ...words] = marker.split(/\s+/);
  if (kind === 'env') {
    const env = {};
    for (const word of words) {
      const eq = word.indexOf('=');
      assert.ok(eq > 0, `${where}: "${word}" is not NAME=value`);
      env[word.slice(0, eq)] = word.slice(eq + 1);
    }
    return env;
  }
  if (kind === 'preload') {
    assert.equal(words.length, 1, `${where}: preload takes one path`);
    const library = path.join(root, words[0]);
    assert.ok(fs.existsSync(library), `${where}: ${words[0]} does not exist; build it first`);
    return { LD_PRELOAD: library };
  }
  assert.fail(`${where}: unknown snippet marker "${kind}" (env or preload)`);
}

// What each commented console.log line says it prints, in source order.
function expectedLines(code) {
  const calls = code.split('\n').filter((line) => /^\s*console\.log\(/.test(line));
  return calls.map((line) => {
    const comment = /\)\s*;?\s*\/\/\s?(.*)$/.exec(line);
    return comment ? comment[1].trim() : null;
  });
}

describe('snippets of the docs', () => {
  let scratch;
  // Inside the package, so that `tevra` resolves to it by its own name.
  before(() => {
    fs.mkdirSync(path.join(root, 'build'), { recursive: true });
    scratch = fs.mkdtempSync(path.join(root, 'build', 'docs-snippets-'));
  });
  after(() => fs.rmSync(scratch, { recursive: true, force: true }));

  for (const file of docsFiles()) {
    const blocks = fencedBlocks(fs.readFileSync(path.join(root, file), 'utf8'))
      .filter((block) => block.lang in RUN_EXTENSIONS);
    for (const block of blocks) {
      const where = `${file}:${block.line}`;
      it(`${where} (${block.lang})`, () => {
        const env = Object.assign({}, ...block.markers.map((marker) => markerEnv(marker, where)));
        const name = `${file.replace(/[^a-z0-9]+/gi, '_')}_${block.line}${RUN_EXTENSIONS[block.lang]}`;
        const script = path.join(scratch, name);
        fs.writeFileSync(script, block.code);
        const result = runNode([script], {
          cwd: scratch,
          env: childEnv(env),
          timeout: SNIPPET_TIMEOUT_MS,
        });
        assert.equal(result.status, 0, `${where} failed:\n${block.code}\n${result}`);
        const expected = expectedLines(block.code);
        if (expected.every((line) => line === null)) return;
        const printed = result.stdout.trimEnd().split('\n');
        assert.equal(printed.length, expected.length,
          `${where}: one line per console.log expected, got\n${result.stdout}`);
        expected.forEach((comment, i) => {
          if (comment === null) return;
          const rest = comment.slice(printed[i].length);
          assert.ok(comment.startsWith(printed[i]) && (rest === '' || /^[\s:,;(]/.test(rest)),
            `${where}: console.log ${i + 1} printed "${printed[i]}", the comment says "${comment}"`);
        });
      });
    }
  }
});

describe('TypeScript snippets of the docs', () => {
  it('type-check with tsc --strict, each as an ES module of a project', (t) => {
    const scratch = fs.mkdtempSync(path.join(root, 'build', 'docs-types-'));
    t.after(() => fs.rmSync(scratch, { recursive: true, force: true }));
    const files = [];
    for (const file of docsFiles()) {
      for (const block of fencedBlocks(fs.readFileSync(path.join(root, file), 'utf8'))) {
        if (block.lang !== 'ts') continue;
        const name = path.join(scratch, `${file.replace(/[^a-z0-9]+/gi, '_')}_${block.line}.mts`);
        fs.writeFileSync(name, `${block.code}export {};\n`);
        files.push(name);
      }
    }
    assert.ok(files.length >= 2, `${files.length} TypeScript blocks`);
    const result = runNode([
      path.join(root, 'node_modules', 'typescript', 'bin', 'tsc'), '--noEmit', '--strict', '--pretty', 'false',
      '--module', 'nodenext', '--moduleResolution', 'nodenext', '--target', 'es2022', '--types', 'node', ...files,
    ], { cwd: root });
    assert.equal(result.status, 0, String(result.stdout) + String(result.stderr));
  });
});

describe('relative links of the docs', () => {
  const checked = new Set();
  const queue = docsFiles();
  while (queue.length > 0) {
    const file = queue.shift();
    if (checked.has(file)) continue;
    checked.add(file);
    const text = fs.readFileSync(path.join(root, file), 'utf8');
    const targets = relativeLinks(text);
    // The READMEs that the docs link to are checked too.
    for (const target of targets) {
      const linked = path.normalize(path.join(path.dirname(file), target.split('#')[0]));
      if (linked.endsWith('.md') && fs.existsSync(path.join(root, linked))) queue.push(linked);
    }
    it(file, () => {
      const broken = [];
      for (const target of targets) {
        const [pathPart, anchor] = target.split('#');
        const linked = pathPart === '' ? file : path.join(path.dirname(file), decodeURI(pathPart));
        const absolute = path.join(root, linked);
        if (!fs.existsSync(absolute)) {
          broken.push(`${target}: no such file`);
          continue;
        }
        if (anchor === undefined || !linked.endsWith('.md')) continue;
        if (!anchors(fs.readFileSync(absolute, 'utf8')).has(anchor)) {
          broken.push(`${target}: no heading with that anchor`);
        }
      }
      assert.deepEqual(broken, [], `${file} has broken links`);
    });
  }
});
