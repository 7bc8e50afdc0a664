// The package's native modules, for the loader, the install step, the build
// and the scripts: each module's name (its file is <name>.node, its test
// variant <name>_test.node) and exports that only it has, by which a file
// under its name is told from another module's.
'use strict';

module.exports = Object.freeze([
  { name: 'tevra_node', exports: ['RadioConfig', 'bleConfig'] },
  { name: 'tevra_transceiver', exports: ['openDevice', 'airSubscribe'] },
].map((module) => Object.freeze({ ...module, exports: Object.freeze(module.exports) })));
