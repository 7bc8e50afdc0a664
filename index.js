// require('tevra'): the add-on's own exports object.
'use strict';

module.exports = require('./lib/binding').load('tevra_node');
