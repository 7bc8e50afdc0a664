#include "ble/data_whitening.h"

namespace tevra_node::fake_ble::advertising {

void whiten(std::span<std::uint8_t> bytes, std::uint8_t channel_index) {
  // Bit 0 of the register is position 6, the output. One clock shifts every
  // position up by one, feeds the output back into position 0 (bit 6) and
  // XORs it into position 4 (bit 2).
  std::uint8_t lfsr = whitening_seed(channel_index);
  for (std::uint8_t& byte : bytes) {
    std::uint8_t mask = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      const std::uint8_t out = lfsr & 1u;
      lfsr = static_cast<std::uint8_t>(lfsr >> 1);
      if (out != 0) lfsr ^= 0x44;
      mask = static_cast<std::uint8_t>(mask | out << bit);
    }
    byte ^= mask;
  }
}

}  // namespace tevra_node::fake_ble::advertising
