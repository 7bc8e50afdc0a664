/*
 * Stores the registers of a simulated part as a table of five-byte rows and applies the access
 * rules of the SPI side. The constructor loads the reset values, write merges incoming bits
 * through a per-register mask, and read pads with zeros. Until the features are unlocked, read and
 * write treat two registers as absent, while get and bytes look straight at the storage.
 */
#include "transceiver/simulator/register_file.h"

#include <algorithm>

#include "transceiver/registers.h"

namespace tevra_node::transceiver::simulator {

RegisterFile::RegisterFile(PartKind kind)
    : kind_(kind), features_unlocked_(kind != PartKind::Older) {
  values_[reg::kConfig][0] = reset::kConfig;
  values_[reg::kAutoAck][0] = reset::kAutoAck;
  values_[reg::kRxPipesEnabled][0] = reset::kRxPipesEnabled;
  values_[reg::kAddressWidth][0] = reset::kAddressWidth;
  values_[reg::kRetry][0] = reset::kRetry;
  values_[reg::kRfChannel][0] = reset::kRfChannel;
  values_[reg::kRfSetup][0] = kind == PartKind::Older ? reset::kRfSetupOlder : reset::kRfSetupLater;
  std::ranges::copy(reset::kRxAddressPipe0, values_[reg::kRxAddressPipe0].begin());
  std::ranges::copy(reset::kRxAddressPipe1, values_[reg::kRxAddressPipe1].begin());
  // Pipes 2 to 5 store a single address byte of their own; pipe 2 takes entry 0 of the reset
  // table. Registers not set here stay 0.
  for (int pipe = 2; pipe < kPipeCount; ++pipe) {
    values_[reg::rx_address(pipe)][0] =
        reset::kRxAddressPipes2To5[static_cast<std::size_t>(pipe - 2)];
  }
  std::ranges::copy(reset::kTxAddress, values_[reg::kTxAddress].begin());
}

std::uint8_t RegisterFile::get(std::uint8_t address) const { return bytes(address)[0]; }

// The span points into the table, so it shows later writes and must not outlive this object.
std::span<const std::uint8_t> RegisterFile::bytes(std::uint8_t address) const {
  return std::span(values_[address & cmd::kRegisterMask])
      .first(static_cast<std::size_t>(reg::width(address)));
}

void RegisterFile::write(std::uint8_t address, std::span<const std::uint8_t> data) {
  // Masked first, since hidden and writable_bits compare bare register numbers.
  address &= cmd::kRegisterMask;
  if (hidden(address)) return;
  const std::uint8_t writable = writable_bits(address);
  const std::size_t count = std::min(data.size(), static_cast<std::size_t>(reg::width(address)));
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t& value = values_[address][i];
    // Bits outside the mask keep their old value: with mask 0x7F, writing 0xFF over 0x02 gives
    // 0x7F. The same mask serves each byte of a long register.
    value = static_cast<std::uint8_t>((value & ~writable) | (data[i] & writable));
  }
}

void RegisterFile::read(std::uint8_t address, std::span<std::uint8_t> out) const {
  address &= cmd::kRegisterMask;
  // Cleared up front, so a hidden register reads as zeros and bytes past the register's width are
  // 0.
  std::ranges::fill(out, std::uint8_t{0});
  if (hidden(address)) return;
  const auto value = bytes(address);
  std::copy_n(value.begin(), std::min(out.size(), value.size()), out.begin());
}

std::uint8_t RegisterFile::writable_bits(std::uint8_t address) const {
  switch (address) {
    case reg::kConfig:
      return 0x7F;
    case reg::kAutoAck:
    case reg::kRxPipesEnabled:
    case reg::kDynamicPayload:
      return 0x3F;
    case reg::kAddressWidth:
      return 0x03;
    case reg::kRfChannel:
      return 0x7F;
    case reg::kRfSetup:
      return kind_ == PartKind::Older ? 0x1F : 0xBE;
    case reg::kFeature:
      return 0x07;
    case reg::kRetry:
    case reg::kRxAddressPipe0:
    case reg::kRxAddressPipe1:
    case reg::kTxAddress:
      return 0xFF;
    default:
      break;
  }
  // The range tests rely on the pipes' registers having consecutive addresses.
  if (address >= reg::rx_address(2) && address <= reg::rx_address(5)) return 0xFF;
  if (address >= reg::rx_payload_width(0) && address <= reg::rx_payload_width(5)) return 0x3F;
  // A zero mask turns a write into no change at all, without an error.
  return 0;  // status, observe, received power, FIFO status, test and unused addresses
}

bool RegisterFile::hidden(std::uint8_t address) const {
  return !features_unlocked_ && (address == reg::kFeature || address == reg::kDynamicPayload);
}

}  // namespace tevra_node::transceiver::simulator
