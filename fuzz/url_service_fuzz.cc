// The URL encoder and decoder of the URL service record, on any text.
//
// Checked after every assignment:
// - the structure: length byte 5 to 17, buffer of length byte + 1 bytes,
//   fixed header 16 AA FE 10, transmit power byte untouched;
// - the decoder against the decoding rules, byte by byte;
// - decode of encode is stable: the decoded text, assigned again, reads back
//   unchanged (but for a text that begins with .com/, .org/, .edu/ or .net/,
//   whose first body byte reads as a scheme; and when the new encoding takes
//   more than the body holds, as the scheme "http://www." taking the full
//   stop of ".info/" in "http://" "www" ".info/", it reads back as a leading
//   part of it), and a second round changes nothing at all;
// - a text of characters U+000E to U+00FF that fits the body reads back as
//   itself;
// - in a text that holds no full stop and does not begin with h (so no
//   expansion or scheme applies), every character, of one to four UTF-8
//   bytes, is stored as the low 8 bits of its code point.
// The record lives on the heap, so AddressSanitizer sees any byte read or
// written outside it; the text is an exact-size heap copy for the same
// reason.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ble/url_service.h"
#include "fuzz/check.h"

using tevra_node::fake_ble::services::UrlService;

namespace {

constexpr std::array<std::string_view, 4> kSchemes = {"http://www.", "https://www.", "http://",
                                                      "https://"};
constexpr std::array<std::string_view, 14> kExpansions = {
    ".com/", ".org/", ".edu/", ".net/", ".info/", ".biz/", ".gov/",
    ".com",  ".org",  ".edu",  ".net",  ".info",  ".biz",  ".gov"};

void append_utf8(std::string& text, std::uint32_t code_point) {
  const auto byte = [&text](std::uint32_t value) { text += static_cast<char>(value); };
  if (code_point < 0x80) {
    byte(code_point);
  } else if (code_point < 0x800) {
    byte(0xC0 | code_point >> 6);
    byte(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    byte(0xE0 | code_point >> 12);
    byte(0x80 | (code_point >> 6 & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  } else {
    byte(0xF0 | code_point >> 18);
    byte(0x80 | (code_point >> 12 & 0x3F));
    byte(0x80 | (code_point >> 6 & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  }
}

// The text that the decoding rules give for a structure.
std::string decoded(std::span<const std::uint8_t> bytes) {
  std::string text;
  const std::size_t body_end = std::size_t{bytes[0]} + 1;
  std::size_t at = 6;
  if (body_end > at && bytes[at] < kSchemes.size()) text += kSchemes[bytes[at++]];
  for (; at < body_end; ++at) {
    if (bytes[at] < kExpansions.size()) {
      text += kExpansions[bytes[at]];
    } else {
      append_utf8(text, bytes[at]);
    }
  }
  return text;
}

void check_structure(const UrlService& service, std::int8_t power) {
  std::span<const std::uint8_t> bytes = service.bytes();
  FUZZ_CHECK(!bytes.empty());
  const std::uint8_t length = bytes[0];
  FUZZ_CHECK(length >= 5 && length <= 17);
  FUZZ_CHECK(bytes.size() == std::size_t{length} + 1);
  FUZZ_CHECK(bytes[1] == 0x16 && bytes[2] == 0xAA && bytes[3] == 0xFE && bytes[4] == 0x10);
  FUZZ_CHECK(bytes[5] == static_cast<std::uint8_t>(power));
  FUZZ_CHECK(service.pa_level() == power);
  const std::string text = service.data();
  FUZZ_CHECK(text.size() <= 78);
  FUZZ_CHECK(text == decoded(bytes));
}

// The text read back after assigning `text` to a new record, and whether
// the body was filled (so the text may have been cut).
std::pair<std::string, bool> round_trip(std::string_view text) {
  auto service = std::make_unique<UrlService>();
  std::vector<char> copy(text.begin(), text.end());
  service->set_data(std::string_view(copy.data(), copy.size()));
  check_structure(*service, -25);
  return {service->data(), service->bytes()[0] == 17};
}

bool reads_as_scheme(std::string_view text) {
  for (std::size_t code = 0; code < kSchemes.size(); ++code) {
    if (text.starts_with(kExpansions[code])) return true;
  }
  return false;
}

// A text of characters U+000E to U+00FF made from the input bytes.
std::string in_range_text(std::span<const std::uint8_t> input) {
  std::string text;
  for (const std::uint8_t byte : input) append_utf8(text, 0x0E + byte % (0x100 - 0x0E));
  return text;
}

// Characters of any code point but the full stop and the surrogates, three
// input bytes each; returns the text and the body it must be stored as.
std::pair<std::string, std::vector<std::uint8_t>> plain_text(std::span<const std::uint8_t> input) {
  std::string text;
  std::vector<std::uint8_t> body;
  for (std::size_t at = 0; at + 3 <= input.size(); at += 3) {
    std::uint32_t code_point =
        (input[at] | std::uint32_t{input[at + 1]} << 8 | std::uint32_t{input[at + 2]} << 16) %
        0x110000;
    if (code_point >= 0xD800 && code_point < 0xE000) code_point -= 0x800;
    if (code_point == '.' || (text.empty() && code_point == 'h')) continue;
    append_utf8(text, code_point);
    if (body.size() < 12) body.push_back(static_cast<std::uint8_t>(code_point & 0xFF));
  }
  return {text, body};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto power = input.ConsumeIntegral<std::int8_t>();
  const bool assign_first = input.ConsumeBool();
  const std::string earlier = input.ConsumeRandomLengthString(24);
  const std::vector<std::uint8_t> text_bytes = input.ConsumeRemainingBytes<std::uint8_t>();

  auto service = std::make_unique<UrlService>();
  service->set_pa_level(power);
  FUZZ_CHECK(service->bytes().size() == 1 && service->bytes()[0] == 0x00);
  (void)service->data();  // no URL yet: must read nothing outside the record
  if (assign_first) {
    service->set_data(earlier);
    check_structure(*service, power);
  }
  std::vector<char> text(text_bytes.begin(), text_bytes.end());
  service->set_data(std::string_view(text.data(), text.size()));
  check_structure(*service, power);

  const std::string first = service->data();
  const auto [second, full] = round_trip(first);
  if (!reads_as_scheme(first)) FUZZ_CHECK(full ? first.starts_with(second) : second == first);
  FUZZ_CHECK(round_trip(second).first == second);

  const std::string in_range = in_range_text(text_bytes);
  auto fresh = std::make_unique<UrlService>();
  fresh->set_data(in_range);
  if (fresh->bytes()[0] < 17 && !reads_as_scheme(in_range)) FUZZ_CHECK(fresh->data() == in_range);

  const auto [plain, body] = plain_text(text_bytes);
  auto stored = std::make_unique<UrlService>();
  stored->set_data(plain);
  const std::span<const std::uint8_t> bytes = stored->bytes();
  FUZZ_CHECK(bytes.size() == 6 + body.size());
  FUZZ_CHECK(std::equal(body.begin(), body.end(), bytes.begin() + 6));
  return 0;
}
