// The part's register storage: reset values and the bits a write may change.
// Registers computed from the part's state (status, FIFO status, observe
// transmit, received power) are composed by the radio, not stored here.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "transceiver/simulator/simulated_air.h"

namespace tevra_node::transceiver::simulator {

class RegisterFile {
 public:
  explicit RegisterFile(PartKind kind);

  // Byte 0 of a register, and all its bytes (5 for the long addresses).
  std::uint8_t get(std::uint8_t address) const;
  std::span<const std::uint8_t> bytes(std::uint8_t address) const;

  // An SPI write: only writable bits change; fewer bytes than the register
  // holds change its low bytes only, extra bytes are ignored.
  void write(std::uint8_t address, std::span<const std::uint8_t> data);
  // An SPI read: the register's bytes, then 0.
  void read(std::uint8_t address, std::span<std::uint8_t> out) const;

  // The older part hides the feature and dynamic-payload registers until
  // the activate command.
  bool features_unlocked() const { return features_unlocked_; }
  void unlock_features() { features_unlocked_ = true; }

 private:
  std::uint8_t writable_bits(std::uint8_t address) const;
  bool hidden(std::uint8_t address) const;

  PartKind kind_;
  bool features_unlocked_;
  std::array<std::array<std::uint8_t, 5>, 0x20> values_{};
};

}  // namespace tevra_node::transceiver::simulator
