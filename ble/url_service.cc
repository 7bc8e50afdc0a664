#include "ble/url_service.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace tevra_node::fake_ble::services {
namespace {

constexpr std::size_t kLengthOffset = 0;
constexpr std::size_t kPaLevelOffset = 5;
constexpr std::size_t kBodyOffset = 6;
constexpr std::size_t kEnd = 18;  // one past the last body byte

// Scheme codes 0 to 3, valid only as the first body byte.
constexpr std::array<std::string_view, 4> kSchemes = {"http://www.", "https://www.", "http://",
                                                      "https://"};

// Expansion codes 0 to 13, in the order they are tried: each text with a
// trailing slash comes before its bare form.
constexpr std::array<std::string_view, 14> kExpansions = {
    ".com/", ".org/", ".edu/", ".net/", ".info/", ".biz/", ".gov/",
    ".com",  ".org",  ".edu",  ".net",  ".info",  ".biz",  ".gov"};

// The code of the first entry of `table` that `text` begins with.
template <std::size_t N>
std::optional<std::uint8_t> leading_entry(const std::array<std::string_view, N>& table,
                                          std::string_view text) {
  for (std::size_t code = 0; code < N; ++code) {
    if (text.starts_with(table[code])) return static_cast<std::uint8_t>(code);
  }
  return std::nullopt;
}

// The number of bytes of the UTF-8 sequence that `lead` starts; 0 for a
// byte that starts none (a continuation byte, F8 to FF).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  return 0;
}

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

bool starts_whole_sequence(std::string_view text, std::size_t length) {
  if (length == 0 || length > text.size()) return false;
  return std::all_of(text.begin() + 1, text.begin() + length, is_continuation);
}

// Takes the first character off `text` (not empty) and returns its code
// point. A byte that starts no sequence, or whose sequence is cut short by
// the end of the text or by a byte that is no continuation, stands for
// itself: one byte, its value as the code point. Nothing past the end of
// `text` is read. Beyond that the text is not validated: overlong forms,
// surrogates and values above U+10FFFF decode as their bits say.
std::uint32_t take_code_point(std::string_view& text) {
  const auto lead = static_cast<unsigned char>(text.front());
  const std::size_t length = sequence_length(lead);
  if (!starts_whole_sequence(text, length)) {
    text.remove_prefix(1);
    return lead;
  }
  std::uint32_t code_point = length == 1 ? lead : lead & (0xFFu >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    code_point = code_point << 6 | (static_cast<unsigned char>(text[i]) & 0x3Fu);
  }
  text.remove_prefix(length);
  return code_point;
}

// Takes an expansion text or one character off `text` (not empty) and
// returns its body byte.
std::uint8_t take_body_byte(std::string_view& text) {
  if (const auto code = leading_entry(kExpansions, text)) {
    text.remove_prefix(kExpansions[*code].size());
    return *code;
  }
  return static_cast<std::uint8_t>(take_code_point(text) & 0xFF);
}

// Every scheme and expansion text is 4 to 16 bytes long, so that append
// copies it with two fixed-size copies.
constexpr bool fits_append(std::string_view text) { return text.size() >= 4 && text.size() <= 16; }
static_assert(std::all_of(kSchemes.begin(), kSchemes.end(), fits_append));
static_assert(std::all_of(kExpansions.begin(), kExpansions.end(), fits_append));

// Appends `text`, 4 to 16 bytes long, at `out[at]`; the new end. The two
// copies may overlap; they compile to a few moves, where a copy of any
// length would call memcpy.
std::size_t append(char* out, std::size_t at, std::string_view text) {
  const std::size_t n = text.size();
  const char* from = text.data();
  if (n >= 8) {
    std::memcpy(out + at, from, 8);
    std::memcpy(out + at + n - 8, from + n - 8, 8);
  } else {
    std::memcpy(out + at, from, 4);
    std::memcpy(out + at + n - 4, from + n - 4, 4);
  }
  return at + n;
}

// Appends the text of one body byte that is not a scheme code.
std::size_t append_decoded(char* out, std::size_t at, std::uint8_t byte) {
  if (byte < kExpansions.size()) return append(out, at, kExpansions[byte]);
  if (byte < 0x80) {
    out[at] = static_cast<char>(byte);
    return at + 1;
  }
  // U+0080 to U+00FF, two bytes of UTF-8
  out[at] = static_cast<char>(0xC0 | byte >> 6);
  out[at + 1] = static_cast<char>(0x80 | (byte & 0x3F));
  return at + 2;
}

// Writes the text of `body` to `out`, which has room for
// decoded_url_capacity(body.size()) bytes; its length. Inlined into
// UrlService::decode, which every read of `data` calls.
[[gnu::always_inline]] inline std::size_t decode_body(std::span<const std::uint8_t> body,
                                                      char* out) {
  std::size_t length = 0;
  if (!body.empty() && body.front() < kSchemes.size()) {
    length = append(out, length, kSchemes[body.front()]);
    body = body.subspan(1);
  }
  for (const std::uint8_t byte : body) length = append_decoded(out, length, byte);
  return length;
}

}  // namespace

std::string decode_url_body(std::span<const std::uint8_t> body) {
  std::string text(decoded_url_capacity(body.size()), '\0');
  text.resize(decode_body(body, text.data()));
  return text;
}

UrlService::UrlService() : bytes_{0x00, 0x16, 0xAA, 0xFE, 0x10, 0xE7} {}

std::span<const std::uint8_t> UrlService::bytes() const {
  return std::span(bytes_).first(std::size_t{bytes_[kLengthOffset]} + 1);
}

std::span<const std::uint8_t> UrlService::body() const {
  const std::size_t end = std::size_t{bytes_[kLengthOffset]} + 1;
  if (end <= kBodyOffset) return {};  // no URL, or an empty one
  return std::span(bytes_).subspan(kBodyOffset, end - kBodyOffset);
}

std::size_t UrlService::decode(std::span<char, kMaxTextLength> out) const {
  return decode_body(body(), out.data());
}

std::string UrlService::data() const {
  std::array<char, kMaxTextLength> text;
  return std::string(text.data(), decode(text));
}

void UrlService::set_data(std::string_view url) {
  std::size_t write = kBodyOffset;
  if (const auto scheme = leading_entry(kSchemes, url)) {
    bytes_[write++] = *scheme;
    url.remove_prefix(kSchemes[*scheme].size());
  }
  while (!url.empty() && write < kEnd) bytes_[write++] = take_body_byte(url);
  bytes_[kLengthOffset] = static_cast<std::uint8_t>(write - 1);
}

std::int8_t UrlService::pa_level() const {
  return static_cast<std::int8_t>(bytes_[kPaLevelOffset]);
}

void UrlService::set_pa_level(std::int8_t dbm) {
  bytes_[kPaLevelOffset] = static_cast<std::uint8_t>(dbm);
}

}  // namespace tevra_node::fake_ble::services
