/*
 * Flattens a parsed advertisement into a byte record of fixed offsets, with multi-byte numbers
 * stored low byte first. describe_advertisement writes the leading fields itself, then three
 * writers fill in the structure table, the flags, name and transmit power entries, and the service
 * values with the URL text. Structures are located by pointer rather than by content, so the
 * advertisement's spans must point into the same PDU bytes that are passed along with it.
 */
#include "test/advertising_twin/records/advertisement_description.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tevra_node::fake_ble::advertising {
namespace {

namespace layout = description;

// The AD bytes start after the header and the address: 2 + 6 = 8 bytes into the PDU.
constexpr std::size_t kStructureOffset = kHeaderLength + kAddressLength;

// The offset of a structure's length byte from the first AD byte.
std::uint8_t offset_of(std::span<const std::uint8_t> data, std::span<const std::uint8_t> pdu) {
  // Two bytes, length and type, precede the data. For the first structure the data starts at PDU
  // byte 10, so the result is 10 - 2 - 8 = 0.
  return static_cast<std::uint8_t>(data.data() - 2 - (pdu.data() + kStructureOffset));
}

// The index of the structure whose whole bytes are `buffer`.
std::uint8_t index_of(const ReceivedAdvertisement& ad, std::span<const std::uint8_t> buffer) {
  for (std::size_t index = 0; index < ad.structures.size(); ++index) {
    // Comparing addresses tells apart two structures with identical bytes, which a comparison of
    // contents would not.
    if (ad.structures[index].data.data() == buffer.data() + 2) {
      return static_cast<std::uint8_t>(index);
    }
  }
  return layout::kNone;
}

// The index of the first structure of a type that sets the value `set`.
template <typename T>
std::uint8_t first_of(const ReceivedAdvertisement& ad, const std::optional<T>& set, auto matches) {
  // An unset value gives kNone without a search, even if a structure of that type is present.
  if (!set) return layout::kNone;
  for (std::size_t index = 0; index < ad.structures.size(); ++index) {
    if (matches(ad.structures[index])) return static_cast<std::uint8_t>(index);
  }
  return layout::kNone;
}

// Low byte first: 300 (0x012C) is stored as 2C 01. The value must fit 16 bits.
void write_u16(std::span<std::uint8_t> out, std::size_t at, std::size_t value) {
  out[at] = static_cast<std::uint8_t>(value & 0xFF);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Stores the IEEE 754 bits low byte first, so 1.0 (0x3F800000) becomes 00 00 80 3F.
void write_f32(std::span<std::uint8_t> out, std::size_t at, float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

void write_structures(const ReceivedAdvertisement& ad, std::span<const std::uint8_t> pdu,
                      std::span<std::uint8_t> out) {
  // Structures past kMaxStructures get no table entry, and the stored count is the capped one.
  const std::size_t count = std::min(ad.structures.size(), layout::kMaxStructures);
  out[layout::kCount] = static_cast<std::uint8_t>(count);
  for (std::size_t index = 0; index < count; ++index) {
    const AdStructure& structure = ad.structures[index];
    const std::size_t at = layout::kStructures + index * layout::kStructureSize;
    out[at] = structure.type;
    out[at + 1] = offset_of(structure.data, pdu);
    // The size as a length byte counts it, type included: one data byte gives 2.
    out[at + 2] = static_cast<std::uint8_t>(structure.data.size() + 1);
  }
}

void write_named(const ReceivedAdvertisement& ad, std::span<std::uint8_t> out) {
  const auto of_type = [](std::uint8_t type) {
    // An empty structure carries no value, so it is passed over in favour of a later one of the
    // same type.
    return [type](const AdStructure& s) { return s.type == type && !s.data.empty(); };
  };
  out[layout::kFirstFlags] = first_of(ad, ad.flags, of_type(kAdFlags));
  out[layout::kFirstName] = first_of(ad, ad.short_name, [](const AdStructure& s) {
    return s.type == kAdShortenedLocalName || s.type == kAdCompleteLocalName;
  });
  out[layout::kFirstTxPower] = first_of(ad, ad.tx_power, of_type(kAdTxPowerLevel));
  // Zero stands both for a real zero and for an absent value; only the index written above, kNone
  // when absent, tells them apart.
  out[layout::kFlags] = ad.flags.value_or(0);
  // The signed power keeps its bit pattern: -25 is stored as E7, and the reader has to restore the
  // sign.
  out[layout::kTxPower] = static_cast<std::uint8_t>(ad.tx_power.value_or(0));
}

void write_services(const ReceivedAdvertisement& ad, std::span<std::uint8_t> out) {
  out[layout::kFirstBattery] =
      ad.battery_charge ? index_of(ad, ad.battery_charge->buffer) : layout::kNone;
  out[layout::kBattery] = ad.battery_charge ? ad.battery_charge->data : 0;
  out[layout::kFirstTemperature] =
      ad.temperature ? index_of(ad, ad.temperature->buffer) : layout::kNone;
  write_f32(out, layout::kTemperature, ad.temperature ? ad.temperature->data : 0.0F);
  out[layout::kFirstUrl] = ad.url ? index_of(ad, ad.url->buffer) : layout::kNone;
  out[layout::kPaLevel] = ad.url ? static_cast<std::uint8_t>(ad.url->pa_level) : 0;
  // The text is cut to the room after kUrlText, and the length stored below is that of the cut
  // text.
  const std::size_t text =
      ad.url ? std::min(ad.url->data.size(), out.size() - layout::kUrlText) : 0;
  write_u16(out, layout::kUrlLength, text);
  // A nonzero length implies that `url` is set, so the dereference needs no check of its own.
  if (text > 0) std::memcpy(out.data() + layout::kUrlText, ad.url->data.data(), text);
}

}  // namespace

// The fixed extent of `out` makes the compiler hold callers to a full kSize buffer, which the
// writers rely on as they index without checks.
std::size_t describe_advertisement(const ReceivedAdvertisement& ad,
                                   std::span<const std::uint8_t> pdu,
                                   std::span<std::uint8_t, description::kSize> out) {
  out[layout::kType] = ad.type;
  out[layout::kBits] =
      static_cast<std::uint8_t>((ad.random_address ? layout::kRandomAddressBit : 0) |
                                (ad.truncated ? layout::kTruncatedBit : 0));
  std::copy(ad.mac_address.begin(), ad.mac_address.end(), out.begin() + layout::kMacAddress);
  write_structures(ad, pdu, out);
  write_named(ad, out);
  write_services(ad, out);
  return layout::kUrlText + (ad.url ? ad.url->data.size() : 0);
}

}  // namespace tevra_node::fake_ble::advertising
