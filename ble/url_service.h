// The URL service record: one advertising data structure of type Service
// Data - 16-bit UUID under the Eddystone UUID 0xFEAA, laid out as an
// Eddystone-URL frame with its transmit power and compressed URL.
//
// The bytes live in a fixed array of 18; the structure is its first L + 1
// bytes, L being the length byte. A new record holds no URL (L = 0); the
// first URL assignment, even of the empty text, sets L to 5 plus the body
// length, 5 to 17. Body bytes behind a shorter URL keep their old values but
// are never output or decoded.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tevra_node::fake_ble::services {

// The most bytes of text that a URL body of `body_length` bytes decodes to:
// a 12-byte scheme prefix, then at most 6 bytes (an expansion) per byte.
constexpr std::size_t decoded_url_capacity(std::size_t body_length) { return 12 + 6 * body_length; }

// The text of an Eddystone-URL body of any length (an optional scheme code,
// then encoded characters), by the decoding rules of UrlService::data. A
// received frame may carry a longer body than a record holds.
std::string decode_url_body(std::span<const std::uint8_t> body);

class UrlService {
 public:
  // No URL, transmit power -25 dBm: 00 16 AA FE 10 E7, body bytes zero.
  UrlService();

  // The structure: the single byte 00 while there is no URL, else 6 to 18 bytes.
  std::span<const std::uint8_t> bytes() const;
  // The longest text a record decodes to: a 12-byte scheme prefix and
  // eleven 6-byte expansions.
  static constexpr std::size_t kMaxTextLength = decoded_url_capacity(11);
  // The URL as UTF-8, expanded from the body; empty while there is no URL.
  std::string data() const;
  // The same text written into `out`, without allocating; its length.
  std::size_t decode(std::span<char, kMaxTextLength> out) const;
  // Compresses `url` into the body: a scheme code for a leading scheme
  // prefix, an expansion code for each expansion text met on the walk, and
  // the low 8 bits of the code point of every other character. Whatever
  // does not fit the 12 body bytes is dropped. Any bytes are accepted.
  void set_data(std::string_view url);

  std::int8_t pa_level() const;  // transmit power at 0 m, in dBm
  void set_pa_level(std::int8_t dbm);

 private:
  std::span<const std::uint8_t> body() const;

  std::array<std::uint8_t, 18> bytes_;
};

}  // namespace tevra_node::fake_ble::services
