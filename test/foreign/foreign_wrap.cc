// The foreign add-on of the receiver suites: wrap(object, kind) puts into
// the object's wrap slot a pointer that is not a tevra record, and returns
// the object.
//
//   'byte'    a fresh 1-byte heap block, freed when the object is collected
//   'sixteen' the integer 16, which is no address at all
//   'static'  the address of a static object of this add-on
#include <node_api.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::uint8_t kStaticByte[1] = {0x5A};

void free_block(napi_env /*env*/, void* data, void* /*hint*/) { std::free(data); }

napi_value fail(napi_env env, const char* message) {
  napi_throw_error(env, nullptr, message);
  return nullptr;
}

// The pointer and finaliser of one kind, or false for an unknown kind.
bool pointer_of(const char* kind, void*& pointer, napi_finalize& finalize) {
  finalize = nullptr;
  if (std::strcmp(kind, "byte") == 0) {
    pointer = std::malloc(1);
    finalize = free_block;
  } else if (std::strcmp(kind, "sixteen") == 0) {
    pointer = reinterpret_cast<void*>(std::uintptr_t{16});
  } else if (std::strcmp(kind, "static") == 0) {
    pointer = const_cast<std::uint8_t*>(kStaticByte);
  } else {
    return false;
  }
  return true;
}

napi_value wrap(napi_env env, napi_callback_info info) {
  std::size_t argc = 2;
  napi_value args[2] = {nullptr, nullptr};
  if (napi_get_cb_info(env, info, &argc, args, nullptr, nullptr) != napi_ok) {
    return fail(env, "wrap: no call information");
  }
  char kind[16] = {};
  std::size_t length = 0;
  if (napi_get_value_string_utf8(env, args[1], kind, sizeof kind, &length) != napi_ok) {
    return fail(env, "wrap: the kind is a string");
  }
  void* pointer = nullptr;
  napi_finalize finalize = nullptr;
  if (!pointer_of(kind, pointer, finalize)) return fail(env, "wrap: unknown kind");
  if (napi_wrap(env, args[0], pointer, finalize, nullptr, nullptr) != napi_ok) {
    if (finalize != nullptr) finalize(env, pointer, nullptr);
    return fail(env, "wrap: napi_wrap failed");
  }
  return args[0];
}

}  // namespace

extern "C" __attribute__((visibility("default"))) napi_value napi_register_module_v1(
    napi_env env, napi_value exports) {
  napi_value function = nullptr;
  if (napi_create_function(env, "wrap", NAPI_AUTO_LENGTH, wrap, nullptr, &function) != napi_ok ||
      napi_set_named_property(env, exports, "wrap", function) != napi_ok) {
    return fail(env, "foreign add-on: registration failed");
  }
  return exports;
}
