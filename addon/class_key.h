// Class keys: small numbers that identify the native record type behind a
// script class. The class registry is ordered by key, and so are the classes
// on the exports object; a key is also its class's slot in the constructor
// table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tevra_node::addon {

using ClassKey = std::uint32_t;

// The constructor table has a slot for each key below this.
inline constexpr std::size_t kConstructorSlots = 8;

}  // namespace tevra_node::addon
