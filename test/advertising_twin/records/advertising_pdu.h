// Legacy advertising PDUs: a 2-byte header (PDU type in bits 0 to 3, TxAdd
// in bit 6; the length of the rest), the advertiser address AdvA (least
// significant byte first) and the advertising data.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tevra_node::fake_ble::advertising {

// PDU type codes of the advertising channel.
enum class PduType : std::uint8_t {
  kAdvInd = 0,
  kAdvDirectInd = 1,
  kAdvNonconnInd = 2,
  kScanReq = 3,
  kScanRsp = 4,
  kConnectInd = 5,
  kAdvScanInd = 6,
};

inline constexpr std::size_t kHeaderLength = 2;
inline constexpr std::size_t kAddressLength = 6;
// The most advertising data a legacy PDU carries.
inline constexpr std::size_t kMaxAdvertisingData = 31;

// AD types that buildPdu writes.
inline constexpr std::uint8_t kAdFlags = 0x01;
inline constexpr std::uint8_t kAdShortenedLocalName = 0x08;
inline constexpr std::uint8_t kAdCompleteLocalName = 0x09;
inline constexpr std::uint8_t kAdTxPowerLevel = 0x0A;
inline constexpr std::uint8_t kAdServiceData16 = 0x16;

struct PduFields {
  std::uint8_t type = 2;  // 0 to 15
  bool random_address = true;
  // Most significant byte first, as addresses are printed.
  std::array<std::uint8_t, kAddressLength> mac_address{};
  std::optional<std::uint8_t> flags;
  std::optional<std::span<const std::uint8_t>> short_name;  // UTF-8 bytes
  std::optional<std::int8_t> tx_power;                      // dBm
  // Whole AD structures, appended as they are.
  std::span<const std::uint8_t> services;
};

// The advertising data the fields make: Flags, Shortened Local Name, TX
// Power Level, then the services.
std::size_t advertising_data_length(const PduFields& fields);

// The length of the PDU the fields make: header, AdvA and advertising data.
std::size_t pdu_length(const PduFields& fields);

// The PDU, or nothing when the advertising data would exceed
// kMaxAdvertisingData bytes.
std::optional<std::vector<std::uint8_t>> build_pdu(const PduFields& fields);

// The same PDU written to the front of `out`; its length, or 0 (nothing
// written) when the advertising data would exceed kMaxAdvertisingData bytes
// or `out` holds fewer than pdu_length(fields).
std::size_t write_pdu(const PduFields& fields, std::span<std::uint8_t> out);

}  // namespace tevra_node::fake_ble::advertising
