// A node:test reporter that writes one JSON line per test, for scripts/test.js
// to count: { name, status: 'pass' | 'fail' | 'skip', message }. The name is
// the path of suite names down to the test, after the file.
//
//   node --test --test-reporter=./scripts/test_reporter.js --test-reporter-destination=<file>
'use strict';

const path = require('node:path');

// The message of a failure: the assertion or error a test threw, else what
// the runner says (a hook that failed, a file that would not load).
function messageOf(error) {
  const cause = error?.cause ?? error;
  return String(cause?.message ?? cause ?? 'failed');
}

module.exports = async function* testResults(source) {
  const names = new Map(); // file -> suite names by nesting level
  for await (const { type, data } of source) {
    const stack = names.get(data.file) ?? [];
    names.set(data.file, stack);
    if (type === 'test:start') {
      stack[data.nesting] = data.name;
      continue;
    }
    if (type !== 'test:pass' && type !== 'test:fail') continue;
    const skipped = data.skip !== undefined || data.todo !== undefined;
    const failed = type === 'test:fail';
    const { error } = data.details;
    // A suite counts only when it failed by itself (a hook, a load error) or
    // was skipped whole; its tests count for it otherwise.
    if (data.details.type === 'suite' && !skipped
      && (!failed || error?.failureType === 'subtestsFailed')) continue;
    const where = data.file ? path.relative(process.cwd(), data.file) : '';
    const own = data.name === data.file ? [] : [data.name]; // a file that failed to run
    const name = [where, ...stack.slice(0, data.nesting), ...own].filter(Boolean).join(' > ');
    const status = failed ? 'fail' : skipped ? 'skip' : 'pass';
    yield `${JSON.stringify({ name, status, message: failed ? messageOf(error) : undefined })}\n`;
  }
};
