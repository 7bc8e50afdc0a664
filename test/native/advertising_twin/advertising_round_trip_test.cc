// The whole road on random fields: build_pdu -> to_radio_payload on each
// advertising channel -> from_radio_payload -> parse_pdu gives the fields
// back, and one flipped bit anywhere in the payload is refused.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ble/air_frame.h"
#include "test/advertising_twin/records/advertisement_parser.h"
#include "test/advertising_twin/records/advertising_pdu.h"
#include "test/native/hex.h"

namespace tevra_node::fake_ble::advertising {
namespace {

using test_support::hex;

// Holds the bytes that the name and services in `fields` refer to, so it has to live as long as
// they are used. Moving it keeps the vectors' buffers in place; a copy's fields would still refer
// to the source's buffers.
struct RandomFields {
  PduFields fields;
  std::vector<std::uint8_t> name;
  std::vector<std::uint8_t> services;
  std::uint8_t battery = 0;
};

// Fields whose PDU fits the radio: at most 21 bytes of advertising data.
RandomFields random_fields(std::mt19937& random) {
  RandomFields r;
  auto byte = [&random] { return static_cast<std::uint8_t>(random() & 0xFF); };
  const std::uint8_t types[] = {0, 2, 6};
  r.fields.type = types[random() % 3];
  r.fields.random_address = random() % 2 == 1;
  for (std::uint8_t& b : r.fields.mac_address) b = byte();
  if (random() % 2) r.fields.flags = byte();
  if (random() % 2) r.fields.tx_power = static_cast<std::int8_t>(byte());
  // Two times in three there is a name, of 0 to 5 letters, so a name that is present but empty is
  // covered apart from no name.
  if (random() % 3) {
    r.name.resize(random() % 6);
    for (std::uint8_t& b : r.name) b = static_cast<std::uint8_t>('a' + random() % 26);
    r.fields.short_name = std::span<const std::uint8_t>(r.name);
  }
  if (random() % 2) {
    r.battery = byte();
    // The longest data is 18 bytes: flags 3, power 3, name 2 + 5 and this structure of 5.
    r.services = {0x04, 0x16, 0x0F, 0x18, r.battery};
  }
  // Set only after the vector has its final content, because assigning to it can move its buffer.
  r.fields.services = r.services;
  return r;
}

TEST(AdvertisingRoundTrip, GivesTheFieldsBackOnEveryChannel) {
  // A fixed seed gives the same fields on every run, so a failing round can be repeated.
  std::mt19937 random(11);
  for (int round = 0; round < 500; ++round) {
    const RandomFields r = random_fields(random);
    const auto pdu = build_pdu(r.fields);
    ASSERT_TRUE(pdu.has_value());
    for (const std::uint8_t channel : {37, 38, 39}) {
      std::vector<std::uint8_t> payload = to_radio_payload(*pdu, channel);
      ASSERT_LE(payload.size(), kMaxRadioPayload);
      payload.resize(kMaxRadioPayload, 0);  // as the radio hands it back
      const auto received = from_radio_payload(payload, channel);
      ASSERT_TRUE(received.has_value()) << hex(*pdu) << " on channel " << int{channel};
      ASSERT_EQ(*received, *pdu);
      const ReceivedAdvertisement ad = parse_pdu(*received);
      EXPECT_EQ(ad.type, r.fields.type);
      EXPECT_EQ(ad.random_address, r.fields.random_address);
      EXPECT_EQ(ad.mac_address, r.fields.mac_address);
      EXPECT_EQ(ad.flags, r.fields.flags);
      EXPECT_EQ(ad.tx_power, r.fields.tx_power);
      EXPECT_EQ(ad.short_name.has_value(), r.fields.short_name.has_value());
      if (ad.short_name) {
        EXPECT_EQ(std::vector<std::uint8_t>(ad.short_name->begin(), ad.short_name->end()), r.name);
      }
      // Presence is judged by the services, not by the battery value, since 0 is also a valid
      // random charge.
      EXPECT_EQ(ad.battery_charge.has_value(), !r.services.empty());
      if (ad.battery_charge) {
        EXPECT_EQ(ad.battery_charge->data, r.battery);
      }
      EXPECT_FALSE(ad.truncated);
    }
  }
}

TEST(AdvertisingRoundTrip, RefusesAnyFlippedBit) {
  std::mt19937 random(38);
  for (int round = 0; round < 50; ++round) {
    const RandomFields r = random_fields(random);
    const std::uint8_t channel = static_cast<std::uint8_t>(37 + random() % 3);
    // The payload is not resized to the radio's full size here, so the loop flips bits of the
    // frame itself and none of the zero padding.
    const std::vector<std::uint8_t> payload = to_radio_payload(*build_pdu(r.fields), channel);
    for (std::size_t bit = 0; bit < payload.size() * 8; ++bit) {
      std::vector<std::uint8_t> flipped = payload;
      // Bit 13, for example, is mask 0x20 in byte 1.
      flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      EXPECT_FALSE(from_radio_payload(flipped, channel).has_value()) << "bit " << bit;
    }
  }
}

}  // namespace
}  // namespace tevra_node::fake_ble::advertising
