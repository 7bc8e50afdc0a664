// The script host that runs the suites: Node.js, Bun or Deno run the same
// node:test files. What the hosts do differently, outside the add-on, and
// how to start a script on the same host.
'use strict';

const { spawnSync } = require('node:child_process');

const name = process.versions.bun ? 'bun' : process.versions.deno ? 'deno' : 'node';

let startsItself;

function preloadOption(file) {
  if (name === 'bun') return '--preload';
  if (file.endsWith('.mjs')) return name === 'deno' ? '--preload' : '--import';
  return '--require';
}

module.exports = {
  name,
  // A full garbage collection, where the host offers one: global.gc under
  // --expose-gc (Node.js, Deno's --v8-flags), Bun.gc(true) on Bun, whose test
  // runner has no global.gc.
  gc: global.gc ?? (globalThis.Bun ? () => globalThis.Bun.gc(true) : undefined),
  // Node.js's V8 checks a method's receiver against its class before the
  // call reaches the add-on ("Illegal invocation"); Bun and Deno leave that
  // to the add-on's unwrap check.
  checksMethodReceivers: name === 'node',
  // Deno drops the exception that a module's registration leaves pending: a
  // failed registration loads there, without the error, minus the failed
  // exports.
  raisesRegistrationErrors: name !== 'deno',
  // Deno's napi_get_value_uint32 and napi_get_value_int32 answer napi_ok for
  // any value, and its napi_create_reference takes primitives; the add-on
  // routes those entries through its own type check there (napi_table.cc).
  checksValueTypes: name !== 'deno',
  // Bun's fs makes its system calls itself, past an LD_PRELOAD library's
  // interposers: a script there cannot have the test preload write its
  // report, so the counts it reads are stale.
  fsPastInterposers: name === 'bun',
  // Whether this host can start itself as a child process: not under
  // qemu-user (the emulated suites), where the kernel cannot run the
  // emulated binary. Asked once, the first time.
  get startsItself() {
    startsItself ??= spawnSync(process.execPath, this.evalArgs('0'), { stdio: 'ignore' }).status === 0;
    return startsItself;
  },
  // process.dlopen returns undefined on Node.js, the exports elsewhere.
  dlopenReturnsNothing: name === 'node',
  // Sends `signal` to the child process; false when it is gone. Deno's
  // ChildProcess#kill makes the child's 'exit' and 'close' report the signal
  // it sent, whatever the child did with it (one that catches SIGINT and
  // exits 0 reads as ended by SIGINT); sent with process.kill, what they
  // report is the child's own exit on every host.
  kill(child, signal) {
    try {
      return process.kill(child.pid, signal);
    } catch (error) {
      if (error.code === 'ESRCH') return false;
      throw error;
    }
  },
  // The arguments that make this host (process.execPath) run `source` as a
  // CommonJS script, with global.gc when `gc` is set.
  evalArgs(source, { gc = false } = {}) {
    if (name === 'deno') return ['eval', '--ext=cjs', ...(gc ? ['--v8-flags=--expose-gc'] : []), source];
    return [...(gc ? ['--expose-gc'] : []), '-e', source];
  },
  // The same for a script file, with `preload` (a CommonJS file, or an ES
  // module when it ends in .mjs) run first: Node.js's --require or --import,
  // Deno's --require or --preload, Bun's --preload. Only Node.js runs what
  // NODE_OPTIONS names.
  fileArgs(file, { gc = false, preload } = {}) {
    const first = preload === undefined ? [] : [preloadOption(preload), preload];
    if (name === 'deno') return ['run', '-A', ...(gc ? ['--v8-flags=--expose-gc'] : []), ...first, file];
    return [...(gc ? ['--expose-gc'] : []), ...first, file];
  },
};
