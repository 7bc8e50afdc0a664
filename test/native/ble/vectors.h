// Public vectors of the BLE advertising suites, and a hex parser for them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tevra_node::test_support {

// "42 09 A6" -> {0x42, 0x09, 0xA6}; blanks are skipped.
inline std::vector<std::uint8_t> bytes(std::string_view text) {
  std::vector<std::uint8_t> result;
  int high = -1;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
    } else {
      result.push_back(static_cast<std::uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  return result;
}

// The sample packet of the Bluetooth Core standard: ADV_NONCONN_IND, random address
// C1:A2:A3:A4:A5:A6, advertising data 01 02 03, sent on channel 38.
inline constexpr std::string_view kSamplePdu = "42 09 A6 A5 A4 A3 A2 C1 01 02 03";
inline constexpr std::string_view kSampleCrc = "AD B4 EB";
inline constexpr std::string_view kSampleWhitened38 = "94 CC E2 85 FD 7D 43 4E 1A A7 AC EF CF A5";
inline constexpr std::string_view kSampleRadioPayload38 =
    "29 33 47 A1 BF BE C2 72 58 E5 35 F7 F3 A5";

// An over-the-air capture, ADV_NONCONN_IND on channel 38, de-whitened; its
// received CRC BF 2C F6 is valid.
inline constexpr std::string_view kCapture =
    "42 21 EA 0D 35 6F D7 59 02 01 1A 17 FF 4C 00 09 08 13 0C C0 A8 56 FA 1B 58 16 08 00 59 87 4F "
    "FD 15 61 60";
inline constexpr std::string_view kCaptureCrc = "BF 2C F6";

}  // namespace tevra_node::test_support
