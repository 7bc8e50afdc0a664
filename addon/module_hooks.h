// Points where a variant of the add-on, built from these sources plus its
// own, adds to the module. The variant's own translation unit fills them in
// while the library loads; the product build leaves them empty.
#pragma once

#include <node_api.h>

namespace tevra_node::addon {

struct ModuleHooks {
  // Once per loaded library, right after the Node-API table is resolved.
  void (*after_resolve)() = nullptr;
  // At the end of every registration, after the exports have been set.
  void (*after_registration)(napi_env env, napi_value exports) = nullptr;
};

// Constant-initialised, so it is empty before any static registration runs.
inline constinit ModuleHooks module_hooks{};

}  // namespace tevra_node::addon
