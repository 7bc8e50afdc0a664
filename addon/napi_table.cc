#include "addon/napi_table.h"

#include <dlfcn.h>

#include <cstdint>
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

namespace {
// The host's functions as resolved, before any hook wraps them: for the type
// checks that stand in for the host's own and for the probes of
// absorb_host_faults, which like the host's are no call of the table.
NapiTable host_functions;
}  // namespace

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
    host_functions = table;
    if (module_hooks.after_resolve != nullptr) module_hooks.after_resolve();
  });
}

namespace {

// The host's own entries, called by the checking wrappers once the value's
// type is right.
NapiTable host_entries;

// A number getter that refuses a value that is not a number, as Node.js's does.
template <typename T, napi_status (*NapiTable::*Entry)(napi_env, napi_value, T*)>
napi_status checked_number(napi_env env, napi_value value, T* result) {
  napi_valuetype type = napi_undefined;
  napi_status status = host_functions.napi_typeof(env, value, &type);
  if (status != napi_ok) return status;
  if (type != napi_number) return napi_number_expected;
  return (host_entries.*Entry)(env, value, result);
}

// napi_create_reference refusing what Node.js refuses below Node-API 10: a
// value that is not an object, a function or a symbol.
napi_status checked_reference(napi_env env, napi_value value, std::uint32_t count,
                              napi_ref* result) {
  napi_valuetype type = napi_undefined;
  napi_status status = host_functions.napi_typeof(env, value, &type);
  if (status != napi_ok) return status;
  if (type != napi_object && type != napi_function && type != napi_symbol) return napi_invalid_arg;
  return host_entries.napi_create_reference(env, value, count, result);
}

// napi_get_new_target answering null outside a construct call, as Node.js's
// does, on a host that answers `undefined` there.
napi_status checked_new_target(napi_env env, napi_callback_info info, napi_value* result) {
  napi_status status = host_entries.napi_get_new_target(env, info, result);
  if (status != napi_ok || *result == nullptr) return status;
  napi_valuetype type = napi_undefined;
  status = host_functions.napi_typeof(env, *result, &type);
  if (status != napi_ok) return status;
  if (type == napi_undefined) *result = nullptr;
  return napi_ok;
}

// Set by the probe function when a plain call of it sees a new target.
bool new_target_in_plain_call = false;

napi_value probe_new_target(napi_env env, napi_callback_info info) {
  napi_value target = nullptr;
  if (api.napi_get_new_target(env, info, &target) == napi_ok && target != nullptr) {
    new_target_in_plain_call = true;
  }
  return nullptr;
}

// Calls a probe function once, without `new`.
bool new_target_misreported(napi_env env) {
  napi_value probe = nullptr;
  napi_value global = nullptr;
  napi_value ignored = nullptr;
  return host_functions.napi_create_function(env, "probe", NAPI_AUTO_LENGTH, probe_new_target,
                                             nullptr, &probe) == napi_ok &&
         host_functions.napi_get_global(env, &global) == napi_ok &&
         host_functions.napi_call_function(env, global, probe, 0, nullptr, &ignored) == napi_ok &&
         new_target_in_plain_call;
}

}  // namespace

void absorb_host_faults(napi_env env) {
  static std::once_flag probed;
  std::call_once(probed, [env] {
    napi_value text = nullptr;
    if (api.napi_create_string_utf8(env, "x", 1, &text) != napi_ok) return;
    host_entries = api;
    std::uint32_t unsigned_number = 0;
    if (api.napi_get_value_uint32(env, text, &unsigned_number) == napi_ok) {
      api.napi_get_value_uint32 = checked_number<std::uint32_t, &NapiTable::napi_get_value_uint32>;
    }
    std::int32_t signed_number = 0;
    if (api.napi_get_value_int32(env, text, &signed_number) == napi_ok) {
      api.napi_get_value_int32 = checked_number<std::int32_t, &NapiTable::napi_get_value_int32>;
    }
    napi_ref ref = nullptr;
    if (api.napi_create_reference(env, text, 0, &ref) == napi_ok) {
      if (ref != nullptr) api.napi_delete_reference(env, ref);
      api.napi_create_reference = checked_reference;
    }
    if (new_target_misreported(env)) api.napi_get_new_target = checked_new_target;
  });
}

}  // namespace tevra_node::addon
