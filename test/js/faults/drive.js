// Runs the failure rows of rows.js: plans the faults, makes the call, and
// gathers what a row is checked against. Needs the test build.
'use strict';

const v8 = require('node:v8');
const vm = require('node:vm');
const { setImmediate: tick } = require('node:timers/promises');
const { testing } = require('../addon');
const { PLANTED, SUBJECTS } = require('./rows');

const gc = global.gc ?? (v8.setFlagsFromString('--expose-gc'), vm.runInNewContext('gc'));

// Collects garbage until at most `records` wrapped records are alive (the
// finalisers run from the event loop), and at least twice. The first rounds
// collect the young generation only, which frees what a row made at a small
// part of a full collection's cost; the later ones collect everything.
async function settle(records = 0) {
  for (let round = 0; round < 20; round++) {
    if (round < 4) gc({ type: 'minor' });
    else gc();
    await tick();
    if (round >= 1 && testing.liveRecords() <= records) return;
  }
}

// References the add-on holds now, counted from its Node-API calls: made by
// napi_create_reference and napi_wrap, given back by napi_delete_reference.
function heldReferences() {
  const ok = (name) => testing.calls(name).ok;
  return ok('napi_create_reference') + ok('napi_wrap') - ok('napi_delete_reference');
}

// Sets the plan; returns the exception object that stands for PLANTED.
function plan(faults) {
  const planted = new Error('planted by the fault plan');
  for (const [name, options] of faults) {
    if (options === 'missing') testing.missing(name);
    else testing.fail(name, options.throws === PLANTED ? { ...options, throws: planted } : options);
  }
  return planted;
}

function attempt(fn) {
  try {
    return { value: fn() };
  } catch (error) {
    return { error };
  }
}

// Runs one row. The record's expected state is that of a twin receiver,
// which takes the same call unfaulted when the row's failure comes after the
// record operation.
function runRow(row) {
  const subject = row.subject ? SUBJECTS[row.subject] : null;
  const target = subject?.make();
  const twin = subject?.make();
  const unfaulted = row.changes || row.expect.same ? attempt(() => row.call(twin)) : null;
  const expectedState = subject?.state(twin);
  const planted = plan(row.faults);
  let outcome;
  try {
    outcome = attempt(() => row.call(target));
  } finally {
    testing.reset();
  }
  return { outcome, planted, unfaulted, state: subject?.state(target), expectedState };
}

module.exports = { gc, settle, heldReferences, plan, attempt, runRow };
