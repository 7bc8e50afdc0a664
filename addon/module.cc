// The module entry: turns the export table into script values on `exports`.
#include <node_api.h>

#include <atomic>
#include <string>
#include <vector>

#include "addon/error_reporting.h"
#include "addon/export_table.h"
#include "addon/module_hooks.h"
#include "addon/napi_table.h"
#include "addon/per_thread.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tevra_node::addon {
namespace {

std::atomic<unsigned> registrations_started{0};
std::atomic<bool> first_registration_done{false};

void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// A later registration waits for the first one in the process to finish.
void wait_for_first_registration() {
  if (registrations_started.fetch_add(1) == 0) return;
  while (!first_registration_done.load(std::memory_order_acquire)) cpu_pause();
}

// The constructor of a class without a constructor entry.
napi_value default_constructor(napi_env env, napi_callback_info /*info*/) {
  if (constructing_from_native) return nullptr;
  api.napi_throw_error(env, nullptr, "Class contains no `constructor`, can not new it!");
  return nullptr;
}

// Node-API refuses most calls while an exception is pending, so the
// exception of each failed step is taken off again at once and the walk goes
// on; the first one is thrown again when the walk is done.
class RegistrationErrors {
 public:
  void raise(napi_env env, NativeError error) {
    throw_native_error(env, std::move(error));
    bool pending = false;
    if (api.napi_is_exception_pending(env, &pending) != napi_ok || !pending) return;
    napi_value exception = nullptr;
    if (api.napi_get_and_clear_last_exception(env, &exception) != napi_ok) return;
    if (first_ == nullptr) first_ = exception;
  }
  // Registration runs in one handle scope, so the value is still valid here.
  void rethrow_first(napi_env env) {
    if (first_ != nullptr) api.napi_throw(env, first_);
  }

 private:
  napi_value first_ = nullptr;
};

void set_module_exports(napi_env env, napi_value exports, RegistrationErrors& errors) {
  for (const ModuleExport& entry : module_exports()) {
    Result<napi_value> value = entry.create(env);
    if (!value) {
      errors.raise(env, std::move(value.error()));
      continue;
    }
    napi_status status =
        api.napi_set_named_property(env, exports, entry.script_name.c_str(), *value);
    if (status != napi_ok) {
      errors.raise(env,
                   NativeError(status, "Failed to register export `" + entry.script_name + "`"));
    }
  }
}

Result<napi_value> listed_value(napi_env env, const ListedExport& entry) {
  if (entry.create != nullptr) return entry.create(env);
  napi_value value = nullptr;
  napi_status status = api.napi_create_function(env, entry.script_name, NAPI_AUTO_LENGTH,
                                                entry.function, nullptr, &value);
  if (status != napi_ok) {
    return NativeError(status,
                       std::string("Failed to register function `") + entry.script_name + "`");
  }
  return value;
}

void set_listed_exports(napi_env env, napi_value exports, RegistrationErrors& errors) {
  if (listed_module_init == nullptr) return;
  for (const ListedExport& entry : listed_module_init()) {
    Result<napi_value> value = listed_value(env, entry);
    if (!value) {
      errors.raise(env, std::move(value.error()));
      continue;
    }
    napi_status status = api.napi_set_named_property(env, exports, entry.script_name, *value);
    if (status != napi_ok) {
      errors.raise(env, NativeError(status, std::string("Failed to register export `") +
                                                entry.script_name + "`"));
    }
  }
}

napi_callback constructor_of(const ClassEntry& entry) {
  for (const PropertyEntry& property : entry.entries) {
    if (property.is_constructor) return property.method;
  }
  return default_constructor;
}

std::vector<napi_property_descriptor> descriptors_of(const ClassEntry& entry) {
  std::vector<napi_property_descriptor> descriptors;
  for (const PropertyEntry& property : entry.entries) {
    if (property.is_constructor) continue;
    descriptors.push_back({property.name, nullptr, property.method, property.getter,
                           property.setter, nullptr, property.attributes, nullptr});
  }
  return descriptors;
}

// Defines one class, keeps a reference to its constructor in `table` and sets
// it on `exports`.
void define_class(napi_env env, napi_value exports, const ClassEntry& entry,
                  ConstructorTable& table, RegistrationErrors& errors) {
  std::vector<napi_property_descriptor> descriptors = descriptors_of(entry);
  napi_value constructor = nullptr;
  napi_status status = api.napi_define_class(
      env, entry.script_name.data(), entry.script_name.size(), constructor_of(entry), nullptr,
      descriptors.size(), descriptors.data(), &constructor);
  napi_ref ref = nullptr;
  if (status == napi_ok) {
    api.napi_create_reference(env, constructor, 1, &ref);  // its status is not examined
    status = api.napi_set_named_property(env, exports, entry.script_name.c_str(), constructor);
  }
  if (entry.key < kConstructorSlots) table[entry.key] = ref;
  if (status != napi_ok) {
    errors.raise(env, NativeError(status, "Failed to register class `" + entry.script_name + "`"));
  }
}

napi_value register_module(napi_env env, napi_value exports) {
  resolve_napi();
  absorb_host_faults(env);
  wait_for_first_registration();
  RegistrationErrors errors;
  set_module_exports(env, exports, errors);
  set_listed_exports(env, exports, errors);
  ConstructorTable table{};
  for (const ClassEntry& entry : classes()) define_class(env, exports, entry, table, errors);
  install_constructor_table(table);
  errors.rethrow_first(env);
  first_registration_done.store(true, std::memory_order_release);
  if (module_hooks.after_registration != nullptr) module_hooks.after_registration(env, exports);
  return exports;
}

}  // namespace
}  // namespace tevra_node::addon

extern "C" __attribute__((visibility("default"))) napi_value napi_register_module_v1(
    napi_env env, napi_value exports) {
  return tevra_node::addon::register_module(env, exports);
}
