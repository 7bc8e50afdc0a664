// A parsed advertisement written as bytes, for a reader that builds its own
// objects from them and from the PDU (the module exports these constants as
// descriptionLayout, which advertising_native.js reads). Offsets into the
// description:
//
//   0        PDU type, 0 to 15
//   1        bit 0: TxAdd (random address); bit 1: truncated
//   2..7     advertiser address, most significant byte first
//   8        N, the number of AD structures
//   9..14    the index of the structure that sets flags, local name, TX
//            power, battery level, temperature and URL (255: none)
//   15       flags          16  TX power (two's complement)
//   17       battery level  18  URL transmit power (two's complement)
//   20..21   length of the URL text, little endian
//   24..27   temperature, IEEE 754 single precision, little endian
//   28..     N structures of 3 bytes: AD type, offset of the structure's
//            length byte from the first AD byte (PDU byte 8), length byte
//   400..    the URL text, UTF-8
//
// A structure's data is the PDU's bytes [8 + offset + 2, 8 + offset + 1 +
// length byte); the whole structure [8 + offset, 8 + offset + 1 + length).
#pragma once

#include <cstdint>
#include <span>

#include "ble/url_service.h"
#include "test/advertising_twin/records/advertisement_parser.h"

namespace tevra_node::fake_ble::advertising::description {

inline constexpr std::size_t kType = 0;
inline constexpr std::size_t kBits = 1;
inline constexpr std::uint8_t kRandomAddressBit = 0x01;
inline constexpr std::uint8_t kTruncatedBit = 0x02;
inline constexpr std::size_t kMacAddress = 2;
inline constexpr std::size_t kCount = 8;
inline constexpr std::size_t kFirstFlags = 9;
inline constexpr std::size_t kFirstName = 10;
inline constexpr std::size_t kFirstTxPower = 11;
inline constexpr std::size_t kFirstBattery = 12;
inline constexpr std::size_t kFirstTemperature = 13;
inline constexpr std::size_t kFirstUrl = 14;
inline constexpr std::uint8_t kNone = 255;
inline constexpr std::size_t kFlags = 15;
inline constexpr std::size_t kTxPower = 16;
inline constexpr std::size_t kBattery = 17;
inline constexpr std::size_t kPaLevel = 18;
inline constexpr std::size_t kUrlLength = 20;
inline constexpr std::size_t kTemperature = 24;
inline constexpr std::size_t kStructures = 28;
inline constexpr std::size_t kStructureSize = 3;
inline constexpr std::size_t kUrlText = 400;
inline constexpr std::size_t kSize = 2048;

// The advertising data is at most 255 - 6 bytes, and a structure at least 2.
inline constexpr std::size_t kMaxStructures = (255 - kAddressLength) / 2;
static_assert(kStructures + kMaxStructures * kStructureSize <= kUrlText);
static_assert(kUrlText + services::decoded_url_capacity(255 - kAddressLength - 6) <= kSize);

}  // namespace tevra_node::fake_ble::advertising::description

namespace tevra_node::fake_ble::advertising {

// Writes the description of `ad`, parsed from `pdu`, to `out`; its length,
// description::kUrlText plus the URL text (the bytes between the last
// structure and kUrlText are left as they were).
std::size_t describe_advertisement(const ReceivedAdvertisement& ad,
                                   std::span<const std::uint8_t> pdu,
                                   std::span<std::uint8_t, description::kSize> out);

}  // namespace tevra_node::fake_ble::advertising
