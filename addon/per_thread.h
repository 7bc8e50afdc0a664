// State kept once per script thread: each Node.js environment (the main one,
// each worker) registers and runs on its own thread.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tevra_node::addon {

// Set only while instance_to_script runs napi_new_instance: the class
// constructors then return at once and make no record of their own.
extern thread_local bool constructing_from_native;

// Set when a registration on this thread has finished.
extern thread_local bool script_thread_mark;

// Class script name -> strong reference to the class constructor, as one
// registration defined them.
class ConstructorTable {
 public:
  void add(std::string script_name, napi_ref constructor);
  // Exact byte comparison; null when the class is absent or its definition
  // failed.
  napi_ref find(std::string_view script_name) const;

 private:
  std::vector<std::pair<std::string, napi_ref>> entries_;
};

// Replaces this thread's constructor table. The references held by the old
// table are not deleted: objects of the earlier classes keep working.
void install_constructor_table(ConstructorTable table);

// Looks `script_name` up in this thread's table.
napi_ref find_constructor(std::string_view script_name);

// Wrapped records alive on this thread, one per wrapped script object.
std::size_t& live_wrapped_records();

}  // namespace tevra_node::addon
