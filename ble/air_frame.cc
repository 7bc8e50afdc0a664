/*
 * Converts between a PDU and the bytes the radio handles. Sending appends the CRC, whitens PDU and
 * CRC together and then reverses the bits of each byte; receiving undoes these steps in the
 * opposite order and accepts the PDU only if the CRC matches. Both directions need the same
 * channel index. The span functions do the work, and the vector functions allocate room and call
 * them.
 */
#include "ble/air_frame.h"

#include <algorithm>
#include <cstring>

#include "ble/data_whitening.h"
#include "ble/link_layer_crc.h"

namespace tevra_node::fake_ble::advertising {
namespace {

constexpr std::size_t kHeaderLength = 2;

void reverse_each(std::span<std::uint8_t> bytes) {
  for (std::uint8_t& byte : bytes) byte = reverse_bits(byte);
}

}  // namespace

std::size_t write_radio_payload(std::span<const std::uint8_t> pdu, std::uint8_t channel_index,
                                std::span<std::uint8_t> out) {
  const std::size_t length = pdu.size() + kCrcLength;
  if (out.size() < length) return 0;
  const std::span<std::uint8_t> payload = out.first(length);
  // The CRC first and a move, so that `out` may overlap `pdu`.
  const std::array<std::uint8_t, 3> crc = crc_octets(pdu);
  // The guard avoids handing memmove the null pointer an empty span may hold.
  if (!pdu.empty()) std::memmove(payload.data(), pdu.data(), pdu.size());
  std::copy(crc.begin(), crc.end(), payload.begin() + static_cast<std::ptrdiff_t>(pdu.size()));
  whiten(payload, channel_index);
  reverse_each(payload);
  return length;
}

std::vector<std::uint8_t> to_radio_payload(std::span<const std::uint8_t> pdu,
                                           std::uint8_t channel_index) {
  std::vector<std::uint8_t> payload(pdu.size() + kCrcLength);
  write_radio_payload(pdu, channel_index, payload);
  return payload;
}

std::size_t read_radio_payload(std::span<const std::uint8_t> payload, std::uint8_t channel_index,
                               std::span<std::uint8_t> out) {
  if (payload.size() < kHeaderLength + kCrcLength) return 0;
  if (out.size() < radio_pdu_capacity(payload.size())) return 0;
  // Working on a copy leaves the output untouched until the CRC has matched.
  std::array<std::uint8_t, kMaxPduLength + kCrcLength> buffer;
  const std::span<std::uint8_t> air =
      std::span(buffer).first(std::min(payload.size(), buffer.size()));
  std::copy_n(payload.begin(), air.size(), air.begin());
  reverse_each(air);
  whiten(air, channel_index);
  // The length byte is readable only after the whitening is undone. A value of 22 gives a 24-byte
  // PDU and needs 27 bytes; bytes beyond those are ignored.
  const std::size_t pdu_length = kHeaderLength + air[1];
  if (air.size() < pdu_length + kCrcLength) return 0;
  const std::span<const std::uint8_t> pdu = air.first(pdu_length);
  const std::array<std::uint8_t, 3> crc = crc_octets(pdu);
  if (!std::equal(crc.begin(), crc.end(), air.begin() + static_cast<std::ptrdiff_t>(pdu_length))) {
    return 0;
  }
  std::copy(pdu.begin(), pdu.end(), out.begin());
  return pdu_length;
}

std::optional<std::vector<std::uint8_t>> from_radio_payload(std::span<const std::uint8_t> payload,
                                                            std::uint8_t channel_index) {
  std::vector<std::uint8_t> pdu(radio_pdu_capacity(payload.size()));
  const std::size_t length = read_radio_payload(payload, channel_index, pdu);
  // An accepted PDU has at least its 2 header bytes, so 0 is free to mean none.
  if (length == 0) return std::nullopt;
  pdu.resize(length);
  return pdu;
}

}  // namespace tevra_node::fake_ble::advertising
