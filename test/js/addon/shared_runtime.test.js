'use strict';

// Another C++ add-on that the process loaded before tevra: one linked
// against the shared C++ runtime, which ran std::call_once when it registered
// (test/foreign/foreign_once.cc). On a host that does not carry that runtime
// itself (Bun, Deno), the runtime came in with that add-on, and its own
// thread-locals are in dynamic TLS by the time tevra loads; the modules under
// test (the product's, or the test build's) must load there all the same.
// Each run is a fresh process of this host: the loader's TLS is the
// process's.
const { it } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const host = require('../host');
const { file: addonFile } = require('../addon');

const build = path.join(__dirname, '..', '..', '..', 'build');
const transceiverFile = process.env.TEVRA_TRANSCEIVER_ADDON ?? path.join(build, 'Release', 'tevra_transceiver.node');
// Built with the test variant: next to the add-on under test, else in the
// test build tree.
const foreign = [path.dirname(addonFile), path.join(build, 'test', 'Release')]
  .map((dir) => path.join(dir, 'tevra_foreign_once.node')).find((file) => fs.existsSync(file));
const skip = (!foreign && 'needs tevra_foreign_once.node of the test build')
  || (!host.startsItself && 'this host cannot start itself as a child process');

it("tevra's modules load after another add-on that ran the shared C++ runtime's call_once", { skip }, () => {
  const program = `
    const { onceCalls } = require(${JSON.stringify(foreign)});
    const { RadioConfig } = require(${JSON.stringify(addonFile)});
    const { openDevice } = require(${JSON.stringify(transceiverFile)});
    console.log(JSON.stringify({ onceCalls, channel: new RadioConfig().channel, openDevice: typeof openDevice }));`;
  const child = spawnSync(process.execPath, host.evalArgs(program), { encoding: 'utf8', timeout: 10000 });
  assert.equal(child.status, 0, child.stderr);
  assert.deepEqual(JSON.parse(child.stdout), { onceCalls: 1, channel: 76, openDevice: 'function' });
});
