// The native record behind BlePayload: the decoded contents of one received
// advertisement. Each service data is held by value when present.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ble/battery_service.h"
#include "ble/temperature_service.h"
#include "ble/url_service.h"

namespace tevra_node::fake_ble::services {

struct BlePayload {
  std::vector<std::uint8_t> mac_address;  // any length, possibly empty
  std::optional<std::string> short_name;  // UTF-8
  std::optional<std::int8_t> tx_power;    // dBm
  std::optional<BatteryService> battery_charge;
  std::optional<TemperatureService> temperature;
  std::optional<UrlService> url;
};

}  // namespace tevra_node::fake_ble::services
