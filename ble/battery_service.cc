/*
 * Keeps a complete battery service structure whose bytes stay fixed except the last, the level,
 * which is replaced in place.
 */
#include "ble/battery_service.h"

namespace tevra_node::fake_ble::services {
namespace {

constexpr std::size_t kLevelOffset = 4;

}  // namespace

BatteryService::BatteryService() : bytes_{0x04, 0x16, 0x0F, 0x18, 0x00} {}

std::uint8_t BatteryService::data() const { return bytes_[kLevelOffset]; }

void BatteryService::set_data(std::uint8_t level) { bytes_[kLevelOffset] = level; }

}  // namespace tevra_node::fake_ble::services
