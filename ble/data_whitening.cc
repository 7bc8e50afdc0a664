#include "ble/data_whitening.h"

#include <array>

namespace tevra_node::fake_ble::advertising {
namespace {

// One byte of the sequence from a register state: the mask (its first bit
// in bit 0) and the state after its 8 clocks. Bit 0 of the register is
// position 6, the output. One clock shifts every position up by one, feeds
// the output back into position 0 (bit 6) and XORs it into position 4
// (bit 2). The register has 7 bits: 128 states.
struct ByteStep {
  std::uint8_t mask;
  std::uint8_t next;
};

constexpr std::array<ByteStep, 128> kByteSteps = [] {
  std::array<ByteStep, 128> steps{};
  for (unsigned state = 0; state < 128; ++state) {
    auto lfsr = static_cast<std::uint8_t>(state);
    std::uint8_t mask = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      const std::uint8_t out = lfsr & 1u;
      lfsr = static_cast<std::uint8_t>(lfsr >> 1);
      if (out != 0) lfsr ^= 0x44;
      mask = static_cast<std::uint8_t>(mask | out << bit);
    }
    steps[state] = {mask, lfsr};
  }
  return steps;
}();

}  // namespace

void whiten(std::span<std::uint8_t> bytes, std::uint8_t channel_index) {
  std::uint8_t lfsr = whitening_seed(channel_index);
  for (std::uint8_t& byte : bytes) {
    const ByteStep& step = kByteSteps[lfsr];
    byte ^= step.mask;
    lfsr = step.next;
  }
}

}  // namespace tevra_node::fake_ble::advertising
