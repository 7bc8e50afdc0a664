#include "bindings/node/src/transceiver/shared_tables.h"

#include <cstdint>
#include <string>

#include "addon/conversions.h"
#include "addon/napi_table.h"
#include "bindings/node/src/transceiver/script_values.h"
#include "bindings/node/src/transceiver/settings.h"
#include "transceiver/registers.h"
#include "transceiver/simulator/simulated_air.h"
#include "transceiver/worker.h"

namespace tevra_node::addon::transceiver_binding {
namespace {

namespace tx = transceiver;
using tx::Failure;
using tx::JobKind;
using tx::simulator::PartKind;

// A plain object being filled in and then frozen.
class FrozenObject {
 public:
  explicit FrozenObject(napi_env env) : env_(env) { keep(api.napi_create_object(env, &object_)); }
  FrozenObject& number(const char* name, double value) {
    napi_value made = nullptr;
    if (status_ == napi_ok) keep(api.napi_create_double(env_, value, &made));
    return set(name, made);
  }
  FrozenObject& text(const char* name, const char* value) {
    napi_value made = nullptr;
    if (status_ == napi_ok) keep(api.napi_create_string_utf8(env_, value, NAPI_AUTO_LENGTH, &made));
    return set(name, made);
  }
  FrozenObject& set(const char* name, napi_value value) {
    if (status_ == napi_ok) keep(api.napi_set_named_property(env_, object_, name, value));
    return *this;
  }
  Result<napi_value> done(const char* what) {
    if (status_ == napi_ok) keep(api.napi_object_freeze(env_, object_));
    if (status_ != napi_ok) return failed(status_, what);
    return object_;
  }

 private:
  void keep(napi_status status) {
    if (status_ == napi_ok) status_ = status;
  }

  napi_env env_;
  napi_value object_ = nullptr;
  napi_status status_ = napi_ok;
};

// `names` as a frozen array of strings.
template <std::size_t N>
Result<napi_value> frozen_strings(napi_env env, const std::array<std::string_view, N>& names,
                                  const char* what) {
  napi_value array = nullptr;
  napi_status status = api.napi_create_array_with_length(env, N, &array);
  for (std::size_t i = 0; i < N && status == napi_ok; ++i) {
    napi_value name = nullptr;
    status = api.napi_create_string_utf8(env, names[i].data(), names[i].size(), &name);
    if (status == napi_ok)
      status = api.napi_set_element(env, array, static_cast<std::uint32_t>(i), name);
  }
  if (status == napi_ok) status = api.napi_object_freeze(env, array);
  if (status != napi_ok) return failed(status, what);
  return array;
}

}  // namespace

const char* failure_kind_name(Failure::Kind kind) {
  switch (kind) {
#define TEVRA_FAILURE_CASE(enumerator, script_name) \
  case Failure::Kind::enumerator:                   \
    return script_name;
    TEVRA_FAILURE_KINDS(TEVRA_FAILURE_CASE)
#undef TEVRA_FAILURE_CASE
  }
  return "part";
}

Result<napi_value> create_job_kinds(napi_env env) {
  FrozenObject object(env);
#define TEVRA_JOB_ENTRY(enumerator, script_name) \
  object.number(script_name, static_cast<double>(JobKind::enumerator));
  TEVRA_JOB_KINDS(TEVRA_JOB_ENTRY)
#undef TEVRA_JOB_ENTRY
  return object.done("make jobKinds");
}

Result<napi_value> create_settings_layout(napi_env env) {
  FrozenObject offsets(env);
#define TEVRA_OFFSET_ENTRY(name, script_name, value) \
  offsets.number(script_name, static_cast<double>(settings_layout::name));
  TEVRA_SETTINGS_OFFSETS(TEVRA_OFFSET_ENTRY)
#undef TEVRA_OFFSET_ENTRY
  FrozenObject flags(env);
#define TEVRA_FLAG_ENTRY(name, script_name, value) \
  flags.number(script_name, static_cast<double>(settings_layout::name));
  TEVRA_SETTINGS_FLAGS(TEVRA_FLAG_ENTRY)
#undef TEVRA_FLAG_ENTRY
  Result<napi_value> made_offsets = offsets.done("make settingsLayout.offsets");
  if (!made_offsets) return std::move(made_offsets.error());
  Result<napi_value> made_flags = flags.done("make settingsLayout.flags");
  if (!made_flags) return std::move(made_flags.error());
  return FrozenObject(env)
      .set("offsets", *made_offsets)
      .set("flags", *made_flags)
      .done("make settingsLayout");
}

Result<napi_value> create_part_kinds(napi_env env) {
  FrozenObject object(env);
#define TEVRA_PART_ENTRY(enumerator, script_name) \
  object.number(script_name, static_cast<double>(PartKind::enumerator));
  TEVRA_PART_KINDS(TEVRA_PART_ENTRY)
#undef TEVRA_PART_ENTRY
  return object.done("make partKinds");
}

Result<napi_value> create_failure_kinds(napi_env env) {
  FrozenObject object(env);
#define TEVRA_FAILURE_ENTRY(enumerator, script_name) object.text(script_name, script_name);
  TEVRA_FAILURE_KINDS(TEVRA_FAILURE_ENTRY)
#undef TEVRA_FAILURE_ENTRY
  return object.done("make failureKinds");
}

Result<napi_value> create_register_names(napi_env env) {
  return frozen_strings(env, tx::reg::kNames, "make registerNames");
}

}  // namespace tevra_node::addon::transceiver_binding
