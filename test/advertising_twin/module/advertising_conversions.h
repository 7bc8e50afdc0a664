// Conversions of the advertising module's functions. The JavaScript layer
// validates arguments first and throws its own errors; the checks here keep
// a direct caller from making the native side read or write out of bounds.
// Results go into Buffers the caller passes (a Buffer made through Node-API
// costs more than the byte work), and the functions return byte counts.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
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

// The bytes of a Buffer (or any typed array) for the length of the call,
// borrowed without a reference: the argument lives as long as the callback,
// no script runs before it returns, and the host has moved the bytes off the
// heap for good when it hands out their address.
template <typename Byte>
TEVRA_HOT Result<std::span<Byte>> arg_to_span(napi_env env, napi_value value) {
  void* data = nullptr;
  std::size_t length = 0;
  napi_status status = read_buffer_info(env, value, &data, &length);
  if (status != napi_ok) [[unlikely]]
    return plain_failure(status, "Failed to get Buffer pointer and length");
  if (data == nullptr) return std::span<Byte>();
  return std::span<Byte>(static_cast<Byte*>(data), length);
}

// Bytes to read, and bytes to write the result into.
inline constexpr auto arg_to_bytes = arg_to_span<const std::uint8_t>;
inline constexpr auto arg_to_output = arg_to_span<std::uint8_t>;

// A count of bytes written (at most a few thousand here).
TEVRA_HOT Result<napi_value> count_to_script(napi_env env, std::size_t count) {
  return i32_to_script(env, static_cast<std::int32_t>(count));
}

// The first N bytes at most of a caller's bytes, copied into the callback's
// frame: the bytes may be shared with a thread that writes them meanwhile,
// so everything decided on them is decided on this one reading.
template <std::size_t N>
class FrameCopy {
 public:
  explicit FrameCopy(std::span<const std::uint8_t> from) : size_(std::min(from.size(), N)) {
    if (size_ > 0) std::memcpy(bytes_.data(), from.data(), size_);
  }
  FrameCopy(const FrameCopy&) = delete;
  FrameCopy& operator=(const FrameCopy&) = delete;

  std::span<const std::uint8_t> bytes() const { return std::span(bytes_).first(size_); }

 private:
  std::array<std::uint8_t, N> bytes_;
  std::size_t size_;
};

inline NativeError invalid_argument(const char* message) {
  return NativeError(ErrorStatus::InvalidArg, message);
}

}  // namespace tevra_node::addon
