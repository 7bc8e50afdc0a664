// The export table: module exports and classes, filled by static
// registrations while the library loads and read by module registration.
//
// Either nothing lists the exports centrally: each source file that
// implements an export registers it with a namespace-scope
// ModuleExportRegistration or ScriptClassRegistration (class_registration.h)
// object (require('tevra')'s module, whose export order is its interface);
// or the module lists them all in one init() of its own, registered once
// with a ModuleInitRegistration (tevra/transceiver's module).
#pragma once

#include <node_api.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "addon/class_key.h"
#include "addon/result.h"

namespace tevra_node::addon {

// Writable, enumerable and configurable; never static.
inline constexpr napi_property_attributes kEntryAttributes =
    static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable);

// One script-visible member of a class.
struct PropertyEntry {
  const char* name;  // NUL-terminated, no interior NUL
  napi_callback getter = nullptr;
  napi_callback setter = nullptr;
  napi_callback method = nullptr;  // the class constructor when is_constructor
  napi_property_attributes attributes = kEntryAttributes;
  bool is_constructor = false;
};

constexpr PropertyEntry accessor_entry(const char* name, napi_callback get, napi_callback set) {
  return {name, get, set, nullptr};
}
constexpr PropertyEntry read_only_entry(const char* name, napi_callback get) {
  return {name, get, nullptr, nullptr};
}
constexpr PropertyEntry method_entry(const char* name, napi_callback body) {
  return {name, nullptr, nullptr, body};
}
constexpr PropertyEntry constructor_entry(napi_callback body) {
  return {"constructor", nullptr, nullptr, body, kEntryAttributes, true};
}

struct ClassEntry {
  ClassKey key;
  std::string script_name;
  std::vector<PropertyEntry> entries;
};

// Makes a module export's script value in one environment.
using CreationStep = Result<napi_value> (*)(napi_env env);

// Orders the module exports on the exports object, as class keys order the
// classes: static registrations run in an order that C++ leaves open (link
// order, LTO or a unity build can change it), so the order is stated.
using ExportOrder = std::uint32_t;

struct ModuleExport {
  ExportOrder order;
  std::string script_name;
  CreationStep create;
};

// Inserts into the module export list, which is kept sorted by order key;
// exports with equal keys keep their registration order.
void register_module_export(ExportOrder order, const char* script_name, CreationStep create);

// Merges into the class registry: a known key takes the new script name and
// appends the entries after its stored ones; a new key is inserted.
void register_class(ClassKey key, const char* script_name,
                    std::initializer_list<PropertyEntry> entries);

// Copies of the table, taken under its locks.
std::vector<ModuleExport> module_exports();
std::vector<ClassEntry> classes();

struct ModuleExportRegistration {
  ModuleExportRegistration(ExportOrder order, const char* script_name, CreationStep create) {
    register_module_export(order, script_name, create);
  }
};

// One export of a module's own list: a plain function or a value that its
// creation step makes.
struct ListedExport {
  const char* script_name;
  napi_callback function = nullptr;
  CreationStep create = nullptr;
};

// Every export of a module, in the order they are set on `exports`, after
// any from the table.
using ModuleInit = std::span<const ListedExport> (*)();

// Constant-initialised, so it is empty before any static registration runs.
inline constinit ModuleInit listed_module_init = nullptr;

struct ModuleInitRegistration {
  explicit ModuleInitRegistration(ModuleInit init) { listed_module_init = init; }
};

}  // namespace tevra_node::addon
