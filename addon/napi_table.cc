#include "addon/napi_table.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "addon/module_hooks.h"

namespace tevra_node::addon {
namespace {

// A stand-by entry for the function type F whose name is Name: it says that
// the symbol is missing and reports success without touching its arguments.
template <typename F>
struct Standby;

template <typename... Args>
struct Standby<napi_status (*)(Args...)> {
  template <const char* Name>
  static napi_status call(Args...) {
    std::fprintf(stderr, "Node-API symbol %s has not been loaded\n", Name);
    return napi_ok;
  }
};

namespace names {
#define TEVRA_NAPI_NAME(name) constexpr char name[] = #name;
TEVRA_NAPI_FUNCTIONS(TEVRA_NAPI_NAME)
#undef TEVRA_NAPI_NAME
}  // namespace names

// Looks `name` up in the host; a missing name leaves `entry` as it is.
template <typename F>
void bind(void* host, const char* name, F& entry) {
  if (void* found = dlsym(host, name)) entry = reinterpret_cast<F>(found);
}

}  // namespace

NapiTable standby_table() {
  return NapiTable{
#define TEVRA_NAPI_STANDBY(name) &Standby<decltype(&::name)>::call<names::name>,
      TEVRA_NAPI_FUNCTIONS(TEVRA_NAPI_STANDBY)
#undef TEVRA_NAPI_STANDBY
  };
}

NapiTable api = standby_table();

void resolve_napi() {
  // Every environment registers through here, possibly on several threads at
  // once; the table is written once per loaded library.
  static std::once_flag resolved;
  std::call_once(resolved, [] {
    void* host = dlopen(nullptr, RTLD_LAZY | RTLD_LOCAL);
    if (host == nullptr) {
      std::fprintf(stderr, "this should never fail: %s\n", dlerror());
      std::abort();
    }
    NapiTable table = standby_table();
#define TEVRA_NAPI_BIND(name) bind(host, #name, table.name);
    TEVRA_NAPI_FUNCTIONS(TEVRA_NAPI_BIND)
#undef TEVRA_NAPI_BIND
    api = table;
    if (module_hooks.after_resolve != nullptr) module_hooks.after_resolve();
  });
}

}  // namespace tevra_node::addon
