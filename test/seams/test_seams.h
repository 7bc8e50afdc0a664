// Seams of the test build of the add-on; the product build has none of them.
// test_seams.cc installs attach and after_resolve as the module's hooks
// (addon/module_hooks.h).
#pragma once

#include <node_api.h>

namespace tevra_node::test_seams {

// Sets exports[Symbol.for('tevra.testing')] to the testing object.
void attach(napi_env env, napi_value exports);

// Runs once the Node-API table is resolved: puts the fault-injecting wrappers
// in its place and reads the plan in TEVRA_TEST_FAULTS, if set.
void after_resolve();

}  // namespace tevra_node::test_seams
