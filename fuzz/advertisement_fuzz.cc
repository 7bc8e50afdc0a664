// The receive path on any bytes: un-framing a radio payload
// (from_radio_payload) and parsing a PDU (parse_pdu), both of which read
// what came over the air. The first input byte picks the channel index
// (0 to 39); the rest is the payload, and is also parsed as a PDU itself.
//
// Checked:
// - un-framing yields a PDU only when it has its header, the length it
//   declares and a matching CRC: the PDU is 2 + length bytes, and framing
//   it again gives back exactly the payload's leading bytes;
// - parsable_pdu holds exactly when the bytes hold a header, a length of at
//   least 6 and the declared bytes;
// - the parse: the type and TxAdd bit of the header, the address reversed,
//   every structure inside the advertising data in order, one after
//   another, with its length byte and type; truncated exactly when a length
//   byte runs past the end; no structure for PDU types without advertising
//   data; every named value taken from the first structure of its kind;
//   the URL text decoded from the whole body; bytes after the declared
//   length never read (the PDU is parsed from an exact-size heap copy that
//   ends there, so AddressSanitizer sees any read past it);
// - the description of the parse (written to an exact-size heap array):
//   every structure's type, offset and length byte, the named values'
//   structure indexes, and the URL text, as the parse has them;
// - framing a parsable PDU that fits the radio and un-framing it again gives
//   the PDU back on its channel.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ble/air_frame.h"
#include "ble/url_service.h"
#include "fuzz/check.h"
#include "test/advertising_twin/records/advertisement_description.h"
#include "test/advertising_twin/records/advertisement_parser.h"

namespace advertising = tevra_node::fake_ble::advertising;

namespace {

bool inside(std::span<const std::uint8_t> part, std::span<const std::uint8_t> whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

void check_unframing(std::span<const std::uint8_t> payload, std::uint8_t channel) {
  const std::optional<std::vector<std::uint8_t>> pdu =
      advertising::from_radio_payload(payload, channel);
  if (!pdu) return;
  FUZZ_CHECK(pdu->size() >= 2 && pdu->size() == 2 + std::size_t{(*pdu)[1]});
  FUZZ_CHECK(payload.size() >= pdu->size() + 3);
  const std::vector<std::uint8_t> framed = advertising::to_radio_payload(*pdu, channel);
  FUZZ_CHECK(std::equal(framed.begin(), framed.end(), payload.begin()));
}

// The first structure of `type` (and, for service data, of that UUID).
const advertising::AdStructure* first_of(const advertising::ReceivedAdvertisement& ad,
                                         std::uint8_t type, std::uint16_t uuid = 0) {
  for (const advertising::AdStructure& s : ad.structures) {
    if (s.type != type) continue;
    if (type != 0x16) return &s;
    if (s.data.size() >= 2 && (s.data[0] | s.data[1] << 8) == uuid) return &s;
  }
  return nullptr;
}

void check_structures(const advertising::ReceivedAdvertisement& ad,
                      std::span<const std::uint8_t> data) {
  std::size_t at = 0;
  for (const advertising::AdStructure& s : ad.structures) {
    FUZZ_CHECK(at < data.size() && data[at] != 0);
    FUZZ_CHECK(s.type == data[at + 1] && s.data.size() + 1 == data[at]);
    FUZZ_CHECK(s.data.data() == data.data() + at + 2);
    at += std::size_t{data[at]} + 1;
  }
  const bool ended = at == data.size() || data[at] == 0;
  FUZZ_CHECK(ad.truncated == !ended);
  if (ad.truncated) FUZZ_CHECK(at + data[at] >= data.size());
}

// A one-byte value (flags, TX power): from the first structure of its type
// that carries a byte; absent when there is none.
void check_byte_value(const advertising::ReceivedAdvertisement& ad, std::uint8_t type,
                      std::optional<std::uint8_t> value) {
  std::optional<std::uint8_t> expected;
  for (const advertising::AdStructure& s : ad.structures) {
    if (s.type == type && !s.data.empty()) {
      expected = s.data[0];
      break;
    }
  }
  FUZZ_CHECK(value == expected);
}

void check_named_values(const advertising::ReceivedAdvertisement& ad) {
  check_byte_value(ad, 0x01, ad.flags);
  std::optional<std::uint8_t> power;
  if (ad.tx_power) power = static_cast<std::uint8_t>(*ad.tx_power);
  check_byte_value(ad, 0x0A, power);
  const auto name = std::find_if(
      ad.structures.begin(), ad.structures.end(),
      [](const advertising::AdStructure& s) { return s.type == 0x08 || s.type == 0x09; });
  FUZZ_CHECK(ad.short_name.has_value() == (name != ad.structures.end()));
  if (ad.short_name) FUZZ_CHECK(ad.short_name->data() == name->data.data());
  if (const advertising::AdStructure* url = first_of(ad, 0x16, 0xFEAA)) {
    if (url->data.size() >= 4 && url->data[2] == 0x10) {
      FUZZ_CHECK(ad.url.has_value());
      FUZZ_CHECK(ad.url->buffer.data() + 2 == url->data.data());
      FUZZ_CHECK(ad.url->data ==
                 tevra_node::fake_ble::services::decode_url_body(url->data.subspan(4)));
      FUZZ_CHECK(ad.url->pa_level == static_cast<std::int8_t>(url->data[3]));
    }
  }
  if (const advertising::AdStructure* battery = first_of(ad, 0x16, 0x180F)) {
    if (battery->data.size() >= 3) FUZZ_CHECK(ad.battery_charge->data == battery->data[2]);
  }
  if (ad.temperature) FUZZ_CHECK(ad.temperature->buffer.size() >= 8);
}

// The index of the structure whose data starts at `data`.
std::uint8_t index_of(const advertising::ReceivedAdvertisement& ad, const std::uint8_t* data) {
  for (std::size_t i = 0; i < ad.structures.size(); ++i) {
    if (ad.structures[i].data.data() == data) return static_cast<std::uint8_t>(i);
  }
  return 255;
}

void check_description(const advertising::ReceivedAdvertisement& ad,
                       std::span<const std::uint8_t> pdu) {
  namespace layout = advertising::description;
  auto heap = std::make_unique<std::uint8_t[]>(layout::kSize);
  const std::span<std::uint8_t, layout::kSize> d(heap.get(), layout::kSize);
  const std::size_t length = advertising::describe_advertisement(ad, pdu, d);
  FUZZ_CHECK(d[layout::kType] == ad.type && d[layout::kCount] == ad.structures.size());
  FUZZ_CHECK(((d[layout::kBits] & layout::kTruncatedBit) != 0) == ad.truncated);
  for (std::size_t i = 0; i < ad.structures.size(); ++i) {
    const advertising::AdStructure& s = ad.structures[i];
    const std::size_t at = layout::kStructures + i * layout::kStructureSize;
    FUZZ_CHECK(d[at] == s.type && d[at + 2] == s.data.size() + 1);
    FUZZ_CHECK(pdu.data() + 8 + d[at + 1] + 2 == s.data.data());
  }
  const auto named = [&](std::size_t at, bool present, const std::uint8_t* data) {
    FUZZ_CHECK(d[at] == (present ? index_of(ad, data) : layout::kNone));
  };
  named(layout::kFirstName, ad.short_name.has_value(),
        ad.short_name ? ad.short_name->data() : nullptr);
  named(layout::kFirstBattery, ad.battery_charge.has_value(),
        ad.battery_charge ? ad.battery_charge->buffer.data() + 2 : nullptr);
  named(layout::kFirstUrl, ad.url.has_value(), ad.url ? ad.url->buffer.data() + 2 : nullptr);
  named(layout::kFirstTemperature, ad.temperature.has_value(),
        ad.temperature ? ad.temperature->buffer.data() + 2 : nullptr);
  FUZZ_CHECK((d[layout::kFirstFlags] != layout::kNone) == ad.flags.has_value());
  FUZZ_CHECK((d[layout::kFirstTxPower] != layout::kNone) == ad.tx_power.has_value());
  if (ad.flags) FUZZ_CHECK(d[layout::kFlags] == *ad.flags);
  const std::size_t text = d[layout::kUrlLength] | std::size_t{d[layout::kUrlLength + 1]} << 8;
  FUZZ_CHECK(text == (ad.url ? ad.url->data.size() : 0) && length == layout::kUrlText + text);
  if (ad.url) {
    const auto same = [](char c, std::uint8_t byte) {
      return static_cast<std::uint8_t>(c) == byte;
    };
    FUZZ_CHECK(
        std::equal(ad.url->data.begin(), ad.url->data.end(), d.begin() + layout::kUrlText, same));
  }
}

void check_parse(std::span<const std::uint8_t> input, std::uint8_t channel) {
  const bool parsable =
      input.size() >= 2 && input[1] >= 6 && input.size() >= 2 + std::size_t{input[1]};
  FUZZ_CHECK(advertising::parsable_pdu(input) == parsable);
  if (!parsable) return;
  const std::size_t length = 2 + std::size_t{input[1]};
  auto copy = std::make_unique<std::uint8_t[]>(length);
  std::copy_n(input.begin(), length, copy.get());
  const std::span<const std::uint8_t> pdu(copy.get(), length);
  const advertising::ReceivedAdvertisement ad = advertising::parse_pdu(pdu);
  FUZZ_CHECK(ad.type == (pdu[0] & 0x0F) && ad.random_address == ((pdu[0] & 0x40) != 0));
  FUZZ_CHECK(std::equal(ad.mac_address.begin(), ad.mac_address.end(),
                        std::make_reverse_iterator(pdu.begin() + 8)));
  for (const advertising::AdStructure& s : ad.structures) FUZZ_CHECK(inside(s.data, pdu));
  if (!advertising::carries_advertising_data(ad.type)) {
    FUZZ_CHECK(ad.structures.empty() && !ad.truncated && !ad.flags && !ad.url);
  } else {
    check_structures(ad, pdu.subspan(8));
    check_named_values(ad);
  }
  check_description(ad, pdu);
  if (length + 3 <= advertising::kMaxRadioPayload) {
    const auto back =
        advertising::from_radio_payload(advertising::to_radio_payload(pdu, channel), channel);
    FUZZ_CHECK(back.has_value() && std::equal(back->begin(), back->end(), pdu.begin(), pdu.end()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto channel = static_cast<std::uint8_t>(data[0] % 40);
  // An exact-size heap copy, so that AddressSanitizer sees any read past it.
  std::vector<std::uint8_t> payload(data + 1, data + size);
  check_unframing(payload, channel);
  check_parse(payload, channel);
  return 0;
}
