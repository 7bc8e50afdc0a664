// The settings record that the script layer's configure() makes from a
// RadioConfig's getters, read into the driver's Settings. The script layer
// has checked every value; it reads the layout from the module's
// settingsLayout export (shared_tables.cc), made from the lists below.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "transceiver/driver.h"

namespace tevra_node::addon::transceiver_binding {

// The byte offsets of the record (and its size) and the bits of its flags
// byte, each as (C++ name, script name, value): the constants below and the
// module's settingsLayout export are made from these two lists.
#define TEVRA_SETTINGS_OFFSETS(X)        \
  X(kChannel, "CHANNEL", 0)              \
  X(kDataRate, "DATA_RATE", 1)           \
  X(kPaLevel, "PA_LEVEL", 2)             \
  X(kFlags, "FLAGS", 3)                  \
  X(kCrcLength, "CRC_LENGTH", 4)         \
  X(kAddressLength, "ADDRESS_WIDTH", 5)  \
  X(kAutoAck, "AUTO_ACK", 6)             \
  X(kAutoRetryDelay, "RETRY_DELAY", 7)   \
  X(kAutoRetryCount, "RETRY_COUNT", 8)   \
  X(kPayloadLength, "PAYLOAD_LENGTH", 9) \
  X(kOpenPipes, "OPEN_PIPES", 10)        \
  X(kTxAddress, "TX_ADDRESS", 11)        \
  X(kPipe0Address, "PIPE0_ADDRESS", 16)  \
  X(kPipe1Address, "PIPE1_ADDRESS", 21)  \
  X(kPipe2Address, "PIPE2_ADDRESS", 26)  \
  X(kSize, "SIZE", 30)

#define TEVRA_SETTINGS_FLAGS(X)                   \
  X(kLnaEnable, "LNA", 1 << 0)                    \
  X(kDynamicPayloads, "DYNAMIC_PAYLOADS", 1 << 1) \
  X(kAckPayloads, "ACK_PAYLOADS", 1 << 2)         \
  X(kAskNoAck, "ASK_NO_ACK", 1 << 3)              \
  X(kRxDr, "RX_DR", 1 << 4)                       \
  X(kTxDs, "TX_DS", 1 << 5)                       \
  X(kTxDf, "TX_DF", 1 << 6)

namespace settings_layout {
#define TEVRA_SETTINGS_OFFSET(name, script_name, value) inline constexpr std::size_t name = value;
TEVRA_SETTINGS_OFFSETS(TEVRA_SETTINGS_OFFSET)
#undef TEVRA_SETTINGS_OFFSET
#define TEVRA_SETTINGS_FLAG(name, script_name, value) inline constexpr std::uint8_t name = value;
TEVRA_SETTINGS_FLAGS(TEVRA_SETTINGS_FLAG)
#undef TEVRA_SETTINGS_FLAG
}  // namespace settings_layout

inline std::optional<transceiver::Settings> read_settings(std::span<const std::uint8_t> record) {
  namespace l = settings_layout;
  if (record.size() != l::kSize) return std::nullopt;
  transceiver::Settings s;
  s.channel = record[l::kChannel];
  s.data_rate = record[l::kDataRate];
  s.pa_level = record[l::kPaLevel];
  const std::uint8_t flags = record[l::kFlags];
  s.lna_enable = (flags & l::kLnaEnable) != 0;
  s.dynamic_payloads = (flags & l::kDynamicPayloads) != 0;
  s.ack_payloads = (flags & l::kAckPayloads) != 0;
  s.ask_no_ack = (flags & l::kAskNoAck) != 0;
  s.rx_dr = (flags & l::kRxDr) != 0;
  s.tx_ds = (flags & l::kTxDs) != 0;
  s.tx_df = (flags & l::kTxDf) != 0;
  s.crc_length = record[l::kCrcLength];
  s.address_length = record[l::kAddressLength];
  s.auto_ack = record[l::kAutoAck];
  s.auto_retry_delay = record[l::kAutoRetryDelay];
  s.auto_retry_count = record[l::kAutoRetryCount];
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
