// Bytes as upper-case hex pairs separated by blanks: "04 16 0F 18 00".
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace tevra_node::test_support {

inline std::string hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X ", byte);
    text += digits;
  }
  if (!text.empty()) text.pop_back();
  return text;
}

}  // namespace tevra_node::test_support
