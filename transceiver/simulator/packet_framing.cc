/*
 * Computes a packet's air time from its field sizes, and its CRC and raw bits by writing it out
 * bit by bit. put_body() writes the control field and payload for both packet_crc() and
 * bits_after_address(), so the two share one layout. The work is on bits because the 9-bit control
 * field leaves what follows it off byte boundaries.
 */
#include "transceiver/simulator/packet_framing.h"

#include <ranges>

#include "transceiver/registers.h"

namespace tevra_node::transceiver::simulator {
namespace {

// Bits of a packet in the order they go out, most significant bit first.
class BitWriter {
 public:
  void put(std::uint32_t value, int count) {
    for (int bit = count - 1; bit >= 0; --bit) bits_.push_back(((value >> bit) & 1U) != 0);
  }
  void put_bytes(const std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t byte : bytes) put(byte, 8);
  }
  const std::vector<bool>& bits() const { return bits_; }

 private:
  std::vector<bool> bits_;
};

std::uint32_t control_field(const AirPacket& packet) {
  const auto length = static_cast<std::uint32_t>(packet.payload.size()) & 0x3FU;
  // Six bits of length, two of packet id, one flag: 32 bytes, pid 2 and no_ack give 256 + 4 + 1 =
  // 261.
  return length << 3 | (packet.pid & 3U) << 1 | (packet.no_ack ? 1U : 0U);
}

// Control field (enhanced packets) and payload.
void put_body(BitWriter& writer, const AirPacket& packet) {
  if (packet.enhanced) writer.put(control_field(packet), 9);
  writer.put_bytes(packet.payload);
}

std::uint32_t crc_over(const std::vector<bool>& bits, int width, std::uint32_t polynomial) {
  const std::uint32_t top = 1U << (width - 1);
  const std::uint32_t mask = (1U << width) - 1;
  std::uint32_t crc = mask;
  for (bool bit : bits) {
    const bool feedback = ((crc & top) != 0) != bit;
    crc = (crc << 1) & mask;
    // The polynomial omits its top term, which the mask has just cut off. With width 8 and 0x07, a
    // first bit of 0 turns 0xFF into 0xFE, then 0xF9.
    if (feedback) crc ^= polynomial;
  }
  return crc;
}

std::vector<std::uint8_t> pack(const std::vector<bool>& bits) {
  std::vector<std::uint8_t> bytes((bits.size() + 7) / 8);
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) bytes[i / 8] |= static_cast<std::uint8_t>(0x80U >> (i % 8));
  }
  return bytes;
}

std::uint64_t ns_per_bit(std::uint8_t data_rate) {
  if (data_rate == kRate2Mbps) return 500;
  if (data_rate == kRate250Kbps) return 4000;
  return 1000;
}

}  // namespace

std::uint64_t air_time_ns(const AirPacket& packet) {
  // The leading 1 is the preamble. An enhanced packet with 5 address, 32 payload and 2 CRC bytes
  // has 40 * 8 + 9 = 329 bits, 164500 ns at 2 Mbps.
  const std::uint64_t bytes = 1 + packet.address.size() + packet.payload.size() + packet.crc_length;
  const std::uint64_t bits = bytes * 8 + (packet.enhanced ? 9 : 0);
  return bits * ns_per_bit(packet.data_rate);
}

std::vector<std::uint8_t> packet_crc(const AirPacket& packet) {
  if (packet.crc_length == 0) return {};
  BitWriter writer;
  // The address goes out most significant byte first: the reverse of the
  // register's byte order.
  for (std::uint8_t byte : std::views::reverse(packet.address)) writer.put(byte, 8);
  put_body(writer, packet);
  if (packet.crc_length == 1) {
    return {static_cast<std::uint8_t>(crc_over(writer.bits(), 8, 0x07))};
  }
  const std::uint32_t crc = crc_over(writer.bits(), 16, 0x1021);
  return {static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)};
}

std::vector<std::uint8_t> bits_after_address(const AirPacket& packet) {
  BitWriter writer;
  put_body(writer, packet);
  writer.put_bytes(packet_crc(packet));
  // One payload byte and a two-byte CRC in an enhanced packet make 9 + 8 + 16 = 33 bits, so 5
  // bytes with 7 zero bits at the end.
  return pack(writer.bits());
}

}  // namespace tevra_node::transceiver::simulator
