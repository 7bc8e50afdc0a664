// The BLE service classes BatteryService, TemperatureService and UrlService,
// and BlePayload, which hands out copies of its service records as instances
// of the first three.
#pragma once

#include "addon/wrapped_record.h"
#include "bindings/node/src/export_order.h"
#include "ble/battery_service.h"
#include "ble/ble_payload.h"
#include "ble/temperature_service.h"
#include "ble/url_service.h"

namespace tevra_node::addon {

// Ties the record type to its script name and its place among the exports. The getters in
// ble_payload.cc build instances of the other three classes here, so those need their own
// specializations too.
template <>
struct ScriptClass<fake_ble::services::BlePayload> {
  static constexpr const char* script_name = "BlePayload";
  static constexpr const char* qualified_name = "tevra_node::fake_ble::services::BlePayload";
  // Class keys follow the enum in export_order.h, here 0. RadioConfig holds 2, between
  // BatteryService and UrlService, so the order of the specializations in this header decides
  // nothing.
  static constexpr ClassKey key = export_order::kBlePayload;
};
template <>
struct ScriptClass<fake_ble::services::BatteryService> {
  static constexpr const char* script_name = "BatteryService";
  static constexpr const char* qualified_name = "tevra_node::fake_ble::services::BatteryService";
  // Key 1, directly after BlePayload.
  static constexpr ClassKey key = export_order::kBatteryService;
};
template <>
struct ScriptClass<fake_ble::services::UrlService> {
  static constexpr const char* script_name = "UrlService";
  static constexpr const char* qualified_name = "tevra_node::fake_ble::services::UrlService";
  static constexpr ClassKey key = export_order::kUrlService;
};
// Returned by BlePayload's `temperature` getter when the field is present, and constructible from
// script as well.
template <>
struct ScriptClass<fake_ble::services::TemperatureService> {
  static constexpr const char* script_name = "TemperatureService";
  static constexpr const char* qualified_name =
      "tevra_node::fake_ble::services::TemperatureService";
  static constexpr ClassKey key = export_order::kTemperatureService;
};

}  // namespace tevra_node::addon
