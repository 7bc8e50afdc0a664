/*
 * Lays out PDU fields as bytes in a buffer whose size is settled beforehand. write_pdu compares
 * the computed lengths with the limits first, because Writer relies on the caller for room and the
 * header's length byte goes out before the data it counts. advertising_data_length must therefore
 * match the structures written, byte for byte. build_pdu allocates exactly the computed size and
 * leaves the refusal to write_pdu.
 */
#include "test/advertising_twin/records/advertising_pdu.h"

#include <algorithm>

namespace tevra_node::fake_ble::advertising {
namespace {

constexpr std::uint8_t kTxAddBit = 0x40;

// Appends bytes at the front of a span the caller sized.
class Writer {
 public:
  explicit Writer(std::span<std::uint8_t> out) : out_(out) {}

  void byte(std::uint8_t value) { out_[at_++] = value; }
  template <typename Range>
  void bytes(const Range& values) {
    for (const std::uint8_t value : values) byte(value);
  }
  void structure(std::uint8_t type, std::span<const std::uint8_t> data) {
    // Counts the type byte but not itself: one flags byte makes 02 01 and the value.
    byte(static_cast<std::uint8_t>(data.size() + 1));
    byte(type);
    bytes(data);
  }
  std::size_t written() const { return at_; }

 private:
  std::span<std::uint8_t> out_;
  std::size_t at_ = 0;
};

}  // namespace

std::size_t advertising_data_length(const PduFields& fields) {
  std::size_t length = fields.services.size();
  if (fields.flags) length += 3;
  // Length and type take 2 bytes, so a 4-byte name adds 6, and a name that is set but empty still
  // adds 2.
  if (fields.short_name) length += 2 + fields.short_name->size();
  if (fields.tx_power) length += 3;
  return length;
}

std::size_t pdu_length(const PduFields& fields) {
  return kHeaderLength + kAddressLength + advertising_data_length(fields);
}

std::size_t write_pdu(const PduFields& fields, std::span<std::uint8_t> out) {
  const std::size_t data_length = advertising_data_length(fields);
  if (data_length > kMaxAdvertisingData || out.size() < pdu_length(fields)) return 0;
  Writer pdu(out);
  pdu.byte(
      static_cast<std::uint8_t>((fields.type & 0x0F) | (fields.random_address ? kTxAddBit : 0)));
  pdu.byte(static_cast<std::uint8_t>(kAddressLength + data_length));
  for (auto byte = fields.mac_address.rbegin(); byte != fields.mac_address.rend(); ++byte) {
    pdu.byte(*byte);
  }
  if (fields.flags) pdu.structure(kAdFlags, std::span(&*fields.flags, 1));
  if (fields.short_name) pdu.structure(kAdShortenedLocalName, *fields.short_name);
  if (fields.tx_power) {
    // A named byte, since the span needs storage that lasts through the call.
    const auto power = static_cast<std::uint8_t>(*fields.tx_power);
    pdu.structure(kAdTxPowerLevel, std::span(&power, 1));
  }
  pdu.bytes(fields.services);
  return pdu.written();
}

std::optional<std::vector<std::uint8_t>> build_pdu(const PduFields& fields) {
  std::vector<std::uint8_t> pdu(pdu_length(fields));
  // Zero can only mean refusal, as a written PDU has at least 8 bytes.
  if (write_pdu(fields, pdu) == 0) return std::nullopt;
  return pdu;
}

}  // namespace tevra_node::fake_ble::advertising
