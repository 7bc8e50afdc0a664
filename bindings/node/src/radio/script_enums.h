// The radio enumerations as script values: plain objects of member numbers
// on the exports object, and plain numbers across the boundary.
#pragma once

#include <node_api.h>

#include "addon/conversions.h"
#include "radio/enums.h"

namespace tevra_node::addon {

template <typename E>
struct ScriptEnum;

template <>
struct ScriptEnum<radio::config::PaLevel> {
  static constexpr const char* name = "PaLevel";
  static constexpr const char* members[] = {"Min", "Low", "High", "Max"};
};
template <>
struct ScriptEnum<radio::config::DataRate> {
  static constexpr const char* name = "DataRate";
  static constexpr const char* members[] = {"Mbps1", "Mbps2", "Kbps250"};
};
template <>
struct ScriptEnum<radio::config::CrcLength> {
  static constexpr const char* name = "CrcLength";
  static constexpr const char* members[] = {"Disabled", "Bit8", "Bit16"};
};
template <>
struct ScriptEnum<radio::config::FifoState> {
  static constexpr const char* name = "FifoState";
  static constexpr const char* members[] = {"Full", "Empty", "Occupied"};
};

[[gnu::cold]] NativeError enum_read_failure(const char* enum_name, NativeError read_error);
[[gnu::cold]] NativeError enum_range_failure(const char* enum_name, std::int32_t value);

// A member of E from a script number. Only the fixed member values count:
// the exported object is never read.
// The number is read here rather than through arg_to_i32, so that the
// success path carries a plain int and no Result of its own.
template <typename E>
[[gnu::always_inline]] inline Result<E> arg_to_enum(napi_env env, napi_value value) {
  std::int32_t number = 0;
  napi_status status = api.napi_get_value_int32(env, value, &number);
  if (status != napi_ok) [[unlikely]] {
    return enum_read_failure(ScriptEnum<E>::name, i32_read_failure(env, value, status));
  }
  constexpr auto kCount = std::size(ScriptEnum<E>::members);
  if (static_cast<std::uint32_t>(number) >= kCount) [[unlikely]] {
    return enum_range_failure(ScriptEnum<E>::name, number);
  }
  return static_cast<E>(number);
}

template <typename E>
Result<napi_value> enum_to_script(napi_env env, E member) {
  return i32_to_script(env, static_cast<std::int32_t>(member));
}

}  // namespace tevra_node::addon
