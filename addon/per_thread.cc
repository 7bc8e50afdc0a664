#include "addon/per_thread.h"

namespace tevra_node::addon {
namespace {

thread_local ConstructorTable current_table;
thread_local std::size_t live_records = 0;

}  // namespace

thread_local bool constructing_from_native = false;
thread_local bool script_thread_mark = false;

void ConstructorTable::add(std::string script_name, napi_ref constructor) {
  entries_.emplace_back(std::move(script_name), constructor);
}

napi_ref ConstructorTable::find(std::string_view script_name) const {
  for (const auto& [name, ref] : entries_) {
    if (name == script_name) return ref;
  }
  return nullptr;
}

void install_constructor_table(ConstructorTable table) { current_table = std::move(table); }

napi_ref find_constructor(std::string_view script_name) { return current_table.find(script_name); }

std::size_t& live_wrapped_records() { return live_records; }

}  // namespace tevra_node::addon
