// descriptionLayout: where parsePdu writes each part of its description,
// from the record's own constants, for the script calls over the module
// (advertising_native.js), which keep no copy.
#include <cstddef>
#include <span>

#include "addon/export_table.h"
#include "addon/napi_table.h"
#include "addon/native_error.h"
#include "test/advertising_twin/records/advertisement_description.h"

namespace tevra_node::addon {
namespace {

namespace d = fake_ble::advertising::description;

// One property of the frozen object: the key the script looks up and the number it finds there.
struct LayoutEntry {
  const char* name;
  std::size_t value;
};

// The entries are of different kinds: offsets into the description, bit masks for the BITS byte,
// the NONE marker, and sizes such as STRUCTURE_SIZE. A script reaches structure n at STRUCTURES +
// n * STRUCTURE_SIZE. Renaming a key breaks the scripts that read it, while a changed constant
// reaches them by itself.
constexpr LayoutEntry kLayout[] = {
    {"TYPE", d::kType},
    {"BITS", d::kBits},
    {"RANDOM_ADDRESS_BIT", d::kRandomAddressBit},
    {"TRUNCATED_BIT", d::kTruncatedBit},
    {"MAC", d::kMacAddress},
    {"COUNT", d::kCount},
    {"FIRST_FLAGS", d::kFirstFlags},
    {"FIRST_NAME", d::kFirstName},
    {"FIRST_TX_POWER", d::kFirstTxPower},
    {"FIRST_BATTERY", d::kFirstBattery},
    {"FIRST_TEMPERATURE", d::kFirstTemperature},
    {"FIRST_URL", d::kFirstUrl},
    {"NONE", d::kNone},
    {"FLAGS", d::kFlags},
    {"TX_POWER", d::kTxPower},
    {"BATTERY", d::kBattery},
    {"PA_LEVEL", d::kPaLevel},
    {"URL_LENGTH", d::kUrlLength},
    {"TEMPERATURE", d::kTemperature},
    {"STRUCTURES", d::kStructures},
    {"STRUCTURE_SIZE", d::kStructureSize},
    {"URL_TEXT", d::kUrlText},
    {"SIZE", d::kSize},
};

// `status` carries the first failure through the whole function: each later call is skipped once
// it is not napi_ok, so a single check at the end covers them all.
Result<napi_value> create_description_layout(napi_env env) {
  napi_value object = nullptr;
  napi_status status = api.napi_create_object(env, &object);
  for (const LayoutEntry& entry : kLayout) {
    napi_value value = nullptr;
    // A double holds integers exactly up to 2^53, far beyond these offsets.
    if (status == napi_ok)
      status = api.napi_create_double(env, static_cast<double>(entry.value), &value);
    if (status == napi_ok) status = api.napi_set_named_property(env, object, entry.name, value);
  }
  // Freezing comes last because a frozen object accepts no new properties.
  if (status == napi_ok) status = api.napi_object_freeze(env, object);
  if (status != napi_ok) return NativeError(status, "Failed to make the description's layout");
  return object;
}

std::span<const ListedExport> init() {
  // Static storage is required: the returned span refers to this array after init has returned.
  static constexpr ListedExport kExports[] = {
      {"descriptionLayout", nullptr, &create_description_layout},
  };
  return kExports;
}

const ModuleInitRegistration kInit{&init};

}  // namespace
}  // namespace tevra_node::addon
