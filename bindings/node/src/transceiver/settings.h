// The settings record that the script layer's configure() makes from a
// RadioConfig's getters (lib/transceiver.js, `S`; keep the two alike), read
// into the driver's Settings. The script layer has checked every value.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "transceiver/driver.h"

namespace tevra_node::addon::transceiver_binding {

namespace settings_layout {
inline constexpr std::size_t kChannel = 0;
inline constexpr std::size_t kDataRate = 1;
inline constexpr std::size_t kPaLevel = 2;
inline constexpr std::size_t kFlags = 3;
inline constexpr std::size_t kCrcLength = 4;
inline constexpr std::size_t kAddressWidth = 5;
inline constexpr std::size_t kAutoAck = 6;
inline constexpr std::size_t kRetryDelay = 7;
inline constexpr std::size_t kRetryCount = 8;
inline constexpr std::size_t kPayloadLength = 9;
inline constexpr std::size_t kOpenPipes = 10;
inline constexpr std::size_t kTxAddress = 11;
inline constexpr std::size_t kPipe0Address = 16;
inline constexpr std::size_t kPipe1Address = 21;
inline constexpr std::size_t kPipe2Address = 26;
inline constexpr std::size_t kSize = 30;

inline constexpr std::uint8_t kLna = 1 << 0;
inline constexpr std::uint8_t kDynamicPayloads = 1 << 1;
inline constexpr std::uint8_t kAckPayloads = 1 << 2;
inline constexpr std::uint8_t kAskNoAck = 1 << 3;
inline constexpr std::uint8_t kRxDr = 1 << 4;
inline constexpr std::uint8_t kTxDs = 1 << 5;
inline constexpr std::uint8_t kTxDf = 1 << 6;
}  // namespace settings_layout

inline std::optional<transceiver::Settings> read_settings(std::span<const std::uint8_t> record) {
  namespace l = settings_layout;
  if (record.size() != l::kSize) return std::nullopt;
  transceiver::Settings s;
  s.channel = record[l::kChannel];
  s.data_rate = record[l::kDataRate];
  s.pa_level = record[l::kPaLevel];
  const std::uint8_t flags = record[l::kFlags];
  s.lna = (flags & l::kLna) != 0;
  s.dynamic_payloads = (flags & l::kDynamicPayloads) != 0;
  s.ack_payloads = (flags & l::kAckPayloads) != 0;
  s.dynamic_ack = (flags & l::kAskNoAck) != 0;
  s.rx_dr_irq = (flags & l::kRxDr) != 0;
  s.tx_ds_irq = (flags & l::kTxDs) != 0;
  s.max_rt_irq = (flags & l::kTxDf) != 0;
  s.crc_length = record[l::kCrcLength];
  s.address_width = record[l::kAddressWidth];
  s.auto_ack = record[l::kAutoAck];
  s.retry_delay = record[l::kRetryDelay];
  s.retry_count = record[l::kRetryCount];
  s.payload_length = record[l::kPayloadLength];
  s.open_pipes = record[l::kOpenPipes];
  auto five = [&record](std::size_t offset, std::array<std::uint8_t, 5>& out) {
    std::copy_n(record.begin() + static_cast<std::ptrdiff_t>(offset), 5, out.begin());
  };
  five(l::kTxAddress, s.tx_address);
  five(l::kPipe0Address, s.pipe0_address);
  five(l::kPipe1Address, s.pipe1_address);
  std::copy_n(record.begin() + l::kPipe2Address, 4, s.pipe2_to_5.begin());
  return s;
}

}  // namespace tevra_node::addon::transceiver_binding
