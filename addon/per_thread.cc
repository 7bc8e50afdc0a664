#include "addon/per_thread.h"

namespace tevra_node::addon {

// constinit: zero-initialised thread-locals need no per-access init check.
TEVRA_OWN_TLS constinit thread_local bool constructing_from_native = false;
TEVRA_OWN_TLS constinit thread_local ConstructorTable constructors{};
TEVRA_OWN_TLS constinit thread_local RecordSet wrapped_records;

void install_constructor_table(const ConstructorTable& table) { constructors = table; }

}  // namespace tevra_node::addon
