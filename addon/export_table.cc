#include "addon/export_table.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>

namespace tevra_node::addon {
namespace {

struct ClassValue {
  std::string script_name;
  std::vector<PropertyEntry> entries;
};

// Function-local statics: registrations in other files run at library load,
// in an order this file does not control. Both are made once and never
// destroyed: the library registers no exit-time destructor, so nothing can
// read a destroyed table while an environment is torn down late, and the
// C++ runtime's atexit helper is never linked in (with link-time
// optimisation, the ARM linker would list it in the dynamic symbol table).
struct ModuleExportList {
  std::mutex lock;
  std::vector<ModuleExport> entries;
};
ModuleExportList& export_list() {
  static ModuleExportList* const list = new ModuleExportList;
  return *list;
}

struct ClassRegistry {
  std::shared_mutex lock;
  std::map<ClassKey, ClassValue> classes;
};
ClassRegistry& class_registry() {
  static ClassRegistry* const registry = new ClassRegistry;
  return *registry;
}

}  // namespace

void register_module_export(ExportOrder order, const char* script_name, CreationStep create) {
  ModuleExportList& list = export_list();
  std::lock_guard guard(list.lock);
  auto after = std::upper_bound(
      list.entries.begin(), list.entries.end(), order,
      [](ExportOrder key, const ModuleExport& entry) { return key < entry.order; });
  list.entries.insert(after, {order, script_name, create});
}

void register_class(ClassKey key, const char* script_name,
                    std::initializer_list<PropertyEntry> entries) {
  ClassRegistry& registry = class_registry();
  std::unique_lock guard(registry.lock);
  ClassValue& value = registry.classes[key];
  value.script_name = script_name;
  value.entries.insert(value.entries.end(), entries.begin(), entries.end());
}

std::vector<ModuleExport> module_exports() {
  ModuleExportList& list = export_list();
  std::lock_guard guard(list.lock);
  return list.entries;
}

std::vector<ClassEntry> classes() {
  ClassRegistry& registry = class_registry();
  std::shared_lock guard(registry.lock);
  std::vector<ClassEntry> result;
  result.reserve(registry.classes.size());
  for (const auto& [key, value] : registry.classes) {
    result.push_back({key, value.script_name, value.entries});
  }
  return result;
}

}  // namespace tevra_node::addon
