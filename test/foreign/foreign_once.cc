// The other C++ add-on of the load suites: linked against the shared C++
// runtime with the default TLS model, as add-ons are, it runs std::call_once
// when it registers, which reads the runtime's own thread-locals (those of
// call_once) through dynamic TLS. It exports onceCalls, the number of times
// the once function ran (1).
#include <node_api.h>

#include <mutex>

namespace {

std::once_flag once;
int once_calls = 0;

}  // namespace

extern "C" __attribute__((visibility("default"))) napi_value napi_register_module_v1(
    napi_env env, napi_value exports) {
  std::call_once(once, [] { ++once_calls; });
  napi_value calls = nullptr;
  if (napi_create_int32(env, once_calls, &calls) != napi_ok ||
      napi_set_named_property(env, exports, "onceCalls", calls) != napi_ok) {
    napi_throw_error(env, nullptr, "foreign once add-on: registration failed");
    return nullptr;
  }
  return exports;
}
