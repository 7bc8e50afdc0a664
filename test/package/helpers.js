// Helpers of the package suites: the package root, child processes, and the
// links and headings of markdown files.
'use strict';

const { spawnSync } = require('node:child_process');
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..');

// The environment for child npm and node processes, without what a parent
// npm run put there for its own package (npm_package_*, npm_lifecycle_*,
// prefixes), so that a child npm works on the directory it is started in.
// The settings for reaching the registry and the cache stay.
const KEPT_NPM = new Set([
  'npm_config_registry', 'npm_config_cache', 'npm_config_userconfig', 'npm_config_globalconfig',
  'npm_config_proxy', 'npm_config_https_proxy', 'npm_config_noproxy', 'npm_config_cafile',
  'npm_config_strict_ssl', 'npm_config_offline', 'npm_config_prefer_offline',
]);

function childEnv(extra = {}) {
  const env = {};
  for (const [name, value] of Object.entries(process.env)) {
    const lower = name.toLowerCase();
    if (lower.startsWith('npm_') && !KEPT_NPM.has(lower)) continue;
    if (name === 'INIT_CWD') continue;
    env[name] = value;
  }
  return { ...env, ...extra };
}

// Runs a command to its end and gives its status and output; never throws
// for a failing command, so that tests can show what it printed.
function run(command, args, options = {}) {
  const result = spawnSync(command, args, {
    cwd: root,
    encoding: 'utf8',
    env: childEnv(),
    maxBuffer: 64 * 1024 * 1024,
    ...options,
  });
  if (result.error) throw result.error;
  return {
    status: result.status,
    stdout: result.stdout,
    stderr: result.stderr,
    // For assertion messages.
    toString() {
      return `${command} ${args.join(' ')} exited ${result.status}\n${result.stdout}\n${result.stderr}`;
    },
  };
}

function runNode(args, options) {
  return run(process.execPath, args, options);
}

// GitHub's anchor of a heading: lower case, punctuation dropped, spaces to
// hyphens, repeats numbered.
function anchors(text) {
  const seen = new Map();
  const result = new Set();
  const withoutCode = text.replace(/^(`{3,})[^\n]*\n[\s\S]*?^\1\s*$/gm, '');
  for (const [, heading] of withoutCode.matchAll(/^#{1,6}\s+(.+?)\s*#*\s*$/gm)) {
    const base = heading.toLowerCase().replace(/[^\p{L}\p{N}\s_-]/gu, '').replace(/\s/g, '-');
    const count = seen.get(base) ?? 0;
    seen.set(base, count + 1);
    result.add(count === 0 ? base : `${base}-${count}`);
  }
  return result;
}

// Relative links of a markdown text, outside code: [text](target).
function relativeLinks(text) {
  const prose = text
    .replace(/^(`{3,})[^\n]*\n[\s\S]*?^\1\s*$/gm, '')
    .replace(/`[^`\n]*`/g, '');
  return [...prose.matchAll(/\]\(\s*<?([^)\s>]+)>?(?:\s+"[^"]*")?\s*\)/g)]
    .map((match) => match[1])
    .filter((target) => !/^[a-z][a-z0-9+.-]*:/i.test(target));
}

module.exports = { root, childEnv, run, runNode, relativeLinks, anchors };
