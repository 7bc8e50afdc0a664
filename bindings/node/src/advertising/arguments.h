// Argument checks shared by the functions of the advertising module. The
// JavaScript layer validates first and throws its own errors; these keep a
// direct caller from making the native side read or write out of bounds.
#pragma once

#include <cstdint>

#include "addon/conversions.h"

namespace tevra_node::addon {

inline constexpr std::uint8_t kLastChannelIndex = 39;

// A BLE channel index, 0 to 39.
inline Result<std::uint8_t> arg_to_channel_index(napi_env env, napi_value value) {
  Result<std::uint8_t> index = arg_to_u8(env, value);
  if (index && *index > kLastChannelIndex) {
    return NativeError(ErrorStatus::InvalidArg, "The channel index must be 0 to 39");
  }
  return index;
}

inline NativeError invalid_argument(const char* message) {
  return NativeError(ErrorStatus::InvalidArg, message);
}

}  // namespace tevra_node::addon
