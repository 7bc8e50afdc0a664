/*
 * Checks how a URL record packs a URL into at most twelve body bytes and unpacks it again. A table
 * of worked rows fixes the expected bytes, and smaller tests cover view ends, leftover body bytes,
 * transmit power and copies. A second encoder and decoder, written with plain searches, then
 * predicts the result for 20000 generated URLs, and the record must agree with it on both the
 * bytes and the text read back. The last tests pass bodies straight to `decode_url_body`, which
 * also takes more bytes than a record holds.
 */
#include "ble/url_service.h"

#include <gtest/gtest.h>

#include "test/native/hex.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tevra_node::fake_ble::services {
namespace {

using namespace std::string_literals;

using tevra_node::test_support::hex;

// Goes by the size of the view, not by a terminator, so URLs with embedded zero bytes are shown
// whole.
std::string hex(std::string_view text) {
  return hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Until a URL is set, the record is a lone zero length byte, yet it already has a transmit power
// of -25, which later appears as E7 (256 - 25 = 231).
TEST(UrlService, NewRecordHoldsNoUrl) {
  const UrlService url;
  EXPECT_EQ(hex(url.bytes()), "00");
  EXPECT_EQ(url.data(), "");
  EXPECT_EQ(url.pa_level(), -25);
}

// `url` and `read` are std::string because some rows contain U+0000, which would end a C string
// early.
struct EncodeCase {
  std::string url;
  const char* bytes;  // the whole structure
  std::string read;   // what `data` gives back
};

// GoogleTest finds this overload by argument-dependent lookup. Hex keeps control characters and
// malformed UTF-8 out of the test log.
void PrintTo(const EncodeCase& c, std::ostream* out) { *out << "url bytes " << hex(c.url); }

// The first byte is 5 plus the body length. In the first row the body is 01, seven letters and 00,
// nine bytes, so the length is 14, or 0E. A literal such as "a\xC3" is split before "A" because a
// hex escape would otherwise take the A as another digit.
const EncodeCase kEncodeCases[] = {
    // Schemes, longest first for each protocol, case-sensitive.
    {"https://www.example.com/", "0E 16 AA FE 10 E7 01 65 78 61 6D 70 6C 65 00",
     "https://www.example.com/"},
    {"http://example.com", "0E 16 AA FE 10 E7 02 65 78 61 6D 70 6C 65 07", "http://example.com"},
    {"http://example.com/", "0E 16 AA FE 10 E7 02 65 78 61 6D 70 6C 65 00", "http://example.com/"},
    {"http://www.x", "07 16 AA FE 10 E7 00 78", "http://www.x"},
    {"https://www.x", "07 16 AA FE 10 E7 01 78", "https://www.x"},
    {"http://x", "07 16 AA FE 10 E7 02 78", "http://x"},
    {"https://x", "07 16 AA FE 10 E7 03 78", "https://x"},
    {"https://", "06 16 AA FE 10 E7 03", "https://"},
    {"http://ww", "08 16 AA FE 10 E7 02 77 77", "http://ww"},
    {"HTTP://x", "0D 16 AA FE 10 E7 48 54 54 50 3A 2F 2F 78", "HTTP://x"},
    {"http:/x", "0C 16 AA FE 10 E7 68 74 74 70 3A 2F 78", "http:/x"},
    {"abc", "08 16 AA FE 10 E7 61 62 63", "abc"},
    {"", "05 16 AA FE 10 E7", ""},
    // Expansions: the form with a slash first, found at every position.
    {"a.info/", "07 16 AA FE 10 E7 61 04", "a.info/"},
    {"a.info", "07 16 AA FE 10 E7 61 0B", "a.info"},
    {"a.infox", "08 16 AA FE 10 E7 61 0B 78", "a.infox"},
    {"a.inf", "0A 16 AA FE 10 E7 61 2E 69 6E 66", "a.inf"},
    {"a.co", "09 16 AA FE 10 E7 61 2E 63 6F", "a.co"},
    {"a.comx", "08 16 AA FE 10 E7 61 07 78", "a.comx"},
    {"a.com.com/", "08 16 AA FE 10 E7 61 07 00", "a.com.com/"},
    {"x.org.edu.net.biz.gov", "0B 16 AA FE 10 E7 78 08 09 0A 0C 0D", "x.org.edu.net.biz.gov"},
    {"x.org/.edu/.net/.biz/.gov/", "0B 16 AA FE 10 E7 78 01 02 03 05 06",
     "x.org/.edu/.net/.biz/.gov/"},
    {"http://.com/", "07 16 AA FE 10 E7 02 00", "http://.com/"},
    // Without a scheme, a leading expansion code 0 to 3 reads back as a scheme.
    {".com/x", "07 16 AA FE 10 E7 00 78", "http://www.x"},
    {".org/x", "07 16 AA FE 10 E7 01 78", "https://www.x"},
    {".net/x", "07 16 AA FE 10 E7 03 78", "https://x"},
    {".edu/www.x", "0B 16 AA FE 10 E7 02 77 77 77 2E 78", "http://www.x"},
    {".com", "06 16 AA FE 10 E7 07", ".com"},
    {".info/", "06 16 AA FE 10 E7 04", ".info/"},
    // Twelve body bytes at most; the rest is dropped.
    {"abcdefghijklmnop", "11 16 AA FE 10 E7 61 62 63 64 65 66 67 68 69 6A 6B 6C", "abcdefghijkl"},
    {"abcdefghijk.com/zz", "11 16 AA FE 10 E7 61 62 63 64 65 66 67 68 69 6A 6B 00",
     "abcdefghijk.com/"},
    {"abcdefghijk\u20ACx", "11 16 AA FE 10 E7 61 62 63 64 65 66 67 68 69 6A 6B AC",
     "abcdefghijk\u00AC"},
    {"http://abcdefghijklm", "11 16 AA FE 10 E7 02 61 62 63 64 65 66 67 68 69 6A 6B",
     "http://abcdefghijk"},
    {"http://www.example.com/abcdefgh", "11 16 AA FE 10 E7 00 65 78 61 6D 70 6C 65 00 61 62 63",
     "http://www.example.com/abc"},
    // A character stores the low 8 bits of its code point.
    {"\u00E9", "06 16 AA FE 10 E7 E9", "\u00E9"},
    {"\u20AC", "06 16 AA FE 10 E7 AC", "\u00AC"},
    {"\u0080\u00FF", "07 16 AA FE 10 E7 80 FF", "\u0080\u00FF"},
    {"a\U0001F600", "07 16 AA FE 10 E7 61 00", "a.com/"},
    {"~\x7F", "07 16 AA FE 10 E7 7E 7F", "~\x7F"},
    // U+0000 to U+000D collide with the codes.
    {"\0"s, "06 16 AA FE 10 E7 00", "http://www."},
    {"\x03", "06 16 AA FE 10 E7 03", "https://"},
    {"\x04\x05", "07 16 AA FE 10 E7 04 05", ".info/.biz/"},
    {"a\x01", "07 16 AA FE 10 E7 61 01", "a.org/"},
    {"a\x0D", "07 16 AA FE 10 E7 61 0D", "a.gov"},
    {"a\x0E", "07 16 AA FE 10 E7 61 0E", "a\x0E"},
    {"ab\0cd"s, "0A 16 AA FE 10 E7 61 62 00 63 64", "ab.com/cd"},
    // Malformed UTF-8: a byte that starts no whole sequence stands for itself.
    {"a\xC3", "07 16 AA FE 10 E7 61 C3", "a\u00C3"},
    {"a\xC3"
     "A",
     "08 16 AA FE 10 E7 61 C3 41",
     "a\u00C3"
     "A"},
    {"a\x80\xBF", "08 16 AA FE 10 E7 61 80 BF", "a\u0080\u00BF"},
    {"a\xFF\xF8", "08 16 AA FE 10 E7 61 FF F8", "a\u00FF\u00F8"},
    {"a\xE2\x82", "08 16 AA FE 10 E7 61 E2 82", "a\u00E2\u0082"},
    {"a\xF0\x9F\x98", "09 16 AA FE 10 E7 61 F0 9F 98", "a\u00F0\u009F\u0098"},
    {"a\xC0\xAE", "07 16 AA FE 10 E7 61 2E", "a."},  // overlong, decoded by its bits
};

class UrlEncoding : public testing::TestWithParam<EncodeCase> {};

TEST_P(UrlEncoding, StoresTheCompressedBodyAndReadsItBack) {
  const EncodeCase& c = GetParam();
  UrlService fresh;
  fresh.set_data(c.url);
  EXPECT_EQ(hex(fresh.bytes()), c.bytes);
  EXPECT_EQ(fresh.data(), c.read);

  // Over a full body, the old bytes behind the new length change nothing.
  UrlService used;
  used.set_data("ZZZZZZZZZZZZ");
  used.set_data(c.url);
  EXPECT_EQ(hex(used.bytes()), c.bytes);
  EXPECT_EQ(used.data(), c.read);
}

// Rows are named by index because test names must be unique and limited to letters, digits and
// underscores, which URLs are not. Inserting a row renames those after it.
INSTANTIATE_TEST_SUITE_P(Cases, UrlEncoding, testing::ValuesIn(kEncodeCases),
                         [](const testing::TestParamInfo<EncodeCase>& row) {
                           return "Case" + std::to_string(row.index);
                         });

TEST(UrlService, ReadsNothingPastTheEndOfTheText) {
  const char euro[] = "a\xE2\x82\xAC";
  UrlService url;
  // The byte just behind this view is AC, which would complete the euro sign. An encoder that read
  // it would store 61 AC instead of three separate bytes.
  url.set_data(std::string_view(euro, 3));
  EXPECT_EQ(hex(url.bytes()), "08 16 AA FE 10 E7 61 E2 82");
  url.set_data(std::string_view(euro, 2));
  EXPECT_EQ(hex(url.bytes()), "07 16 AA FE 10 E7 61 E2");

  const char dot_com[] = "a.com/";
  // The slash lies just outside the view, so the match has to be ".com" (07) and not ".com/" (00).
  url.set_data(std::string_view(dot_com, 5));
  EXPECT_EQ(hex(url.bytes()), "07 16 AA FE 10 E7 61 07");
}

TEST(UrlService, ShorterUrlHidesTheOldBodyBytes) {
  UrlService url;
  url.set_data("abcdefghijklmnop");
  url.set_data("xyz");
  EXPECT_EQ(hex(url.bytes()), "08 16 AA FE 10 E7 78 79 7A");
  EXPECT_EQ(url.data(), "xyz");
  // An empty URL is not the same as a new record: the five header bytes stay and the length is 05,
  // not 00.
  url.set_data("");
  EXPECT_EQ(hex(url.bytes()), "05 16 AA FE 10 E7");
  EXPECT_EQ(url.data(), "");
}

TEST(UrlService, TransmitPowerAndUrlAreIndependent) {
  UrlService url;
  url.set_pa_level(-128);
  EXPECT_EQ(url.pa_level(), -128);
  // Setting the power does not make the structure appear. The value is kept and shows up as 80
  // once a URL is set.
  EXPECT_EQ(hex(url.bytes()), "00");
  url.set_data("abc");
  EXPECT_EQ(hex(url.bytes()), "08 16 AA FE 10 80 61 62 63");
  url.set_pa_level(127);
  EXPECT_EQ(url.pa_level(), 127);
  EXPECT_EQ(hex(url.bytes()), "08 16 AA FE 10 7F 61 62 63");
  EXPECT_EQ(url.data(), "abc");
  url.set_data("http://x");
  EXPECT_EQ(hex(url.bytes()), "07 16 AA FE 10 7F 02 78");
  EXPECT_EQ(url.pa_level(), 127);
}

TEST(UrlService, CopyIsIndependentOfItsSource) {
  UrlService source;
  source.set_data("http://a.com");
  UrlService copy = source;
  copy.set_data("b");
  copy.set_pa_level(0);
  EXPECT_EQ(source.data(), "http://a.com");
  EXPECT_EQ(hex(source.bytes()), "08 16 AA FE 10 E7 02 61 07");
  EXPECT_EQ(hex(copy.bytes()), "06 16 AA FE 10 00 62");
}

// An independent model of the encoding, by plain search over (text, code)
// pairs on a std::string.

const std::vector<std::pair<std::string, int>> kModelSchemes = {
    {"http://www.", 0}, {"https://www.", 1}, {"http://", 2}, {"https://", 3}};
const std::vector<std::pair<std::string, int>> kModelExpansions = {
    {".com/", 0}, {".org/", 1},  {".edu/", 2}, {".net/", 3}, {".info/", 4},
    {".biz/", 5}, {".gov/", 6},  {".com", 7},  {".org", 8},  {".edu", 9},
    {".net", 10}, {".info", 11}, {".biz", 12}, {".gov", 13}};

// `size` is how far the encoder advances, 1 for a malformed byte. `well_formed` speaks only of the
// byte pattern: the overlong pair C0 AE counts as well formed and yields 0x2E.
struct ModelChar {
  std::uint32_t code_point;
  std::size_t size;
  bool well_formed;
};

// The character at `at`; a lead byte without its whole sequence is one
// character of its own value.
ModelChar model_char(const std::string& text, std::size_t at) {
  const unsigned char lead = text[at];
  // The leading one bits classify the byte: 0 is ASCII, 1 a continuation byte, 2 to 4 the length
  // of a sequence, and more than 4 no valid lead.
  const int ones = std::countl_one(lead);
  const std::size_t size = ones == 0 ? 1 : ones;
  // The length test comes before the loop below, so a sequence cut off by the end of the text is
  // rejected without indexing past it.
  if (ones == 1 || ones > 4 || at + size > text.size()) return {lead, 1, false};
  // Keeps the payload bits of the lead. For E2 82 AC, three ones leave the mask 0x0F and the value
  // 2; the loop then gives 2 * 64 + 2 = 130 and 130 * 64 + 44 = 8364, which is U+20AC.
  std::uint32_t value = lead & (0x7F >> ones);
  for (std::size_t k = 1; k < size; ++k) {
    const unsigned char next = text[at + k];
    if (next >> 6 != 2) return {lead, 1, false};
    value = value * 64 + next % 64;
  }
  return {value, size, true};
}

// Encodes a URL the slow way: at most one scheme code at the start, then one byte per expansion or
// character until the text or the space runs out.
std::vector<std::uint8_t> model_body(const std::string& url) {
  std::vector<std::uint8_t> body;
  std::size_t at = 0;
  for (const auto& [prefix, code] : kModelSchemes) {
    // `compare` clips the range at the end of the string, so a URL shorter than the prefix is
    // simply unequal.
    if (url.compare(0, prefix.size(), prefix) == 0) {
      body.push_back(code);
      at = prefix.size();
      break;
    }
  }
  // The limit counts stored bytes, scheme included, so an expansion in the twelfth place still
  // fits whole: eleven letters and ".com/" fill the body exactly.
  while (at < url.size() && body.size() < 12) {
    const auto expansion = std::find_if(
        kModelExpansions.begin(), kModelExpansions.end(),
        [&](const auto& entry) { return url.compare(at, entry.first.size(), entry.first) == 0; });
    if (expansion != kModelExpansions.end()) {
      body.push_back(expansion->second);
      at += expansion->first.size();
    } else {
      const ModelChar c = model_char(url, at);
      body.push_back(c.code_point % 256);
      at += c.size;
    }
  }
  return body;
}

// `code` must be in the table, because the search result is dereferenced unchecked. `model_decode`
// ensures this by testing the range first.
std::string model_text_of(const std::vector<std::pair<std::string, int>>& table, int code) {
  return std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.second == code; })
      ->first;
}

std::string model_decode(const std::vector<std::uint8_t>& body) {
  std::string url;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const int byte = body[i];
    // This test has to come before the expansion test, since codes 0 to 3 mean a scheme in the
    // first byte and an expansion anywhere else.
    if (i == 0 && byte <= 3) {
      url += model_text_of(kModelSchemes, byte);
    } else if (byte <= 13) {
      url += model_text_of(kModelExpansions, byte);
    } else if (byte <= 127) {
      url += static_cast<char>(byte);
    } else {
      // Bytes from 0x80 up are code points that need two UTF-8 bytes: E9 is 233, giving C0 + 3 =
      // C3 and 80 + 29 = A9 in hex.
      url += static_cast<char>(0xC0 + byte / 64);
      url += static_cast<char>(0x80 + byte % 64);
    }
  }
  return url;
}

// The 5 counts the type, the two UUID bytes, the frame type and the power; the length byte leaves
// itself out. A full body therefore gives 17.
std::vector<std::uint8_t> model_structure(const std::vector<std::uint8_t>& body, int pa_level) {
  std::vector<std::uint8_t> bytes = {
      static_cast<std::uint8_t>(5 + body.size()), 0x16, 0xAA, 0xFE, 0x10,
      static_cast<std::uint8_t>(pa_level)};
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

// Text that reads back as itself apart from truncation: whole characters
// from U+000E to U+00FF, not starting with ".edu/www." or ".net/www."
// (those read back as "http://www." and "https://www.", which encode shorter).
bool reads_back_faithfully(const std::string& url) {
  if (url.starts_with(".edu/www.") || url.starts_with(".net/www.")) return false;
  for (std::size_t at = 0; at < url.size();) {
    const ModelChar c = model_char(url, at);
    if (!c.well_formed || c.code_point < 0x0E || c.code_point > 0xFF) return false;
    at += c.size;
  }
  return true;
}

// The pieces are chosen to join up: "http", ":" and "//" form a scheme, C3 followed by 80 forms
// one character, and ".inf" or ".co" only come close to an expansion.
const std::vector<std::string> kFragments = {
    "http://", "https://", "http://www.", "https://www.", "www.",    "http",   ":",
    "//",      ".com",     ".com/",       ".co",          ".c",      ".org",   ".org/",
    ".edu",    ".edu/",    ".net",        ".net/",        ".info",   ".info/", ".inf",
    ".biz",    ".biz/",    ".gov",        ".gov/",        "/",       ".",      "a",
    "x",       "-",        "\u00E9",      "\u0080",       "\u00FF",  "\u20AC", "\U0001F600",
    "\u012E",  // U+012E stores '.'
    "\0"s,     "\x01",     "\x03",        "\x07",         "\x0D",    "\x0E",   "\x7F",
    "\xC3",    "\x80",     "\xFF",        "\xE2\x82",     "\xF0\x9F"};  // malformed

std::string random_url(std::mt19937& random) {
  std::string url;
  const std::size_t fragments = random() % 11;
  for (std::size_t i = 0; i < fragments; ++i) url += kFragments[random() % kFragments.size()];
  // The emptiness test guards the modulo against zero. The new size is below the old one, so a cut
  // removes at least one byte.
  if (random() % 4 == 0 && !url.empty()) url.resize(random() % url.size());  // may cut a character
  return url;
}

TEST(UrlService, MatchesAModelOverGeneratedUrls) {
  constexpr std::uint32_t kSeed = 1234567;
  std::mt19937 random(kSeed);
  UrlService url;
  // Must match the default of a new record, because the first inputs may run before any power is
  // set.
  int pa_level = -25;
  int faithful = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string text = random_url(random);
    SCOPED_TRACE("seed " + std::to_string(kSeed) + ", input " + std::to_string(i) + ": " +
                 hex(text));
    if (random() % 8 == 0) {
      pa_level = static_cast<int>(random() % 256) - 128;
      url.set_pa_level(static_cast<std::int8_t>(pa_level));
    }
    // The view ends where `text` does; the bytes behind it must not matter.
    const std::string padded = text + "\xAC.com/";
    // The AC behind the view would complete a trailing E2 82, so an encoder reading too far would
    // differ from the model, which sees only `text`.
    url.set_data(std::string_view(padded).substr(0, text.size()));

    const std::vector<std::uint8_t> body = model_body(text);
    const std::vector<std::uint8_t> expected = model_structure(body, pa_level);
    ASSERT_EQ(hex(url.bytes()), hex(expected));
    ASSERT_EQ(url.data(), model_decode(body));
    ASSERT_GE(url.bytes()[0], 5);
    ASSERT_LE(url.bytes()[0], 17);
    ASSERT_LE(url.data().size(), 78u);

    if (reads_back_faithfully(text)) {
      ++faithful;
      // The copy keeps the transmit power, so the two structures can differ only through the URL.
      // Bytes are compared because a long `text` may have been truncated.
      UrlService again = url;
      again.set_data(url.data());
      ASSERT_EQ(hex(again.bytes()), hex(url.bytes()));
    }
  }
  EXPECT_GT(faithful, 2000);  // the generator reaches the round trip often enough
}

TEST(UrlBody, DecodesReceivedBodiesLongerThanARecordHolds) {
  // 17 body bytes, the most an Eddystone-URL frame carries: a scheme, and
  // every expansion code once plus three letters.
  std::vector<std::uint8_t> body = {0x01};
  // Code 0 at index 1 must read as ".com/", since only the byte at index 0 can be a scheme.
  for (std::uint8_t code = 0; code < 14; ++code) body.push_back(code);
  for (const char c : {'a', 'b'}) body.push_back(static_cast<std::uint8_t>(c));
  ASSERT_EQ(body.size(), 17u);
  EXPECT_EQ(decode_url_body(body), model_decode(body));
  // "https://www.", the slashed expansions (36 bytes), the bare ones (29), "ab".
  EXPECT_EQ(decode_url_body(body).size(), 12u + 36 + 29 + 2);
  // Code 4 lies above the scheme range, so the first byte expands like the others and the text is
  // 240 bytes long. The capacity has to be at least that.
  const std::vector<std::uint8_t> worst(40, 0x04);  // ".info/" each
  EXPECT_EQ(decode_url_body(worst).size(), 40 * 6u);
  EXPECT_LE(decode_url_body(worst).size(), decoded_url_capacity(worst.size()));
  EXPECT_EQ(decode_url_body({}), "");
}

TEST(UrlBody, ReadsARecordsBodyAsTheRecordDoes) {
  UrlService url;
  url.set_data("https://www.example.com/");
  // Six bytes come before the body: length, type, two UUID bytes, frame type and power.
  EXPECT_EQ(decode_url_body(url.bytes().subspan(6)), url.data());
  url.set_data("\xC3\xA9x.org");
  EXPECT_EQ(decode_url_body(url.bytes().subspan(6)), url.data());
}

}  // namespace
}  // namespace tevra_node::fake_ble::services
