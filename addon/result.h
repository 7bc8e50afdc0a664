// Result<T>: a value or the NativeError that stopped the step producing it.
#pragma once

#include <optional>
#include <utility>
#include <variant>

#include "addon/native_error.h"

namespace tevra_node::addon {

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) noexcept : state_(std::in_place_index<0>, std::move(value)) {}
  Result(NativeError error) noexcept : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() { return *std::get_if<0>(&state_); }
  T& operator*() { return value(); }
  T* operator->() { return &value(); }
  NativeError& error() { return *std::get_if<1>(&state_); }

 private:
  std::variant<T, NativeError> state_;
};

// The result of a step that yields nothing: no error, or the error.
using MaybeError = std::optional<NativeError>;

}  // namespace tevra_node::addon
