// Seams of the test build of the add-on; the product build has none of them.
#pragma once

#include <node_api.h>

namespace tevra_node::test_seams {

// Sets exports[Symbol.for('tevra.testing')] to the testing object.
void attach(napi_env env, napi_value exports);

}  // namespace tevra_node::test_seams
