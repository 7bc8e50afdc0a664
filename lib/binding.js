// Finds and loads a native module of this package by name: the local build
// (build/Release/<name>.node, made when the package was built from source)
// if there is one, else the prebuilt binary for this platform and
// architecture (prebuilds/<platform>-<arch>/<name>.node). It returns the
// module's own exports object.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');
const target = `${process.platform}-${process.arch}`;

// The files that may hold the module, in the order they are tried.
function candidates(name) {
  return [
    path.join(root, 'build', 'Release', `${name}.node`),
    path.join(root, 'prebuilds', target, `${name}.node`),
  ];
}

function missing(name, files) {
  const error = new Error(
    `tevra: no native module ${name} for ${target}: none of ${files.join(', ')} exists. ` +
      'No prebuilt binary fits this machine; build the package from source with ' +
      '`npm rebuild tevra` (needs CMake 3.15 and g++ 12 or newer; on Debian or Ubuntu: ' +
      '`apt-get install cmake g++`).');
  error.code = 'MODULE_NOT_FOUND';
  return error;
}

function load(name) {
  const files = candidates(name);
  const file = files.find((candidate) => fs.existsSync(candidate));
  if (file === undefined) throw missing(name, files);
  return require(file);
}

module.exports = { load, candidates, target };
