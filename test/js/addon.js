// The add-on under test: the build named by TEVRA_ADDON (npm test runs every
// suite against the product build and the test build), else the product.
'use strict';

const path = require('node:path');

const file = process.env.TEVRA_ADDON ?? path.join(__dirname, '..', '..', 'build', 'Release', 'tevra_node.node');
const addon = require(file);

module.exports = {
  addon,
  file,
  // The test build's seams, or undefined in the product build.
  testing: addon[Symbol.for('tevra.testing')],
};
