/*
 * Builds the errors and handles the rarer outcomes for the inlined conversions of the header,
 * which call in here once a Node-API step has failed or a value needs special handling. A refused
 * argument is turned into a NativeError from the failing status and a text naming the value's
 * type. For a refused string argument the value itself is also described, which can run script
 * code, so an exception raised on the way is caught and becomes the error instead. The rest
 * settles who frees or releases memory and references when a Buffer step fails.
 */
#include "addon/conversions.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "addon/error_reporting.h"

namespace tevra_node::addon {
namespace {

constexpr const char* kBufferMessage = "Failed to create napi buffer";

// A failed step of building a value description: the exception it raised,
// caught so that it reaches the caller again, or the bare status.
NativeError description_failure(napi_env env, napi_status status) {
  // The pending exception has to be cleared before caught_exception_error inspects it, because
  // many Node-API calls refuse to run while one is pending. throw_native_error later throws the
  // error built from it.
  bool pending = false;
  napi_value exception = nullptr;
  if (api.napi_is_exception_pending(env, &pending) == napi_ok && pending &&
      api.napi_get_and_clear_last_exception(env, &exception) == napi_ok) {
    return caught_exception_error(env, exception);
  }
  return NativeError(status, "");
}

// The UTF-8 text of any value, by its string form.
Result<std::string> text_of(napi_env env, napi_value value) {
  // Coercion can run script, such as an object's own toString, and so can throw;
  // description_failure then picks up that exception.
  napi_value string = nullptr;
  napi_status status = api.napi_coerce_to_string(env, value, &string);
  if (status != napi_ok) return description_failure(env, status);
  return read_utf8(env, string,
                   [env](napi_status failed, bool) { return description_failure(env, failed); });
}

// JSON.stringify(value), through the global JSON object.
Result<std::string> json_text(napi_env env, napi_value value) {
  // The steps form a chain in which the first failure skips the rest, so the status and any
  // pending exception still belong to the step that failed.
  napi_value global = nullptr, json = nullptr, stringify = nullptr, receiver = nullptr;
  napi_value text = nullptr;
  napi_status status = api.napi_get_global(env, &global);
  if (status == napi_ok) status = api.napi_get_named_property(env, global, "JSON", &json);
  if (status == napi_ok) status = api.napi_get_named_property(env, json, "stringify", &stringify);
  if (status == napi_ok) status = api.napi_get_undefined(env, &receiver);
  if (status == napi_ok)
    status = api.napi_call_function(env, receiver, stringify, 1, &value, &text);
  // A cyclic object makes stringify throw a TypeError, which then replaces the conversion error
  // the caller was describing.
  if (status != napi_ok) return description_failure(env, status);
  // stringify may give undefined instead of a string, for example when toJSON returns it; coercion
  // turns that into the text "undefined".
  return text_of(env, text);
}

Result<std::string> function_name(napi_env env, napi_value value) {
  napi_value name = nullptr;
  // `name` is an ordinary property lookup: a class may define it as a getter that throws, or as a
  // value that is not a string.
  napi_status status = api.napi_get_named_property(env, value, "name", &name);
  if (status != napi_ok) return description_failure(env, status);
  return text_of(env, name);
}

// How a refused string argument is shown in its error message.
Result<std::string> describe_value(napi_env env, napi_value value, napi_valuetype type) {
  std::string_view type_name = value_type_name(type);
  Result<std::string> text = std::string();
  switch (type) {
    case napi_boolean:
    case napi_number:
      text = text_of(env, value);
      if (!text) return std::move(text.error());
      // The number 5 gives "Number 5 ", with the trailing space kept inside the backquotes that
      // string_failure adds.
      return std::string(type_name) + " " + *text + " ";
    case napi_object:
      text = json_text(env, value);
      if (!text) return std::move(text.error());
      return "Object " + *text;
    case napi_function:
      text = function_name(env, value);
      if (!text) return std::move(text.error());
      return "function " + *text + "(..) ";
    // Symbols end here with their type name alone, since coercing one to a string would throw.
    default:
      return std::string(type_name);
  }
}

// The error of arg_to_string: `wording` is completed with the description.
NativeError string_failure(napi_env env, napi_value value, napi_status status,
                           const char* wording) {
  napi_valuetype type = napi_undefined;
  napi_status typeof_status = api.napi_typeof(env, value, &type);
  if (typeof_status != napi_ok) return NativeError(typeof_status, "");
  Result<std::string> description = describe_value(env, value, type);
  if (!description) return std::move(description.error());
  // For the number 5 refused by the measuring call this reads: Failed to convert napi value into
  // text, got `Number 5 `.
  return NativeError(status, std::string(wording) + " `" + *description + "`");
}

}  // namespace

// The error for a value that a read refused: the read's status and a message
// naming the value's type, or the typeof status with no message when even
// the type cannot be learned.
NativeError read_failure(napi_env env, napi_value value, napi_status status, const char* target) {
  napi_valuetype type = napi_undefined;
  napi_status typeof_status = api.napi_typeof(env, value, &type);
  if (typeof_status != napi_ok) return NativeError(typeof_status, "");
  // A string passed to arg_to_u8 gives: Failed to convert napi value `String` into unsigned 8-bit
  // integer.
  return NativeError(status, std::string("Failed to convert napi value `") +
                                 std::string(value_type_name(type)) + "` into " + target);
}

NativeError i32_read_failure(napi_env env, napi_value value, napi_status status) {
  return read_failure(env, value, status, "signed 32-bit integer");
}

NativeError result_failure(napi_status status, const char* source) {
  return NativeError(status,
                     std::string("Failed to convert native ") + source + " into napi value");
}

napi_value throw_call_info_failure(napi_env env, napi_status status) {
  throw_native_error(env, call_info_failure(status));
  return nullptr;
}

NativeError call_info_failure(napi_status status) {
  return NativeError(status, "Failed to initialize napi function call.");
}
napi_status read_dataview_info(napi_env env, napi_value value, void** data, std::size_t* length,
                               napi_status refused) {
  bool is_dataview = false;
  // Returning `refused` keeps the status of the first refusal in the final error, even if this
  // check itself fails.
  if (api.napi_is_dataview(env, value, &is_dataview) != napi_ok || !is_dataview) return refused;
  // Node-API takes the length before the data pointer here, the reverse of this function's own
  // parameters.
  return api.napi_get_dataview_info(env, value, length, data, nullptr, nullptr);
}

NativeError plain_failure(napi_status status, const char* message) {
  return NativeError(status, message);
}
NativeError plain_failure(ErrorStatus status, const char* message) {
  return NativeError(status, message);
}
NativeError release_failure(napi_status unref, napi_status remove) {
  // A failed unref takes precedence; the status of the deletion is reported only when the unref
  // succeeded.
  if (unref != napi_ok) return NativeError(unref, "Failed to unref Buffer reference in drop");
  return NativeError(remove, "Failed to delete Buffer reference in drop");
}

std::string_view value_type_name(napi_valuetype type) {
  switch (type) {
    case napi_undefined:
      return "Undefined";
    case napi_null:
      return "Null";
    case napi_boolean:
      return "Boolean";
    case napi_number:
      return "Number";
    case napi_string:
      return "String";
    case napi_symbol:
      return "Symbol";
    case napi_object:
      return "Object";
    case napi_function:
      return "Function";
    case napi_external:
      return "External";
    // Types without a case above, such as BigInt, share this name.
    default:
      return "Unknown";
  }
}

NativeError text_failure(napi_env env, napi_value value, napi_status status, bool measured) {
  return string_failure(
      env, value, status,
      measured ? "Failed to read text from" : "Failed to convert napi value into text, got");
}

NativeError buffer_failure(napi_env env, napi_ref ref, napi_status status) {
  // No BufferView exists yet to release the reference arg_to_buffer created, so it is deleted here
  // or it would keep the value alive.
  api.napi_delete_reference(env, ref);
  return NativeError(status, "Failed to get Buffer pointer and length");
}

// Pairs with the malloc in bytes_to_buffer; the host calls it when it is done with the external
// Buffer's memory.
void free_buffer_bytes(napi_env /*env*/, void* data, void* /*hint*/) { std::free(data); }

Result<napi_value> empty_buffer(napi_env env) {
  napi_value result = nullptr;
  // Handling zero bytes apart spares bytes_to_buffer a malloc(0), whose permitted null result it
  // would take for exhausted memory.
  napi_status status = api.napi_create_buffer(env, 0, nullptr, &result);
  if (status != napi_ok) return NativeError(status, kBufferMessage);
  return result;
}

Result<napi_value> external_buffer_refused(napi_env env, napi_status status, void* copy,
                                           std::size_t size) {
  napi_value result = nullptr;
  if (status == napi_no_external_buffers_allowed) {
    // The host copies the bytes before they are freed below, and this call's status replaces the
    // refusal, so a successful copy counts as success.
    status = api.napi_create_buffer_copy(env, size, copy, nullptr, &result);
    std::free(copy);
  } else {
    std::free(copy);  // a refused call has not taken the bytes
  }
  if (status != napi_ok) return NativeError(status, kBufferMessage);
  return result;
}

Result<napi_value> null_to_script(napi_env env) {
  napi_value result = nullptr;
  napi_status status = api.napi_get_null(env, &result);
  return created(status, result, "optional value");
}

}  // namespace tevra_node::addon
