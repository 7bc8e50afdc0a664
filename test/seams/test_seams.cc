// The test build's testing object, reached from script as
// exports[Symbol.for('tevra.testing')]:
//   liveRecords()          wrapped records alive on this thread
//   makeBlePayload(fields) a BlePayload made from plain fields:
//     { macAddress: Buffer, shortName?: string, txPower?: number,
//       batteryCharge?: BatteryService, temperature?: TemperatureService,
//       url?: UrlService }   (absent, null or undefined: the field is absent)
//   fail(name, { status, nth = 1, keep = false, match, throws })   status 0..31
//                          the nth call of Node-API function `name` from now
//                          (counting only calls whose first text argument is
//                          `match`, if given) returns `status` without
//                          reaching Node.js; with keep, every later matching
//                          call too. With `throws`, that value is left as the
//                          pending exception first. Status 0 is a wrong
//                          answer: the call reaches Node.js, and a refusal
//                          becomes napi_ok with a zeroed result.
//   missing(name)          `name` behaves as a symbol the host lacks: its
//                          stand-by entry runs instead
//   reset()                clears this thread's plan
//   calls(name)            { total, ok }: calls of `name` on this thread since
//                          the add-on loaded, and those that Node.js answered
//                          with napi_ok
//   leak(bytes)            allocates and loses `bytes` bytes: proof for the
//                          leak check that it sees the add-on's own leaks
//
// Plans are per thread. The environment variable TEVRA_TEST_FAULTS sets a plan
// for the first registration (see parse_plan in fault_plan.h).
//
// The seams call Node-API directly, not through the module's table, so that
// failures injected into the table never hit them; only makeBlePayload goes
// through the module's own conversions and instance_to_script.
#include "test/seams/test_seams.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "addon/callbacks.h"
#include "addon/instance.h"
#include "addon/module_hooks.h"
#include "bindings/node/src/fake_ble/services.h"
#include "test/seams/fault_plan.h"

namespace tevra_node::test_seams {

addon::NapiTable real_table;
addon::NapiTable standby_entries;
void* volatile leak_sink = nullptr;

std::array<Fault, kFunctionCount>& thread_faults() {
  thread_local std::array<Fault, kFunctionCount> faults;
  return faults;
}

void raise_planned_exception(napi_env env, const Fault& fault) {
  if (fault.throws == nullptr) return;
  napi_value value = nullptr;
  napi_get_reference_value(fault.throws_env, fault.throws, &value);
  napi_throw(env, value);
}

namespace {

struct RefusedReference {
  napi_env env;
  napi_ref ref;
};

std::vector<RefusedReference>& refused_references() {
  thread_local std::vector<RefusedReference> references;
  return references;
}

}  // namespace

void keep_refused_reference(napi_env env, napi_ref ref) {
  refused_references().push_back({env, ref});
}

void clear_plan() {
  for (const RefusedReference& refused : refused_references()) {
    napi_delete_reference(refused.env, refused.ref);
  }
  refused_references().clear();
  for (Fault& fault : thread_faults()) {
    if (fault.throws != nullptr) napi_delete_reference(fault.throws_env, fault.throws);
    Fault counts;
    counts.total = fault.total;
    counts.ok = fault.ok;
    fault = std::move(counts);
  }
}

namespace {

// A napi_status can hold 0 to 31, the range of its enumerators; any other
// value would be undefined behaviour (and UBSan says so). A planned 0 is the
// wrong napi_ok of a host that does not check the value.
bool injectable(std::int32_t status) { return status >= 0 && status <= 31; }

// "text" as a number, or false.
template <typename T>
bool parse_number(std::string_view text, T& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool parse_item(std::string_view item) {
  std::string_view fields[4];
  std::size_t count = 0;
  while (count < 4) {
    std::size_t colon = count == 3 ? std::string_view::npos : item.find(':');
    fields[count++] = item.substr(0, colon);
    if (colon == std::string_view::npos) break;
    item.remove_prefix(colon + 1);
  }
  std::size_t index = function_index(fields[0]);
  if (index == kFunctionCount || count < 2) return false;
  Fault& fault = thread_faults()[index];
  if (fields[1] == "missing") {
    fault.missing = true;
    return count == 2;
  }
  int status = 0;
  if (!parse_number(fields[1], status) || !injectable(status)) return false;
  std::string_view nth = count > 2 ? fields[2] : "1";
  fault.keep = !nth.empty() && nth.back() == '+';
  if (fault.keep) nth.remove_suffix(1);
  if (!parse_number(nth, fault.nth) || fault.nth == 0) return false;
  fault.status = static_cast<napi_status>(status);
  fault.seen = 0;
  if (count > 3) fault.match = std::string(fields[3]);
  return true;
}

}  // namespace

bool parse_plan(std::string_view text) {
  bool ok = true;
  while (!text.empty()) {
    std::size_t end = text.find(';');
    if (!parse_item(text.substr(0, end))) ok = false;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return ok;
}

void after_resolve() {
  real_table = addon::api;
  standby_entries = addon::standby_table();
  addon::api = wrapper_table();
  if (const char* plan = std::getenv("TEVRA_TEST_FAULTS")) {
    if (!parse_plan(plan)) std::fprintf(stderr, "TEVRA_TEST_FAULTS: ignored a malformed item\n");
  }
}

namespace {

using addon::NativeError;
using addon::Result;
using fake_ble::services::BlePayload;

napi_value throw_usage(napi_env env, const std::string& message) {
  napi_throw_error(env, nullptr, message.c_str());
  return nullptr;
}

template <std::size_t N>
bool get_args(napi_env env, napi_callback_info info, napi_value (&args)[N]) {
  std::size_t argc = N;
  return napi_get_cb_info(env, info, &argc, args, nullptr, nullptr) == napi_ok;
}

napi_value number(napi_env env, double value) {
  napi_value result = nullptr;
  napi_create_double(env, value, &result);
  return result;
}

// The named property of `fields`, or null when it is undefined or null.
napi_value field(napi_env env, napi_value fields, const char* name) {
  napi_value value = nullptr;
  napi_valuetype type = napi_undefined;
  if (napi_get_named_property(env, fields, name, &value) != napi_ok ||
      napi_typeof(env, value, &type) != napi_ok || type == napi_undefined || type == napi_null) {
    return nullptr;
  }
  return value;
}

// The Fault entry named by a string argument, or null after throwing.
Fault* fault_named(napi_env env, napi_value name) {
  char text[64] = {};
  std::size_t length = 0;
  if (napi_get_value_string_utf8(env, name, text, sizeof text, &length) == napi_ok) {
    std::size_t index = function_index(std::string_view(text, length));
    if (index != kFunctionCount) return &thread_faults()[index];
  }
  throw_usage(env, std::string("not a Node-API function of the module: ") + text);
  return nullptr;
}

napi_value live_records(napi_env env, napi_callback_info /*info*/) {
  return number(env, static_cast<double>(addon::live_wrapped_records()));
}

napi_value fail(napi_env env, napi_callback_info info) {
  napi_value args[2] = {};
  if (!get_args(env, info, args)) return nullptr;
  Fault* fault = fault_named(env, args[0]);
  if (fault == nullptr) return nullptr;
  napi_value options = args[1];
  std::int32_t status = 0;
  napi_value value = field(env, options, "status");
  if (value == nullptr || napi_get_value_int32(env, value, &status) != napi_ok ||
      !injectable(status)) {
    return throw_usage(env, "fail: options.status must be a status from 0 to 31");
  }
  std::uint32_t nth = 1;
  if ((value = field(env, options, "nth")) != nullptr &&
      (napi_get_value_uint32(env, value, &nth) != napi_ok || nth == 0)) {
    return throw_usage(env, "fail: options.nth must be a number of at least 1");
  }
  bool keep = false;
  if ((value = field(env, options, "keep")) != nullptr) napi_get_value_bool(env, value, &keep);
  char match[64] = {};
  std::size_t match_length = 0;
  if ((value = field(env, options, "match")) != nullptr &&
      napi_get_value_string_utf8(env, value, match, sizeof match, &match_length) != napi_ok) {
    return throw_usage(env, "fail: options.match must be a string");
  }
  napi_ref throws = nullptr;
  bool has_throws = false;
  napi_has_named_property(env, options, "throws", &has_throws);
  if (has_throws) {
    napi_get_named_property(env, options, "throws", &value);
    if (napi_create_reference(env, value, 1, &throws) != napi_ok) {
      return throw_usage(env, "fail: options.throws must be an object");
    }
  }
  if (fault->throws != nullptr) napi_delete_reference(fault->throws_env, fault->throws);
  fault->status = static_cast<napi_status>(status);
  fault->nth = nth;
  fault->keep = keep;
  fault->match.assign(match, match_length);
  fault->throws = throws;
  fault->throws_env = env;
  fault->seen = 0;
  return nullptr;
}

napi_value missing(napi_env env, napi_callback_info info) {
  napi_value args[1] = {};
  if (!get_args(env, info, args)) return nullptr;
  if (Fault* fault = fault_named(env, args[0])) fault->missing = true;
  return nullptr;
}

napi_value reset(napi_env /*env*/, napi_callback_info /*info*/) {
  clear_plan();
  return nullptr;
}

napi_value calls(napi_env env, napi_callback_info info) {
  napi_value args[1] = {};
  if (!get_args(env, info, args)) return nullptr;
  Fault* fault = fault_named(env, args[0]);
  if (fault == nullptr) return nullptr;
  napi_value result = nullptr;
  napi_create_object(env, &result);
  napi_set_named_property(env, result, "total", number(env, static_cast<double>(fault->total)));
  napi_set_named_property(env, result, "ok", number(env, static_cast<double>(fault->ok)));
  return result;
}

napi_value leak(napi_env env, napi_callback_info info) {
  napi_value args[1] = {};
  std::uint32_t bytes = 0;
  if (!get_args(env, info, args) || napi_get_value_uint32(env, args[0], &bytes) != napi_ok) {
    return throw_usage(env, "leak: bytes must be a number");
  }
  // The store through a volatile pointer keeps the allocation from being
  // optimised away; overwriting it loses the only pointer.
  leak_sink = std::malloc(bytes);
  leak_sink = nullptr;
  return nullptr;
}

template <typename Service>
bool copy_service(napi_env env, napi_value fields, const char* name,
                  std::optional<Service>& target) {
  napi_value value = field(env, fields, name);
  if (value == nullptr) return true;
  Result<Service*> record = addon::unwrap_this<Service>(env, value);
  if (!record) return false;
  target = **record;
  return true;
}

bool read_payload(napi_env env, napi_value fields, BlePayload& payload) {
  if (napi_value mac = field(env, fields, "macAddress")) {
    void* data = nullptr;
    std::size_t length = 0;
    if (napi_get_buffer_info(env, mac, &data, &length) != napi_ok) return false;
    auto* bytes = static_cast<const std::uint8_t*>(data);
    payload.mac_address.assign(bytes, bytes + length);
  }
  if (napi_value name = field(env, fields, "shortName")) {
    Result<addon::ScriptText> text = addon::arg_to_string(env, name);
    if (!text) return false;
    payload.short_name = text->view();
  }
  if (napi_value power = field(env, fields, "txPower")) {
    Result<std::int8_t> dbm = addon::arg_to_i8(env, power);
    if (!dbm) return false;
    payload.tx_power = *dbm;
  }
  return copy_service(env, fields, "batteryCharge", payload.battery_charge) &&
         copy_service(env, fields, "temperature", payload.temperature) &&
         copy_service(env, fields, "url", payload.url);
}

napi_value make_ble_payload(napi_env env, napi_callback_info info) {
  std::size_t argc = 1;
  napi_value fields = nullptr;
  napi_get_cb_info(env, info, &argc, &fields, nullptr, nullptr);
  BlePayload payload;
  if (argc < 1 || !read_payload(env, fields, payload)) {
    napi_throw_error(env, nullptr, "makeBlePayload: bad fields");
    return nullptr;
  }
  return addon::finish(env, addon::instance_to_script(env, std::move(payload)));
}

void set_function(napi_env env, napi_value object, const char* name, napi_callback body) {
  napi_value function = nullptr;
  napi_create_function(env, name, NAPI_AUTO_LENGTH, body, nullptr, &function);
  napi_set_named_property(env, object, name, function);
}

napi_value testing_key(napi_env env) {
  napi_value global = nullptr, symbol = nullptr, symbol_for = nullptr, name = nullptr;
  napi_value key = nullptr;
  napi_get_global(env, &global);
  napi_get_named_property(env, global, "Symbol", &symbol);
  napi_get_named_property(env, symbol, "for", &symbol_for);
  napi_create_string_utf8(env, "tevra.testing", NAPI_AUTO_LENGTH, &name);
  napi_call_function(env, symbol, symbol_for, 1, &name, &key);
  return key;
}

}  // namespace

void attach(napi_env env, napi_value exports) {
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  if (pending) return;  // registration failed; leave its exception alone
  napi_value testing = nullptr;
  napi_create_object(env, &testing);
  set_function(env, testing, "liveRecords", live_records);
  set_function(env, testing, "makeBlePayload", make_ble_payload);
  set_function(env, testing, "fail", fail);
  set_function(env, testing, "missing", missing);
  set_function(env, testing, "reset", reset);
  set_function(env, testing, "calls", calls);
  set_function(env, testing, "leak", leak);
  napi_set_property(env, exports, testing_key(env), testing);
}

namespace {

// The seams reach the module through its hooks, filled in while the library
// loads; the module's own sources name nothing of them.
struct HookInstallation {
  HookInstallation() { addon::module_hooks = {&after_resolve, &attach}; }
};
const HookInstallation kHooks;

}  // namespace
}  // namespace tevra_node::test_seams
