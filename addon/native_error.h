// The error record of the boundary and its status codes.
//
// Native code never throws: a failing step makes a NativeError, which travels
// back as a value and is thrown into script once, at the end of the callback
// (see error_reporting.h).
#pragma once

#include <node_api.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tevra_node::addon {

// Node-API's status codes 0 to 22, in the order of their numbers. The status
// enumeration and the names that scripts see as `code` are generated from
// this one list.
#define TEVRA_ERROR_STATUSES(X)    \
  X(Ok)                            \
  X(InvalidArg)                    \
  X(ObjectExpected)                \
  X(StringExpected)                \
  X(NameExpected)                  \
  X(FunctionExpected)              \
  X(NumberExpected)                \
  X(BooleanExpected)               \
  X(ArrayExpected)                 \
  X(GenericFailure)                \
  X(PendingException)              \
  X(Cancelled)                     \
  X(EscapeCalledTwice)             \
  X(HandleScopeMismatch)           \
  X(CallbackScopeMismatch)         \
  X(QueueFull)                     \
  X(Closing)                       \
  X(BigintExpected)                \
  X(DateExpected)                  \
  X(ArrayBufferExpected)           \
  X(DetachableArraybufferExpected) \
  X(WouldDeadlock)                 \
  X(NoExternalBuffersAllowed)

// The statuses above under their own numbers, and Unknown for any other
// value.
// clang-format off
enum class ErrorStatus : std::int32_t {
#define TEVRA_ERROR_STATUS(name) name,
  TEVRA_ERROR_STATUSES(TEVRA_ERROR_STATUS)
#undef TEVRA_ERROR_STATUS
  Unknown = 1024,
};
// clang-format on
static_assert(static_cast<std::int32_t>(ErrorStatus::NoExternalBuffersAllowed) ==
                  napi_no_external_buffers_allowed,
              "the statuses keep Node-API's numbers");

// Maps a failed Node-API status: 1 to 22 keep their number, anything else
// (23 and above, negative) becomes Unknown.
ErrorStatus map_status(std::int32_t napi_status_value);

// The status name, such as "InvalidArg"; "Unknown" for any value outside
// the table.
std::string_view status_name(ErrorStatus status);

// A strong reference (count 1) to a caught script exception, with its env.
struct CaughtException {
  napi_ref ref = nullptr;
  napi_env env = nullptr;
};

class NativeError {
 public:
  NativeError(ErrorStatus status, std::string message) noexcept
      : status_(status), message_(std::move(message)) {}
  NativeError(napi_status status, std::string message) noexcept
      : NativeError(map_status(status), std::move(message)) {}
  NativeError(NativeError&& other) noexcept;
  NativeError& operator=(NativeError&& other) noexcept;
  NativeError(const NativeError&) = delete;
  NativeError& operator=(const NativeError&) = delete;
  // Dropping a record releases the caught exception it refers to, if any.
  ~NativeError();

  ErrorStatus status() const { return status_; }
  const std::string& message() const { return message_; }

  const NativeError* cause() const { return cause_.get(); }
  std::unique_ptr<NativeError> take_cause() { return std::move(cause_); }
  void set_cause(NativeError cause);

  bool has_caught_exception() const { return caught_.ref != nullptr; }
  // Hands the caught exception's reference to the caller, who releases it.
  CaughtException take_caught_exception();
  void set_caught_exception(CaughtException caught) { caught_ = caught; }

 private:
  void release_caught_exception();

  ErrorStatus status_;
  std::string message_;
  std::unique_ptr<NativeError> cause_;
  CaughtException caught_;
};

// The status name, then ", " and the message when there is one.
std::string native_error_text(const NativeError& error);

}  // namespace tevra_node::addon
