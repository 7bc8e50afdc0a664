// transceiver/result.h: what a step of the transceiver gives back. Result<T, E>
// holds a value or an error; Done<E> holds nothing or an error. Both are asked
// one way: `if (const E* error = error_of(r))`, and `*r` is the value. On a
// temporary, error_of gives the error itself (an optional), so no pointer
// outlives the result it points into. Node-free.
#pragma once

#include <concepts>
#include <optional>
#include <utility>
#include <variant>

namespace tevra_node::transceiver {

template <class T, class E>
class [[nodiscard]] Result {
 public:
  template <class U>
  requires std::convertible_to<U&&, T> &&(!std::convertible_to<U&&, E>)Result(U&& value)
      : held_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(E error) : held_(std::in_place_index<1>, std::move(error)) {}

  // The value; only once error_of said there is no error.
  T& operator*() & { return std::get<0>(held_); }
  const T& operator*() const& { return std::get<0>(held_); }
  T&& operator*() && { return std::get<0>(std::move(held_)); }
  T* operator->() { return &std::get<0>(held_); }
  const T* operator->() const { return &std::get<0>(held_); }

  friend E* error_of(Result& result) { return std::get_if<1>(&result.held_); }
  friend const E* error_of(const Result& result) { return std::get_if<1>(&result.held_); }
  friend std::optional<E> error_of(Result&& result) {
    if (E* error = std::get_if<1>(&result.held_)) return std::move(*error);
    return std::nullopt;
  }

 private:
  std::variant<T, E> held_;
};

template <class E>
class [[nodiscard]] Done {
 public:
  Done() = default;  // no error
  Done(E error) : error_(std::move(error)) {}

  friend E* error_of(Done& done) { return done.error_ ? &*done.error_ : nullptr; }
  friend const E* error_of(const Done& done) { return done.error_ ? &*done.error_ : nullptr; }
  friend std::optional<E> error_of(Done&& done) { return std::move(done.error_); }

 private:
  std::optional<E> error_;
};

}  // namespace tevra_node::transceiver
