#include "ble/link_layer_crc.h"

namespace tevra_node::fake_ble::advertising {
namespace {

// x^10 + x^9 + x^6 + x^4 + x^3 + x + 1; x^24 falls off the top.
constexpr std::uint32_t kPolynomial = 0x00065B;

// The register with its bits in air order: bit k holds register bit 23 - k,
// so that a shift towards bit 23 becomes a shift towards bit 0 and the bits
// of each byte, which go on air least significant first, are taken a byte
// at a time through a table.
constexpr std::uint32_t mirror24(std::uint32_t value) {
  std::uint32_t mirrored = 0;
  for (unsigned bit = 0; bit < 24; ++bit) {
    if ((value >> bit) & 1u) mirrored |= 1u << (23 - bit);
  }
  return mirrored;
}

constexpr std::uint32_t kMirroredPolynomial = mirror24(kPolynomial);

// The mirrored register after 8 clocks from `low` in its low byte with zero
// input: what a byte whose bits XOR to `low` does to the register.
constexpr std::array<std::uint32_t, 256> kByteSteps = [] {
  std::array<std::uint32_t, 256> steps{};
  for (std::uint32_t low = 0; low < 256; ++low) {
    std::uint32_t crc = low;
    for (unsigned bit = 0; bit < 8; ++bit)
      crc = (crc & 1u) ? (crc >> 1) ^ kMirroredPolynomial : crc >> 1;
    steps[low] = crc;
  }
  return steps;
}();

std::uint32_t mirrored_crc(std::span<const std::uint8_t> pdu, std::uint32_t preset) {
  std::uint32_t crc = mirror24(preset & 0xFFFFFF);
  for (const std::uint8_t byte : pdu) crc = (crc >> 8) ^ kByteSteps[(crc ^ byte) & 0xFFu];
  return crc;
}

}  // namespace

std::uint32_t crc24(std::span<const std::uint8_t> pdu, std::uint32_t preset) {
  return mirror24(mirrored_crc(pdu, preset));
}

std::array<std::uint8_t, 3> crc_octets(std::span<const std::uint8_t> pdu) {
  // Register bit 23 - k goes on air as bit k of the stream: bit k % 8 of
  // octet k / 8, which is bit k of the mirrored register.
  const std::uint32_t crc = mirrored_crc(pdu, kAdvertisingCrcPreset);
  return {static_cast<std::uint8_t>(crc & 0xFFu), static_cast<std::uint8_t>((crc >> 8) & 0xFFu),
          static_cast<std::uint8_t>(crc >> 16)};
}

}  // namespace tevra_node::fake_ble::advertising
