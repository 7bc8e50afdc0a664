#include "addon/wrapped_record.h"

#include "addon/per_thread.h"

namespace tevra_node::addon {
namespace {

// Wrapped-record registration: a record already present takes the new
// reference in place of its old one, which is deleted.
void register_wrapped(napi_env env, RecordHeader* header, napi_ref wrapper) {
  if (header->wrapper != nullptr) {
    api.napi_delete_reference(env, header->wrapper);
  } else {
    wrapped_records.insert(header);
  }
  header->wrapper = wrapper;
}

}  // namespace

napi_status wrap_record(napi_env env, napi_value object, RecordHeader* header) {
  napi_ref wrapper = nullptr;
  napi_status status = api.napi_wrap(env, object, header, class_finalize, nullptr, &wrapper);
  if (status != napi_ok) {
    header->class_info->destroy(header);
    return status;
  }
  register_wrapped(env, header, wrapper);
  return napi_ok;
}

void class_finalize(napi_env env, void* data, void* /*hint*/) {
  auto* header = static_cast<RecordHeader*>(data);
  if (napi_ref wrapper = std::exchange(header->wrapper, nullptr)) {
    wrapped_records.erase(header);
    api.napi_delete_reference(env, wrapper);
  }
  header->class_info->destroy(header);
}

NativeError unwrap_failure(napi_status status, const char* script_name) {
  return NativeError(status, unwrap_error_message(script_name));
}

std::string unwrap_error_message(const char* script_name) {
  return std::string("Failed to unwrap exclusive reference of `") + script_name +
         "` type from napi value";
}

}  // namespace tevra_node::addon
