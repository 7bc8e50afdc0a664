#include "ble/link_layer_crc.h"

namespace tevra_node::fake_ble::advertising {
namespace {

// x^10 + x^9 + x^6 + x^4 + x^3 + x + 1; x^24 falls off the top.
constexpr std::uint32_t kPolynomial = 0x00065B;
constexpr std::uint32_t kMask = 0xFFFFFF;

}  // namespace

std::uint32_t crc24(std::span<const std::uint8_t> pdu, std::uint32_t preset) {
  std::uint32_t crc = preset & kMask;
  for (const std::uint8_t byte : pdu) {
    for (unsigned bit = 0; bit < 8; ++bit) {
      const std::uint32_t feedback = ((crc >> 23) ^ (std::uint32_t{byte} >> bit)) & 1u;
      crc = (crc << 1) & kMask;
      if (feedback != 0) crc ^= kPolynomial;
    }
  }
  return crc;
}

std::array<std::uint8_t, 3> crc_octets(std::span<const std::uint8_t> pdu) {
  const std::uint32_t crc = crc24(pdu);
  std::array<std::uint8_t, 3> octets{};
  // Register bit 23 - k goes on air as bit k of the stream: bit k % 8 of
  // octet k / 8.
  for (unsigned k = 0; k < 24; ++k) {
    if ((crc >> (23 - k)) & 1u)
      octets[k / 8] = static_cast<std::uint8_t>(octets[k / 8] | 1u << (k % 8));
  }
  return octets;
}

}  // namespace tevra_node::fake_ble::advertising
