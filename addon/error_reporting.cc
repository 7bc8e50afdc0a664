#include "addon/error_reporting.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "addon/conversions.h"
#include "addon/napi_table.h"
#include "addon/references.h"

namespace tevra_node::addon {
namespace {

constexpr const char* kCauseFatal = "Convert cause Error to napi_value should never error";

// Reads a caught exception back and releases its reference; statuses are not
// examined.
napi_value caught_exception_value(napi_env env, NativeError& error) {
  CaughtException caught = error.take_caught_exception();
  napi_value value = nullptr;
  api.napi_get_reference_value(env, caught.ref, &value);
  release_reference(env, caught.ref);
  return value;
}

// As caught_exception_value, for the cause of an error being built: here
// any failure ends the process.
napi_value cause_exception_value(napi_env env, NativeError& cause) {
  CaughtException caught = cause.take_caught_exception();
  napi_value value = nullptr;
  if (api.napi_get_reference_value(env, caught.ref, &value) != napi_ok || value == nullptr) {
    fatal((std::string(kCauseFatal) + ": reading the cause reference failed").c_str());
  }
  ReferenceRelease released = release_reference(env, caught.ref);
  if (released.unref != napi_ok) {
    fatal((std::string(kCauseFatal) + ": releasing the cause reference failed").c_str());
  }
  if (released.remove != napi_ok) {
    fatal((std::string(kCauseFatal) + ": deleting the cause reference failed").c_str());
  }
  return value;
}

napi_value new_error(napi_env env, const NativeError& error) {
  std::string_view name = status_name(error.status());
  napi_value code = nullptr;
  napi_value message = nullptr;
  napi_value result = nullptr;
  api.napi_create_string_utf8(env, name.data(), name.size(), &code);
  api.napi_create_string_utf8(env, error.message().data(), error.message().size(), &message);
  api.napi_create_error(env, code, message, &result);
  return result;
}

// Clears an exception raised while the module inspected a caught value.
void clear_pending(napi_env env) {
  bool pending = false;
  api.napi_is_exception_pending(env, &pending);
  if (pending) {
    napi_value ignored = nullptr;
    api.napi_get_and_clear_last_exception(env, &ignored);
  }
}

// The string form of a caught value, or the empty text when it has none;
// any exception raised while finding it is cleared.
std::string string_form(napi_env env, napi_value value) {
  napi_value string = nullptr;
  if (api.napi_coerce_to_string(env, value, &string) == napi_ok && string != nullptr) {
    Result<std::string> text =
        read_utf8(env, string, [](napi_status status, bool) { return NativeError(status, ""); });
    if (text) return std::move(*text);
  }
  clear_pending(env);
  return {};
}

// A record for one caught value, without looking at its cause.
NativeError caught_value_error(napi_env env, napi_value value) {
  NativeError error(ErrorStatus::GenericFailure, string_form(env, value));
  napi_ref ref = nullptr;
  // Primitives cannot be referenced; such a record carries its text only.
  if (api.napi_create_reference(env, value, 1, &ref) == napi_ok && ref != nullptr) {
    error.set_caught_exception({ref, env});
  }
  return error;
}

// The exception's own `cause` property, or null when it has none.
napi_value cause_of(napi_env env, napi_value exception) {
  napi_value object = nullptr;
  napi_value cause = nullptr;
  napi_valuetype type = napi_undefined;
  if (api.napi_coerce_to_object(env, exception, &object) != napi_ok || object == nullptr ||
      api.napi_get_named_property(env, object, "cause", &cause) != napi_ok || cause == nullptr ||
      api.napi_typeof(env, cause, &type) != napi_ok || type == napi_undefined) {
    clear_pending(env);
    return nullptr;
  }
  return cause;
}

}  // namespace

napi_value refuse_call_without_new(napi_env env, napi_status status, const char* script_name) {
  if (status != napi_ok) {
    throw_native_error(env, NativeError(status, "Failed to initialize napi function call."));
    return nullptr;
  }
  std::string message =
      std::string("Class constructor `") + script_name + "` cannot be invoked without 'new'";
  std::string code(status_name(ErrorStatus::InvalidArg));
  api.napi_throw_type_error(env, code.c_str(), message.c_str());
  return nullptr;
}

void fatal(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}

NativeError caught_exception_error(napi_env env, napi_value exception) {
  NativeError error = caught_value_error(env, exception);
  // Only the cause's own value reaches script (see error_to_script), so the
  // chain is followed one step: a cycle of causes cannot recurse.
  if (napi_value cause = cause_of(env, exception)) {
    error.set_cause(caught_value_error(env, cause));
  }
  return error;
}

napi_value error_to_script(napi_env env, NativeError error) {
  if (error.has_caught_exception()) {
    napi_value exception = caught_exception_value(env, error);
    bool is_error = false;
    api.napi_is_error(env, exception, &is_error);
    if (is_error) return exception;
  }
  napi_value result = new_error(env, error);
  std::unique_ptr<NativeError> cause = error.take_cause();
  if (cause) {
    napi_value cause_value = cause->has_caught_exception()
                                 ? cause_exception_value(env, *cause)
                                 : error_to_script(env, std::move(*cause));
    api.napi_set_named_property(env, result, "cause", cause_value);
  }
  return result;
}

void throw_native_error(napi_env env, NativeError error) {
  if (error.status() == ErrorStatus::PendingException) return;
  bool pending = false;
  if (api.napi_is_exception_pending(env, &pending) != napi_ok) {
    fatal("Check exception status failed");
  }
  if (pending) {
    napi_value exception = nullptr;
    if (api.napi_get_and_clear_last_exception(env, &exception) != napi_ok) {
      fatal("Get and clear last exception failed");
    }
    api.napi_throw(env, exception);
    return;
  }
  api.napi_throw(env, error_to_script(env, std::move(error)));
}

}  // namespace tevra_node::addon
