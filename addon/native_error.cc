/*
 * Turns Node-API status numbers into named statuses and moves an error along with its cause and
 * its reference to a caught script exception. A failed status outside the name table becomes
 * Unknown and prints as such. Move, assignment and destruction keep one rule: a single record
 * holds the reference, and the record that still holds it when it ends unrefs and deletes it. A
 * failure of that release is only reported on stderr.
 */
#include "addon/native_error.h"

#include <cstdio>
#include <iterator>
#include <utility>

#include "addon/references.h"

namespace tevra_node::addon {
namespace {

constexpr std::string_view kStatusNames[] = {
#define TEVRA_STATUS_NAME(name) #name,
    TEVRA_ERROR_STATUSES(TEVRA_STATUS_NAME)
#undef TEVRA_STATUS_NAME
};
// One name per status that keeps its number; a missing entry fails here.
constexpr std::int32_t kNamedStatuses = static_cast<std::int32_t>(std::size(kStatusNames));
static_assert(kNamedStatuses == napi_no_external_buffers_allowed + 1,
              "every Node-API status from napi_ok to napi_no_external_buffers_allowed has a name");

void report_release_failure(const char* what, napi_status status) {
  std::string_view name = status_name(map_status(status));
  std::fprintf(stderr, "%s%.*s\n", what, static_cast<int>(name.size()), name.data());
}

}  // namespace

ErrorStatus map_status(std::int32_t napi_status_value) {
  // Zero is left out because napi_ok is no failure: 0 gives Unknown here, while status_name
  // accepts it as "Ok".
  if (napi_status_value >= 1 && napi_status_value < kNamedStatuses) {
    return static_cast<ErrorStatus>(napi_status_value);
  }
  return ErrorStatus::Unknown;
}

std::string_view status_name(ErrorStatus status) {
  auto value = static_cast<std::int32_t>(status);
  if (value >= 0 && value < kNamedStatuses) {
    return kStatusNames[static_cast<std::size_t>(value)];
  }
  return "Unknown";
}

// The exchange empties the source, so its destructor finds no reference to release.
NativeError::NativeError(NativeError&& other) noexcept
    : status_(other.status_),
      message_(std::move(other.message_)),
      cause_(std::move(other.cause_)),
      caught_(std::exchange(other.caught_, CaughtException{})) {}

NativeError& NativeError::operator=(NativeError&& other) noexcept {
  if (this != &other) {
    // Must come before `caught_` is overwritten, which would lose the only handle to the old
    // reference.
    release_caught_exception();
    status_ = other.status_;
    message_ = std::move(other.message_);
    cause_ = std::move(other.cause_);
    caught_ = std::exchange(other.caught_, CaughtException{});
  }
  return *this;
}

NativeError::~NativeError() { release_caught_exception(); }

void NativeError::set_cause(NativeError cause) {
  cause_ = std::make_unique<NativeError>(std::move(cause));
}

CaughtException NativeError::take_caught_exception() {
  return std::exchange(caught_, CaughtException{});
}

void NativeError::release_caught_exception() {
  // Taking the reference out first leaves `caught_` null, so a second call does nothing.
  CaughtException caught = take_caught_exception();
  if (caught.ref == nullptr) return;
  ReferenceRelease released = release_reference(caught.env, caught.ref);
  if (released.unref != napi_ok) {
    report_release_failure("unref error reference failed: ", released.unref);
  }
  if (released.remove != napi_ok) {
    report_release_failure("delete error reference failed: ", released.remove);
  }
}

std::string native_error_text(const NativeError& error) {
  std::string text(status_name(error.status()));
  if (!error.message().empty()) {
    text += ", ";
    text += error.message();
  }
  return text;
}

}  // namespace tevra_node::addon
