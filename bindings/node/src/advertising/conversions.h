// Conversions of the advertising module's functions. The JavaScript layer
// validates arguments first and throws its own errors; the checks here keep
// a direct caller from making the native side read or write out of bounds.
#pragma once

#include <cstdint>
#include <span>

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

// A new Buffer holding a copy of `bytes`, made by the host
// (napi_create_buffer_copy): for the small results of this module a copy
// into memory the host owns costs less than an external Buffer, whose
// finaliser must run when it is collected.
inline Result<napi_value> copy_to_buffer(napi_env env, std::span<const std::uint8_t> bytes) {
  napi_value result = nullptr;
  napi_status status =
      api.napi_create_buffer_copy(env, bytes.size(), bytes.data(), nullptr, &result);
  if (status != napi_ok) return NativeError(status, "Failed to create napi buffer");
  return result;
}

}  // namespace tevra_node::addon
